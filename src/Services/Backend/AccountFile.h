#pragma once
// The backend client's atomic writer of account state files ("privacy.json", the clipboard
// "preferences.json") in the account's local data directory.
//
// Contract
// 1. `document` is written as compact JSON (UTF-8; a string that is not valid UTF-8 throws) to a
//    temporary sibling whose name is the target's with its extension replaced by ".tmp"
//    ("privacy.tmp" for "privacy.json"), flushed, then moved over the target write-through, with
//    the folder flushed after: across a crash the target holds the old or the new document.
// 2. A failed open, write, flush or move throws std::runtime_error("Account settings save
//    failed"), leaves the target untouched and removes the temporary file.
// 3. No temporary file remains after a successful write.
// 4. `removeAccountFileTemporary` is for the start of the file's owner, before it writes: it
//    removes the temporary a killed write of that file left (a regular file of exactly that name;
//    nothing for an empty directory), which nothing reads again.

#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace murmurquill {

void writeAccountFile(const std::filesystem::path& directory, const std::string& fileName,
                      const nlohmann::json& document);
std::filesystem::path accountFileTemporary(const std::filesystem::path& directory, const std::string& fileName);
void removeAccountFileTemporary(const std::filesystem::path& directory, const std::string& fileName);

}  // namespace murmurquill
