/*
 * Forwards to a Windows critical section, which counts entries by its owner: each Enter or
 * successful TryEnter needs a Leave from the same thread.
 */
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
} // namespace Common
