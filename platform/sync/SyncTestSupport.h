#pragma once
// Points the user's runtime folder (where named objects live) at a temp folder for one test, so
// tests do not meet objects of other test runs. Child processes inherit it. Header-only.

#include "platform/core/Environment.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill::platform::testing {

class ScopedRuntimeFolder {
 public:
  ScopedRuntimeFolder() : variable("XDG_RUNTIME_DIR", folder.path().string()) {}
  const std::filesystem::path& path() const { return folder.path(); }

 private:
  TempFolder folder;
  ScopedEnvironmentVariable variable;
};

}  // namespace murmurquill::platform::testing
