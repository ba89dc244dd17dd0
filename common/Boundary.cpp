/*
 * Rethrows the current exception to sort it by type and log its text; with none in flight the bare
 * throw ends the process.
 */
#include "common/Boundary.h"

#include "common/Log.h"

#include <exception>

namespace Common
{
int LogCaughtException(const char* function) noexcept
{
    try
    {
        throw;
    }
    catch (const std::exception& e)
    {
        return LogError(function, kErrorStlException, L"STL exception: %S", e.what());
    }
    catch (...)
    {
        return LogError(function, kErrorStlException, L"STL exception: %S", "unknown exception");
    }
}
} // namespace Common
