#include "storage/SharedText.h"

#include "common/Memory.h"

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

bool CSharedText::Is(const wchar_t* text, size_t length, const wchar_t* second) const
{
    if (m_length != length || wmemcmp(m_text, text, length) != 0)
        return false;
    if (!second || !m_second)
        return !second && !m_second;
    return wcscmp(m_second, second) == 0;
}

const CSharedText* CSharedText::Take(const wchar_t* text, size_t length, const wchar_t* second)
{
    AcquireSRWLockExclusive(&g_lock);
    for (const CSharedText* kept : g_kept)
    {
        if (kept && kept->Is(text, length, second))
        {
            ++kept->m_holders;
            ReleaseSRWLockExclusive(&g_lock);
            return kept;
        }
    }
    ReleaseSRWLockExclusive(&g_lock);

    const size_t secondLength = second ? wcslen(second) : 0;
    const size_t characters = length + 1 + (second ? secondLength + 1 : 0);
    void* block = Common::AllocHeap(sizeof(CSharedText) + characters * sizeof(wchar_t));
    if (!block)
        return nullptr;
    auto* shared = new (block) CSharedText();
    auto* chars = reinterpret_cast<wchar_t*>(shared + 1);
    wmemcpy(chars, text, length);
    chars[length] = L'\0';
    shared->m_text = chars;
    shared->m_length = length;
    shared->m_second = nullptr;
    if (second)
    {
        wmemcpy(chars + length + 1, second, secondLength + 1);
        shared->m_second = chars + length + 1;
    }
    // One for the caller, one for the list.
    shared->m_holders = 2;
    AcquireSRWLockExclusive(&g_lock);
    const CSharedText* evicted = g_kept[g_next];
    g_kept[g_next] = shared;
    g_next = (g_next + 1) % kKept;
    ReleaseSRWLockExclusive(&g_lock);
    Release(evicted);
    return shared;
}

void CSharedText::Release(const CSharedText* text)
{
    if (!text)
        return;
    AcquireSRWLockExclusive(&g_lock);
    const bool last = --text->m_holders == 0;
    ReleaseSRWLockExclusive(&g_lock);
    if (last)
        Common::FreeHeap(const_cast<CSharedText*>(text));
}
} // namespace StorageSystem
