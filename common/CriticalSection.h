#pragma once

#include <windows.h>

namespace Common
{
// A re-entrant lock around one system critical section.
class CCriticalSection
{
public:
    CCriticalSection();
    virtual ~CCriticalSection();
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    // Blocks until the calling thread owns the section.
    virtual void Enter();
    // Releases one level of ownership.
    virtual void Leave();
    // Takes the section when it is free or already the caller's; false at once otherwise.
    virtual bool TryEnter();
    // True while the calling thread owns the section.
    bool IsHeldByCallingThread() const;

private:
    CRITICAL_SECTION m_section;
};

// Holds a lock for one scope.
template <class Lock> class CLockGuard
{
public:
    explicit CLockGuard(Lock& lock) : m_lock(lock) { m_lock.Enter(); }
    ~CLockGuard() { m_lock.Leave(); }
    CLockGuard(const CLockGuard&) = delete;
    CLockGuard& operator=(const CLockGuard&) = delete;

private:
    Lock& m_lock;
};
} // namespace Common
