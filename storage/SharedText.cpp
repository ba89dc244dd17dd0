#include "storage/SharedText.h"

#include "common/Memory.h"
#include "common/ScopedHandles.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <new>
#include <utility>

namespace StorageSystem
{
namespace
{
// Texts kept ready, the ones given out last. The values of an entry are
// opened one after the other, and so are the entries.
constexpr int kKept = 16;

SRWLOCK g_lock = SRWLOCK_INIT;
const CSharedText* g_kept[kKept] = {};
int g_next = 0;

// At unload the texts kept ready go; the values still open keep theirs.
struct CKeptRelease
{
    ~CKeptRelease()
    {
        for (const CSharedText*& kept : g_kept)
            CSharedText::Release(std::exchange(kept, nullptr));
    }
} g_keptRelease;
} // namespace

bool CSharedText::Is(const wchar_t* text, size_t length) const
{
    return m_length == length && wmemcmp(Text(), text, length) == 0;
}

const CSharedText* CSharedText::Take(const wchar_t* text, size_t length)
{
    {
        Common::CScopedExclusiveLock lock(g_lock);
        for (const CSharedText* kept : g_kept)
        {
            if (kept && kept->Is(text, length))
            {
                ++kept->m_holders;
                return kept;
            }
        }
    }

    void* block = Common::AllocHeap(sizeof(CSharedText) + (length + 1) * sizeof(wchar_t));
    if (!block)
        return nullptr;
    auto* shared = new (block) CSharedText();
    auto* chars = reinterpret_cast<wchar_t*>(shared + 1);
    wmemcpy(chars, text, length);
    chars[length] = L'\0';
    shared->m_length = length;
    shared->m_replaced = nullptr;
    // One for the caller, one for the list.
    shared->m_holders = 2;
    const CSharedText* evicted = nullptr;
    {
        Common::CScopedExclusiveLock lock(g_lock);
        evicted = std::exchange(g_kept[g_next], shared);
        g_next = (g_next + 1) % kKept;
    }
    Release(evicted);
    return shared;
}

const wchar_t* CSharedText::Replaced(wchar_t from, wchar_t to) const
{
    if (from == to)
        return Text();
    {
        Common::CScopedExclusiveLock lock(g_lock);
        if (m_replaced)
            return m_replaced;
    }
    Common::CScopedHeapText replaced(static_cast<wchar_t*>(Common::AllocHeap((m_length + 1) * sizeof(wchar_t))));
    if (!replaced)
        return nullptr;
    for (size_t k = 0; k <= m_length; ++k)
        replaced.Get()[k] = Text()[k] == from ? to : Text()[k];
    // Another thread may have made it meanwhile: this one goes then, once the
    // lock is let go.
    Common::CScopedExclusiveLock lock(g_lock);
    if (!m_replaced)
        m_replaced = replaced.Detach();
    return m_replaced;
}

void CSharedText::Release(const CSharedText* text)
{
    if (!text)
        return;
    {
        Common::CScopedExclusiveLock lock(g_lock);
        if (--text->m_holders != 0)
            return;
    }
    if (text->m_replaced)
        Common::FreeHeap(text->m_replaced);
    Common::FreeHeap(const_cast<CSharedText*>(text));
}
} // namespace StorageSystem
