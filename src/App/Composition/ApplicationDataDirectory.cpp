#include "App/Composition/ApplicationDataDirectory.h"

#include "Services/Preferences/JsonLocalPreferencesStore.h"

#include <stdexcept>
#include <system_error>

namespace murmurquill {

namespace fs = std::filesystem;

fs::path resolveApplicationDataDirectory(const fs::path& configured) {
  if (!configured.empty()) {
    if (!configured.is_absolute()) throw std::invalid_argument("Application data directory must be absolute");
    return configured;
  }
  return preferencesDirectory().value().parent_path();
}

namespace {

// 0: no JSON file, 1: a JSON file, -1: the directory could not be examined.
int holdsJsonFile(const fs::path& directory) {
  std::error_code ec;
  const bool exists = fs::exists(directory, ec);
  if (ec) return -1;
  if (!exists) return 0;
  fs::directory_iterator it(directory, ec);
  if (ec) return -1;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const bool regular = it->is_regular_file(ec);
    if (ec) return -1;
    if (regular && it->path().extension().native() == ".json") return 1;
  }
  return ec ? -1 : 0;
}

}  // namespace

bool hasExistingApplicationData(const fs::path& dataDirectory) noexcept {
  try {
    for (const char* name : {"Preferences", "FeatureFlags"}) {
      if (holdsJsonFile(dataDirectory / name) != 0) return true;
    }
    std::error_code ec;
    const bool history = fs::exists(dataDirectory / "History", ec);
    return ec ? true : history;
  } catch (...) {
    // A folder that cannot be looked into counts as holding data: nothing is treated as a first launch on a guess.
    return true;
  }
}

}  // namespace murmurquill
