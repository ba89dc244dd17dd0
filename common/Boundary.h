#pragma once

#include "common/ErrorCode.h"

#include <type_traits>
#include <utility>

namespace Common
{
// The one place where an exception stops: at every interface operation, export
// and callback that a foreign caller or a system thread runs. Called from inside
// a catch block, it logs the exception under the function's name as code 4
// ("STL exception: %S") and returns that code.
int LogCaughtException(const char* function) noexcept;

// Runs work; an exception that escapes it is logged as above and the call
// answers failure instead (for work that returns a result code, the code 4).
template <class Work, class Result = std::invoke_result_t<Work&>>
Result GuardBoundary(const char* function, Work&& work, Result failure) noexcept
{
    try
    {
        return work();
    }
    catch (...)
    {
        LogCaughtException(function);
        return failure;
    }
}

template <class Work> auto GuardBoundary(const char* function, Work&& work) noexcept -> std::invoke_result_t<Work&>
{
    using Result = std::invoke_result_t<Work&>;
    try
    {
        return work();
    }
    catch (...)
    {
        const int code = LogCaughtException(function);
        if constexpr (!std::is_void_v<Result>)
            return static_cast<Result>(code);
    }
}
} // namespace Common
