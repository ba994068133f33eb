// The writers of the application's state under failing storage: a full disk, an I/O error on
// write or on sync, a write cut halfway, a move that fails, a read cut short. Each writer reports
// the failure (never success), keeps the previous good state, and works again once the fault is
// gone.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "App/Runtime/NativeApplicationRecovery.h"
#include "Reliability/SqliteFaultVfsTestSupport.h"
#include "Services/Pairs/Store/PairStoreTestSupport.h"
#include "Services/Analytics/Client/InstallationOutbox.h"
#include "Services/Audio/Recordings/RecordingArtifactStore.h"
#include "Services/Audio/Recordings/RecordingFileAccess.h"
#include "Services/Audio/Recordings/RecordingFileFormat.h"
#include "Services/FeatureFlags/FeatureFlagStore.h"
#include "Services/FeatureFlags/FeatureFlagTestSupport.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "Services/History/HistoryStoreTestSupport.h"
#include "Services/Preferences/JsonLocalPreferencesStore.h"
#include "platform/fs/FileFaults.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
using platform::fs::FileFault;
using platform::fs::FileOperation;
using platform::fs::ScopedFileFault;
using platform::testing::TempFolder;
using sqlitetest::ScopedSqliteFault;
using sqlitetest::SqliteFaultKind;

// ---------------------------------------------------------------------------------------------
// SQLite files, through the fault VFS.

struct SqliteWriteFault {
  // Passed to SCOPED_TRACE, so a failed expectation inside the loop says which fault was active.
  const char* name;
  SqliteFaultKind kind;
};

// Shared by the history, outbox and pair store tests; a row added here runs against those three.
// The sync row matters because a store could take the write and still lose it when the sync is
// refused.
const SqliteWriteFault sqliteWriteFaults[] = {
    {"disk full", SqliteFaultKind::diskFull},
    {"I/O error on write", SqliteFaultKind::writeError},
    {"I/O error on sync", SqliteFaultKind::syncError},
};

TEST(HistoryStoreUnderIoFaults, AFailedCommitIsReportedAndTheRowsBeforeItStay) {
  // SQLite binds a VFS to a connection when it is opened, so the fault VFS has to be in place
  // before the harness opens its database. Each SQLite test asks for it itself, so that it can
  // also run alone under a filter.
  ASSERT_TRUE(sqlitetest::installSqliteFaultVfs());
  for (const auto& c : sqliteWriteFaults) {
    SCOPED_TRACE(c.name);
    // Built anew for each fault, so a row saved under one fault cannot satisfy a check made under
    // the next.
    historytest::StoreHarness h;
    h.open();
    h.save(historytest::makeEntry(historytest::recordingId(1), 1000, u"before"));
    ASSERT_TRUE(h.lastResult && h.lastResult->status == HistoryMutationStatus::succeeded);
    {
      // The fault lives as long as this block and applies to the harness's own folder. Saves after
      // the closing brace meet working storage again.
      ScopedSqliteFault fault({c.kind, h.temp.path()});
      h.save(historytest::makeEntry(historytest::recordingId(2), 2000, u"during"));
      ASSERT_TRUE(h.lastResult.has_value());
      // Any status other than succeeded is accepted here; the test does not pin down which failure
      // the store reports.
      EXPECT_NE(h.lastResult->status, HistoryMutationStatus::succeeded) << "a commit the disk refused";
      // Without a hit the fault did not reach the store, and the checks around it would prove
      // nothing.
      EXPECT_GT(fault.hits(), 0u);
    }
    h.save(historytest::makeEntry(historytest::recordingId(3), 3000, u"after"));
    ASSERT_TRUE(h.lastResult.has_value());
    EXPECT_EQ(h.lastResult->status, HistoryMutationStatus::succeeded) << "writes work again";
    // The rows are looked up after a restart, so what counts is what a new start finds. Entries 1
    // and 3 must be there with their text; entry 2 is not looked up.
    h.restart();
    ASSERT_TRUE(h.store->findEntry(historytest::recordingId(1)).has_value());
    EXPECT_EQ(h.store->findEntry(historytest::recordingId(1))->text, u"before");
    ASSERT_TRUE(h.store->findEntry(historytest::recordingId(3)).has_value());
    EXPECT_EQ(h.store->findEntry(historytest::recordingId(3))->text, u"after");
  }
}

