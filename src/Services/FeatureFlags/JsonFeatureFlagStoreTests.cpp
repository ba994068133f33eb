/*
 * Exercises a JSON-file store for feature flags through its asynchronous interface, using real
 * files in a temporary folder. A test queues a request with a recording callback, drains a
 * manually driven executor, then checks both the returned status and what is left on disk. Many
 * cases plant a file by hand and expect the store to refuse it by status without changing a byte.
 * The last two tests work as a pair: the parent starts this same executable twice, and the
 * children race to create one installation id.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "Services/FeatureFlags/FeatureFlagStore.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "platform/core/ClockWaits.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/process/ChildProcess.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
using platform::testing::TempFolder;
using platform::testing::readFileBytes;

// An empty result means the callback has not run, which the cancellation test relies on to tell
// silence from a failure status.
struct Answer {
  std::optional<FlagStoreResult> result;
};

// Ownership of the callback passes to the store, so the test cannot keep a pointer to it. The
// shared Answer outlives the callback and stays readable even after the store has been destroyed.
class RecordingCallback final : public IFeatureFlagStoreCallback {
 public:
  explicit RecordingCallback(std::shared_ptr<Answer> answer) : answer_(std::move(answer)) {}
  void onStoreCompleted(FlagStoreResult result) override { answer_->result = std::move(result); }

 private:
  std::shared_ptr<Answer> answer_;
};

// Binary mode keeps the bytes exactly as given, so later comparisons with readFileBytes hold on
// Windows too. The stream is a temporary that closes at the end of the statement, so the content
// is flushed before the store opens the file. An existing file is truncated.
void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The defaults make two calls with the same distinctId describe the same cache identity. Tests
// vary one argument at a time to see which part changes the file name and which is checked against
// the file's content.
FlagCacheIdentity identityFor(const std::string& distinctId,
                              FlagPersonProperties properties = {{"platform", "windows"}},
                              const std::string& environment = "test") {
  return makeFlagCacheIdentity(environment, std::string(64, 'a'), FlagScope::account, distinctId, properties);
}

// The build and fetch time are constants, so a snapshot rebuilt later from the same identity and
// entries compares equal to one that was saved and loaded.
StoredFlagSnapshot snapshotFor(const FlagCacheIdentity& identity, std::map<std::string, StoredFlagValue> entries) {
  StoredFlagSnapshot snapshot;
  snapshot.identity = identity;
  snapshot.writerBuild = "1.0.15";
  snapshot.fetchedAt = "1700000000000";
  snapshot.entries = std::move(entries);
  return snapshot;
}

class JsonFeatureFlagStoreTest : public ::testing::Test {
 protected:
  // The fixture does not create this directory. Tests use that to check that a failing request
  // left nothing behind, or to put a symbolic link in its place.
  fs::path dir() const { return temp.path() / "FeatureFlags"; }

  // Only queues the work: nothing reaches the disk until the executor is drained. Tests that need
  // to act between queuing and running, such as cancelling, call this instead of run().
  std::shared_ptr<Answer> submit(FlagStoreRequest request) {
    auto answer = std::make_shared<Answer>();
    store->submit(std::move(request), std::make_unique<RecordingCallback>(answer));
    return answer;
  }

  // Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value. If no
  // answer came, the default result lets the test carry on without reading an empty optional.
  FlagStoreResult run(FlagStoreRequest request) {
    auto answer = submit(std::move(request));
    executor.runUntilIdle();
    EXPECT_TRUE(answer->result.has_value());
    return answer->result.value_or(FlagStoreResult{});
  }

  // Fills in just the environment and scope and leaves the scope key unset. For clearRemote that
  // selects the whole environment rather than one identity's file.
  FlagStoreRequest environmentRequest(FlagStoreOperation operation, const std::string& environment = "test") {
    FlagStoreRequest request;
    request.operation = operation;
    request.identity.environmentId = environment;
    request.identity.scope = FlagScope::account;
    return request;
  }

  // Puts the same identity in the request and in the snapshot. A test that needs them to differ,
  // or needs another writerBuild, has to build its request by hand.
  FlagStoreStatus save(const FlagCacheIdentity& identity, std::map<std::string, StoredFlagValue> entries) {
    return run({FlagStoreOperation::saveRemote, identity, snapshotFor(identity, std::move(entries))}).status;
  }

  // The existence check comes first because directory_iterator throws on a missing directory.
  bool hasTemporaryFiles() const {
    if (!fs::exists(dir())) return false;
    for (const auto& entry : fs::directory_iterator(dir())) {
      if (entry.path().filename().string().find(".tmp.") != std::string::npos) return true;
    }
    return false;
  }

  // Declaration order matters: the store's initializer calls dir(), which needs temp, and takes a
  // reference to executor. Destruction runs in reverse, so the store goes before the executor and
  // folder it depends on.
  TempFolder temp;
  ManualSerialExecutor executor;
  std::unique_ptr<JsonFeatureFlagStore> store = std::make_unique<JsonFeatureFlagStore>(dir(), executor);
};

TEST_F(JsonFeatureFlagStoreTest, InstallationIdIsCreatedOnceAndKept) {
  const auto first = run(environmentRequest(FlagStoreOperation::loadInstallation));
  ASSERT_EQ(first.status, FlagStoreStatus::ok);
  // An id is 36 characters in the 8-4-4-4-12 form, so index 14 (8 + 1 + 4 + 1) is the first digit
  // of the third group, which holds the UUID version.
  EXPECT_EQ(first.installationId.size(), 36u);
  EXPECT_EQ(first.installationId[14], '4');
  EXPECT_TRUE(fs::exists(dir() / "installation-test.json"));
  const auto second = run(environmentRequest(FlagStoreOperation::loadInstallation));
  EXPECT_EQ(second.installationId, first.installationId);
  EXPECT_FALSE(hasTemporaryFiles());
}

TEST_F(JsonFeatureFlagStoreTest, RefusedInstallationFilesStayUntouched) {
  struct Case {
    std::string_view name;
    std::string document;
    FlagStoreStatus status;
  };
  // The id cases alter one detail of an otherwise acceptable document: 469f becomes 169f for the
  // version digit, and a165 becomes c165 for the variant digit. A higher integer schema has its
  // own status, so a file from a newer build can be told from a damaged one, while 1.0 and "1"
  // count as damaged.
  const Case cases[] = {
      {"upper-case id",
       R"({"schemaVersion":1,"environmentId":"test","installationId":"0F8FAD5B-D9CB-469F-A165-70867728950E"})",
       FlagStoreStatus::invalid},
      {"version digit 1",
       R"({"schemaVersion":1,"environmentId":"test","installationId":"0f8fad5b-d9cb-169f-a165-70867728950e"})",
       FlagStoreStatus::invalid},
      {"variant digit c",
       R"({"schemaVersion":1,"environmentId":"test","installationId":"0f8fad5b-d9cb-469f-c165-70867728950e"})",
       FlagStoreStatus::invalid},
      {"other environment",
       R"({"schemaVersion":1,"environmentId":"production","installationId":"0f8fad5b-d9cb-469f-a165-70867728950e"})",
       FlagStoreStatus::invalid},
      {"newer schema",
       R"({"schemaVersion":2,"environmentId":"test","installationId":"0f8fad5b-d9cb-469f-a165-70867728950e"})",
       FlagStoreStatus::unsupportedSchema},
      {"float schema",
       R"({"schemaVersion":1.0,"environmentId":"test","installationId":"0f8fad5b-d9cb-469f-a165-70867728950e"})",
       FlagStoreStatus::invalid},
      {"string schema", R"({"schemaVersion":"1","environmentId":"test"})", FlagStoreStatus::invalid},
      {"repeated key", R"({"schemaVersion":1,"schemaVersion":1})", FlagStoreStatus::invalid},
      {"not json", "{", FlagStoreStatus::invalid},
  };
  const fs::path file = dir() / "installation-test.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeText(file, c.document);
    EXPECT_EQ(run(environmentRequest(FlagStoreOperation::loadInstallation)).status, c.status);
    // A refused id must not be replaced by a fresh one, so the planted bytes have to survive the
    // load.
    EXPECT_EQ(readFileBytes(file), c.document);
  }
  // The control case: the same path with an acceptable document loads, which shows that the
  // refusals above came from the content.
  writeText(file,
            R"({"schemaVersion":1,"environmentId":"test","installationId":"0f8fad5b-d9cb-469f-a165-70867728950e"})");
  EXPECT_EQ(run(environmentRequest(FlagStoreOperation::loadInstallation)).installationId,
            "0f8fad5b-d9cb-469f-a165-70867728950e");
}

TEST_F(JsonFeatureFlagStoreTest, UnusableDirectoryOrEnvironmentFails) {
  struct Case {
    std::string_view name;
    fs::path directory;
    std::string environment;
  };
  const Case cases[] = {
      {"relative directory", fs::path("relative/FeatureFlags"), "test"},
      {"empty environment", dir(), ""},
      {"underscore environment", dir(), "te_st"},
      {"129-byte environment", dir(), std::string(129, 'e')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Construction succeeds even with an unusable directory; the problem shows up as the status of
    // the first request.
    store = std::make_unique<JsonFeatureFlagStore>(c.directory, executor);
    EXPECT_EQ(run(environmentRequest(FlagStoreOperation::loadInstallation, c.environment)).status,
              FlagStoreStatus::failed);
  }
  EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(JsonFeatureFlagStoreTest, DirectoryThroughSymbolicLinkIsRefused) {
  fs::create_directories(temp.path() / "real");
  // Works only while nothing exists at dir(), so the store built by the fixture must not have
  // created it yet. This overload throws if the link cannot be made.
  fs::create_directory_symlink(temp.path() / "real", dir());
  EXPECT_EQ(run(environmentRequest(FlagStoreOperation::loadInstallation)).status, FlagStoreStatus::failed);
  // The link's target must stay empty: the refusal has to come before anything is written through
  // the link.
  EXPECT_TRUE(fs::is_empty(temp.path() / "real"));
}

TEST_F(JsonFeatureFlagStoreTest, RemoteValuesRoundTripAndReplace) {
  const auto identity = identityFor("account-1");
  ASSERT_EQ(save(identity, {{"windows-notes", {1, true}}}), FlagStoreStatus::ok);
  // The second save replaces the file rather than merging into it, and changes windows-notes from
  // true to false so that a stale read would be noticed.
  ASSERT_EQ(save(identity, {{"windows-notes", {1, false}}, {"windows-other", {7, true}}}), FlagStoreStatus::ok);
  EXPECT_FALSE(hasTemporaryFiles());
  const auto loaded = run({FlagStoreOperation::loadRemote, identity, std::nullopt});
  ASSERT_EQ(loaded.status, FlagStoreStatus::ok);
  ASSERT_TRUE(loaded.snapshot);
  EXPECT_EQ(*loaded.snapshot, snapshotFor(identity, {{"windows-notes", {1, false}}, {"windows-other", {7, true}}}));
  EXPECT_TRUE(fs::exists(dir() / ("remote-" + identity.scopeKey + ".json")));
}

TEST_F(JsonFeatureFlagStoreTest, FirstRequestRemovesTheCacheTemporariesAKilledSaveLeft) {
  const std::string remote = "remote-" + std::string(64, 'c') + ".json";
  const std::string uuid = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
  struct Case {
    std::string name;
    bool removed;
  };
  // Only the full pattern is removed: remote-, a 64-character key, .json.tmp. and a lower-case
  // UUID with nothing after it. Upper-case digits, a trailing .x or a short key are enough to keep
  // a file.
  const std::vector<Case> cases = {
      {remote + ".tmp." + uuid, true},
      {remote + ".tmp.1B4E28BA-2FA1-41D2-883F-0016D3CCA427", false},
      {remote + ".tmp." + uuid + ".x", false},
      {"installation-test.json.tmp." + uuid, false},  // two processes may be creating it now
      {"remote-short.json.tmp." + uuid, false},
      {"overrides-test.json", false},
      {"notes.txt", false},
  };
  // Planted before the first request, since that is what triggers the cleanup. The load itself
  // then reports missing, because account-1 has no cache file.
  for (const auto& c : cases) writeText(dir() / c.name, "x");
  EXPECT_EQ(run({FlagStoreOperation::loadRemote, identityFor("account-1"), std::nullopt}).status,
            FlagStoreStatus::missing);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir() / c.name), !c.removed) << c.name;
}

TEST_F(JsonFeatureFlagStoreTest, CachedValuesOfAnotherContextAreNotReturned) {
  const auto identity = identityFor("account-1");
  ASSERT_EQ(save(identity, {{"windows-notes", {1, true}}}), FlagStoreStatus::ok);
  // Same file name (same subject), other evaluation context: the file is foreign.
  auto other = identityFor("account-1", {{"platform", "windows"}, {"update_channel", "beta"}});
  // Guards the premise of the next check: if the extra property changed the scope key, the load
  // would look for another file and report missing instead of invalid.
  ASSERT_EQ(other.scopeKey, identity.scopeKey);
  EXPECT_EQ(run({FlagStoreOperation::loadRemote, other, std::nullopt}).status, FlagStoreStatus::invalid);
  other = identity;
  // identityFor uses 64 times 'a' here, so this differs from the saved file in the project
  // fingerprint alone.
  other.projectFingerprint = std::string(64, 'b');
  EXPECT_EQ(run({FlagStoreOperation::loadRemote, other, std::nullopt}).status, FlagStoreStatus::invalid);
  // Binding another account names another file.
  EXPECT_EQ(run({FlagStoreOperation::loadRemote, identityFor("account-2"), std::nullopt}).status,
            FlagStoreStatus::missing);
}

TEST_F(JsonFeatureFlagStoreTest, RefusedSavesLeaveThePreviousFile) {
  const auto identity = identityFor("account-1");
  ASSERT_EQ(save(identity, {{"windows-notes", {1, true}}}), FlagStoreStatus::ok);
  const fs::path file = dir() / ("remote-" + identity.scopeKey + ".json");
  const std::string before = readFileBytes(file);

  // The snapshot belongs to account-2 while the request names account-1. This and the overlong
  // writerBuild give invalid, whereas a zero version or a key with a space gives failed.
  auto mismatched = snapshotFor(identityFor("account-2"), {});
  EXPECT_EQ(run({FlagStoreOperation::saveRemote, identity, mismatched}).status, FlagStoreStatus::invalid);
  EXPECT_EQ(save(identity, {{"windows-notes", {0, true}}}), FlagStoreStatus::failed);
  EXPECT_EQ(save(identity, {{"bad key", {1, true}}}), FlagStoreStatus::failed);
  auto oversized = snapshotFor(identity, {});
  oversized.writerBuild = std::string(129, 'w');
  EXPECT_EQ(run({FlagStoreOperation::saveRemote, identity, oversized}).status, FlagStoreStatus::invalid);
  // Checked once after the four refusals, so a change made by any of them would show here.
  EXPECT_EQ(readFileBytes(file), before);
  EXPECT_FALSE(hasTemporaryFiles());
}

TEST_F(JsonFeatureFlagStoreTest, CorruptOversizedAndNewerCacheFilesAreReportedNotDeleted) {
  const auto identity = identityFor("account-1");
  const fs::path file = dir() / ("remote-" + identity.scopeKey + ".json");
  const std::string head = R"({"schemaVersion":1,"pad":")";
  struct Case {
    std::string_view name;
    std::string document;
    FlagStoreStatus status;
  };
  // The head is 26 bytes and the closing quote and brace take 2, so 262144 - 26 - 2 = 262116
  // filler characters give exactly the limit. The first case below subtracts 1 instead of 2 and
  // ends one byte over.
  std::string exact = head + std::string(maxFlagDocumentBytes - head.size() - 2, 'x') + "\"}";
  const Case cases[] = {
      {"262145 bytes", head + std::string(maxFlagDocumentBytes - head.size() - 1, 'x') + "\"}",
       FlagStoreStatus::invalid},
      {"exactly 262144 bytes reaches the content checks", exact, FlagStoreStatus::invalid},
      {"newer schema", R"({"schemaVersion":7})", FlagStoreStatus::unsupportedSchema},
      {"truncated", R"({"schemaVersion":1,"entr)", FlagStoreStatus::invalid},
      {"entry version 0",
       R"({"schemaVersion":1,"environmentId":"test","entries":{"a":{"compatibilityVersion":0,"value":true}}})",
       FlagStoreStatus::invalid},
      {"string value",
       R"({"schemaVersion":1,"environmentId":"test","entries":{"a":{"compatibilityVersion":1,"value":"true"}}})",
       FlagStoreStatus::invalid},
      {"environment of another type", R"({"schemaVersion":1,"environmentId":5,"entries":{}})",
       FlagStoreStatus::invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeText(file, c.document);
    EXPECT_EQ(run({FlagStoreOperation::loadRemote, identity, std::nullopt}).status, c.status);
    EXPECT_EQ(readFileBytes(file), c.document);
  }
  // Confirms the padding arithmetic, so that an edit to head cannot quietly move the boundary case
  // off the limit.
  ASSERT_EQ(exact.size(), maxFlagDocumentBytes);
}

TEST_F(JsonFeatureFlagStoreTest, NestingAndRepeatedKeysAreRefused) {
  const fs::path file = dir() / "overrides-test.json";
  // Counting the root's members as level 1, the outermost array is level 1, the sixteenth is level
  // 16 and the 0 inside it is level 17.
  std::string deep = R"({"schemaVersion":1,"environmentId":"test","entries":{},"x":)";
  for (int i = 0; i < 16; ++i) deep += "[";
  deep += "0";
  for (int i = 0; i < 16; ++i) deep += "]";
  deep += "}";
  writeText(file, deep);  // an item at level 17
  EXPECT_EQ(run(environmentRequest(FlagStoreOperation::loadOverrides)).status, FlagStoreStatus::invalid);
  // Both entries contain the keys value and compatibilityVersion. Key repetition is judged per
  // object, so siblings may share names, while the next document repeats value inside one entry
  // and is refused.
  writeText(
      file,
      R"({"schemaVersion":1,"environmentId":"test","entries":{"a":{"value":true,"compatibilityVersion":1},"b":{"value":false,"compatibilityVersion":1}}})");
  const auto siblings = run(environmentRequest(FlagStoreOperation::loadOverrides));
  ASSERT_EQ(siblings.status, FlagStoreStatus::ok);
  EXPECT_EQ(siblings.snapshot->entries.size(), 2u);
  // An overrides document without a writer build is accepted, and the field comes back empty.
  EXPECT_TRUE(siblings.snapshot->writerBuild.empty());
  writeText(
      file,
      R"({"schemaVersion":1,"environmentId":"test","entries":{"a":{"value":true,"value":false,"compatibilityVersion":1}}})");
  EXPECT_EQ(run(environmentRequest(FlagStoreOperation::loadOverrides)).status, FlagStoreStatus::invalid);
}

TEST_F(JsonFeatureFlagStoreTest, EnvironmentWideClearRemovesOnlyThatEnvironmentsFiles) {
  const auto mine = identityFor("account-1");
  const auto theirs = identityFor("account-1", {{"platform", "windows"}}, "production");
  ASSERT_EQ(save(mine, {{"windows-notes", {1, true}}}), FlagStoreStatus::ok);
  ASSERT_EQ(save(theirs, {{"windows-notes", {1, true}}}), FlagStoreStatus::ok);
  // Two files that must survive for opposite reasons: junk has a proper cache name but content
  // that names no environment, and oddName names the environment but has a malformed file name.
  // Clearing needs both to match.
  const fs::path junk = dir() / ("remote-" + std::string(64, 'c') + ".json");
  writeText(junk, "not json");
  const fs::path oddName = dir() / "remote-abc.json";
  writeText(oddName, R"({"schemaVersion":1,"environmentId":"test"})");

  EXPECT_EQ(run(environmentRequest(FlagStoreOperation::clearRemote)).status, FlagStoreStatus::ok);
  EXPECT_FALSE(fs::exists(dir() / ("remote-" + mine.scopeKey + ".json")));
  EXPECT_TRUE(fs::exists(dir() / ("remote-" + theirs.scopeKey + ".json")));
  EXPECT_TRUE(fs::exists(junk));
  EXPECT_TRUE(fs::exists(oddName));

  // Clearing is idempotent: with the directory gone, both the environment-wide form and the
  // single-identity form still report ok.
  fs::remove_all(dir());
  EXPECT_EQ(run(environmentRequest(FlagStoreOperation::clearRemote)).status, FlagStoreStatus::ok);
  EXPECT_EQ(run({FlagStoreOperation::clearRemote, mine, std::nullopt}).status, FlagStoreStatus::ok);
}

TEST_F(JsonFeatureFlagStoreTest, MalformedIdentitiesAndOperationsAreInvalid) {
  auto identity = identityFor("account-1");
  // Swaps the first three characters for another version prefix and keeps the rest, so the prefix
  // alone makes the identity malformed.
  identity.evaluationContextFingerprint = "v2:" + identity.evaluationContextFingerprint.substr(3);
  EXPECT_EQ(run({FlagStoreOperation::loadRemote, identity, std::nullopt}).status, FlagStoreStatus::invalid);
  EXPECT_EQ(run({FlagStoreOperation::clearRemote, identity, std::nullopt}).status, FlagStoreStatus::invalid);
  EXPECT_EQ(run({static_cast<FlagStoreOperation>(5), identityFor("account-1"), std::nullopt}).status,
            FlagStoreStatus::invalid);
}

TEST_F(JsonFeatureFlagStoreTest, CancelledAndDestroyedRequestsNeverAnswerNorTouchFiles) {
  // A missing callback is rejected at once by an exception, since there would be no one to report
  // a status to.
  EXPECT_THROW(store->submit(environmentRequest(FlagStoreOperation::loadInstallation), nullptr), std::invalid_argument);
  auto cancelled = submit(environmentRequest(FlagStoreOperation::loadInstallation));
  store->cancelPending();
  // Submitted after cancelPending, so it must still be answered: cancelling affects requests
  // already queued and leaves the store usable.
  auto later = submit(environmentRequest(FlagStoreOperation::loadOverrides));
  executor.runUntilIdle();
  EXPECT_FALSE(cancelled->result);
  EXPECT_FALSE(fs::exists(dir() / "installation-test.json"));
  ASSERT_TRUE(later->result);
  EXPECT_EQ(later->result->status, FlagStoreStatus::missing);

  auto orphan = submit(environmentRequest(FlagStoreOperation::loadInstallation));
  // The executor outlives the store here. Draining it afterwards checks that work left in the
  // queue does not use the destroyed store or create the file.
  store.reset();
  executor.runUntilIdle();
  EXPECT_FALSE(orphan->result);
  EXPECT_FALSE(fs::exists(dir() / "installation-test.json"));
}

// Runs only as a child of TwoProcessesCreatingTheInstallationAtOnceAgreeOnOneId: waits for the
// start signal, loads (and so creates) the installation id and reports it.
TEST(FlagInstallationChild, DISABLED_Run) {
  const char* directory = std::getenv("MQ_FLAGS_DIRECTORY");
  const char* go = std::getenv("MQ_FLAGS_GO");
  const char* report = std::getenv("MQ_FLAGS_REPORT");
  // Without these variables the test skips, so running the whole suite with disabled tests enabled
  // does not make it wait for a signal that will not come.
  if (!directory || !go || !report) GTEST_SKIP() << "helper for the two-process test";
  const auto deadline = platform::realSteadyNow() + std::chrono::seconds(60);
  // Polls with yield rather than sleeping, so both children leave the loop close together and
  // really compete. The deadline stops a child from spinning forever if the parent dies first.
  while (!fs::exists(go)) {
    if (platform::realSteadyNow() > deadline) std::_Exit(3);
    std::this_thread::yield();
  }
  ManualSerialExecutor executor;
  JsonFeatureFlagStore store(directory, executor);
  auto answer = std::make_shared<Answer>();
  FlagStoreRequest request;
  request.operation = FlagStoreOperation::loadInstallation;
  request.identity.environmentId = "test";
  request.identity.scope = FlagScope::account;
  store.submit(std::move(request), std::make_unique<RecordingCallback>(answer));
  executor.runUntilIdle();
  // The exit codes tell the parent what went wrong: 3 means the start signal did not come in time,
  // 4 that the load gave no ok answer, 0 success.
  if (!answer->result || answer->result->status != FlagStoreStatus::ok) std::_Exit(4);
  // The temporary stream closes at the end of this statement. That matters because _Exit skips
  // destructors and does not flush open streams, so a named stream could lose the id.
  std::ofstream(report) << answer->result->installationId;
  std::_Exit(0);
}

TEST_F(JsonFeatureFlagStoreTest, TwoProcessesCreatingTheInstallationAtOnceAgreeOnOneId) {
  const fs::path go = temp.path() / "go";
  // Both children share the directory and the signal path and differ only in the report file. The
  // filter selects the helper, but its DISABLED_ prefix also requires the second flag.
  auto start = [&](const char* name) {
    return platform::process::ChildProcess::start(
        {platform::process::currentExecutablePath(),
         {"--gtest_filter=FlagInstallationChild.DISABLED_Run", "--gtest_also_run_disabled_tests"},
         {{"MQ_FLAGS_DIRECTORY", dir().string()},
          {"MQ_FLAGS_GO", go.string()},
          {"MQ_FLAGS_REPORT", (temp.path() / name).string()}},
         {},
         true});
  };
  auto a = start("a.txt");
  auto b = start("b.txt");
  ASSERT_TRUE(a && b);
  // The signal has not been given yet, so no id may exist. Otherwise the children would merely
  // read a file instead of racing to create it.
  ASSERT_FALSE(fs::exists(dir() / "installation-test.json"));
  // The file's existence is the signal; its content is not read.
  std::ofstream(go).put('x');
  ASSERT_EQ(a->waitFor(std::chrono::seconds(60)), 0);
  ASSERT_EQ(b->waitFor(std::chrono::seconds(60)), 0);
  const auto read = [](const fs::path& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string first = read(temp.path() / "a.txt");
  // Without the length check, two empty reports would compare equal and pass.
  EXPECT_EQ(first.size(), 36u);
  EXPECT_EQ(read(temp.path() / "b.txt"), first);
  // A third reader, the fixture's own store in the parent process, checks that the agreed id is
  // the one on disk and not just a value both children held in memory.
  const auto kept = run(environmentRequest(FlagStoreOperation::loadInstallation));
  EXPECT_EQ(kept.installationId, first) << "the file both processes saw is the one kept";
  EXPECT_FALSE(hasTemporaryFiles());
}

}  // namespace
}  // namespace murmurquill
