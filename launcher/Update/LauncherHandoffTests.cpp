#include "launcher/Update/LauncherHandoff.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <random>

namespace murmurquill::launcher {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

LauncherHandoff sample() {
  LauncherHandoff h;
  h.environment = "prod";
  h.release.version = "2.1.0";
  h.release.releaseChannel = "stable";
  h.release.minimumLauncherVersion = "2.0.0";
  h.release.publishedAtUtc = "2026-12-01T00:00:00Z";
  h.release.payloadUrl = "https://downloads.example.com/windows/x64/2.1.0/MurmurQuill-2.1.0-windows-x64.zip";
  h.release.payloadSize = 1234;
  h.release.payloadSha256 = std::string(64, 'a');
  h.restartArguments = "--murmurquill-environment=production \"a b\"";
  h.relaunch = false;
  return h;
}

class LauncherHandoffFiles : public testing::Test {
 protected:
  LauncherHandoffFiles()
      : state_(fs::temp_directory_path() / ("mq-handoff-" + std::to_string(std::random_device{}())) / "state") {}
  ~LauncherHandoffFiles() override { fs::remove_all(state_.parent_path()); }
  fs::path note() const { return state_ / launcherHandoffName; }
  fs::path consumed() const { return fs::path(note()) += ".consumed"; }
  fs::path state_;
};

TEST_F(LauncherHandoffFiles, WrittenNoteReadsBackAsOneReleaseFeed) {
  writeLauncherHandoff(state_, sample());
  const auto text = takeLauncherHandoff(state_);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find('\n'), std::string::npos);
  EXPECT_EQ(json::parse(*text).at("schemaVersion"), 2);
  const LauncherHandoff read = parseLauncherHandoff(*text);
  EXPECT_EQ(read.release.version, "2.1.0");
  EXPECT_EQ(read.release.payloadSize, 1234u);
  EXPECT_EQ(read.restartArguments, sample().restartArguments);
  EXPECT_FALSE(read.relaunch);
  EXPECT_EQ(read.environment, "prod");
  EXPECT_FALSE(fs::exists(note()));
  EXPECT_TRUE(fs::exists(consumed()));
  // A retry start takes the note the interrupted one had taken.
  EXPECT_EQ(takeLauncherHandoff(state_), text);
  // Put back for a successor, then gone for good.
  putBackLauncherHandoff(state_);
  EXPECT_TRUE(fs::exists(note()));
  EXPECT_FALSE(fs::exists(consumed()));
  removeLauncherHandoff(state_);
  EXPECT_FALSE(fs::exists(note()));
  EXPECT_FALSE(takeLauncherHandoff(state_));
}

TEST_F(LauncherHandoffFiles, ANoteOfOneByteOverTheLimitIsRefused) {
  fs::create_directories(state_);
  const std::string base = launcherHandoffText(sample());
  for (const std::size_t size : {launcherHandoffLimit, launcherHandoffLimit + 1}) {
    // Padding inside the document keeps it valid JSON of the given size.
    std::string text = base;
    text.insert(text.size() - 1, ",\"pad\":\"" + std::string(size - base.size() - 9, 'x') + "\"");
    ASSERT_EQ(text.size(), size);
    std::ofstream(note(), std::ios::binary) << text;
    if (size == launcherHandoffLimit) {
      const auto taken = takeLauncherHandoff(state_);
      ASSERT_TRUE(taken);
      EXPECT_EQ(parseLauncherHandoff(*taken).release.version, "2.1.0");
      removeLauncherHandoff(state_);
    } else {
      EXPECT_THROW(takeLauncherHandoff(state_), std::runtime_error);
      EXPECT_THROW(parseLauncherHandoff(text), std::runtime_error);
    }
  }
}

TEST(LauncherHandoffText, RefusesWhatIsNotAOneReleaseNote) {
  const json good = json::parse(launcherHandoffText(sample()));
  struct Case {
    const char* name;
    std::function<void(json&)> change;
  };
  const Case cases[] = {
      {"two releases", [](json& j) { j["releases"].push_back(j["releases"][0]); }},
      {"no release", [](json& j) { j["releases"] = json::array(); }},
      {"no restart arguments", [](json& j) { j.erase("restartArguments"); }},
      {"relaunch as text", [](json& j) { j["relaunch"] = "yes"; }},
      {"no environment", [](json& j) { j.erase("environment"); }},
      {"not an object", [](json& j) { j = json::array(); }},
  };
  EXPECT_NO_THROW(parseLauncherHandoff(good.dump()));
  for (const auto& c : cases) {
    json changed = good;
    c.change(changed);
    EXPECT_ANY_THROW(parseLauncherHandoff(changed.dump())) << c.name;
  }
  EXPECT_ANY_THROW(parseLauncherHandoff("{"));
}

}  // namespace
}  // namespace murmurquill::launcher
