// Stands in for the system's audio session library, which Wine does not ship:
// the tests copy it under that library's name and load it.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, void*)
{
    return TRUE;
}
