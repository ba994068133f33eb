#pragma once
// The state files the application reads at start, one row each, as the damage tests use them:
// how a good file is made, how the next start loads it, and the outcomes a damaged one may give.

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/fs/FsTestSupport.h"

namespace murmurquill::corruptstate {

namespace fs = std::filesystem;
using platform::testing::TempFolder;

inline std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The files. `make` writes a good file into the folder and answers its path; `load` loads the
// folder as the next start does and names the outcome; `fallbacks` are the outcomes allowed for a
// damaged file. "loaded" is allowed only where a damage can leave a valid file (a flipped bit in
// a text value, a link to a good file).

struct StateFile {
  const char* name;
  std::function<fs::path(const fs::path& folder)> make;
  std::function<std::string(const fs::path& folder)> load;
  std::set<std::string> fallbacks;
  // How the file answers through a link: "refused" files never follow one.
  bool refusesLinks = false;
  // A database the load opens and may write (its header, its journal): its damaged bytes are not
  // kept as they were, but the file is never removed.
  bool liveDatabase = false;
};

// Every state file the application reads at start.
std::vector<StateFile> stateFiles();

}  // namespace murmurquill::corruptstate