TEST(HistoryStoreUnderIoFaults, ReadsThatFailAtOpenLeaveTheFileForTheNextStart) {
  ASSERT_TRUE(sqlitetest::installSqliteFaultVfs());
  for (const auto kind : {SqliteFaultKind::shortRead, SqliteFaultKind::readError, SqliteFaultKind::openRefused}) {
    // These kinds have no name table, so the trace shows the enum's number.
    SCOPED_TRACE(static_cast<int>(kind));
    historytest::StoreHarness h;
    h.open();
    h.save(historytest::makeEntry(historytest::recordingId(1), 1000, u"kept"));
    ASSERT_TRUE(h.lastResult && h.lastResult->status == HistoryMutationStatus::succeeded);
    {
      ScopedSqliteFault fault({kind, h.temp.path()});
      // The restart happens while the fault is active, so it is the opening of an existing, good
      // database that fails.
      h.restart();
      EXPECT_GT(fault.hits(), 0u);
      h.save(historytest::makeEntry(historytest::recordingId(2), 2000, u"unsure"));
      // Only the arrival of an outcome is required. Whether a save made after a failed open
      // succeeds is left open, hence the text "unsure".
      ASSERT_TRUE(h.lastResult.has_value());
    }
    // This second restart runs without the fault. Had the store answered the failed open by
    // deleting or replacing the file, entry 1 would be missing now.
    h.restart();
    ASSERT_TRUE(h.store->findEntry(historytest::recordingId(1)).has_value()) << "the failed read lost nothing";
    EXPECT_EQ(h.store->findEntry(historytest::recordingId(1))->text, u"kept");
  }
}

TEST(InstallationOutboxUnderIoFaults, AFailedEnqueueThrowsAndTheQueuedEventsStay) {
  ASSERT_TRUE(sqlitetest::installSqliteFaultVfs());
  for (const auto& c : sqliteWriteFaults) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    const auto path = temp / "installation-outbox.sqlite3";
    // A raw handle that the test closes by hand, once before the reopening and once after the
    // leases.
    sqlite3* db = openInstallationOutbox(path);
    enqueueInstallationEvent(db, "before", "body-before", 100);
    {
      ScopedSqliteFault fault({c.kind, temp.path()});
      // The outbox reports failure by throwing instead of by a status. The same handle is used
      // again below, so a failed enqueue must also leave the connection usable.
      EXPECT_THROW(enqueueInstallationEvent(db, "during", "body-during", 101), std::runtime_error);
      EXPECT_GT(fault.hits(), 0u);
    }
    enqueueInstallationEvent(db, "after", "body-after", 102);
    closeInstallationOutbox(db);

    db = openInstallationOutbox(path);
    // Keyed by uuid, so the comparison at the end does not depend on the order in which events are
    // leased.
    std::map<std::string, std::string> queued;
    // Two events are expected, and an empty lease ends the loop early. The limit of five keeps the
    // loop finite, yet leaves room for a surplus event such as "during" to show up.
    for (int i = 0; i < 5; ++i) {
      auto event = leaseInstallationEvent(db, "lease-" + std::to_string(i), 200);
      if (!event) break;
      queued[event->uuid] = event->body;
    }
    closeInstallationOutbox(db);
    // Equality of the whole map checks three things at once: both good events are kept, their
    // bodies are unchanged, and the refused event was not queued.
    EXPECT_EQ(queued, (std::map<std::string, std::string>{{"after", "body-after"}, {"before", "body-before"}}));
  }
}

TEST(PairStoreUnderIoFaults, AFailedWriteIsReportedAndThePairsBeforeItStay) {
  ASSERT_TRUE(sqlitetest::installSqliteFaultVfs());
  for (const auto& c : sqliteWriteFaults) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    pairs::storetest::StoreHarness h(temp / "acct" / "pairs.sqlite3");
    ASSERT_EQ(h.insertAndClose("before", u"before"), pairs::PairStoreStatus::ok);
    {
      ScopedSqliteFault fault({c.kind, temp.path()});
      // Stricter than the history test: the status must be exactly failed, not merely something
      // other than ok.
      EXPECT_EQ(h.insertAndClose("during", u"during"), pairs::PairStoreStatus::failed) << "a write the disk refused";
      EXPECT_GT(fault.hits(), 0u);
    }
    EXPECT_EQ(h.insertAndClose("after", u"after"), pairs::PairStoreStatus::ok) << "writes work again";
    h.restart();
    EXPECT_EQ(h.closedText("before"), u"before");
    EXPECT_EQ(h.closedText("after"), u"after");
  }
}

