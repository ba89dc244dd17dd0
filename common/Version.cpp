/*
 * Answers version questions by letting the system compare itself with a requested minimum.
 */
#include "common/Version.h"

#include <windows.h>

namespace Common
{
bool IsVersionAtLeast(unsigned short major, unsigned short minor, unsigned short servicePackMajor)
{
    OSVERSIONINFOEXW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    version.dwMajorVersion = major;
    version.dwMinorVersion = minor;
    version.wServicePackMajor = servicePackMajor;
    DWORDLONG mask = 0;
    // The parts are compared in order of weight: the minor version counts only when the major ones
    // are equal, so 10.0 passes for 6.1.
    mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) != FALSE;
}

bool IsWindows7()
{
    // Any service pack of 6.1 passes.
    return IsVersionAtLeast(6, 1, 0) && !IsVersionAtLeast(6, 2, 0);
}
} // namespace Common
