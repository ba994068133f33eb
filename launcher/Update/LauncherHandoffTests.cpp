#include "launcher/Update/LauncherHandoff.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <random>

#include "launcher/Update/PayloadPacking.h"
#include "launcher/Update/UpdateTestSupport.h"
#include "platform/fs/FileFaults.h"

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
  // Only a retry start takes the note an interrupted one had taken.
  EXPECT_FALSE(takeLauncherHandoff(state_));
  EXPECT_EQ(takeLauncherHandoff(state_, true), text);
  // Put back for a successor, then gone for good.
  putBackLauncherHandoff(state_);
  EXPECT_TRUE(fs::exists(note()));
  EXPECT_FALSE(fs::exists(consumed()));
  removeLauncherHandoff(state_);
  EXPECT_FALSE(fs::exists(note()));
  EXPECT_FALSE(takeLauncherHandoff(state_));
}

// Taking the note is one move: a failure before it leaves the note for the next start, and once
// the move happened the note is taken, even when the folder's sync after it failed.
TEST_F(LauncherHandoffFiles, TakingTheNoteFailsOnlyWhenItsMoveDidNotHappen) {
  using platform::fs::FileOperation;
  struct Case {
    const char* name;
    FileOperation failing;
    bool taken;
  };
  const Case cases[] = {
      {"the note's flush before the move", FileOperation::flush, false},
      {"the move", FileOperation::rename, false},
      {"the folder's sync after the move", FileOperation::syncFolder, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    removeLauncherHandoff(state_);
    writeLauncherHandoff(state_, sample());
    std::optional<std::string> text;
    std::string error;
    {
      platform::fs::ScopedFileFault fault(
          platform::fs::FileFault(c.failing, platform::win32::diskFull).onlyUnder(state_).atMost(1));
      try {
        text = takeLauncherHandoff(state_);
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
    EXPECT_EQ(text.has_value(), c.taken);
    EXPECT_EQ(error, c.taken ? "" : "Unable to consume Launcher handoff");
    if (text) {
      EXPECT_EQ(parseLauncherHandoff(*text).release.version, "2.1.0");
    }
    EXPECT_EQ(fs::exists(note()), !c.taken);
    EXPECT_EQ(fs::exists(consumed()), c.taken);
  }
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
  // Without its own members the note restarts the application without arguments.
  json bare = good;
  bare.erase("restartArguments");
  bare.erase("relaunch");
  const auto read = parseLauncherHandoff(bare.dump());
  EXPECT_TRUE(read.relaunch);
  EXPECT_EQ(read.restartArguments, "");
}

}  // namespace
}  // namespace murmurquill::launcher

namespace murmurquill::launcher {
namespace {

// A launcher that upgraded itself: release 2.1.0 (needs launcher 2.0.0) staged with its payload,
// version 1.0.0 active, and the note the old launcher left.
class HandoffAtStart : public test::ScratchFolder {
 public:
  void SetUp() override {
    ScratchFolder::SetUp();
    root = folder / "install";
    test::writeText(root / "versions" / "1.0.0" / "app" / "MurmurQuill.exe", "program 1.0.0");
    fs::create_directories(root / "staging" / "2.1.0");
    const auto packed = packPayload(test::minimalPayloadFiles(), root / "staging" / "2.1.0" / "payload.zip", "2.1.0",
                                    "stable", "x64", signers.payload);
    note = sample();
    note.relaunch = true;
    note.release.payloadSize = packed.size;
    note.release.payloadSha256 = packed.sha256;
    writeLauncherHandoff(root / "state", note);
    state = ActivationState{};
    state.activeVersion = "1.0.0";
    feed = UpdateFeed{};
    feed.environment = "prod";
    feed.architecture = "x64";
    feed.releases = {note.release};
  }
  HandoffOutcome consume(std::string_view launcherVersion, bool retry = false) {
    return consumeLauncherHandoff(root, state, launcherVersion, feed, "prod", retry, signers.trust);
  }
  std::string consumeError(std::string_view launcherVersion) {
    try {
      consume(launcherVersion);
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }
  fs::path notePath() const { return root / "state" / launcherHandoffName; }
  fs::path consumedPath() const { return fs::path(notePath()) += ".consumed"; }

  test::TestSigners signers;
  fs::path root;
  LauncherHandoff note;
  ActivationState state;
  UpdateFeed feed;
};

TEST_F(HandoffAtStart, ATooOldLauncherPutsTheNoteBackAndItsSuccessorActivatesTheRelease) {
  const auto early = consume("1.9.9");
  EXPECT_FALSE(early.activated);
  EXPECT_TRUE(early.relaunch);
  EXPECT_TRUE(fs::exists(notePath()));
  EXPECT_EQ(state.activeVersion, "1.0.0");

  const auto done = consume("2.0.0");
  EXPECT_TRUE(done.activated);
  EXPECT_TRUE(done.relaunch);
  EXPECT_EQ(done.restartArguments, note.restartArguments);
  EXPECT_EQ(state.activeVersion, "2.1.0");
  EXPECT_EQ(state.candidateVersion, "2.1.0");
  EXPECT_TRUE(fs::is_regular_file(root / "versions" / "2.1.0" / "app" / "MurmurQuill.exe"));
  EXPECT_FALSE(fs::exists(notePath()));
  EXPECT_FALSE(fs::exists(consumedPath()));
  // Nothing is left to take at the next start.
  EXPECT_FALSE(consume("2.0.0").activated);
}

TEST_F(HandoffAtStart, ARetryStartTakesTheNoteAnEarlierStartHadTaken) {
  fs::rename(notePath(), consumedPath());
  EXPECT_FALSE(consume("2.0.0").activated);
  EXPECT_TRUE(fs::exists(consumedPath()));
  EXPECT_TRUE(consume("2.0.0", true).activated);
  EXPECT_EQ(state.activeVersion, "2.1.0");
}

TEST_F(HandoffAtStart, ChecksKeepTheTakenNote) {
  struct Case {
    const char* name;
    std::function<void(HandoffAtStart&)> change;
    std::string error;  // empty: returns without activating
  };
  const Case cases[] = {
      {"not newer than the active version", [](HandoffAtStart& t) { t.state.activeVersion = "2.1.0"; }, ""},
      {"failed before", [](HandoffAtStart& t) { t.state.badVersions = {"2.1.0"}; },
       "Prepared update previously failed its health check"},
      {"withdrawn", [](HandoffAtStart& t) { t.feed.releases.clear(); },
       "Prepared maintenance update is withdrawn or its publication identity changed"},
      {"republished", [](HandoffAtStart& t) { t.feed.releases[0].payloadSha256 = std::string(64, 'b'); },
       "Prepared maintenance update is withdrawn or its publication identity changed"},
      {"payload changed",
       [](HandoffAtStart& t) { test::writeText(t.root / "staging" / "2.1.0" / "payload.zip", "other"); },
       "Prepared App ZIP is missing or has changed; retry the update"},
      {"running version unreadable", [](HandoffAtStart&) {}, "Invalid running Launcher version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.change(*this);
    const std::string running = std::string(c.name) == "running version unreadable" ? "2.0" : "2.0.0";
    EXPECT_EQ(consumeError(running), c.error);
    EXPECT_TRUE(fs::exists(consumedPath()));
    EXPECT_EQ(state.activeVersion, c.name == std::string("not newer than the active version") ? "2.1.0" : "1.0.0");
  }
}

}  // namespace
}  // namespace murmurquill::launcher
