#pragma once
// The account's tone selections on disk: application id -> selected tone id ("default" for a
// built-in preset). Selecting a user preset never reaches the backend, so this file is the only
// record of it.
//
// Contract
// 1. `readToneSelections` says why it has no map: the file is missing (a first run), cannot be
//    read, or is not a JSON object of strings (a parse error, another top level, a member that is
//    not a string). `loadToneSelections` never fails: every one of those gives an empty map, and
//    an unreadable or malformed file, whose selections the next write replaces, also writes a
//    diagnostic line saying which it was. It is the start's read (one session per account): it
//    first removes the temporary a killed write left (the path with ".tmp" appended, a regular
//    file only), which nothing reads again.
// 2. `writeToneSelections` does nothing for an empty path. Otherwise it creates the parent folders
//    (a failure throws std::filesystem::filesystem_error), writes compact JSON (non-ASCII
//    unescaped) to the path with ".tmp" appended, flushes it and moves it over the target
//    write-through. A failed write or move throws std::runtime_error("Tone preferences save
//    failed") and removes the temporary file; the target keeps its old content.

#include <filesystem>
#include <map>
#include <string>

#include "platform/core/Result.h"

namespace murmurquill {

using ToneSelections = std::map<std::string, std::string>;

enum class ToneSelectionsProblem { missing, unreadable, malformed };

platform::Result<ToneSelections, ToneSelectionsProblem> readToneSelections(const std::filesystem::path& path);
ToneSelections loadToneSelections(const std::filesystem::path& path);
void writeToneSelections(const std::filesystem::path& path, const ToneSelections& selections);
// The temporary `writeToneSelections` writes before moving it over `path`.
std::filesystem::path toneSelectionsTemporary(const std::filesystem::path& path);

}  // namespace murmurquill
