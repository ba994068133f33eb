/*
 * Gives each test a private installation folder plus whole-file read and write helpers, so the
 * spool code runs against real files. A test builds a ScratchRoot, places input with writeAll,
 * runs the code and checks the outcome with readAll.
 */
#pragma once
// Scratch installations and spool files for the start-up evidence tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "launcher/Evidence/EvidenceSpool.h"
#include "platform/core/Thread.h"

namespace murmurquill::launcher::evidence_test {

namespace fs = std::filesystem;
using json = nlohmann::json;

inline constexpr const char* runA = "0123456789abcdef0123456789abcdef";
inline constexpr const char* runB = "fedcba9876543210fedcba9876543210";

inline std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeAll(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A scratch installation root under the temporary folder, removed at the end of the test.
class ScratchRoot {
 public:
  ScratchRoot() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process id, suite and test name keep parallel test processes apart. Two ScratchRoot objects
    // in one test share a folder, so the first must be gone before the second is built.
    path_ = fs::temp_directory_path() / ("mq-evidence-" + std::to_string(platform::currentProcessId()) + "-" +
                                         info->test_suite_name() + "-" + info->name());
    fs::remove_all(path_);
    fs::create_directories(path_ / "state");
  }
  ~ScratchRoot() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path spool() const { return spoolDirectory(path_); }

 private:
  fs::path path_;
};

}  // namespace murmurquill::launcher::evidence_test
