#pragma once

#include "common/ErrorCode.h"
#include "common/Log.h"

#include <exception>

namespace ProfileModule
{
// Runs `body` (which returns a result code) on a thread the system owns or
// behind an operation that must not throw: an exception becomes code 4,
// reported under `function`.
template <class Body> Common::ErrorCode RunGuarded(const char* function, Body&& body) noexcept
{
    try
    {
        return body();
    }
    catch (const std::exception& e)
    {
        return Common::LogError(function, Common::kErrorStlException, L"STL exception: %S", e.what());
    }
    catch (...)
    {
        return Common::LogError(function, Common::kErrorStlException, L"STL exception: %S", "unknown exception");
    }
}
} // namespace ProfileModule
