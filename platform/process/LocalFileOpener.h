#pragma once
// Opening a local file with the application the desktop associates with its type, as the shell's
// "open" verb does for a document (no window of its own, the call returns once the opener has
// answered).
//
// Contract:
//  1. Only an absolute path naming an existing regular file is handed on; anything else is
//     `LocalFileOpenResult::failed` and nothing runs.
//  2. The desktop's opener (`browserOpenerProgram`, SystemBrowser.h) is started directly (no shell,
//     no PATH search) with the path as its only argument. Exit 0, or still running after
//     `openerPatience`, is opened; exit 3 (the opener found no tool for the type) or no opener
//     installed is `noAssociation`; anything else is `failed`.
//  3. Blocks; the answers are the numbers the calendar code reports (0, 1, 2).
//  4. A `ScopedLocalFileOpenScript` replaces the opener in this process while it lives: it sees
//     each path that passed the checks and answers for it.

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace murmurquill::platform::process {

enum class LocalFileOpenResult : int { opened = 0, noAssociation = 1, failed = 2 };

LocalFileOpenResult openLocalFile(const std::filesystem::path& file);

struct LocalFileOpenScriptState;

class ScopedLocalFileOpenScript {
 public:
  explicit ScopedLocalFileOpenScript(std::function<LocalFileOpenResult(const std::filesystem::path&)> answer);
  ~ScopedLocalFileOpenScript();
  ScopedLocalFileOpenScript(const ScopedLocalFileOpenScript&) = delete;
  ScopedLocalFileOpenScript& operator=(const ScopedLocalFileOpenScript&) = delete;

  std::vector<std::filesystem::path> opened() const;

 private:
  std::shared_ptr<LocalFileOpenScriptState> state_;
};

}  // namespace murmurquill::platform::process
