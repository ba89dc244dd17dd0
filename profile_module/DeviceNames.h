#pragma once

// Names that the system takes for one of its devices rather than a file. Pure
// text: nothing here calls the system.

#include <string_view>

namespace ProfileModule
{
// True when the system opens a device for a file of this name in any folder:
// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1 to COM9 and LPT1 to LPT9 (the
// superscript digits one to three too), in any ASCII case, with any extension
// and with any dots and blanks after them. Such a name "exists" in every
// folder, so it never names an application's executable.
bool IsReservedDeviceName(std::wstring_view name);

// True when a full path, as the system's full-path function gives it, names a
// device rather than a file: it begins with "\\.\", or with "\\?\" followed by
// neither a drive ("C:\") nor a share ("UNC\"). A device always exists, so a
// profile of it would never go.
bool IsDevicePath(std::wstring_view fullPath);
} // namespace ProfileModule
