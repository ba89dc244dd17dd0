#pragma once

#include <windows.h>

// The module that holds this code (the library itself), without changing its
// reference count.
HMODULE GetCurrentModuleHandle();
