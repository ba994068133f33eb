#pragma once
// The account's tone selections on disk: application id -> selected tone id ("default" for a
// built-in preset). Selecting a user preset never reaches the backend, so this file is the only
// record of it.
//
// Contract
// 1. `loadToneSelections` never fails: a missing or unreadable file, a parse error, a top level
//    that is not an object or a member that is not a string give an empty map.
// 2. `writeToneSelections` does nothing for an empty path. Otherwise it creates the parent folders
//    (a failure throws std::filesystem::filesystem_error), writes compact JSON (non-ASCII
//    unescaped) to the path with ".tmp" appended, flushes it and moves it over the target
//    write-through. A failed write or move throws std::runtime_error("Tone preferences save
//    failed") and removes the temporary file; the target keeps its old content.

#include <filesystem>
#include <map>
#include <string>

namespace murmurquill {

using ToneSelections = std::map<std::string, std::string>;

ToneSelections loadToneSelections(const std::filesystem::path& path);
void writeToneSelections(const std::filesystem::path& path, const ToneSelections& selections);

}  // namespace murmurquill