TEST(PairStoreUnderIoFaults, ReadsThatFailAtOpenLeaveTheFileForTheNextStart) {
  ASSERT_TRUE(sqlitetest::installSqliteFaultVfs());
  for (const auto kind : {SqliteFaultKind::shortRead, SqliteFaultKind::readError, SqliteFaultKind::openRefused}) {
    SCOPED_TRACE(static_cast<int>(kind));
    TempFolder temp;
    pairs::storetest::StoreHarness h(temp / "acct" / "pairs.sqlite3");
    ASSERT_EQ(h.insertAndClose("kept", u"kept"), pairs::PairStoreStatus::ok);
    {
      ScopedSqliteFault fault({kind, temp.path()});
      h.restart();
      // The result is ignored. The insert only gives the store work to do while its reads fail;
      // what matters is the pair found after the next restart.
      h.run(pairs::PairStoreOperation::insert, pairs::storetest::openRecord("unsure"));
      EXPECT_GT(fault.hits(), 0u);
    }
    h.restart();
    EXPECT_EQ(h.closedText("kept"), u"kept") << "the failed read lost nothing";
  }
}

// ---------------------------------------------------------------------------------------------
// Files written through the platform's file layer: preferences, the flag cache, the recovery
// record. Each is saved once, saved again under the fault, then once more after it.

struct FileWriteFault {
  const char* name;
  FileFault fault;
};

// A function and not a constant table, because each fault carries the folder it is limited to. The
// flush and rename rows fail after the data has been written, so they catch a writer that checks
// only its writes; the cut row leaves part of the data behind.
std::vector<FileWriteFault> fileWriteFaults(const fs::path& under) {
  return {
      {"disk full", FileFault(FileOperation::write, platform::win32::diskFull).onlyUnder(under)},
      {"disk full halfway through the write",
       FileFault(FileOperation::write, platform::win32::diskFull).onlyUnder(under).cutAfter(20)},
      {"I/O error on write", FileFault(FileOperation::write, platform::win32::genFailure).onlyUnder(under)},
      {"I/O error on sync", FileFault(FileOperation::flush, platform::win32::genFailure).onlyUnder(under)},
      {"the move into place fails", FileFault(FileOperation::rename, platform::win32::accessDenied).onlyUnder(under)},
  };
}

// One writer as the schedule drives it: `save` answers whether the writer reported success (or
// nothing when it reports no outcome), `load` the value the next start would see.
class ScheduledWriter {
 public:
  virtual ~ScheduledWriter() = default;
  // Three answers are possible: true, false, or nothing. Callers therefore compare against the one
  // answer they rule out, so a writer that reports no outcome passes those checks and is judged by
  // load alone.
  virtual std::optional<bool> save(int value) = 0;
  virtual std::optional<int> load() = 0;
};

class PreferencesFile final : public ScheduledWriter {
 public:
  explicit PreferencesFile(fs::path folder) : store_(std::move(folder)) {}
  std::optional<bool> save(int value) override {
    StoredLocalPreferencesDocument document;
    // The value travels as text: 3 is stored as "3" under "counter", and load turns it back with
    // stoi.
    document.entries["counter"] = std::to_string(value);
    return store_.save(key_, document).status == LocalPreferencesSaveStatus::Saved;
  }
  std::optional<int> load() override {
    const auto loaded = store_.load(key_);
    // A missing, damaged or unreadable document all become nullopt, since the schedule only asks
    // whether the value came back.
    if (loaded.status != LocalPreferencesLoadStatus::Loaded) return std::nullopt;
    return std::stoi(loaded.document->entries.at("counter"));
  }

 private:
  JsonLocalPreferencesStore store_;
  LocalPreferencesScopeKey key_{std::string(64, 'b')};
};

class FlagCacheFile final : public ScheduledWriter {
 public:
  explicit FlagCacheFile(fs::path folder)
      : store_(std::move(folder), executor_), identity_(testing::accountFlagCacheIdentity()) {}
  std::optional<bool> save(int value) override {
    StoredFlagSnapshot snapshot;
    snapshot.identity = identity_;
    snapshot.writerBuild = "1.0.0";
    // The schedule's number is carried in fetchedAt, which load parses back; the other fields are
    // the same for each save.
    snapshot.fetchedAt = std::to_string(value);
    return run({FlagStoreOperation::saveRemote, identity_, snapshot}).status == FlagStoreStatus::ok;
  }
  std::optional<int> load() override {
    const auto result = run({FlagStoreOperation::loadRemote, identity_, {}});
    // Both conditions are needed, because the status and the snapshot are separate and the
    // snapshot is dereferenced next.
    if (result.status != FlagStoreStatus::ok || !result.snapshot) return std::nullopt;
    return std::stoi(result.snapshot->fetchedAt);
  }

