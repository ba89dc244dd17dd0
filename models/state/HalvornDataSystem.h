#pragma once

// Creation of the state model "Halvorn" below the product key.

#include "datasystem/DataSystemRoot.h"
#include "models/ModelCreation.h"
#include "storage/ProductIdentity.h"

namespace Models
{
// On success *out holds the root with one reference; on failure nothing of
// the model stays open and *out is untouched.
[[nodiscard]] Common::ErrorCode CreateHalvornDataSystem(DataSystem::IDataSystem** out, uint32_t flags, ProductDesc desc,
                                                        DataSystem::IFinalReleaseListener* listener);
// The registry store of the root key; the caller holds one reference.
[[nodiscard]] Common::ErrorCode OpenHalvornDataSystemStore(uint32_t flags, StorageSystem::IStore** out,
                                                           ProductDesc desc);
// "Halvorn" with flag 0x200, else the root GUID's text; lives for the process.
const wchar_t* GetHalvornDataSystemStoreName(uint32_t flags);

// The entry factories of the three item vectors.
[[nodiscard]] Common::ErrorCode CreateFeedbackSessionEntry(DataSystem::IStore* feedback, DataSystem::IItem** out);
[[nodiscard]] Common::ErrorCode CreateSessionEntry(DataSystem::IStore* sessions, DataSystem::IItem** out);
[[nodiscard]] Common::ErrorCode CreateProfileEntry(DataSystem::IStore* profiles, DataSystem::IItem** out);
} // namespace Models
