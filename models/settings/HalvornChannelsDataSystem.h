#pragma once

// Creation of the settings model "HalvornChannelsDataSystem" below the
// product key.

#include "datasystem/DataSystemRoot.h"
#include "models/ModelCreation.h"
#include "storage/ProductIdentity.h"

#include <windows.h>

namespace Models
{
// `security` is given to the keys a storage system of the model's own
// creates (null: the product storage's default); it cannot go with shared
// storage. On success *out holds the root with one reference; on failure
// nothing of the model stays open and *out is untouched.
[[nodiscard]] Common::ErrorCode CreateHalvornChannelsDataSystem(DataSystem::IDataSystem** out, uint32_t flags,
                                                                ProductDesc desc,
                                                                DataSystem::IFinalReleaseListener* listener,
                                                                SECURITY_ATTRIBUTES* security);
// Builds and initialises the root on a storage system the caller opened and keeps.
[[nodiscard]] Common::ErrorCode BuildHalvornChannelsDataSystem(DataSystem::IDataSystem** out,
                                                               StorageSystem::IStorageSystem* system, uint32_t flags,
                                                               DataSystem::IFinalReleaseListener* listener);
// The default of each szSignalName element, by element index.
const wchar_t* GetDefaultSignalName(uint64_t index);
// The entry factory of the Skin vector.
[[nodiscard]] Common::ErrorCode CreateSkinEntry(DataSystem::IStore* skins, DataSystem::IItem** out);
} // namespace Models