 private:
  FlagStoreResult run(FlagStoreRequest request) {
    return testing::runFlagStoreRequest(store_, executor_, std::move(request));
  }
  // Must stay declared before store_: members are built in this order, and the store's constructor
  // receives the executor. Destruction runs in reverse, so the executor also outlives the store.
  ManualSerialExecutor executor_;
  JsonFeatureFlagStore store_;
  FlagCacheIdentity identity_;
};

// The record reports no outcome to its callers; what counts is what the next recovery launch reads.
class RecoveryRecordFile final : public ScheduledWriter {
 public:
  explicit RecoveryRecordFile(fs::path folder) : path_(fs::absolute(folder / "main-recovery.json")) {
    recovery_ = NativeApplicationRecovery::create(executor_, path_, "Local\\MurmurQuill.Runtime.writer", false);
    // The executor is driven by hand, so work queued during creation runs here and not in the
    // middle of a later fault.
    executor_.runUntilIdle();
  }
  // The order matters: releasing the object first lets any work it queues on the way out run while
  // executor_ still exists.
  ~RecoveryRecordFile() override {
    recovery_.reset();
    executor_.runUntilIdle();
  }
  std::optional<bool> save(int value) override {
    // The number is stored as the window's x position and read back from there by load.
    recovery_->recordRootWindow({value, 0, 800, 600, true});
    executor_.runUntilIdle();
    return std::nullopt;
  }
  std::optional<int> load() override {
    // Reads through a second instance with its own executor and its own name, while the writer's
    // instance is still alive. The value thus comes from the file at path_ and not from the
    // writer's memory.
    ManualSerialExecutor reader;
    auto next = NativeApplicationRecovery::create(reader, path_, "Local\\MurmurQuill.Runtime.reader", true);
    const auto saved = next->savedRootWindow();
    next.reset();
    reader.stop();
    if (!saved) return std::nullopt;
    return static_cast<int>(saved->placement.x);
  }

 private:
  fs::path path_;
  ManualSerialExecutor executor_;
  std::shared_ptr<NativeApplicationRecovery> recovery_;
};

struct WriterKind {
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing. The
  // factory is called per case, so each fault starts with a new writer.
  std::unique_ptr<ScheduledWriter> (*make)(const fs::path& folder);
};

const WriterKind fileWriters[] = {
    {"preferences",
     [](const fs::path& f) -> std::unique_ptr<ScheduledWriter> { return std::make_unique<PreferencesFile>(f); }},
    {"flag cache",
     [](const fs::path& f) -> std::unique_ptr<ScheduledWriter> { return std::make_unique<FlagCacheFile>(f); }},
    {"recovery record",
     [](const fs::path& f) -> std::unique_ptr<ScheduledWriter> { return std::make_unique<RecoveryRecordFile>(f); }},
};

// The values trace the schedule: 1 is saved, 2 is refused, load must still give 1, then 3 is saved
// and load must give 3. A writer that overwrote its file in place would fail the second load after
// a write cut halfway.
TEST(StateFilesUnderIoFaults, AFailedSaveIsReportedKeepsThePreviousFileAndTheNextSaveWorks) {
  for (const auto& writerKind : fileWriters) {
    SCOPED_TRACE(writerKind.name);
    // Only supplies a path for building the fault list. The folder really used is created per
    // case, and the copied fault is pointed at it before it is armed.
    TempFolder probe;
    for (const auto& c : fileWriteFaults(probe.path())) {
      SCOPED_TRACE(c.name);
      TempFolder temp;
      auto writer = writerKind.make(temp.path());
      // Accepts true or no answer. The load below then proves that there is a good state to lose.
      ASSERT_NE(writer->save(1), std::optional<bool>(false));
      ASSERT_EQ(writer->load(), 1);
      {
        auto fault = c.fault;
        fault.under = temp.path();
        ScopedFileFault scoped(fault);
        const auto reported = writer->save(2);
        EXPECT_NE(reported, std::optional<bool>(true)) << "a save the disk refused is never reported done";
        EXPECT_GT(scoped.hits(), 0u);
      }
      // The load runs with the fault lifted, so it shows what the failed save left on disk.
      EXPECT_EQ(writer->load(), 1) << "the previous good state stays";
      EXPECT_NE(writer->save(3), std::optional<bool>(false));
      EXPECT_EQ(writer->load(), 3) << "saves work again once the fault is gone";
    }
  }
}

