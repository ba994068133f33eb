#pragma once
// Points the user's runtime folder (where named objects live) at a temp folder for one test, so
// tests do not meet objects of other test runs. Child processes inherit it. Also the bound on
// waits for child processes. Header-only.

#include <chrono>

#include "platform/core/Environment.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill::platform::testing {

// How long a test waits for a child process holding a named object to get ready.
inline constexpr auto childBound = std::chrono::seconds(30);

class ScopedRuntimeFolder {
 public:
  ScopedRuntimeFolder() : variable("XDG_RUNTIME_DIR", folder.path().string()) {}
  const std::filesystem::path& path() const { return folder.path(); }

 private:
  TempFolder folder;
  ScopedEnvironmentVariable variable;
};

}  // namespace murmurquill::platform::testing
