#pragma once

// The creation flags both models read besides the data-system flags.

#include <cstdint>

namespace Models
{
enum : uint32_t
{
    kCreateSharedStorage = 0x1000, // the product storage's shared storage system
    kCreateCurrentUser = 0x2000,   // below HKEY_CURRENT_USER instead of HKEY_LOCAL_MACHINE
    kCreateIgnored = 0x4000,       // accepted and without effect
};
} // namespace Models
