#pragma once

#include <windows.h>

namespace Common
{
// Access rights of one principal: 0 no entry, 1 read, 2 write, 3 read and
// write, 8 (or any value with that bit) all.
enum : int
{
    kAccessNone = 0,
    kAccessRead = 1,
    kAccessWrite = 2,
    kAccessReadWrite = 3,
    kAccessAll = 8,
};

// Security attributes built from one access-rights word for each of:
// interactive users, built-in administrators, local service, local system and
// all application packages (left out on Windows 7).
class CSecurityAttributes
{
public:
    CSecurityAttributes(int iu, int ba, int ls, int sy, int ac);
    ~CSecurityAttributes();
    CSecurityAttributes(const CSecurityAttributes&) = delete;
    CSecurityAttributes& operator=(const CSecurityAttributes&) = delete;

    // Null when the descriptor could not be built: the system then applies its
    // default security.
    SECURITY_ATTRIBUTES* Get() const { return m_pointer; }

private:
    SECURITY_ATTRIBUTES m_attributes;
    SECURITY_ATTRIBUTES* m_pointer;
};
} // namespace Common
