#pragma once

// Whether a stored profile belongs to an executable: the rule that the
// "Profiles" store applies to the stored path of each profile, in store order.

namespace ProfileModule
{
// True when a profile whose stored executable path is `storedPath` belongs to
// the executable at `searchedPath`. Either both are the same full path in any
// ASCII case, or, loosely: the file names without extension are equal (case
// counts), the stored path is not empty, and the stored path's folder occurs,
// in any ASCII case, inside the searched path's folder, both folders written
// with single backslashes. A bare stored file name therefore matches that name
// in every folder, and an empty stored path matches nothing. Throws what the
// standard library throws.
bool MatchesStoredPath(const wchar_t* searchedPath, const wchar_t* storedPath);
} // namespace ProfileModule
