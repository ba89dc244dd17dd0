#include "common/CriticalSection.h"

namespace Common
{
CCriticalSection::CCriticalSection()
{
    InitializeCriticalSection(&m_section);
}

CCriticalSection::~CCriticalSection()
{
    DeleteCriticalSection(&m_section);
}

void CCriticalSection::Enter()
{
    EnterCriticalSection(&m_section);
}

void CCriticalSection::Leave()
{
    LeaveCriticalSection(&m_section);
}

bool CCriticalSection::TryEnter()
{
    return TryEnterCriticalSection(&m_section) != FALSE;
}

bool CCriticalSection::IsHeldByCallingThread() const
{
    // Each owner writes its own id there and clears it before it lets go:
    // only the owner itself can find its id there.
    return m_section.OwningThread == ULongToHandle(GetCurrentThreadId());
}
} // namespace Common
