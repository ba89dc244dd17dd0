#pragma once

// The state model with a store of profiles written beforehand in the module's
// own layout: its opening and its release, one add through the model, the
// update pass after another writer changed one profile, and many profiles
// erased at once, each beside the plain loop that makes the registry calls its
// answer needs.

#include "storage/ProductIdentity.h"
#include "tools/model_benchmark/BenchRows.h"
#include "tools/model_benchmark/ModelLayout.h"

#include <string>
#include <vector>

namespace ModelBench
{
struct StoredProfilesSetup
{
    ProductDesc desc;
    std::wstring productKey; // below HKEY_LOCAL_MACHINE
    Layout stateLayout;      // the state model's keys, values and watched keys on a filled key, without profiles
};

// The rows "open", "release", "add", "pass after add", "change pass", "erase
// alternate", "pass after erase", "erase front", "reset erase" and "vanished pass" for
// `count` stored profiles, `repetitions` runs of each, appended to `rows`.
// False, after a line on the standard error, when the model gave a wrong
// answer or failed.
bool MeasureStoredProfiles(const StoredProfilesSetup& setup, int count, int repetitions, std::vector<Row>& rows);
} // namespace ModelBench
