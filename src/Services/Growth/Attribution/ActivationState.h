#pragma once
// Where the launcher's activation state file lies, and what it says about this installation:
// fresh (no version ran before) or an upgrade of one that existed before counting began.
//
// Contract
// 1. `findActivationStatePath` walks up at most 8 folders from the given path to the launcher's
//    layout root\versions\<version>\app and answers root\state\activation.json; exact,
//    case-sensitive component comparisons.
// 2. `readActivationExistingInstall` answers only for a regular file of at most 1 MiB holding a JSON
//    object with "schemaVersion" 1 or 2 (an integer literal), a valid "activeVersion" triple and a
//    "lastKnownGoodVersion" that is null (fresh: false) or a valid triple (existing: true). Every
//    other form gives no answer. Never throws.
// 3. `ActivationStateReader` answers as `readActivationExistingInstall` and reads the file at every
//    call too; only the answer for exactly the bytes its last call read is reused. Thread-safe.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace murmurquill {

// Three dot-separated components of 1 to 9 digits, no leading zero unless the component is "0".
bool isValidVersionTriple(std::string_view text) noexcept;
std::optional<std::filesystem::path> findActivationStatePath(const std::filesystem::path& start);
std::optional<bool> readActivationExistingInstall(const std::filesystem::path& path);

class ActivationStateReader {
 public:
  std::optional<bool> readExistingInstall(const std::filesystem::path& path);

 private:
  std::mutex mutex_;
  bool kept_ = false;
  std::string text_;
  std::optional<bool> answer_;
};

}  // namespace murmurquill
