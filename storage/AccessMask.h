#pragma once

#include "storage/StorageInterfaces.h"

namespace StorageSystem
{
// Runs on every open (storage system, store, value) before anything else:
// adds the parent's flags under Inherit, checks the volatile rules against
// the storage's capabilities, and lets CreateNew imply Create and Create
// imply Write.
[[nodiscard]] Common::ErrorCode PrepareAccessMask(IStorageItem* item, unsigned int* flags);

namespace Registry
{
// The registry access of a key opened with prepared flags, before the
// storage system's access mask is added.
unsigned int AccessFromFlags(unsigned int flags);
} // namespace Registry
} // namespace StorageSystem
