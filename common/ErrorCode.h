#pragma once

namespace Common
{
// Result of every fallible operation: 0 is success, anything else names a
// failure by the error table (see Log.h).
using ErrorCode = int;

enum : ErrorCode
{
    kErrorNone = 0,
    kErrorOutOfMemory = 1,
    kErrorSystem = 2,
    kErrorThirdParty = 3,
    kErrorStlException = 4,
    kErrorCannotOpen = 5,
    kErrorCannotRead = 6,
    kErrorCannotWrite = 7,
    kErrorAccessDenied = 8,
    kErrorTimeout = 9,
    kErrorOutOfBounds = 10,
    kErrorInvalidParameter = 11,
    kErrorInvalidOperation = 12,
    kErrorAlreadyExists = 13,
    kErrorNotFound = 14,
    kErrorNotSupported = 15,
    kErrorUnavailable = 16,
    kErrorNotImplemented = 20,
    kErrorUnreachable = 21,
    kErrorGeneric = 22,
};
} // namespace Common
