#pragma once

namespace Common
{
// Whether the system is at least major.minor with at least the given service pack.
bool IsVersionAtLeast(unsigned short major, unsigned short minor, unsigned short servicePackMajor);

// At least 6.1 and not at least 6.2.
bool IsWindows7();
} // namespace Common