TEST(StateFilesUnderIoFaults, AReadCutShortIsNotTakenForTheFileAndLosesNothing) {
  for (const auto& writerKind : fileWriters) {
    SCOPED_TRACE(writerKind.name);
    TempFolder temp;
    auto writer = writerKind.make(temp.path());
    ASSERT_NE(writer->save(5), std::optional<bool>(false));
    {
      ScopedFileFault fault(
          FileFault(FileOperation::read, platform::win32::genFailure).onlyUnder(temp.path()).cutAfter(10));
      // The writer has to notice the cut and give nothing, instead of a value parsed from the part
      // it received. The load after the block shows that it did not discard or replace the file
      // either.
      EXPECT_EQ(writer->load(), std::nullopt) << "half a file is not loaded as the file";
      EXPECT_GT(fault.hits(), 0u);
    }
    EXPECT_EQ(writer->load(), 5) << "the file is still there for the next start";
  }
}

// ---------------------------------------------------------------------------------------------
// Recordings: the writer streams samples into a ".partial" file and commits by syncing it and
// moving it under its ".wav" name. A sync or a move the disk refuses is a failed commit (no
// recording reported), leaves no file under either name, keeps the recordings committed before,
// and the next recording commits again.

TEST(RecordingWriterUnderIoFaults, AFailedCommitIsReportedLeavesNoHalfFileAndTheNextOneWorks) {
  const auto idOf = [](int n) { return historytest::recordingId(n); };
  // Sample i is i * n, so each recording has its own content and a mix-up between files is
  // noticed. With 3200 samples and n = 3 the largest value is 3199 * 3 = 9597, which fits in 16
  // bits; from n = 11 on it would not.
  const auto samplesOf = [](int n) {
    std::vector<std::int16_t> samples(3200);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i * n);
    return samples;
  };
  // True only if creating, appending and committing all succeed. The writer is destroyed on
  // return, so the file checks made afterwards see the folder after its cleanup too.
  const auto record = [&](RecordingArtifactStore& store, int n) -> bool {
    auto writer = store.createWriter(idOf(n), 16000, 1, 16);
    return writer && writer->append(samplesOf(n)) && writer->commit().has_value();
  };
  // Reads the file directly and compares every sample, so a file that opens but holds other data
  // counts as not loaded.
  const auto loads = [&](const fs::path& folder, int n) {
    const auto contents = readRecordingFile(folder / recordingFileName(idOf(n)));
    return contents.status == RecordingArtifactLoadStatus::loaded && contents.samples == samplesOf(n);
  };
  struct Case {
    const char* name;
    FileOperation operation;
    platform::win32Error error;
  };
  // These faults strike at sync or move, after the samples were accepted, so success can only be
  // denied by the commit itself.
  const Case cases[] = {
      {"I/O error on sync", FileOperation::flush, platform::win32::genFailure},
      {"disk full on sync", FileOperation::flush, platform::win32::diskFull},
      {"the move into place fails", FileOperation::rename, platform::win32::accessDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    const fs::path folder = temp / "recordings";
    // One store serves the three recordings, so the last one also shows that a failed commit does
    // not leave the store itself stuck.
    RecordingArtifactStore store(folder);
    ASSERT_TRUE(record(store, 1));
    {
      ScopedFileFault fault(FileFault(c.operation, c.error).onlyUnder(folder));
      EXPECT_FALSE(record(store, 2)) << "a commit the disk refused is never reported done";
      EXPECT_GT(fault.hits(), 0u);
    }
    // Checked under both names: a file under the final name would pass for a finished recording,
    // and one under the partial name would be a leftover.
    EXPECT_FALSE(fs::exists(folder / recordingFileName(idOf(2))));
    EXPECT_FALSE(fs::exists(folder / partialRecordingFileName(idOf(2)))) << "no half file is left for the next start";
    EXPECT_TRUE(loads(folder, 1)) << "the recording committed before stays";
    EXPECT_TRUE(record(store, 3)) << "recordings commit again once the fault is gone";
    EXPECT_TRUE(loads(folder, 3));
  }
}

}  // namespace
}  // namespace murmurquill
