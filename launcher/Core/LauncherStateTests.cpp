#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "launcher/Core/ActivationState.h"
#include "launcher/Core/LauncherApplication.h"
#include "launcher/Core/LauncherLog.h"
#include "launcher/Core/LauncherNames.h"
#include "launcher/Core/PrivateRunFolder.h"
#include "launcher/Core/RecoveryRecord.h"
#include "platform/fs/FileFaults.h"
#include "platform/winmsg/MessageBoxes.h"
#include "Services/Growth/Attribution/ActivationState.h"

namespace murmurquill::launcher {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Gives each test an empty folder under the system's temporary one. The random part of its name
// keeps tests that run at the same time out of each other's files.
class StateFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("mq-launcher-state-" + randomHexToken());
    fs::create_directories(folder);
  }
  // A test may have removed the folder itself: removing a path that does not exist is no error
  // here, but any other failure throws and shows up in the test.
  void TearDown() override { fs::remove_all(folder); }
  // Binary mode keeps line ends exactly as given. The parent folder must exist already: the stream
  // creates none, and a failed open passes here without notice.
  void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  // A file that cannot be opened reads as empty text, so an empty result does not prove that the
  // file exists.
  std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  fs::path folder;
};

TEST(LauncherVersionText, FollowsTheThreePartGrammar) {
  // The limits sit side by side: nine digits in a part pass and ten do not, and a lone 0 passes
  // while 01 does not. Signs, suffixes and surrounding blanks are refused, not trimmed.
  const std::pair<const char*, bool> cases[] = {
      {"1.2.3", true},    {"0.0.0", true},   {"10.20.30", true}, {"123456789.0.1", true}, {"1234567890.0.1", false},
      {"01.2.3", false},  {"1.2", false},    {"1.2.3.4", false}, {"1..3", false},         {"1.2.3-beta", false},
      {"1.2.3+5", false}, {" 1.2.3", false}, {"", false},        {"a.b.c", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(isValidVersionText(text), valid) << text;
}

TEST(LauncherActivationRecord, ReadsOnlyRecordsThatHoldTheirRules) {
  struct Case {
    const char* text;
    // The exact message counts: a field that is missing or empty is named, while a broken rule
    // gets the general text.
    const char* error;  // nullptr: accepted
  };
  // The first row is the smallest accepted record, and the others break it. A pending version
  // needs a release channel, and neither null nor "internal" is taken as one. Version 1.0 fails
  // for having two parts, and a single malformed entry in badVersions refuses the whole record.
  const Case cases[] = {
      {R"({"schemaVersion":2,"activeVersion":"1.0.0"})", nullptr},
      {R"({"schemaVersion":3,"activeVersion":"1.0.0"})", "Activation state is invalid"},
      {R"({"activeVersion":"1.0.0"})", "Activation state is invalid"},
      {R"({"schemaVersion":2})", "Missing string field: activeVersion"},
      {R"({"schemaVersion":2,"activeVersion":""})", "Empty string field: activeVersion"},
      {R"({"schemaVersion":2,"activeVersion":"1.0"})", "Activation state is invalid"},
      {R"({"schemaVersion":2,"activeVersion":"1.0.0","pendingVersion":"1.1.0","pendingReleaseChannel":null})",
       "Activation state is invalid"},
      {R"({"schemaVersion":2,"activeVersion":"1.0.0","pendingVersion":"1.1.0","pendingReleaseChannel":"internal"})",
       "Activation state is invalid"},
      {R"({"schemaVersion":2,"activeVersion":"1.0.0","candidateVersion":"1.1.0"})", "Activation state is invalid"},
      {R"({"schemaVersion":2,"activeVersion":"1.0.0","badVersions":["x"]})", "Activation state is invalid"},
  };
  for (const auto& c : cases) {
    if (!c.error) {
      EXPECT_NO_THROW(parseActivationState(c.text)) << c.text;
      continue;
    }
    try {
      parseActivationState(c.text);
      // Reached only when the parser did not throw; without it a wrongly accepted record would
      // pass the row silently.
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.error) << c.text;
    }
  }
  // A record of schema 1 is accepted and comes back as schema 2. Its pending version is dropped,
  // where a schema 2 record with a pending version and a null channel is refused outright. The
  // null last known good version reads as absent.
  const auto upgraded = parseActivationState(
      R"({"schemaVersion":1,"activeVersion":"1.0.0","pendingVersion":"1.1.0","lastKnownGoodVersion":null})");
  EXPECT_EQ(upgraded.schemaVersion, 2u);
  EXPECT_FALSE(upgraded.pendingVersion);
  EXPECT_FALSE(upgraded.lastKnownGoodVersion);
}

TEST_F(StateFolder, ActivationCommitWritesSortedTextThatGrowthReads) {
  const fs::path path = folder / "activation.json";
  ActivationState state;
  state.activeVersion = "1.2.0";
  state.lastKnownGoodVersion = "1.1.0";
  commitActivationStateWithBackup(path, state);
  const std::string text = read(path);
  EXPECT_EQ(text.back(), '\n');
  // Members stand in alphabetical order, indented by two spaces, so equal states give equal text
  // whatever order the fields were set in.
  EXPECT_LT(text.find("activeVersion"), text.find("badVersions"));
  EXPECT_LT(text.find("lastKnownGoodVersion"), text.find("schemaVersion"));
  EXPECT_NE(text.find("\n  \"activeVersion\": \"1.2.0\""), std::string::npos);
  EXPECT_EQ(readActivationState(path), state);
  // Another module has its own reader for this file, so a change to the written form must suit
  // both. Only the fact that it finds an installation is checked here, not what it reports.
  const auto seen = readActivationExistingInstall(path);
  ASSERT_TRUE(seen.has_value());

  // After two commits with backup the copy holds the first one.
  ActivationState second = state;
  second.activeVersion = "1.3.0";
  commitActivationStateWithBackup(path, second);
  EXPECT_EQ(readActivationState(fs::path(path.string() + ".previous")), state);
  EXPECT_EQ(readActivationState(path), second);
}

TEST_F(StateFolder, ActivationCommitFaultAtEveryStepLeavesTheOldOrTheNewRecord) {
  const fs::path path = folder / "activation.json";
  ActivationState old;
  old.activeVersion = "1.0.0";
  ActivationState next = old;
  next.activeVersion = "2.0.0";
  using platform::fs::FileOperation;
  const FileOperation steps[] = {FileOperation::open, FileOperation::write, FileOperation::flush, FileOperation::rename,
                                 FileOperation::syncFolder};
  // Each kind of operation is failed at its first, second and third use, because one commit with
  // backup may use the same kind more than once. That makes 15 runs.
  for (const auto step : steps) {
    for (std::size_t skip = 0; skip < 3; ++skip) {
      // Starts from nothing, so that neither temporary files nor a new record from the run before
      // can affect this one.
      fs::remove_all(folder);
      fs::create_directories(folder);
      commitActivationStateWithBackup(path, old);
      bool threw = false;
      {
        // Lets the given number of matching operations through, then fails one with a full disk.
        // When the commit makes fewer such operations than are skipped, nothing fails and the new
        // record must be there. The inner scope ends the fault before the read below, which would
        // otherwise be open to it as well.
        platform::fs::ScopedFileFault fault(
            platform::fs::FileFault(step, platform::win32::diskFull).onlyUnder(folder).afterSucceeding(skip).atMost(1));
        try {
          commitActivationStateWithBackup(path, next);
        } catch (const std::exception&) {
          threw = true;
        }
      }
      const auto now = readActivationState(path);
      EXPECT_TRUE(now == old || now == next) << static_cast<int>(step) << " " << skip;
      // One outcome: a failure leaves the old record, a success the new one.
      EXPECT_EQ(now, threw ? old : next) << static_cast<int>(step) << " " << skip;
    }
  }
}

TEST_F(StateFolder, TheHealthyMarkerIsRetriedAndItsFailureReported) {
  const fs::path version = folder / "versions" / "2.0.0";
  fs::create_directories(version);
  using platform::fs::FileOperation;
  {
    // Two failed attempts still end with the marker.
    platform::fs::ScopedFileFault fault(
        platform::fs::FileFault(FileOperation::open, platform::win32::diskFull).onlyUnder(version).atMost(2));
    // Two opens fail and the result is still 0, so the writer makes at least a third attempt
    // before it gives up.
    EXPECT_EQ(writeHealthyMarker(folder, "2.0.0"), 0u);
  }
  std::ifstream in(version / "healthy.marker", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "healthy\n");
  // Removed so that the check at the end cannot find the marker of the successful half.
  fs::remove(version / "healthy.marker");
  {
    platform::fs::ScopedFileFault fault(
        platform::fs::FileFault(FileOperation::open, platform::win32::diskFull).onlyUnder(version));
    // With no limit on the fault every open fails, the retries run out and the caller gets the
    // system's error code instead of an exception.
    EXPECT_EQ(writeHealthyMarker(folder, "2.0.0"), platform::win32::diskFull);
  }
  EXPECT_FALSE(fs::exists(version / "healthy.marker"));
}

// A failed candidate is never offered again, and the version it falls back to must have been
// confirmed healthy: a folder without its marker, or reached through a link, is no rollback.
TEST_F(StateFolder, RollbackOnlyToAVersionConfirmedHealthy) {
  // One level below the test's folder, which leaves room beside the installation for the targets
  // of the links.
  const fs::path root = folder / "install";
  struct Case {
    const char* name;
    std::function<void(const fs::path& good)> change;
    bool restored;
  };
  const Case cases[] = {
      {"healthy", {}, true},
      {"never confirmed healthy", [](const fs::path& good) { fs::remove(good / "healthy.marker"); }, false},
      {"its program missing", [](const fs::path& good) { fs::remove(good / "app" / "MurmurQuill.exe"); }, false},
      {"its marker a link",
       [&](const fs::path& good) {
         // The name must be free before the link can be made. The target holds the right text, so
         // the refusal can come only from the marker being a link.
         fs::remove(good / "healthy.marker");
         std::ofstream(folder / "elsewhere") << "healthy\n";
         fs::create_symlink(folder / "elsewhere", good / "healthy.marker");
       },
       false},
      {"its folder a link",
       [&](const fs::path& good) {
         // The moved folder keeps its program and marker, and both can still be reached through
         // the link; the link is all that differs from the healthy row.
         fs::rename(good, folder / "moved");
         fs::create_directory_symlink(folder / "moved", good);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes the previous row's links and moved files away too. Links are removed as links, without
    // following them, and the calls below build the folder again.
    fs::remove_all(folder);
    const fs::path good = root / "versions" / "1.0.0";
    fs::create_directories(good / "app");
    fs::create_directories(root / "state");
    std::ofstream(good / "app" / "MurmurQuill.exe") << "program";
    std::ofstream(good / "healthy.marker") << "healthy\n";
    if (c.change) c.change(good);
    ActivationState state;
    // The state of an updated version still on trial: 2.0.0 is both active and candidate, 1.0.0 is
    // the version to fall back to, and 2.1.0 is waiting.
    state.activeVersion = "2.0.0";
    state.candidateVersion = "2.0.0";
    state.lastKnownGoodVersion = "1.0.0";
    state.pendingVersion = "2.1.0";
    state.pendingReleaseChannel = "stable";
    EXPECT_EQ(restoreLastKnownGoodVersion(root, state), c.restored);
    // The failed version is marked bad even when there is nothing to go back to, so a refused
    // rollback still changes the state.
    EXPECT_EQ(state.badVersions, std::vector<std::string>{"2.0.0"});
    // The caller's state and the file must agree after either outcome, since the next start knows
    // only the file.
    EXPECT_EQ(readActivationState(root / "state" / "activation.json"), state);
    if (c.restored) {
      EXPECT_EQ(state.activeVersion, "1.0.0");
      EXPECT_FALSE(state.candidateVersion);
      EXPECT_FALSE(state.pendingVersion);
      // Success clears the candidate, so a second call has nothing to roll back and throws. A
      // refused rollback keeps its candidate and can be repeated, returning false again.
      EXPECT_THROW(restoreLastKnownGoodVersion(root, state), std::runtime_error) << "no candidate any more";
    } else {
      EXPECT_EQ(state.activeVersion, "2.0.0");
      EXPECT_EQ(state.candidateVersion, "2.0.0");
      // Again: still marked bad once.
      EXPECT_FALSE(restoreLastKnownGoodVersion(root, state));
      EXPECT_EQ(state.badVersions, std::vector<std::string>{"2.0.0"});
    }
  }
}

// The update checks as the launcher drives them; records the active version each time it is told
// to forget what it found, and then asks the launcher to stop.
class ForgettingUpdates final : public ILauncherUpdates {
 public:
  // The list is held by reference and belongs to the test, so it must outlive this object.
  ForgettingUpdates(std::vector<std::string>& forgotten, std::function<void()> afterForgetting)
      : forgotten_(forgotten), afterForgetting_(std::move(afterForgetting)) {}
  // Keeps the host's address without owning it. This must run before forgetFoundUpdates, which
  // uses the pointer unchecked.
  void start(IUpdateHost& host) override { host_ = &host; }
  void stop() override {}
  LinkUpdateState state() const override { return {}; }
  void requestCheck() override {}
  bool setChannel(const std::string&) override { return false; }
  void requestActivation(bool) override {}
  bool installing() const override { return false; }
  bool relaunchAfterInstall() const override { return true; }
  bool activatePending() override { return false; }
  void notifyApplicationReady() override {}
  void forgetFoundUpdates() override {
    // Asks the host at the moment of the call: 2.0.0 in the list would mean that the updates were
    // forgotten before the rollback took effect.
    forgotten_.push_back(host_->activationStateCopy().activeVersion);
    afterForgetting_();
  }

 private:
  std::vector<std::string>& forgotten_;
  std::function<void()> afterForgetting_;
  IUpdateHost* host_ = nullptr;
};

// An updated version that fails twice is replaced by the last known good one, and what the checks
// found while it ran (a newer release, a prepared launcher upgrade) is no longer offered.
TEST_F(StateFolder, ARollbackForgetsTheUpdatesFoundWhileTheFailedVersionRan) {
  const fs::path root = folder / "install";
  for (const char* version : {"1.0.0", "2.0.0"}) {
    fs::create_directories(root / "versions" / version / "app");
    // An application that ends at once, before it could report ready.
    fs::copy_file("/bin/false", root / "versions" / version / "app" / "MurmurQuill.exe");
  }
  // Only 1.0.0 gets the marker; without it the launcher would have no version to go back to.
  write(root / "versions" / "1.0.0" / "healthy.marker", "healthy\n");
  fs::create_directories(root / "state");
  ActivationState state;
  state.activeVersion = "2.0.0";
  state.candidateVersion = "2.0.0";
  state.lastKnownGoodVersion = "1.0.0";
  commitActivationStateWithBackup(root / "state" / "activation.json", state);
  std::vector<std::string> forgotten;
  // The callback needs the launcher, which does not exist yet when the settings are made. It
  // captures this variable by reference, and the address is filled in before run.
  LauncherApplication* running = nullptr;
  LauncherSettings settings{root, folder / "logs", {}, {}, {}};
  settings.updates = [&](const fs::path&) -> std::unique_ptr<ILauncherUpdates> {
    // The stop ends the run after the rollback: 1.0.0 holds the same program that ends at once, so
    // it could not report ready either.
    return std::make_unique<ForgettingUpdates>(forgotten, [&] { running->requestStop(); });
  };
  LauncherApplication launcher(std::move(settings));
  running = &launcher;
  platform::winmsg::ScopedMessageBoxScript noBoxes({});
  (void)launcher.run(u"--smoke", false, false, "");
  EXPECT_EQ(forgotten, std::vector<std::string>{"1.0.0"}) << "told once, after the restore";
  EXPECT_EQ(readActivationState(root / "state" / "activation.json").activeVersion, "1.0.0");
  EXPECT_NE(read(folder / "logs" / "launcher.log")
                .find("Updated application failed twice; restored last known good native version 1.0.0"),
            std::string::npos);
}

// Copies of a launcher killed while one ran stay behind; the next start clears what is old, never
// a copy a start in progress may still need, and never through a link.
TEST_F(StateFolder, StaleProgramCopiesAreClearedAtTheNextStart) {
  const fs::path area = folder / "base" / "Copies";
  // An hour is well past the ten-minute limit passed below.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::create_directories(area / "old");
  std::ofstream(area / "old" / "program") << "x";
  // Set only after the file is inside, because adding an entry to a folder renews its time.
  fs::last_write_time(area / "old", old);
  fs::create_directories(area / "fresh");
  fs::create_directories(folder / "outside");
  std::ofstream(folder / "outside" / "keep") << "x";
  fs::create_directory_symlink(folder / "outside", area / "link");
  removeStalePrivateRunFolders(folder / "base", "Copies", std::chrono::minutes(10));
  EXPECT_FALSE(fs::exists(area / "old"));
  EXPECT_TRUE(fs::exists(area / "fresh"));
  // Looks at the link itself. A plain exists would follow it and also say no if the link had
  // stayed and its target were gone. The link is as new as the fresh folder, yet it goes.
  EXPECT_FALSE(fs::exists(fs::symlink_status(area / "link")));
  EXPECT_TRUE(fs::exists(folder / "outside" / "keep"));
  // Once nothing is left the area goes too.
  fs::last_write_time(area / "fresh", old);
  removeStalePrivateRunFolders(folder / "base", "Copies", std::chrono::minutes(10));
  EXPECT_FALSE(fs::exists(area));
}

TEST_F(StateFolder, DamagedActivationRecordIsRecoveredFromItsCopy) {
  const fs::path path = folder / "activation.json";
  ActivationState good;
  good.activeVersion = "1.4.0";
  commitActivationStateWithBackup(path, good);
  commitActivationStateWithBackup(path, good);  // the copy now holds it too
  // Cut off in the middle of a member name, as an interrupted write would leave it.
  write(path, "{\"schemaVersion\":2,\"activ");
  EXPECT_EQ(loadActivationStateWithRecovery(path), good);
  // Recovery also repairs the main file, so a later plain read needs no copy.
  EXPECT_EQ(readActivationState(path), good);

  write(path, "nonsense");
  // Valid JSON but no valid record: the copy has to pass the same rules as the main file, and with
  // both unusable the load throws instead of inventing a state.
  write(fs::path(path.string() + ".previous"), "{}");
  EXPECT_THROW(loadActivationStateWithRecovery(path), std::exception);
}

TEST_F(StateFolder, RecoveryRecordKeepsUnknownMembersAndRefusesOtherSchemas) {
  const fs::path path = folder / "state" / "recovery.json";
  // Neither the file nor its folder exists yet; that reads as a record without attempts, not as an
  // error.
  EXPECT_EQ(readRecoveryRecord(path), (json{{"schemaVersion", 1}, {"attempts", json::array()}}));
  // The write has to create the state folder, which the plain write further down relies on.
  writeRecoveryRecord(path, json{{"schemaVersion", 1}, {"attempts", {5}}, {"future", "kept"}});
  EXPECT_EQ(read(path), R"({"attempts":[5],"future":"kept","schemaVersion":1})");
  EXPECT_EQ(readRecoveryRecord(path).at("future"), "kept");
  write(path, R"({"schemaVersion":2})");
  try {
    readRecoveryRecord(path);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Recovery record schema mismatch");
  }
  write(path, "{\"schemaVers");
  // Torn text surfaces as the JSON library's own exception, distinct from the schema mismatch
  // above.
  EXPECT_THROW(readRecoveryRecord(path), json::exception);
}

TEST(LauncherRestartBudget, AllowsFiveADayAndTwoInTenMinutes) {
  // A fixed time in milliseconds, so that the rows do not depend on the clock.
  constexpr std::int64_t now = 1800000000000;
  constexpr std::int64_t minute = 60000, day = 86400000;
  struct Case {
    std::vector<std::int64_t> attempts;
    std::optional<int> delayMs;
  };
  // The delay follows from the attempts of the last ten minutes: none gives 2000 ms, one gives
  // 10000 ms, two refuse. With attempts 11 and 2 minutes ago only the second counts, hence 10000.
  // Separately, five attempts within a day refuse even when none is recent, while four still allow
  // 2000.
  const Case cases[] = {
      {{}, 2000},
      {{now - 5 * minute}, 10000},
      {{now - 5 * minute, now - 2 * minute}, std::nullopt},
      {{now - 11 * minute, now - 2 * minute}, 10000},
      {{now - 20 * minute, now - 60 * minute, now - 120 * minute, now - 180 * minute}, 2000},
      {{now - 20 * minute, now - 60 * minute, now - 120 * minute, now - 180 * minute, now - 240 * minute},
       std::nullopt},
      // An entry exactly a day old is gone.
      {{now - day, now - 60 * minute, now - 120 * minute, now - 180 * minute, now - 240 * minute}, 2000},
      // Entries in the future stay and count as recent.
      {{now + minute, now + 2 * minute}, std::nullopt},
  };
  for (const auto& c : cases) {
    json record{{"schemaVersion", 1}, {"attempts", c.attempts}};
    const auto delay = reserveRestartInRecord(record, now);
    // Stops the test on a mismatch, because the expected delay is read below without another
    // check.
    ASSERT_EQ(delay.has_value(), c.delayMs.has_value()) << record.dump();
    if (!delay) {
      // A refusal adds no attempt; otherwise asking again would prolong the wait.
      EXPECT_EQ(record.at("attempts").size(), c.attempts.size());
      continue;
    }
    EXPECT_EQ(delay->count(), *c.delayMs);
    // A granted restart is entered in the record at once, at the end of the list.
    EXPECT_EQ(record.at("attempts").back(), now);
  }
  json broken{{"schemaVersion", 1}, {"attempts", {"x"}}};
  // An attempt that is not a number refuses the restart: a damaged record must not open the way to
  // endless restarts.
  EXPECT_FALSE(reserveRestartInRecord(broken, now));
}

TEST_F(StateFolder, ApplicationRecordDecidesWhetherAnEndIsFinal) {
  const fs::path path = folder / "main-recovery.json";
  // One backslash here; the two in the raw JSON texts below decode to the same single one, so the
  // ids match.
  const std::string run = "Local\\MurmurQuill.Runtime.0123456789abcdef0123456789abcdef";
  struct Case {
    const char* text;  // nullptr: no file
    bool final;
    bool intent;
  };
  // Only the running application's own record counts: an exit left by an older run is ignored. A
  // record of another schema or an unreadable one makes the end final too, but without reporting
  // that an exit was intended.
  const Case cases[] = {
      {nullptr, false, false},
      {R"({"schemaVersion":1,"runId":"Local\\MurmurQuill.Runtime.0123456789abcdef0123456789abcdef","intent":"exit"})",
       true, true},
      {R"({"schemaVersion":1,"runId":"Local\\MurmurQuill.Runtime.0123456789abcdef0123456789abcdef","intent":"running"})",
       false, false},
      {R"({"schemaVersion":1,"runId":"Local\\MurmurQuill.Runtime.older","intent":"exit"})", false, false},
      {R"({"schemaVersion":2,"runId":"x","intent":"exit"})", true, false},
      {"not json", true, false},
  };
  for (const auto& c : cases) {
    fs::remove(path);
    if (c.text) write(path, c.text);
    bool intent = false;
    EXPECT_EQ(isMainRecoveryExitFinal(path, run, intent), c.final) << (c.text ? c.text : "none");
    EXPECT_EQ(intent, c.intent);
  }
}

TEST(LauncherLaunchTrigger, TheFirstStartSaysWhatBeganIt) {
  struct Case {
    const char* name;
    std::string given;
    bool installation;
    std::u16string commandLine;
    std::string trigger;
  };
  // A given trigger wins, even over an installation start; then comes the installation, then the
  // command line. That line must be exactly --updated or empty to be recognised, so --updated
  // --smoke ends as unknown.
  const Case cases[] = {
      {"the installer's open", "user", true, u"", "user"},
      {"the installer's launch", "installer", false, u"", "installer"},
      {"an installation start", "", true, u"", "installer"},
      {"after an upgrade", "", false, u"--updated", "update"},
      {"the user's plain start", "", false, u"", "user"},
      {"a link or a login start", "", false, u"murmurquill://auth/open", "unknown"},
      {"--updated among others", "", false, u"--updated --smoke", "unknown"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(chooseLaunchTrigger(c.given, c.installation, c.commandLine), c.trigger) << c.name;
}

TEST(LauncherRestartArguments, KeepOnlyTheSwitchesARestartNeeds) {
  // Each kept switch comes back with a space before it, so the result can be appended to other
  // text. A switch without its value is dropped, an unsupported environment goes together with its
  // value, and the older spelling is rewritten to the form with an equals sign. Values are
  // case-sensitive: test is kept, Test is not.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"", u""},
      {u"--smoke --validation-root /x", u" --smoke --validation-root /x"},
      {u"--validation-root \"/a folder/x\"", u" --validation-root \"/a folder/x\""},
      {u"--validation-root", u""},
      {u"--environment staging --smoke", u" --smoke"},
      {u"-murmurquillEnvironment test", u" --murmurquill-environment=test"},
      {u"--murmurquill-environment=production --launch-at-login",
       u" --murmurquill-environment=production --launch-at-login"},
      {u"--murmurquill-environment=Test", u""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(recoveryRestartArguments(in), out);
  // Arguments are compared whole and without their quotes, so a longer switch that merely begins
  // the same is no match.
  EXPECT_TRUE(commandLineHasArgument(u"a \"--smoke\" b", u"--smoke"));
  EXPECT_FALSE(commandLineHasArgument(u"--smoke2", u"--smoke"));
}

TEST(LauncherNames, KeyAndTokensHaveTheirShapes) {
  // Two spellings of a path that differ only in case must give one key, or the same installation
  // would be taken for two.
  EXPECT_EQ(installationKey(std::u16string_view(u"/opt/MurmurQuill")),
            installationKey(std::u16string_view(u"/OPT/murmurquill")));
  EXPECT_NE(installationKey(std::u16string_view(u"/opt/a")), installationKey(std::u16string_view(u"/opt/b")));
  // FNV-1a of nothing is the offset basis.
  EXPECT_EQ(installationKey(std::u16string_view(u"")), "14695981039346656037");
  const std::string first = newRunId(), second = newRunId();
  // The prefix checked below has 26 characters, which leaves 32 for the part that differs from run
  // to run.
  EXPECT_EQ(first.size(), 58u);
  EXPECT_NE(first, second);
  EXPECT_TRUE(first.starts_with("Local\\MurmurQuill.Runtime."));
  EXPECT_EQ(instanceMutexName("7"), "Local\\MurmurQuill.NativeLauncher.7");
  EXPECT_EQ(activationPipeName(3, "7"), "\\\\.\\pipe\\MurmurQuill.NativeLauncher.Activate.3.7");
}

TEST_F(StateFolder, LogRotatesAtItsLimitWithWholeLines) {
  LauncherLog log(folder / "Logs");
  // With its two line-end bytes each such line takes 1002 bytes in the file.
  const std::string line(1000, 'x');
  // A line is the message alone: no time, process id or level before it.
  log.write("first");
  EXPECT_EQ(read(folder / "Logs" / "launcher.log"), "first\r\n");
  // Both threads share one log object, and each writes its own letter, so bytes mixed within a
  // line would be seen.
  std::thread a([&] {
    for (int i = 0; i < 600; ++i) log.write(line);
  });
  std::thread b([&] {
    for (int i = 0; i < 600; ++i) log.write(std::string(1000, 'y'));
  });
  a.join();
  b.join();
  const std::string current = read(folder / "Logs" / "launcher.log");
  const std::string previous = read(folder / "Logs" / "launcher.log.1");
  EXPECT_LE(current.size(), launcherLogLimit);
  EXPECT_LE(previous.size(), launcherLogLimit);
  // 1200 lines of 1002 bytes and the 7 bytes of the first line make 1202407. The sum holds only if
  // no line was lost and no second rotation pushed out the older file.
  EXPECT_EQ(current.size() + previous.size(), 1200u * 1002u + 7u);
  for (const std::string* text : {&current, &previous}) {
    std::size_t at = 0;
    while (at < text->size()) {
      const auto end = text->find("\r\n", at);
      // Must stop the test: a missing line end would make the next position wrap round to 1 and
      // the loop would never finish.
      ASSERT_NE(end, std::string::npos);
      const std::string l = text->substr(at, end - at);
      EXPECT_TRUE(l == "first" || l == line || l == std::string(1000, 'y')) << l.substr(0, 40);
      at = end + 2;
    }
  }
}

// A launcher killed inside its write leaves the log ending in a torn line: the next line starts on
// a line of its own, so only the torn one is damaged.
TEST_F(StateFolder, ALineAfterATornOneStartsOnALineOfItsOwn) {
  struct Case {
    const char* name;
    std::string before;
  };
  const Case cases[] = {
      {"torn inside its text", "half a li"},
      {"torn between its two line-end bytes", "whole\r"},
      {"a whole line", "whole\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(folder / "Logs");
    std::ofstream(folder / "Logs" / "launcher.log", std::ios::binary | std::ios::trunc) << c.before;
    // A new log object for each row, so the torn end has to be found in the file itself and not
    // remembered from an earlier write.
    LauncherLog(folder / "Logs").write("next");
    // A lone carriage return does not count as a line end: it gets the full pair after it, giving
    // two carriage returns and a line feed. The whole line gets nothing, so no empty line appears.
    const std::string ended = c.before.ends_with("\n") ? c.before : c.before + "\r\n";
    EXPECT_EQ(read(folder / "Logs" / "launcher.log"), ended + "next\r\n");
  }
}

}  // namespace
}  // namespace murmurquill::launcher
