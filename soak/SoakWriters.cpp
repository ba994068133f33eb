#include "soak/SoakWriters.h"

#include "Services/Dictionary/DictionaryCache.h"

#include <date/date.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "App/NativeShell/Auth/ClerkCredentialStore.h"
#include "App/NativeShell/Auth/NativeAuthBootstrapStatus.h"
#include "App/NativeShell/NativeShellHangMonitor.h"
#include "App/NativeShell/ToneShareInbox.h"
#include "App/NativeShell/StartupFiles.h"
#include "App/Runtime/NativeApplicationRecovery.h"
#include "installer/Core/SavedFailure.h"
#include "launcher/Core/ActivationState.h"
#include "launcher/Core/LauncherLog.h"
#include "launcher/Core/RecoveryRecord.h"
#include "launcher/Update/LauncherHandoff.h"
#include "launcher/Update/VersionDirectories.h"
#include "launcher/Evidence/EvidenceSpool.h"
#include "launcher/Evidence/SnapshotCollector.h"
#include "Services/Analytics/Client/InstallationOutbox.h"
#include "Services/Audio/Recordings/RecordingArtifactStore.h"
#include "Services/Audio/Recordings/RecordingFileAccess.h"
#include "Services/Audio/Recordings/RecordingFileFormat.h"
#include "Services/Backend/AccountFile.h"
#include "Services/Backend/BackendTestSupport.h"
#include "Services/Backend/ClipboardRequests.h"
#include "Services/Backend/ClipboardSide.h"
#include "Services/Backend/ClipboardStore.h"
#include "Services/Backend/PrivacySettings.h"
#include "Services/Backend/ToneSelections.h"
#include "Services/FeatureFlags/FeatureFlagStore.h"
#include "Services/FeatureFlags/FeatureFlagTestSupport.h"
#include "Services/Growth/Store/GrowthEventService.h"
#include "Services/Growth/Store/GrowthStoreTestSupport.h"
#include "Services/Notes/NotesStore.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "Services/History/HistoryStoreTestSupport.h"
#include "Services/Dictation/DictationControllerTestSupport.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnosticLog.h"
#include "Services/Hotkeys/Service/HotkeyDiagnosticStage.h"
#include "Services/Pairs/Store/PairCaptureStore.h"
#include "Services/Preferences/JsonLocalPreferencesStore.h"
#include "Services/System/WindowsLoginStartupService.h"
#include "platform/core/Clock.h"
#include "platform/crash/EnvelopeCache.h"
#include "platform/crypto/UserProtection.h"
#include "platform/fs/FileReplace.h"
#include "platform/fs/LocalPath.h"
#include "platform/registry/Registry.h"
#include "Services/DesktopWidget/WidgetPlacementService.h"
#include "platform/winmsg/Monitors.h"

namespace murmurquill::soak {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void stop(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(3);
}

// The value the cycle's child was writing when it was killed: the one after its last
// acknowledgement, or its first.
std::uint64_t inFlight(std::uint64_t firstValue, const std::vector<std::uint64_t>& acked) {
  return acked.empty() ? firstValue : acked.back() + 1;
}

// The values a state replaced whole may hold after a kill: the newest save acknowledged in this
// cycle, or the save in flight when the child died. A cycle killed before its first
// acknowledgement may also leave what the previous check found: a save still in flight at the
// previous kill may have landed there, after the last acknowledgement.
class KilledSaveWindow {
 public:
  bool allows(std::uint64_t value, std::uint64_t firstValue, const std::vector<std::uint64_t>& acked) const {
    if (value == inFlight(firstValue, acked)) return true;
    if (!acked.empty()) return value == acked.back();
    return found_ && value == *found_;
  }
  void noteFound(std::uint64_t value) { found_ = value; }
  // The state holds no earlier save any more.
  void forget() { found_.reset(); }

 private:
  std::optional<std::uint64_t> found_;
};

std::size_t countNamesContaining(const fs::path& folder, std::string_view part) {
  std::size_t count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().filename().string().find(part) != std::string::npos) ++count;
  }
  return count;
}

// ---------------------------------------------------------------------------------------------
// History: rows committed through the store; a row counts once its save callback reported success.

std::u16string historyText(std::uint64_t value) {
  std::string text = "soak row " + std::to_string(value) + " ";
  text.append(static_cast<std::size_t>(value % 300), static_cast<char>('a' + value % 26));
  return std::u16string(text.begin(), text.end());
}

class HistoryWriter final : public SoakWriter {
 public:
  std::string name() const override { return "history"; }

  struct Opened {
    ManualSerialExecutor executor;
    historytest::FakeRecordings recordings;
    historytest::FakeBackend backend;
    std::shared_ptr<HistoryStore> store;
    explicit Opened(const fs::path& folder) {
      store = HistoryStore::create(executor, folder / "history.sqlite3", "soak", recordings, backend,
                                   AudioRetentionPolicy{});
      executor.runUntilIdle();
    }
    ~Opened() {
      store.reset();
      executor.runUntilIdle();
    }
  };

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    Opened opened(folder);
    for (std::uint64_t value = firstValue;; ++value) {
      auto entry = historytest::makeEntry(historytest::recordingId(static_cast<int>(value)),
                                          1765872000000 + static_cast<std::int64_t>(value), historyText(value));
      auto [slot, callback] = historytest::makeCallback();
      opened.store->saveEntry(std::move(entry), std::move(callback));
      opened.executor.runUntilIdle();
      if (!slot->result || slot->result->status != HistoryMutationStatus::succeeded) {
        stop("history: a save was not reported as done");
      }
      ack(value);
    }
  }

  CheckOutcome check(const fs::path& folder, std::uint64_t, const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    everAcked_.insert(everAcked_.end(), acked.begin(), acked.end());
    Opened opened(folder);
    // Every row acknowledged in any cycle so far, not only this one: a later kill must not take
    // an older row with it.
    for (const auto value : everAcked_) {
      auto entry = opened.store->findEntry(historytest::recordingId(static_cast<int>(value)));
      if (!entry || entry->text != historyText(value)) {
        ++outcome.lost;
        outcome.problems.push_back("acknowledged row " + std::to_string(value) + (entry ? " changed" : " missing"));
      }
    }
    if (!everAcked_.empty() && opened.store->entries().empty()) ++outcome.unreadable;
    return outcome;
  }

 private:
  std::vector<std::uint64_t> everAcked_;
};

// ---------------------------------------------------------------------------------------------
// Dictation transcripts: the dictation controller, on the real history store, takes one
// dictation after another to its transcript and writes the transcript's row before the delivery
// starts; the delivery (a slow target) answers a little later. A value counts once the store
// committed the row that holds its transcript, so a kill between the transcript and the
// delivery's answer must still leave the words, as the next start loads them.

std::string dictationTranscript(std::uint64_t value) { return "soak dictation " + std::to_string(value) + " words"; }

// The rows the store committed, as its observers hear them.
struct CommittedRows final : IHistoryStoreObserver {
  std::set<std::string> completed;
  void onHistoryChanged(const HistoryChange& change) override {
    if (change.reason == HistoryUpdateReason::saved && change.status == HistoryTranscriptionStatus::completed) {
      completed.insert(change.entryId);
    }
  }
};

class DictationTranscriptWriter final : public SoakWriter {
 public:
  std::string name() const override { return "dictation-transcript"; }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    dictationtest::Harness h;
    historytest::FakeRecordings recordings;
    historytest::FakeBackend backend;
    auto store = HistoryStore::create(h.executor, folder / "history.sqlite3", "soak", recordings, backend,
                                      AudioRetentionPolicy{});
    h.run();
    auto committed = std::make_shared<CommittedRows>();
    const ObserverConnection watching = store->addObserver(committed);
    DictationControllerServices services{h.executor, h.configuration, h.factory};
    services.focus = &h.focus;
    services.capture = &h.capture;
    services.transcription = &h.transcription;
    services.textInjection = &h.injection;
    services.metrics = &h.metrics;
    services.editApplication = &h.edits;
    services.historyEvents = &h.historyEvents;
    services.history = store.get();
    services.artifacts = &h.artifacts;
    services.growth = &h.growth;
    services.inputDevices = &h.devices;
    services.accountId = "account-1";
    services.serviceEnvironment = "test";
    h.controller = std::make_unique<DictationController>(services);
    h.controller->start();
    h.run();
    for (std::uint64_t value = firstValue;; ++value) {
      const SessionId id = h.recordAndTranscribe();
      ITranscriptionCallback* transcription = h.transcription.answering();
      if (!transcription) stop("dictation-transcript: the recording was not sent to transcription");
      transcription->onResult(h.finalText(id, dictationTranscript(value)));
      h.run();
      if (h.injection.deliveries.empty() || !(h.injection.deliveries.back().first.sessionId == id)) {
        stop("dictation-transcript: the transcript was not handed to the delivery");
      }
      if (!committed->completed.count(formatUuid(id))) {
        stop("dictation-transcript: the transcript's row was not committed before the delivery answered");
      }
      ack(value);
      // The target takes its time to answer: the window a kill is meant to find.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      h.injection.deliveries.back().second->onDeliveryResult(dictationtest::verifiedPaste(id));
      h.run();
    }
  }

  CheckOutcome check(const fs::path& folder, std::uint64_t, const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    everAcked_.insert(everAcked_.end(), acked.begin(), acked.end());
    ManualSerialExecutor executor;
    historytest::FakeRecordings recordings;
    historytest::FakeBackend backend;
    auto store =
        HistoryStore::create(executor, folder / "history.sqlite3", "soak", recordings, backend, AudioRetentionPolicy{});
    executor.runUntilIdle();
    std::set<std::u16string> texts;
    for (const auto& entry : store->entries()) {
      if (entry.transcriptionStatus == HistoryTranscriptionStatus::completed) texts.insert(entry.text);
    }
    for (const auto value : everAcked_) {
      const std::string words = dictationTranscript(value);
      if (!texts.count(std::u16string(words.begin(), words.end()))) {
        ++outcome.lost;
        outcome.problems.push_back("the transcript of dictation " + std::to_string(value) + " is gone");
      }
    }
    if (!everAcked_.empty() && store->entries().empty()) ++outcome.unreadable;
    store.reset();
    executor.runUntilIdle();
    return outcome;
  }

 private:
  std::vector<std::uint64_t> everAcked_;
};

// ---------------------------------------------------------------------------------------------
// Notes: one note created per value, each in its own transaction; a note counts once the store
// returned from creating it.

std::u16string noteBody(std::uint64_t value) {
  std::string text = "soak note " + std::to_string(value) + "\n";
  text.append(static_cast<std::size_t>(value % 500), static_cast<char>('a' + value % 26));
  return std::u16string(text.begin(), text.end());
}

class NotesWriter final : public SoakWriter {
 public:
  std::string name() const override { return "notes"; }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    notes::NotesStore store(folder / "notes.sqlite", "soak");
    for (std::uint64_t value = firstValue;; ++value) {
      notes::StoredNote note;
      note.id = "n" + std::to_string(value);
      note.title = u"soak";
      note.body = noteBody(value);
      store.createNote(note);
      ack(value);
    }
  }

  CheckOutcome check(const fs::path& folder, std::uint64_t, const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    everAcked_.insert(everAcked_.end(), acked.begin(), acked.end());
    try {
      notes::NotesStore store(folder / "notes.sqlite", "soak");
      for (const auto value : everAcked_) {
        const auto note = store.findNote("n" + std::to_string(value));
        if (!note || note->body != noteBody(value) || note->op.empty()) {
          ++outcome.lost;
          outcome.problems.push_back("acknowledged note " + std::to_string(value) + (note ? " changed" : " missing"));
        }
      }
    } catch (const std::exception& e) {
      ++outcome.unreadable;
      outcome.problems.push_back(std::string("notes database does not open: ") + e.what());
    }
    return outcome;
  }

 private:
  std::vector<std::uint64_t> everAcked_;
};

// ---------------------------------------------------------------------------------------------
// Preferences: the account's document saved whole, with a counter and some bulk.

const LocalPreferencesScopeKey preferencesKey{std::string(64, 'a')};

class PreferencesWriter final : public SoakWriter {
 public:
  std::string name() const override { return "preferences"; }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    JsonLocalPreferencesStore store(folder);
    const auto loaded = store.load(preferencesKey);
    if (loaded.status == LocalPreferencesLoadStatus::Unavailable) stop("preferences: the document is unavailable");
    StoredLocalPreferencesDocument document = loaded.document.value_or(StoredLocalPreferencesDocument{});
    for (std::uint64_t value = firstValue;; ++value) {
      document.entries["soak.counter"] = std::to_string(value);
      document.entries["soak.text"] = "\"" + std::string(static_cast<std::size_t>(value % 4000), 'p') + "\"";
      if (store.save(preferencesKey, document).status != LocalPreferencesSaveStatus::Saved) {
        stop("preferences: a save failed");
      }
      ack(value);
    }
  }

  CheckOutcome check(const fs::path& folder, std::uint64_t firstValue,
                     const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    if (!acked.empty()) lastAcked_ = acked.back();
    JsonLocalPreferencesStore store(folder);
    const auto loaded = store.load(preferencesKey);
    if (loaded.status != LocalPreferencesLoadStatus::Loaded) {
      if (lastAcked_ || loaded.status == LocalPreferencesLoadStatus::Unavailable) {
        ++outcome.unreadable;
        outcome.problems.push_back("the document no longer loads");
      }
      return outcome;
    }
    const auto counter = loaded.document->entries.find("soak.counter");
    const std::string held = counter == loaded.document->entries.end() ? "nothing" : counter->second;
    const auto value = counterValue(held);
    if (!value || !window_.allows(*value, firstValue, acked)) {
      ++outcome.lost;
      outcome.problems.push_back("the document holds " + held + ", neither the acknowledged save (" +
                                 (lastAcked_ ? std::to_string(*lastAcked_) : "none") + ") nor the one in flight (" +
                                 std::to_string(inFlight(firstValue, acked)) + ")");
    } else {
      window_.noteFound(*value);
    }
    if (const auto aside = countNamesContaining(folder, ".unreadable."); aside != 0) {
      ++outcome.unreadable;
      outcome.problems.push_back("a save moved an unreadable document aside");
    }
    outcome.leftovers = countNamesContaining(folder, ".tmp.");
    return outcome;
  }

 private:
  static std::optional<std::uint64_t> counterValue(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoull(text);
  }
  std::optional<std::uint64_t> lastAcked_;
  KilledSaveWindow window_;
};

// ---------------------------------------------------------------------------------------------
// Recordings: WAV files written in chunks and committed.

std::vector<std::int16_t> recordingSamples(std::uint64_t value) {
  std::vector<std::int16_t> samples(200 + static_cast<std::size_t>((value * 7919) % 6000));
  for (std::size_t k = 0; k < samples.size(); ++k) {
    samples[k] = static_cast<std::int16_t>((value * 31 + k * 17) % 65536 - 32768);
  }
  return samples;
}

class RecordingWriter final : public SoakWriter {
 public:
  std::string name() const override { return "recordings"; }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    RecordingArtifactStore store(folder);
    if (!store.ready()) stop("recordings: the store is not ready");
    for (std::uint64_t value = firstValue;; ++value) {
      const auto samples = recordingSamples(value);
      auto writer = store.createWriter(historytest::recordingId(static_cast<int>(value)), 16000, 1, 16);
      if (!writer) stop("recordings: no writer");
      for (std::size_t at = 0; at < samples.size(); at += 1600) {
        const auto size = std::min<std::size_t>(1600, samples.size() - at);
        if (!writer->append(std::span<const std::int16_t>(samples.data() + at, size)))
          stop("recordings: append failed");
      }
      if (!writer->commit()) stop("recordings: commit failed");
      ack(value);
    }
  }

  CheckOutcome check(const fs::path& folder, std::uint64_t, const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    // The next start: construction repairs what an interrupted writer left.
    RecordingArtifactStore store(folder);
    for (const auto value : acked) {
      const auto contents =
          readRecordingFile(folder / recordingFileName(historytest::recordingId(static_cast<int>(value))));
      if (contents.status != RecordingArtifactLoadStatus::loaded || contents.samples != recordingSamples(value)) {
        ++outcome.lost;
        outcome.problems.push_back("acknowledged recording " + std::to_string(value) + " is not whole");
      }
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      const auto fileName = entry.path().filename().string();
      if (fileName.size() > 4 && fileName.ends_with(recordingFileExtension)) {
        // A repaired recording holds a prefix of what was being written.
        const auto value = std::stoull(fileName.substr(24, 12));
        const auto contents = readRecordingFile(entry.path());
        const auto expected = recordingSamples(value);
        if (contents.status != RecordingArtifactLoadStatus::loaded || contents.samples.size() > expected.size() ||
            !std::equal(contents.samples.begin(), contents.samples.end(), expected.begin())) {
          ++outcome.unreadable;
          outcome.problems.push_back(fileName + " does not read back as what was written");
        }
      } else if (fileName.ends_with(partialRecordingSuffix)) {
        // The start repairs a partial file that holds samples and removes one that holds none.
        if (entry.file_size(ec) >= smallestRecordingFileSize) {
          ++outcome.unreadable;
          outcome.problems.push_back(fileName + " was not repaired");
        } else {
          ++outcome.leftovers;
        }
      }
    }
    // Checked recordings go, so a thousand cycles keep the folder small.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      if (entry.path().extension() == recordingFileExtension) fs::remove(entry.path(), ec);
    }
    return outcome;
  }
};

// ---------------------------------------------------------------------------------------------
// The analytics installation outbox: events queued in SQLite.

constexpr std::int64_t outboxNow = 1800000000;

std::string outboxBody(std::uint64_t value) { return R"({"event":"soak","n":)" + std::to_string(value) + "}"; }

class OutboxWriter final : public SoakWriter {
 public:
  std::string name() const override { return "outbox"; }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    sqlite3* db = nullptr;
    try {
      db = openInstallationOutbox(folder / "installation-outbox.sqlite3");
      for (std::uint64_t value = firstValue;; ++value) {
        enqueueInstallationEvent(db, historytest::recordingId(static_cast<int>(value)), outboxBody(value), outboxNow);
        ack(value);
      }
    } catch (const std::exception& e) {
      stop(std::string("outbox: ") + e.what());
    }
  }

  CheckOutcome check(const fs::path& folder, std::uint64_t, const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    std::map<std::string, std::string> queued;
    sqlite3* db = nullptr;
    try {
      db = openInstallationOutbox(folder / "installation-outbox.sqlite3");
      // Takes everything queued and settles it as delivered, as the sender would.
      for (int lease = 0;; ++lease) {
        auto event = leaseInstallationEvent(db, "soak-" + std::to_string(lease), outboxNow);
        if (!event) break;
        queued[event->uuid] = event->body;
        settleInstallationEvent(db, *event, true, false, outboxNow);
      }
    } catch (const std::exception& e) {
      ++outcome.unreadable;
      outcome.problems.push_back(std::string("the outbox no longer opens: ") + e.what());
    }
    closeInstallationOutbox(db);
    for (const auto value : acked) {
      auto it = queued.find(historytest::recordingId(static_cast<int>(value)));
      if (it == queued.end() || it->second != outboxBody(value)) {
        ++outcome.lost;
        outcome.problems.push_back("acknowledged event " + std::to_string(value) + " is not queued");
      }
    }
    return outcome;
  }
};

// ---------------------------------------------------------------------------------------------
// The flag cache: the last fetched values of one account, replaced through a temporary file.

FlagCacheIdentity flagIdentity() { return testing::accountFlagCacheIdentity(); }

FlagStoreResult runFlagRequest(JsonFeatureFlagStore& store, ManualSerialExecutor& executor, FlagStoreRequest request) {
  return testing::runFlagStoreRequest(store, executor, std::move(request));
}

class FlagCacheWriter final : public SoakWriter {
 public:
  std::string name() const override { return "flag-cache"; }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    ManualSerialExecutor executor;
    JsonFeatureFlagStore store(folder, executor);
    const auto identity = flagIdentity();
    for (std::uint64_t value = firstValue;; ++value) {
      StoredFlagSnapshot snapshot;
      snapshot.identity = identity;
      snapshot.writerBuild = "soak";
      snapshot.fetchedAt = std::to_string(value);
      snapshot.entries["windows-notes"] = StoredFlagValue{1, value % 2 == 0};
      const auto result = runFlagRequest(store, executor, {FlagStoreOperation::saveRemote, identity, snapshot});
      if (result.status != FlagStoreStatus::ok) stop("flag-cache: a save failed");
      ack(value);
    }
  }

  CheckOutcome check(const fs::path& folder, std::uint64_t firstValue,
                     const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    if (!acked.empty()) lastAcked_ = acked.back();
    ManualSerialExecutor executor;
    JsonFeatureFlagStore store(folder, executor);
    const auto result = runFlagRequest(store, executor, {FlagStoreOperation::loadRemote, flagIdentity(), {}});
    if (result.status == FlagStoreStatus::missing && !lastAcked_) return outcome;
    if (result.status != FlagStoreStatus::ok || !result.snapshot) {
      ++outcome.unreadable;
      outcome.problems.push_back("the flag cache no longer loads (status " +
                                 std::to_string(static_cast<int>(result.status)) + ")");
      return outcome;
    }
    const auto& fetched = result.snapshot->fetchedAt;
    const bool number = !fetched.empty() && fetched.find_first_not_of("0123456789") == std::string::npos;
    if (!number || !window_.allows(std::stoull(fetched), firstValue, acked)) {
      ++outcome.lost;
      outcome.problems.push_back("the flag cache holds " + fetched +
                                 ", neither the acknowledged save nor the one in flight");
    } else {
      window_.noteFound(std::stoull(fetched));
    }
    outcome.leftovers = countNamesContaining(folder, ".tmp.");
    return outcome;
  }

 private:
  std::optional<std::uint64_t> lastAcked_;
  KilledSaveWindow window_;
};

// ---------------------------------------------------------------------------------------------
// The recovery record: the root window's placement saved on every change.

RootWindowPlacement placementFor(std::uint64_t value) {
  return {static_cast<std::int64_t>(value % 100000), static_cast<std::int64_t>(value / 100000), 800, 600, true};
}

class RecoveryRecordWriter final : public SoakWriter {
 public:
  std::string name() const override { return "recovery-record"; }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    ManualSerialExecutor executor;
    auto recovery = NativeApplicationRecovery::create(executor, fs::absolute(folder / "main-recovery.json"),
                                                      runName(firstValue), false);
    executor.runUntilIdle();
    for (std::uint64_t value = firstValue;; ++value) {
      recovery->recordRootWindow(placementFor(value));
      // The save runs here, on this thread; once it returned the record is on disk.
      executor.runUntilIdle();
      ack(value);
    }
  }

  CheckOutcome check(const fs::path& folder, std::uint64_t firstValue,
                     const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    if (!acked.empty()) lastAcked_ = acked.back();
    if (!lastAcked_) return outcome;
    // A recovery launch reads the previous run's record; its own saves are never run here, so the
    // next child finds the record as the kill left it.
    ManualSerialExecutor executor;
    auto recovery = NativeApplicationRecovery::create(executor, fs::absolute(folder / "main-recovery.json"),
                                                      "Local\\MurmurQuill.Runtime.soak-check", true);
    const auto saved = recovery->savedRootWindow();
    const auto windowless = saved ? std::nullopt : windowlessRecordRun(folder / "main-recovery.json");
    if (windowless && acked.empty() && (*windowless == runName(firstValue) || *windowless == windowlessRun_)) {
      // Killed between its run's first save and its first placement (or, when the previous
      // cycle was, before its own first save): a run that is not a recovery launch starts its
      // record afresh, without an earlier run's window, so the next recovery launch has no
      // placement to restore, and no earlier one may come back later.
      windowlessRun_ = *windowless;
      window_.forget();
    } else if (!saved) {
      ++outcome.unreadable;
      outcome.problems.push_back("the recovery record no longer reads");
    } else {
      const auto value = valueOf(saved->placement);
      if (saved->placement != placementFor(value) || !window_.allows(value, firstValue, acked)) {
        ++outcome.lost;
        outcome.problems.push_back("the recovery record holds placement " + std::to_string(value) +
                                   ", neither the acknowledged placement nor the one in flight");
      } else {
        window_.noteFound(value);
      }
    }
    recovery.reset();
    executor.stop();
    return outcome;
  }

 private:
  static std::string runName(std::uint64_t firstValue) {
    return "Local\\MurmurQuill.Runtime.soak-" + std::to_string(firstValue);
  }
  // The run of a whole record that holds no placement: the first one a run saves.
  static std::optional<std::string> windowlessRecordRun(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto record = nlohmann::json::parse(text, nullptr, false);
    if (!record.is_object() || record.contains("rootWindow")) return std::nullopt;
    const auto run = record.find("runId");
    if (run == record.end() || !run->is_string()) return std::nullopt;
    return run->get<std::string>();
  }
  // The value placementFor made the placement from (the size and state are the same for all).
  static std::uint64_t valueOf(const RootWindowPlacement& placement) {
    return static_cast<std::uint64_t>(placement.y) * 100000 + static_cast<std::uint64_t>(placement.x);
  }
  std::optional<std::uint64_t> lastAcked_;
  KilledSaveWindow window_;
  std::string windowlessRun_;
};

// ---------------------------------------------------------------------------------------------
// The hotkey diagnostic log: batches appended under the named mutex, rotated at a small cap.

class HotkeyLogWriter final : public SoakWriter {
 public:
  std::string name() const override { return "hotkey-log"; }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    std::mutex mutex;
    std::condition_variable written;
    std::uint64_t batches = 0;
    HotkeyDiagnosticLog::Options options;
    options.batchWindow = std::chrono::milliseconds(1);
    options.afterBatch = [&](bool ok, std::size_t records) {
      if (!ok) stop("hotkey-log: a batch was not written");
      ack(records);
      std::lock_guard lock(mutex);
      ++batches;
      written.notify_all();
    };
    HotkeyDiagnosticLog log(folder, 65536, options);
    log.activate();
    for (std::uint64_t round = 0;; ++round) {
      for (int i = 0; i < 10; ++i) {
        HotkeyDiagnosticEvent event = hotkeyDiagnosticEvent(HotkeyDiagnosticStage::input);
        event.detail = static_cast<std::uint32_t>(firstValue / 100000);
        event.press = round;
        event.record();
      }
      log.requestFlush();
      std::unique_lock lock(mutex);
      written.wait_for(lock, std::chrono::seconds(5), [&] { return batches > round; });
    }
  }

  CheckOutcome check(const fs::path& folder, std::uint64_t firstValue,
                     const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    std::uint64_t ackedRecords = 0;
    for (const auto records : acked) ackedRecords += records;
    const std::string cycleDetail = " detail=" + std::to_string(firstValue / 100000);
    std::uint64_t found = 0;
    for (const auto* name : {"hotkey-diagnostics.log", "hotkey-diagnostics.log.1", "hotkey-diagnostics.log.2",
                             "hotkey-diagnostics.log.3"}) {
      std::ifstream in(folder / name, std::ios::binary);
      if (!in) continue;
      const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      // A kill can cut the batch in flight short. Its torn last line ends the file, or the next
      // writer's batch follows it on a line of its own; anything else is damage.
      std::vector<std::string> lines;
      std::istringstream split(bytes);
      for (std::string line; std::getline(split, line);) lines.push_back(line);
      const auto isHeader = [](const std::string& line) { return line.rfind("schema=1 pid=", 0) == 0; };
      bool inBatch = false;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const bool complete = i + 1 < lines.size() || bytes.back() == '\n';
        const bool beforeABatchOrTheEnd = i + 1 == lines.size() || isHeader(lines[i + 1]);
        if (isHeader(line) && complete) {
          inBatch = true;
        } else if (inBatch && complete && line.rfind("time_ms=", 0) == 0) {
          if (line.ends_with(cycleDetail)) ++found;
        } else if (beforeABatchOrTheEnd) {
          ++outcome.tornRecords;  // the batch in flight at a kill: never acknowledged
          inBatch = false;
        } else {
          ++outcome.unreadable;
          outcome.problems.push_back(std::string(name) + " holds a damaged line that more records follow");
          break;
        }
      }
    }
    if (found < ackedRecords) {
      outcome.lost += ackedRecords - found;
      outcome.problems.push_back("the log holds " + std::to_string(found) + " of the " + std::to_string(ackedRecords) +
                                 " records reported written");
    }
    return outcome;
  }
};

// ---------------------------------------------------------------------------------------------
// The credential files: the page's client token sealed and replaced through a temporary file.

std::string credentialToken(std::uint64_t value) {
  return "soak-token-" + std::to_string(value) + "-" + std::string(static_cast<std::size_t>(value % 900), 't');
}

// Where the store keeps its key (the user's protection stands in for the system's) and the drive
// it accepts; the child and the check share the key folder, as runs of one user do.
struct CredentialSetting {
  explicit CredentialSetting(const fs::path& folder) : keys(folder.parent_path() / "credential-keys") {}
  platform::crypto::ScopedUserKeyFolder keys;
  platform::fs::ScopedDriveTypeOverride fixedDrive{platform::fs::DriveType::fixed};
};

class CredentialWriter final : public SoakWriter {
 public:
  std::string name() const override { return "credentials"; }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    CredentialSetting setting(folder);
    try {
      ClerkCredentialStore store(folder, "test");
      for (std::uint64_t value = firstValue;; ++value) {
        store.saveClientToken(credentialToken(value));
        ack(value);
      }
    } catch (const std::exception& e) {
      stop(std::string("credentials: ") + e.what());
    }
  }

  CheckOutcome check(const fs::path& folder, std::uint64_t firstValue,
                     const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    if (!acked.empty()) lastAcked_ = acked.back();
    CredentialSetting setting(folder);
    try {
      // The next start: the store takes the directory's lock and loads the token.
      ClerkCredentialStore store(folder, "test");
      const auto token = store.loadClientToken();
      if (!token) {
        if (lastAcked_) {
          ++outcome.lost;
          outcome.problems.push_back("the client token is gone");
        }
      } else {
        const std::string held(token->view());
        const auto value = tokenValue(held);
        if (!value || credentialToken(*value) != held || !window_.allows(*value, firstValue, acked)) {
          ++outcome.lost;
          outcome.problems.push_back("the client token is neither the acknowledged save nor the one in flight");
        } else {
          window_.noteFound(*value);
        }
      }
    } catch (const std::exception& e) {
      ++outcome.unreadable;
      outcome.problems.push_back(std::string("the credential store no longer opens: ") + e.what());
    }
    if (countNamesContaining(folder, ".unrecoverable-") != 0) {
      ++outcome.unreadable;
      outcome.problems.push_back("the start moved sealed values aside as unrecoverable");
    }
    outcome.leftovers = countNamesContaining(folder, ".new.");
    return outcome;
  }

 private:
  static std::optional<std::uint64_t> tokenValue(const std::string& text) {
    constexpr std::string_view prefix = "soak-token-";
    if (!text.starts_with(prefix)) return std::nullopt;
    const auto end = text.find('-', prefix.size());
    if (end == std::string::npos) return std::nullopt;
    const std::string digits = text.substr(prefix.size(), end - prefix.size());
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoull(digits);
  }
  std::optional<std::uint64_t> lastAcked_;
  KilledSaveWindow window_;
};

// ---------------------------------------------------------------------------------------------
// Tone selections: the account's map of application to tone, replaced whole on every change.

ToneSelections selectionsFor(std::uint64_t value) {
  ToneSelections selections;
  selections["soak.counter"] = std::to_string(value);
  for (std::uint64_t app = 0; app < value % 40; ++app)
    selections["app." + std::to_string(app)] = "custom_" + std::to_string(value);
  return selections;
}

class ToneSelectionsWriter final : public SoakWriter {
 public:
  std::string name() const override { return "tone-selections"; }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    try {
      for (std::uint64_t value = firstValue;; ++value) {
        writeToneSelections(folder / "selections.json", selectionsFor(value));
        ack(value);
      }
    } catch (const std::exception& e) {
      stop(std::string("tone-selections: ") + e.what());
    }
  }

  CheckOutcome check(const fs::path& folder, std::uint64_t firstValue,
                     const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    if (!acked.empty()) lastAcked_ = acked.back();
    // The next start's read, which also clears what the kill left.
    (void)loadToneSelections(folder / "selections.json");
    const auto read = readToneSelections(folder / "selections.json");
    if (!read) {
      if (lastAcked_ || read.error() != ToneSelectionsProblem::missing) {
        ++outcome.unreadable;
        outcome.problems.push_back("the selections no longer load");
      }
    } else {
      const auto counter = read.value().find("soak.counter");
      const std::string held = counter == read.value().end() ? "nothing" : counter->second;
      const bool number = !held.empty() && held.find_first_not_of("0123456789") == std::string::npos;
      if (!number || read.value() != selectionsFor(std::stoull(held)) ||
          !window_.allows(std::stoull(held), firstValue, acked)) {
        ++outcome.lost;
        outcome.problems.push_back("the selections hold " + held +
                                   ", neither the acknowledged save nor the one in flight");
      } else {
        window_.noteFound(std::stoull(held));
      }
    }
    outcome.leftovers = countNamesContaining(folder, ".tmp");
    return outcome;
  }

 private:
  std::optional<std::uint64_t> lastAcked_;
  KilledSaveWindow window_;
};

// ---------------------------------------------------------------------------------------------
// The account files: "privacy.json" replaced whole through the account writer, with a counter the
// settings reader passes over.

nlohmann::json privacyFor(std::uint64_t value) {
  return {{"data_sync_enabled", value % 2 == 0},
          {"privacy_mode_enabled", value % 3 == 0},
          {"soak_counter", value},
          {"soak_text", std::string(static_cast<std::size_t>(value % 3000), 'v')}};
}

class AccountFileWriter final : public SoakWriter {
 public:
  std::string name() const override { return "account-files"; }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    try {
      for (std::uint64_t value = firstValue;; ++value) {
        writeAccountFile(folder, privacyFileName, privacyFor(value));
        ack(value);
      }
    } catch (const std::exception& e) {
      stop(std::string("account-files: ") + e.what());
    }
  }

  CheckOutcome check(const fs::path& folder, std::uint64_t firstValue,
                     const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    if (!acked.empty()) lastAcked_ = acked.back();
    // What the privacy session's start does: clear what a killed write left, then read.
    removeAccountFileTemporary(folder, privacyFileName);
    const auto settings = readPrivacyFile(folder);
    if (!settings) {
      if (lastAcked_ || fs::exists(folder / privacyFileName)) {
        ++outcome.unreadable;
        outcome.problems.push_back("privacy.json no longer loads");
      }
    } else {
      std::ifstream in(folder / privacyFileName, std::ios::binary);
      const auto document = nlohmann::json::parse(in, nullptr, false);
      const auto counter = document.is_object() ? document.find("soak_counter") : document.end();
      const bool number = document.is_object() && counter != document.end() && counter->is_number_unsigned();
      const std::uint64_t value = number ? counter->get<std::uint64_t>() : 0;
      if (!number || document != privacyFor(value) || !window_.allows(value, firstValue, acked)) {
        ++outcome.lost;
        outcome.problems.push_back("privacy.json holds neither the acknowledged save nor the one in flight");
      } else {
        window_.noteFound(value);
      }
    }
    outcome.leftovers = countNamesContaining(folder, ".tmp");
    return outcome;
  }

 private:
  std::optional<std::uint64_t> lastAcked_;
  KilledSaveWindow window_;
};

// ---------------------------------------------------------------------------------------------
// Start at login: the Run value in the registry and the marker "state/login-startup-v1.applied"
// beside the launcher (an empty file created new and flushed), written by the first load of an
// installation and before every switch. Value v asks for the entry on when v is odd.

bool loginStartupWanted(std::uint64_t value) { return value % 2 == 1; }

// With `autostart` the entry is the desktop session's autostart file instead of the Run value.
struct LoginStartupSetting {
  LoginStartupSetting(const fs::path& folder, bool autostart)
      : launcher(fs::absolute(folder) / "install" / "MurmurQuill.exe"),
        marker(launcher.parent_path() / "state" / "login-startup-v1.applied"),
        hive(folder / "hive"),
        autostartFolder(autostart ? fs::absolute(folder) / "autostart" : fs::path()) {}

  void prepare() {
    fs::create_directories(marker.parent_path());
    if (!fs::exists(launcher)) std::ofstream(launcher) << "launcher";
    std::string location;
    if (hive.getString(loginStartup::installerKey, loginStartup::installLocationValue, location) !=
        platform::win32::success) {
      if (hive.setString(loginStartup::installerKey, loginStartup::installLocationValue,
                         launcher.parent_path().string()) != platform::win32::success) {
        stop("login-startup: the installer key cannot be written");
      }
    }
  }

  // A service as a start makes it, loaded (and on a fresh installation switched on) to the end.
  std::shared_ptr<WindowsLoginStartupService> started(ManualSerialExecutor& ui, ManualSerialExecutor& worker) {
    auto service = WindowsLoginStartupService::create(
        ui, worker, launcher, hive, autostartFolder.empty() ? nullptr : autostartEntryStore(autostartFolder));
    service->start();
    settle(ui, worker);
    return service;
  }

  static void settle(ManualSerialExecutor& ui, ManualSerialExecutor& worker) {
    while (worker.runUntilIdle() + ui.runUntilIdle() > 0) {
    }
  }

  fs::path launcher;
  fs::path marker;
  platform::registry::RegistryHive hive;
  fs::path autostartFolder;
};

class LoginStartupWriter final : public SoakWriter {
 public:
  explicit LoginStartupWriter(bool autostart) : autostart_(autostart) {}
  std::string name() const override { return autostart_ ? "login-startup-autostart" : "login-startup"; }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    LoginStartupSetting setting(folder, autostart_);
    setting.prepare();
    ManualSerialExecutor ui;
    ManualSerialExecutor worker;
    auto service = setting.started(ui, worker);
    for (std::uint64_t value = firstValue;; ++value) {
      LoginStartupState state = service->state();
      if (state.known && state.enabled != loginStartupWanted(value)) {
        service->setEnabled(loginStartupWanted(value), state.revision);
        LoginStartupSetting::settle(ui, worker);
        state = service->state();
      }
      if (!state.known || state.status != 0 || state.enabled != loginStartupWanted(value)) {
        stop("login-startup: the switch ended with status " + std::to_string(state.status));
      }
      ack(value);
    }
  }

  CheckOutcome check(const fs::path& folder, std::uint64_t firstValue,
                     const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    LoginStartupSetting setting(folder, autostart_);
    // What the state may be now: the switch in flight landed or not; before any acknowledgement in
    // this cycle, what the previous check found (or, on a fresh installation, the default).
    std::vector<bool> allowed = {loginStartupWanted(inFlight(firstValue, acked))};
    if (!acked.empty()) {
      allowed.push_back(loginStartupWanted(acked.back()));
      everAcked_ = true;
    } else if (found_) {
      allowed.push_back(*found_);
    } else {
      allowed.push_back(true);
    }
    const bool markerExpected = everAcked_;
    std::error_code ec;
    const bool markerBefore = fs::is_regular_file(fs::symlink_status(setting.marker, ec));
    if (markerExpected && !markerBefore) {
      ++outcome.lost;
      outcome.problems.push_back("the start-at-login marker is gone: the default would override the user's choice");
    }
    // The installation is the installer's, not the writer's: a kill during the writer's own set-up
    // of it must not count against the service, so the next start finds it whole.
    setting.prepare();
    // The next start's load.
    ManualSerialExecutor ui;
    ManualSerialExecutor worker;
    auto service = setting.started(ui, worker);
    const LoginStartupState state = service->state();
    if (!state.known || state.status != 0) {
      ++outcome.unreadable;
      outcome.problems.push_back("the next start's load ended with status " + std::to_string(state.status));
    } else if (std::find(allowed.begin(), allowed.end(), state.enabled) == allowed.end()) {
      ++outcome.lost;
      outcome.problems.push_back(std::string("start at login is ") + (state.enabled ? "on" : "off") +
                                 ", neither the acknowledged choice nor the one in flight");
    } else {
      found_ = state.enabled;
    }
    if (!fs::is_regular_file(fs::symlink_status(setting.marker, ec)) || fs::file_size(setting.marker, ec) != 0) {
      ++outcome.unreadable;
      outcome.problems.push_back("the start-at-login marker is not an empty file after the next start");
    }
    outcome.leftovers = countNamesContaining(setting.marker.parent_path(), "mqs");
    if (autostart_) outcome.leftovers += countNamesContaining(setting.autostartFolder, ".tmp");
    service.reset();
    return outcome;
  }

 private:
  bool autostart_;
  bool everAcked_ = false;
  std::optional<bool> found_;
};

// ---------------------------------------------------------------------------------------------
// The launcher's activation state: every commit names another active version, with its backup.

std::string activeVersionFor(std::uint64_t value) { return "1.0." + std::to_string(value % 1000000000); }

class ActivationStateWriter final : public SoakWriter {
 public:
  std::string name() const override { return "activation-state"; }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    for (std::uint64_t value = firstValue;; ++value) {
      launcher::ActivationState state;
      state.activeVersion = activeVersionFor(value);
      state.lastKnownGoodVersion = "1.0.0";
      launcher::commitActivationStateWithBackup(folder / "activation.json", state);
      ack(value);
    }
  }

  CheckOutcome check(const fs::path& folder, std::uint64_t firstValue,
                     const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    if (!acked.empty()) lastAcked_ = acked.back();
    if (!lastAcked_) return outcome;
    try {
      // As the next launcher start loads it: the copy stands in for a damaged file.
      const auto state = launcher::loadActivationStateWithRecovery(folder / "activation.json");
      const auto value = valueOf(state.activeVersion);
      if (!value || !window_.allows(*value, firstValue, acked)) {
        ++outcome.lost;
        outcome.problems.push_back("the activation state names " + state.activeVersion +
                                   ", neither the acknowledged version nor the one in flight");
      } else {
        window_.noteFound(*value);
      }
    } catch (const std::exception& e) {
      ++outcome.unreadable;
      outcome.problems.push_back(std::string("the activation state no longer loads: ") + e.what());
    }
    return outcome;
  }

 private:
  static std::optional<std::uint64_t> valueOf(const std::string& version) {
    if (!version.starts_with("1.0.")) return std::nullopt;
    return std::stoull(version.substr(4));
  }
  std::optional<std::uint64_t> lastAcked_;
  KilledSaveWindow window_;
};

// ---------------------------------------------------------------------------------------------
// The launcher's switch to a staged update: each value is staged as version 2.0.<value>, moved
// from staging into versions and committed as active, then confirmed healthy. Whenever it is
// killed, the activation state must load and name a version whose program is on disk.

std::string stagedVersionFor(std::uint64_t value) { return "2.0." + std::to_string(value % 1000000000); }

class UpdateActivationWriter final : public SoakWriter {
 public:
  std::string name() const override { return "update-activation"; }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    const fs::path activation = folder / "state" / "activation.json";
    fs::create_directories(folder / "state");
    launcher::ActivationState state;
    if (fs::exists(activation) || fs::exists(fs::path(activation) += ".previous")) {
      state = launcher::loadActivationStateWithRecovery(activation);
    } else {
      state.activeVersion = "1.0.0";
      writeProgram(folder / "versions" / "1.0.0");
      launcher::commitActivationStateWithBackup(activation, state);
    }
    for (std::uint64_t value = firstValue;; ++value) {
      // A run killed before it confirmed its candidate is confirmed now, as its probation would.
      if (state.candidateVersion) confirm(folder, state);
      const std::string version = stagedVersionFor(value);
      const fs::path staged = folder / "staging" / version;
      std::error_code ignored;
      fs::remove_all(staged, ignored);
      writeProgram(staged / "extracted");
      state.pendingVersion = version;
      state.pendingReleaseChannel = "stable";
      launcher::commitActivationStateWithBackup(activation, state);
      launcher::activatePreparedUpdate(folder, state);
      confirm(folder, state);
      ack(value);
    }
  }

  CheckOutcome check(const fs::path& folder, std::uint64_t firstValue,
                     const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    if (!acked.empty()) lastAcked_ = acked.back();
    if (!lastAcked_) return outcome;
    try {
      const auto state = launcher::loadActivationStateWithRecovery(folder / "state" / "activation.json");
      if (!fs::is_regular_file(folder / "versions" / state.activeVersion / "app" / "MurmurQuill.exe")) {
        ++outcome.lost;
        outcome.problems.push_back("the active version " + state.activeVersion + " has no program on disk");
      }
      const auto value = valueOf(state.activeVersion);
      if (value && !window_.allows(*value, firstValue, acked)) {
        ++outcome.lost;
        outcome.problems.push_back("the activation state names " + state.activeVersion +
                                   ", neither the acknowledged version nor the one in flight");
      } else if (value) {
        window_.noteFound(*value);
      }
    } catch (const std::exception& e) {
      ++outcome.unreadable;
      outcome.problems.push_back(std::string("the activation state no longer loads: ") + e.what());
    }
    return outcome;
  }

 private:
  static void writeProgram(const fs::path& tree) {
    fs::create_directories(tree / "app");
    std::ofstream(tree / "app" / "MurmurQuill.exe", std::ios::binary | std::ios::trunc) << "program";
  }
  static void confirm(const fs::path& folder, launcher::ActivationState& state) {
    std::ofstream(folder / "versions" / state.activeVersion / "healthy.marker", std::ios::trunc) << "healthy\n";
    state.candidateVersion.reset();
    launcher::commitActivationStateWithBackup(folder / "state" / "activation.json", state);
  }
  static std::optional<std::uint64_t> valueOf(const std::string& version) {
    if (!version.starts_with("2.0.")) return std::nullopt;
    return std::stoull(version.substr(4));
  }
  std::optional<std::uint64_t> lastAcked_;
  KilledSaveWindow window_;
};

// ---------------------------------------------------------------------------------------------
// The launcher's recovery record: every write records another restart time.

class LauncherRecoveryWriter final : public SoakWriter {
 public:
  std::string name() const override { return "launcher-recovery"; }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    for (std::uint64_t value = firstValue;; ++value) {
      launcher::writeRecoveryRecord(folder / "recovery.json",
                                    nlohmann::json{{"schemaVersion", 1}, {"attempts", {value}}, {"intent", "running"}});
      ack(value);
    }
  }

  CheckOutcome check(const fs::path& folder, std::uint64_t firstValue,
                     const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    if (!acked.empty()) lastAcked_ = acked.back();
    if (!lastAcked_) return outcome;
    try {
      const auto record = launcher::readRecoveryRecord(folder / "recovery.json");
      const auto value = record.at("attempts").at(0).get<std::uint64_t>();
      if (!window_.allows(value, firstValue, acked)) {
        ++outcome.lost;
        outcome.problems.push_back("the launcher's recovery record holds " + std::to_string(value) +
                                   ", neither the acknowledged attempt nor the one in flight");
      } else {
        window_.noteFound(value);
      }
    } catch (const std::exception& e) {
      ++outcome.unreadable;
      outcome.problems.push_back(std::string("the launcher's recovery record no longer reads: ") + e.what());
    }
    return outcome;
  }

 private:
  std::optional<std::uint64_t> lastAcked_;
  KilledSaveWindow window_;
};

// ---------------------------------------------------------------------------------------------
// The note a launcher leaves for its successor before the self-upgrade ("launcher-maintenance.json"),
// replaced whole through ".new" and a write-through move; value v is in its restart arguments.

class LauncherHandoffWriter final : public SoakWriter {
 public:
  std::string name() const override { return "launcher-handoff"; }

  static launcher::LauncherHandoff note(std::uint64_t value) {
    launcher::LauncherHandoff handoff;
    handoff.environment = "prod";
    handoff.release.version = "2.1.0";
    handoff.release.releaseChannel = "stable";
    handoff.release.minimumLauncherVersion = "2.0.0";
    handoff.release.publishedAtUtc = "2026-12-01T00:00:00Z";
    handoff.release.payloadUrl = "https://downloads.example.com/windows/x64/2.1.0/MurmurQuill-2.1.0-windows-x64.zip";
    handoff.release.payloadSize = 1234;
    handoff.release.payloadSha256 = std::string(64, 'a');
    handoff.restartArguments = std::to_string(value);
    return handoff;
  }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    for (std::uint64_t value = firstValue;; ++value) {
      launcher::writeLauncherHandoff(folder, note(value));
      ack(value);
    }
  }

  CheckOutcome check(const fs::path& folder, std::uint64_t firstValue,
                     const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    if (!acked.empty()) lastAcked_ = acked.back();
    if (!lastAcked_) return outcome;
    try {
      std::ifstream in(folder / launcher::launcherHandoffName, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const auto value = std::stoull(launcher::parseLauncherHandoff(text).restartArguments);
      if (!window_.allows(value, firstValue, acked)) {
        ++outcome.lost;
        outcome.problems.push_back("the launcher handoff holds " + std::to_string(value) +
                                   ", neither the acknowledged note nor the one in flight");
      } else {
        window_.noteFound(value);
      }
    } catch (const std::exception& e) {
      ++outcome.unreadable;
      outcome.problems.push_back(std::string("the launcher handoff no longer reads: ") + e.what());
    }
    return outcome;
  }

 private:
  std::optional<std::uint64_t> lastAcked_;
  KilledSaveWindow window_;
};

// ---------------------------------------------------------------------------------------------
// The launcher's start-up evidence: the spooled events of a run and its start-up snapshot, each
// replaced whole by a move. A kill may leave the run's ".writing" or ".tmp" file; the next write
// of the run replaces it and the spool's clean-up removes it with the run.

constexpr const char* soakRunId = "5a0c5a0c5a0c5a0c5a0c5a0c5a0c5a0c";

class StartupEvidenceWriter final : public SoakWriter {
 public:
  explicit StartupEvidenceWriter(bool snapshot) : snapshot_(snapshot) {}
  std::string name() const override { return snapshot_ ? "startup-snapshot" : "startup-evidence"; }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    for (std::uint64_t value = firstValue;; ++value) {
      nlohmann::json document = {{"event_id", soakRunId}, {"value", value}};
      const bool written = snapshot_ ? launcher::writeStartupSnapshot(folder, soakRunId, document)
                                     : launcher::writeEvidenceFile(target(folder), nlohmann::json::array({document}));
      if (!written) stop("the start-up evidence could not be written");
      ack(value);
    }
  }

  CheckOutcome check(const fs::path& folder, std::uint64_t firstValue,
                     const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    if (!acked.empty()) lastAcked_ = acked.back();
    if (!lastAcked_) return outcome;
    std::ifstream in(target(folder), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const auto document = nlohmann::json::parse(text.str(), nullptr, false);
    const nlohmann::json* entry = &document;
    if (!snapshot_ && document.is_array() && document.size() == 1) entry = &document[0];
    if (!entry->is_object() || !(*entry).contains("value") || !(*entry)["value"].is_number_unsigned()) {
      ++outcome.unreadable;
      outcome.problems.push_back("the " + name() + " file no longer reads: " + text.str().substr(0, 80));
      return outcome;
    }
    const auto value = (*entry)["value"].get<std::uint64_t>();
    if (!window_.allows(value, firstValue, acked)) {
      ++outcome.lost;
      outcome.problems.push_back("the " + name() + " file holds " + std::to_string(value) +
                                 ", neither the acknowledged write nor the one in flight");
    } else {
      window_.noteFound(value);
    }
    return outcome;
  }

 private:
  fs::path target(const fs::path& folder) const {
    return folder / (std::string(soakRunId) + (snapshot_ ? ".json" : ".event"));
  }
  bool snapshot_;
  std::optional<std::uint64_t> lastAcked_;
  KilledSaveWindow window_;
};

// ---------------------------------------------------------------------------------------------
// State replaced whole by its writer, one row each: what a save writes, what the next start does
// before it reads, what it reads back, and the names a killed save leaves.

std::optional<std::uint64_t> digitsValue(std::string_view text) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::stoull(std::string(text));
}

struct WholeState {
  const char* name;
  // Saves `value`; false when the writer reported a failure.
  std::function<bool(const fs::path& folder, std::uint64_t value)> save;
  // What the next start does before it reads (clearing what a kill left).
  std::function<void(const fs::path& folder)> start;
  // The saved value as the next start reads it: nullopt when nothing is saved; a problem text
  // when what is there does not load.
  std::function<std::optional<std::uint64_t>(const fs::path& folder, std::string& problem)> load;
  // Part of the names a killed save leaves.
  const char* temporaryMark;
};

class WholeStateWriter final : public SoakWriter {
 public:
  explicit WholeStateWriter(WholeState state) : state_(std::move(state)) {}
  std::string name() const override { return state_.name; }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    try {
      for (std::uint64_t value = firstValue;; ++value) {
        if (!state_.save(folder, value)) stop(std::string(state_.name) + ": a save failed");
        ack(value);
      }
    } catch (const std::exception& e) {
      stop(std::string(state_.name) + ": " + e.what());
    }
  }

  CheckOutcome check(const fs::path& folder, std::uint64_t firstValue,
                     const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    if (!acked.empty()) lastAcked_ = acked.back();
    state_.start(folder);
    std::string problem;
    const auto value = state_.load(folder, problem);
    if (!problem.empty()) {
      ++outcome.unreadable;
      outcome.problems.push_back(problem);
    } else if (!value) {
      if (lastAcked_) {
        ++outcome.lost;
        outcome.problems.push_back("the saved state is gone");
      }
    } else if (!window_.allows(*value, firstValue, acked)) {
      ++outcome.lost;
      outcome.problems.push_back("the state holds " + std::to_string(*value) +
                                 ", neither the acknowledged save nor the one in flight");
    } else {
      window_.noteFound(*value);
    }
    outcome.leftovers = countNamesContaining(folder, state_.temporaryMark);
    return outcome;
  }

 private:
  WholeState state_;
  std::optional<std::uint64_t> lastAcked_;
  KilledSaveWindow window_;
};

// The online installer's saved failure ("last-failure.json" through ".new" and a write-through
// replace): each save records the value's parity as its flag; the next start reads the record of
// the acknowledged save or of the one in flight, and clears what a killed save left.
class InstallerSavedFailureWriter final : public SoakWriter {
 public:
  std::string name() const override { return "installer-saved-failure"; }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    for (std::uint64_t value = firstValue;; ++value) {
      if (installer::writeSavedFailure(folder, value % 2 == 1) != platform::win32::success) {
        stop("installer-saved-failure: a save failed");
      }
      ack(value);
    }
  }

  CheckOutcome check(const fs::path& folder, std::uint64_t firstValue,
                     const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    if (!acked.empty()) lastAcked_ = acked.back();
    installer::removeAbandonedSavedFailure(folder);
    const bool present = fs::exists(folder / installer::kSavedFailureFile);
    const auto saved = installer::readSavedFailure(folder);
    if (present && !saved) {
      ++outcome.unreadable;
      outcome.problems.push_back("last-failure.json no longer reads");
    } else if (!saved) {
      if (lastAcked_) {
        ++outcome.lost;
        outcome.problems.push_back("the saved failure is gone");
      }
    } else {
      // The flag of a save this cycle may have left (the newest acknowledged, the one in flight),
      // or, with nothing acknowledged this cycle, what the previous check found: a save in flight
      // at the previous kill may have landed after that cycle's last acknowledgement.
      const bool inFlightFlag = inFlight(firstValue, acked) % 2 == 1;
      const bool allowed =
          saved->launchFailed == inFlightFlag ||
          (acked.empty() ? foundFlag_ == saved->launchFailed : saved->launchFailed == (acked.back() % 2 == 1));
      if (!allowed) {
        ++outcome.lost;
        // What a later look needs to tell a lost save from a check that expected the wrong thing.
        outcome.problems.push_back(
            "the saved failure holds neither the acknowledged save nor the one in flight (holds " +
            std::string(saved->launchFailed ? "true" : "false") + ", " + std::to_string(acked.size()) +
            " acknowledged this cycle, the last " +
            (acked.empty() ? std::string("none") : std::to_string(acked.back())) + ", the previous check found " +
            (foundFlag_ ? std::string(*foundFlag_ ? "true" : "false") : std::string("nothing")) + ")");
      }
      foundFlag_ = saved->launchFailed;
    }
    outcome.leftovers = countNamesContaining(folder, ".new");
    return outcome;
  }

 private:
  std::optional<std::uint64_t> lastAcked_;
  std::optional<bool> foundFlag_;
};

// Some bulk beside the counter, so a save takes long enough for kills to land inside it.
std::string bulkFor(std::uint64_t value) { return std::string(static_cast<std::size_t>(value % 3000), 'w'); }

// A clipboard id (the store names files only by these) that carries `value`.
std::string soakClipId(std::uint64_t value) {
  char tail[13];
  std::snprintf(tail, sizeof tail, "%012llx", static_cast<unsigned long long>(value & 0xffffffffffffULL));
  return std::string("00000000-0000-4000-8000-") + tail;
}

constexpr std::string_view soakRegistryKey = "Software\\MurmurQuill\\Attribution\\Soak";

// A monitor large enough that the widget's position spells a soak value (x + y × span); the
// cursor stays at the origin, on it.
constexpr std::int64_t soakWidgetSpan = 1'000'000;
struct SoakWidgetDesktop {
  SoakWidgetDesktop() {
    const platform::winmsg::Rect area{0, 0, 2'100'000, 2'100'000};
    control.setMonitors({platform::winmsg::MonitorDescription{area, area, u"\\\\.\\SOAK", 96, false, false}});
  }
  platform::winmsg::MonitorsTestControl control;
};
WidgetBounds soakWidgetBounds(std::uint64_t value) {
  const auto span = static_cast<std::uint64_t>(soakWidgetSpan);
  return WidgetBounds{static_cast<std::int32_t>(8 + value % span), static_cast<std::int32_t>(8 + (value / span) % span),
                      153, 48};
}

// One dictionary entry whose count is the value, with text that grows with it.
DictionaryCacheContent soakDictionary(std::uint64_t value) {
  DictionaryCacheContent content;
  DictionaryEntry entry;
  entry.id = 1;
  entry.dictionaryId = 1;
  entry.count = static_cast<std::int64_t>(value);
  entry.type = "mapping";
  entry.key = u"soak";
  const std::string bulk = bulkFor(value);
  entry.value = std::u16string(bulk.begin(), bulk.end());
  content.entries.push_back(std::move(entry));
  return content;
}

std::vector<WholeState> wholeStates() {
  std::vector<WholeState> states;
  // The registry's key files (the attribution client's state lives in one): a value set per save;
  // a start sets another value of the key, as the client's start records its run.
  states.push_back({"registry",
                    [](const fs::path& folder, std::uint64_t value) {
                      platform::registry::RegistryHive hive(folder / "hive");
                      return hive.setString(soakRegistryKey, "Counter", std::to_string(value) + " " + bulkFor(value)) ==
                             platform::win32::success;
                    },
                    [](const fs::path& folder) {
                      platform::registry::RegistryHive hive(folder / "hive");
                      std::uint32_t starts = 0;
                      (void)hive.getDword(soakRegistryKey, "Starts", starts);
                      (void)hive.setDword(soakRegistryKey, "Starts", starts + 1);
                    },
                    [](const fs::path& folder, std::string& problem) -> std::optional<std::uint64_t> {
                      platform::registry::RegistryHive hive(folder / "hive");
                      std::string text;
                      const auto error = hive.getString(soakRegistryKey, "Counter", text);
                      if (error == platform::win32::fileNotFound) return std::nullopt;
                      const auto value = digitsValue(std::string_view(text).substr(0, text.find(' ')));
                      if (error != platform::win32::success || !value ||
                          text != std::to_string(*value) + " " + bulkFor(*value)) {
                        problem = "the registry key no longer reads (error " + std::to_string(error) + ")";
                        return std::nullopt;
                      }
                      return value;
                    },
                    ".tmp"});
  // The widget's anchor on its monitor, written at every drag end; the next runtime's placement
  // service reads it back. One large scripted monitor holds the value in the anchor's position.
  states.push_back({"widget-anchors",
                    [](const fs::path& folder, std::uint64_t value) {
                      const SoakWidgetDesktop desktop;
                      WindowsWidgetPlacementService placement(std::u16string(widgetPlacementKeyPath),
                                                              makeWindowsWidgetMonitorProvider(),
                                                              platform::registry::RegistryHive(folder / "hive"));
                      placement.rememberPlacement(soakWidgetBounds(value));
                      placement.reloadAnchors();
                      return placement.hasSavedAnchors();
                    },
                    [](const fs::path&) {},
                    [](const fs::path& folder, std::string& problem) -> std::optional<std::uint64_t> {
                      const SoakWidgetDesktop desktop;
                      WindowsWidgetPlacementService placement(std::u16string(widgetPlacementKeyPath),
                                                              makeWindowsWidgetMonitorProvider(),
                                                              platform::registry::RegistryHive(folder / "hive"));
                      if (!placement.hasSavedAnchors()) return std::nullopt;
                      const WidgetBounds b = placement.restorePlacement({153, 48}).bounds;
                      const std::int64_t x = b.x - 8, y = b.y - 8;
                      if (x < 0 || y < 0 || x >= soakWidgetSpan || y >= soakWidgetSpan || b.width != 153) {
                        problem = "the widget anchor no longer reads";
                        return std::nullopt;
                      }
                      return static_cast<std::uint64_t>(y) * soakWidgetSpan + static_cast<std::uint64_t>(x);
                    },
                    ".tmp"});
  // The personal dictionary's cache file, written as the session's worker writes it; the next
  // session's start clears what a killed write left and reads the file.
  states.push_back({"dictionary-cache",
                    [](const fs::path& folder, std::uint64_t value) {
                      const fs::path file = folder / "Dictionary" / "v1" / "soak" / "snapshot.json";
                      try {
                        const auto temporary =
                            writeDictionaryTemporary(file, 1, serializeDictionaryCache(soakDictionary(value), "soak"));
                        commitDictionaryTemporary(temporary, file);
                        return true;
                      } catch (DictionaryError) {
                        return false;
                      }
                    },
                    [](const fs::path& folder) {
                      removeAbandonedDictionaryTemporaries(folder / "Dictionary" / "v1" / "soak" / "snapshot.json");
                    },
                    [](const fs::path& folder, std::string& problem) -> std::optional<std::uint64_t> {
                      const fs::path file = folder / "Dictionary" / "v1" / "soak" / "snapshot.json";
                      if (!fs::exists(file)) return std::nullopt;
                      const auto content = readDictionaryCache(file, "soak");
                      if (!content || content->entries.size() != 1) {
                        problem = "snapshot.json no longer loads";
                        return std::nullopt;
                      }
                      const auto value = static_cast<std::uint64_t>(content->entries[0].count);
                      if (!(content->entries[0] == soakDictionary(value).entries[0])) {
                        problem = "snapshot.json holds another entry than was written";
                        return std::nullopt;
                      }
                      return value;
                    },
                    ".tmp"});
  // The shell's state files, replaced through the platform's durable replace.
  states.push_back({"startup-files",
                    [](const fs::path& folder, std::uint64_t value) {
                      const std::string text = nlohmann::json{{"counter", value}, {"bulk", bulkFor(value)}}.dump();
                      writeStateFile(folder, "launcher-state.json", text);
                      // The writer says nothing of a failure: read back what it wrote.
                      std::ifstream in(folder / "launcher-state.json", std::ios::binary);
                      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == text;
                    },
                    [](const fs::path& folder) { removeAbandonedStateFileTemporaries(folder); },
                    [](const fs::path& folder, std::string& problem) -> std::optional<std::uint64_t> {
                      std::ifstream in(folder / "launcher-state.json", std::ios::binary);
                      if (!in) return std::nullopt;
                      const auto document = nlohmann::json::parse(in, nullptr, false);
                      const auto counter = document.is_object() ? document.find("counter") : document.end();
                      if (counter == document.end() || !counter->is_number_unsigned() ||
                          document != nlohmann::json{{"counter", counter->get<std::uint64_t>()},
                                                     {"bulk", bulkFor(counter->get<std::uint64_t>())}}) {
                        problem = "launcher-state.json no longer loads";
                        return std::nullopt;
                      }
                      return counter->get<std::uint64_t>();
                    },
                    ".tmp"});
  // The hang monitor's report, replaced through the platform's durable replace; the monitor's
  // start clears what a killed replace left.
  states.push_back(
      {"hang-report",
       [](const fs::path& folder, std::uint64_t value) {
         return platform::fs::replaceFileDurably(folder / "native-hang.json",
                                                 hangReportJson(static_cast<std::int64_t>(value), 4242, 7)) ==
                platform::win32::success;
       },
       [](const fs::path& folder) { platform::fs::removeAbandonedReplaceTemporaries(folder / "native-hang.json"); },
       [](const fs::path& folder, std::string& problem) -> std::optional<std::uint64_t> {
         std::ifstream in(folder / "native-hang.json", std::ios::binary);
         if (!in) return std::nullopt;
         const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
         const auto document = nlohmann::json::parse(text, nullptr, false);
         const auto elapsed = document.is_object() ? document.find("elapsedMilliseconds") : document.end();
         if (elapsed == document.end() || !elapsed->is_number_unsigned() ||
             text != hangReportJson(elapsed->get<std::int64_t>(), 4242, 7)) {
           problem = "native-hang.json no longer loads";
           return std::nullopt;
         }
         return elapsed->get<std::uint64_t>();
       },
       ".tmp"});
  // The tone-share inbox: a receipt recorded per save, the newest last in its preference file.
  states.push_back({"tone-share-inbox",
                    [](const fs::path& folder, std::uint64_t value) {
                      ToneShareInbox inbox(folder, "soak");
                      char code[16];
                      std::snprintf(code, sizeof code, "S%07llu", static_cast<unsigned long long>(value % 10000000));
                      return inbox.record("account-soak", ToneShareLink{code, "v" + std::to_string(value)}) &&
                             !inbox.lastSaveFailed();
                    },
                    [](const fs::path&) {},
                    [](const fs::path& folder, std::string& problem) -> std::optional<std::uint64_t> {
                      ToneShareInbox inbox(folder, "soak");
                      if (inbox.receipts().empty()) {
                        if (fs::exists(inbox.filePath())) problem = "the tone-share inbox no longer loads";
                        return std::nullopt;
                      }
                      const auto& name = inbox.receipts().back().link.name;
                      const auto value = digitsValue(std::string_view(name).substr(1));
                      if (!value) problem = "the newest tone-share receipt is not one the soak recorded";
                      return value;
                    },
                    ".tmp."});
  // A clipboard picture, written through "image.tmp" and moved over the last one; the store's
  // first load clears a temporary a kill left.
  states.push_back({"clipboard-images",
                    [](const fs::path& folder, std::uint64_t value) {
                      ClipboardStore store(folder, {});
                      const std::string bytes = std::to_string(value) + " " + bulkFor(value);
                      store.writeImage(soakClipId(0), bytes);
                      // The store says nothing of a failure: read back what it wrote.
                      std::ifstream in(folder / (soakClipId(0) + ".image"), std::ios::binary);
                      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == bytes;
                    },
                    [](const fs::path& folder) { ClipboardStore(folder, {}).load(); },
                    [](const fs::path& folder, std::string& problem) -> std::optional<std::uint64_t> {
                      std::ifstream in(folder / (soakClipId(0) + ".image"), std::ios::binary);
                      if (!in) return std::nullopt;
                      const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
                      const auto value = digitsValue(std::string_view(text).substr(0, text.find(' ')));
                      if (!value || text != std::to_string(*value) + " " + bulkFor(*value)) {
                        problem = "the clipboard picture is not whole";
                        return std::nullopt;
                      }
                      return value;
                    },
                    ".tmp"});
  return states;
}

// ---------------------------------------------------------------------------------------------
// The growth database: a fact per save, each its own transaction.

constexpr const char* growthInstallation = "soak-installation";

GrowthFact growthFact(std::uint64_t value) {
  GrowthFact fact;
  fact.account = "user_soak";
  fact.environment = "production";
  fact.operationId = "soak-op-" + std::to_string(value);
  fact.kind = GrowthFactKind::realDictation;
  fact.occurredAtMs = platform::systemTimeMs();
  return fact;
}

class GrowthWriter final : public SoakWriter {
 public:
  std::string name() const override { return "growth"; }

  struct Opened {
    testing::ScriptedGrowthTransport channel0;
    testing::ScriptedGrowthTransport channel1;
    std::unique_ptr<GrowthEventService> service;
    explicit Opened(const fs::path& folder)
        : service(std::make_unique<GrowthEventService>(folder / "growth.sqlite3", growthInstallation, true, &channel0,
                                                       &channel1, false, "", nullptr)) {}
  };

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    try {
      Opened opened(folder);
      for (std::uint64_t value = firstValue;; ++value) {
        if (!opened.service->recordFact(growthFact(value))) stop("growth: a fact was not recorded");
        ack(value);
      }
    } catch (const std::exception& e) {
      stop(std::string("growth: ") + e.what());
    }
  }

  CheckOutcome check(const fs::path& folder, std::uint64_t, const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    everAcked_.insert(everAcked_.end(), acked.begin(), acked.end());
    std::set<std::string> stored;
    try {
      // The next start opens the database, then the facts are read as they stand.
      { Opened opened(folder); }
      for (const auto& row : testing::queryRows(folder / "growth.sqlite3", "SELECT operation FROM facts")) {
        if (!row.empty()) stored.insert(row.front());
      }
    } catch (const std::exception& e) {
      ++outcome.unreadable;
      outcome.problems.push_back(std::string("the growth database no longer opens: ") + e.what());
      return outcome;
    }
    for (const auto value : everAcked_) {
      if (!stored.count(growthFact(value).operationId)) {
        ++outcome.lost;
        outcome.problems.push_back("acknowledged fact " + std::to_string(value) + " is missing");
      }
    }
    return outcome;
  }

 private:
  std::vector<std::uint64_t> everAcked_;
};

// ---------------------------------------------------------------------------------------------
// Logs rotated at a cap: the values of the writer's lines ("<prefix><value> …", each exactly
// `lineOf(value)`), the oldest file first. Only the line in flight at the kill may end the newest
// file short; a line that is not the writer's anywhere else is damage that later lines follow.

// A line cut by a kill and then ended by the next writer's line break: what it holds before that
// break is the start of a line this writer writes. Its value was never acknowledged: the write
// that held it did not return.
bool tornThenEnded(std::string_view line, std::string_view prefix,
                   const std::function<std::string(std::uint64_t)>& lineOf) {
  if (!line.ends_with('\n')) return false;
  line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  // The break the next writer adds may follow a cut between a line's own "\r" and "\n".
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.size() <= prefix.size()) return prefix.starts_with(line);
  if (!line.starts_with(prefix)) return false;
  std::size_t digits = prefix.size();
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  if (digits == line.size()) return true;  // cut inside the value
  const auto value = digitsValue(line.substr(prefix.size(), digits - prefix.size()));
  return value && lineOf(*value).starts_with(line);
}

std::vector<std::uint64_t> readLogValues(const fs::path& folder, const std::vector<std::string>& files,
                                         std::string_view prefix,
                                         const std::function<std::string(std::uint64_t)>& lineOf, CheckOutcome& outcome) {
  std::vector<std::uint64_t> values;
  for (const std::string& file : files) {
    std::ifstream in(folder / file, std::ios::binary);
    if (!in) continue;
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::size_t at = 0;
    while (at < bytes.size()) {
      const auto end = bytes.find('\n', at);
      const std::string line = bytes.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
      at = end == std::string::npos ? bytes.size() : end + 1;
      const auto space = line.find(' ', prefix.size());
      const auto value = line.starts_with(prefix) && space != std::string::npos
                             ? digitsValue(std::string_view(line).substr(prefix.size(), space - prefix.size()))
                             : std::nullopt;
      if (value && line == lineOf(*value)) {
        values.push_back(*value);
      } else if (end == std::string::npos && file == files.back()) {
        ++outcome.tornRecords;  // the line in flight at the kill ends the file
      } else if (tornThenEnded(line, prefix, lineOf)) {
        ++outcome.tornRecords;  // the line in flight at a kill, ended by the next writer
      } else {
        ++outcome.unreadable;
        outcome.problems.push_back(file + " holds a damaged line that more lines follow");
        break;
      }
    }
  }
  return values;
}

// ---------------------------------------------------------------------------------------------
// The pair database: a pair opened and closed per value through the pair store's worker; a value
// is acknowledged once the store answered its close.

std::string soakPairId(std::uint64_t value) { return "soak-pair-" + std::to_string(value); }

pairs::PairCaptureContext soakPairContext() {
  return pairs::PairCaptureContext{"user_soak", "production", std::string(64, 'e'), "soak-run", 0};
}

class PairStoreWriter final : public SoakWriter {
 public:
  std::string name() const override { return "pairs"; }

  struct Answer final : pairs::IPairStoreCallback {
    std::promise<pairs::PairStoreStatus>* promise;
    explicit Answer(std::promise<pairs::PairStoreStatus>* p) : promise(p) {}
    void complete(pairs::PairStoreResult result) override { promise->set_value(result.status); }
  };

  static pairs::PairStoreStatus run(pairs::PairCaptureStore& store, pairs::PairStoreOperation operation,
                                    pairs::PairRecord record) {
    std::promise<pairs::PairStoreStatus> answered;
    auto status = answered.get_future();
    store.submit(pairs::PairStoreRequest{0, operation, std::move(record), platform::systemTimeMs(), 50},
                 std::make_unique<Answer>(&answered));
    return status.get();
  }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    try {
      ObserverConnection connection;
      pairs::PairCaptureStore store(folder / "pairs.sqlite3", soakPairContext(), {}, connection);
      for (std::uint64_t value = firstValue;; ++value) {
        pairs::PairRecord record;
        record.pair_id = soakPairId(value);
        record.event_uuid = "event-" + record.pair_id;
        record.process_run_id = "soak-run";
        record.opened_at_ms = platform::systemTimeMs();
        record.t0 = u"soak text";
        if (run(store, pairs::PairStoreOperation::insert, record) != pairs::PairStoreStatus::ok) {
          stop("pairs: a pair was not inserted");
        }
        record.closed_at_ms = platform::systemTimeMs();
        record.outcome = "accepted";
        if (run(store, pairs::PairStoreOperation::close, record) != pairs::PairStoreStatus::ok) {
          stop("pairs: a pair was not closed");
        }
        ack(value);
      }
    } catch (const std::exception& e) {
      stop(std::string("pairs: ") + e.what());
    }
  }

  CheckOutcome check(const fs::path& folder, std::uint64_t, const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    everAcked_.insert(everAcked_.end(), acked.begin(), acked.end());
    std::set<std::string> closed;
    {
      // The next start opens the file through the store; an open failure shows in its diagnostic.
      struct Opening final : pairs::IPairCaptureDiagnosticObserver {
        std::promise<pairs::PairCaptureDiagnostic> first;
        bool seen = false;
        void onDiagnostic(const pairs::PairCaptureDiagnostic& d) override {
          if (!seen) first.set_value(d);
          seen = true;
        }
      };
      auto opening = std::make_shared<Opening>();
      auto diagnostic = opening->first.get_future();
      ObserverConnection connection;
      try {
        pairs::PairCaptureStore store(folder / "pairs.sqlite3", soakPairContext(), opening, connection);
        const auto d = diagnostic.get();
        // The check waits for the worker to close the file (closing checkpoints the WAL, which a
        // loaded machine may take longer than the application's own 200 ms for).
        store.shutdown(std::chrono::seconds(30));
        if (d.status != "ok") {
          ++outcome.unreadable;
          outcome.problems.push_back("the pair database no longer opens: " + d.reason);
          return outcome;
        }
      } catch (const std::exception& e) {
        ++outcome.unreadable;
        outcome.problems.push_back(std::string("the pair store does not start: ") + e.what());
        return outcome;
      }
    }
    for (const auto& row : testing::queryRows(folder / "pairs.sqlite3",
                                              "SELECT pair_id FROM pair_record WHERE closed_at_ms IS NOT NULL")) {
      if (!row.empty()) closed.insert(row.front());
    }
    for (const auto value : everAcked_) {
      if (!closed.count(soakPairId(value))) {
        ++outcome.lost;
        outcome.problems.push_back("acknowledged pair " + std::to_string(value) + " is missing or open");
      }
    }
    return outcome;
  }

 private:
  std::vector<std::uint64_t> everAcked_;
};

// ---------------------------------------------------------------------------------------------
// The diagnostic log: lines appended one by one from the log's writer thread, rotated at a cap.

std::string diagnosticLine(std::uint64_t value) {
  return "stage=soak value=" + std::to_string(value) + " " + std::string(static_cast<std::size_t>(value % 40), 'd') +
         "\n";
}

class DiagnosticLogWriter final : public SoakWriter {
 public:
  std::string name() const override { return "diagnostic-log"; }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    std::mutex mutex;
    std::condition_variable started;
    std::uint64_t batches = 0;
    RecordingDiagnosticLog log(fs::absolute(folder), maxBytes, [&](std::size_t) {
      std::lock_guard lock(mutex);
      ++batches;
      started.notify_all();
    });
    for (std::uint64_t value = firstValue;; ++value) {
      std::unique_lock lock(mutex);
      const std::uint64_t before = batches;
      lock.unlock();
      log.write(diagnosticLine(value));
      lock.lock();
      if (!started.wait_for(lock, std::chrono::seconds(5), [&] { return batches > before; })) {
        stop("diagnostic-log: a line was never taken");
      }
      // One writer thread, one batch after the other: the batch before this one is in the file.
      if (value > firstValue) ack(value - 1);
    }
  }

  CheckOutcome check(const fs::path& folder, std::uint64_t, const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    const std::string name = RecordingDiagnosticLog::fileName;
    const auto values = readLogValues(folder, {name + ".3", name + ".2", name + ".1", name},
                                      "stage=soak value=", diagnosticLine, outcome);
    const std::set<std::uint64_t> found(values.begin(), values.end());
    for (const auto value : acked) {
      if (!found.count(value)) {
        ++outcome.lost;
        outcome.problems.push_back("acknowledged line " + std::to_string(value) + " is missing");
      }
    }
    return outcome;
  }

 private:
  static constexpr std::uint64_t maxBytes = 4 * 1024 * 1024;
};

// ---------------------------------------------------------------------------------------------
// The crash client's envelope cache: one file per envelope, each stored through a temporary.

std::string envelopeFor(std::uint64_t value) {
  return "{\"event_id\":\"soak-" + std::to_string(value) + "\"}\n" +
         std::string(static_cast<std::size_t>(value % 5000), 'e');
}

// Limits no soak reaches: what is checked is what a kill leaves, not the trimming.
constexpr platform::crash::CacheLimits soakCacheLimits{1000000, 1ull << 40, std::chrono::hours(24 * 365 * 100)};

class EnvelopeCacheWriter final : public SoakWriter {
 public:
  std::string name() const override { return "crash-envelopes"; }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    platform::crash::EnvelopeCache cache(folder, soakCacheLimits);
    for (std::uint64_t value = firstValue;; ++value) {
      if (!cache.store(platform::systemTimeMs(), "soak-" + std::to_string(value), envelopeFor(value))) {
        stop("crash-envelopes: a store failed");
      }
      ack(value);
    }
  }

  CheckOutcome check(const fs::path& folder, std::uint64_t, const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    everAcked_.insert(everAcked_.end(), acked.begin(), acked.end());
    // The client's start trims the cache, then sends what it lists.
    platform::crash::EnvelopeCache cache(folder, soakCacheLimits);
    cache.trim(platform::systemTimeMs());
    std::set<std::uint64_t> listed;
    for (const auto& file : cache.list()) {
      const auto name = file.filename().string();
      const auto dash = name.rfind("soak-");
      const auto value = dash == std::string::npos
                             ? std::nullopt
                             : digitsValue(std::string_view(name).substr(dash + 5, name.find('.', dash) - dash - 5));
      if (!value || platform::crash::EnvelopeCache::read(file) != envelopeFor(*value)) {
        ++outcome.unreadable;
        outcome.problems.push_back(name + " is not an envelope as it was stored");
        continue;
      }
      listed.insert(*value);
    }
    for (const auto value : everAcked_) {
      if (!listed.count(value)) {
        ++outcome.lost;
        outcome.problems.push_back("acknowledged envelope " + std::to_string(value) + " is not cached");
      }
    }
    outcome.leftovers = countNamesContaining(folder, ".envelope-writing");
    return outcome;
  }

 private:
  std::vector<std::uint64_t> everAcked_;
};

// ---------------------------------------------------------------------------------------------
// The sign-in validation page's status file, which outside test drivers read at any moment: it
// is replaced whole. Its five fields carry the low four bits of the value.

constexpr std::uint64_t statusCodes = 16;

NativeAuthValidationState statusState(std::uint64_t value) {
  NativeAuthValidationState state;
  if (value & 1) state.account.email = u"soak@example.invalid";
  state.bootstrap.completed = (value & 2) != 0;
  state.bootstrap.succeeded = (value & 4) != 0;
  state.progress.busy = (value & 8) != 0;
  return state;
}

std::string statusText(std::uint64_t value) {
  return nlohmann::json{{"accountRestored", (value & 1) != 0},
                        {"bootstrapCompleted", (value & 2) != 0},
                        {"bootstrapSucceeded", (value & 4) != 0},
                        {"busy", (value & 8) != 0},
                        {"schemaVersion", 1}}
      .dump();
}

class ValidationStatusWriter final : public SoakWriter {
 public:
  std::string name() const override { return "validation-status"; }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    try {
      NativeAuthBootstrapStatusWriter writer(folder / fileName);
      for (std::uint64_t value = firstValue;; ++value) {
        // Neighbouring values differ in their lowest bit, so every change is written.
        writer.onNativeAuthValidationChanged(statusState(value));
        std::ifstream in(folder / fileName, std::ios::binary);
        if (std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) != statusText(value)) {
          stop("validation-status: a change was not written");
        }
        ack(value);
      }
    } catch (const std::exception& e) {
      stop(std::string("validation-status: ") + e.what());
    }
  }

  CheckOutcome check(const fs::path& folder, std::uint64_t firstValue,
                     const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    if (!acked.empty()) lastAcked_ = acked.back();
    { NativeAuthBootstrapStatusWriter start(folder / fileName); }  // a page's start clears what a kill left
    std::ifstream in(folder / fileName, std::ios::binary);
    if (!in) {
      if (lastAcked_) {
        ++outcome.lost;
        outcome.problems.push_back(std::string(fileName) + " is gone");
      }
    } else {
      const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      std::optional<std::uint64_t> code;
      for (std::uint64_t candidate = 0; candidate < statusCodes && !code; ++candidate) {
        if (text == statusText(candidate)) code = candidate;
      }
      const bool allowed = code && (*code == inFlight(firstValue, acked) % statusCodes ||
                                    (!acked.empty() ? *code == acked.back() % statusCodes : code == found_));
      if (!code) {
        ++outcome.unreadable;
        outcome.problems.push_back(std::string(fileName) + " is not a whole status");
      } else if (!allowed) {
        ++outcome.lost;
        outcome.problems.push_back(std::string(fileName) +
                                   " holds neither the acknowledged status nor the one in flight");
      } else {
        found_ = code;
      }
    }
    outcome.leftovers = countNamesContaining(folder, ".tmp");
    return outcome;
  }

 private:
  static constexpr const char* fileName = "auth-result.json";
  std::optional<std::uint64_t> lastAcked_;
  std::optional<std::uint64_t> found_;
};

// ---------------------------------------------------------------------------------------------
// The clipboard outbox: each clip copied here is a content file named by its id and a record in
// the account's clipboard document, which is replaced whole after the file is written.

std::string soakClipText(std::uint64_t value) {
  return "soak clip " + std::to_string(value) + " " + std::string(static_cast<std::size_t>(value % 2000), 'c');
}

ClipboardTransfer soakClip(std::uint64_t value) {
  ClipboardTransfer clip;
  clip.transferId = soakClipId(value);
  clip.kind = "text";
  clip.mimeType = "text/plain";
  clip.content = soakClipText(value);
  clip.revision = 1;
  // A millisecond apart, so the newest clips are the ones the outbox keeps.
  const date::sys_time<std::chrono::milliseconds> at{std::chrono::milliseconds(1797000000000LL + value)};
  clip.capturedAt = date::format("%FT%T", at) + "Z";
  return clip;
}

class ClipboardClipWriter final : public SoakWriter {
 public:
  std::string name() const override { return "clipboard-clips"; }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    try {
      testing::ScriptedTokenProvider tokens;
      auto side = makeSide(tokens, folder);
      for (std::uint64_t value = firstValue;; ++value) {
        side->recordCapture(ClipQueueRequest{soakClip(value), true});
        ack(value);
      }
    } catch (const std::exception& e) {
      stop(std::string("clipboard-clips: ") + e.what());
    }
  }

  CheckOutcome check(const fs::path& folder, std::uint64_t, const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    struct Collect final : ClipboardOutboxCallback {
      explicit Collect(std::vector<ClipboardTransfer>& into) : clips(into) {}
      void onResult(std::vector<ClipboardTransfer> result) override { clips = std::move(result); }
      std::vector<ClipboardTransfer>& clips;
    };
    std::vector<ClipboardTransfer> queued;
    {
      // What the next start does: the first read loads the document and sweeps strays.
      testing::ScriptedTokenProvider tokens;
      auto side = makeSide(tokens, folder);
      side->readOutbox(OutboxReadRequest{1, std::make_unique<Collect>(queued)});
    }
    std::set<std::string> ids;
    for (const auto& clip : queued) {
      ids.insert(clip.transferId);
      const auto value = clip.transferId.size() == 36
                             ? std::optional<std::uint64_t>(std::stoull(clip.transferId.substr(24), nullptr, 16))
                             : std::nullopt;
      if (!value || clip.transferId != soakClipId(*value) || clip.content != soakClipText(*value)) {
        ++outcome.unreadable;
        outcome.problems.push_back("queued clip " + clip.transferId + " is not what was copied");
      }
    }
    if (!acked.empty() && !ids.count(soakClipId(acked.back()))) {
      ++outcome.lost;
      outcome.problems.push_back("the newest acknowledged clip " + std::to_string(acked.back()) + " is not queued");
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      const std::string file = entry.path().filename().string();
      if (isClipboardId(file) && !ids.count(file)) ++outcome.leftovers;
    }
    outcome.leftovers += countNamesContaining(folder, ".tmp");
    return outcome;
  }

 private:
  static std::unique_ptr<ClipboardSide> makeSide(IAccessTokenProvider& tokens, const fs::path& folder) {
    ClipboardSideSettings settings;
    settings.restBase = "https://127.0.0.1:9/api";  // the outbox needs no network
    settings.policy = std::make_shared<ClipboardRuntimePolicy>();
    settings.policy->enabled = true;
    settings.policy->syncActive = true;
    settings.directory = folder;
    return std::make_unique<ClipboardSide>(tokens, std::move(settings), ClipboardStore::QueuedRestoreCheck{});
  }
};

// ---------------------------------------------------------------------------------------------
// The launcher's log: lines (each the message alone) appended whole under a lock,
// "launcher.log" becoming "launcher.log.1" at its cap.

std::string launcherMessage(std::uint64_t value) {
  return "launcher soak value=" + std::to_string(value) + " " + std::string(static_cast<std::size_t>(value % 300), 'l');
}

class LauncherLogWriter final : public SoakWriter {
 public:
  std::string name() const override { return "launcher-log"; }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    launcher::LauncherLog log(folder);
    for (std::uint64_t value = firstValue;; ++value) {
      log.write(launcherMessage(value));
      ack(value);
    }
  }

  CheckOutcome check(const fs::path& folder, std::uint64_t, const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    const auto values = readLogValues(
        folder, {"launcher.log.1", "launcher.log"},
        "launcher soak value=", [](std::uint64_t value) { return launcherMessage(value) + "\r\n"; }, outcome);
    // A line older than the oldest one kept went out with a rotation: the log keeps two files.
    const std::set<std::uint64_t> found(values.begin(), values.end());
    const std::uint64_t oldest = found.empty() ? 0 : *found.begin();
    for (const auto value : acked) {
      if (value >= oldest && !found.count(value)) {
        ++outcome.lost;
        outcome.problems.push_back("acknowledged line " + std::to_string(value) + " is missing");
      }
    }
    return outcome;
  }
};

}  // namespace

std::vector<std::unique_ptr<SoakWriter>> makeSoakWriters() {
  std::vector<std::unique_ptr<SoakWriter>> writers;
  writers.push_back(std::make_unique<HistoryWriter>());
  writers.push_back(std::make_unique<DictationTranscriptWriter>());
  writers.push_back(std::make_unique<NotesWriter>());
  writers.push_back(std::make_unique<PreferencesWriter>());
  writers.push_back(std::make_unique<RecordingWriter>());
  writers.push_back(std::make_unique<OutboxWriter>());
  writers.push_back(std::make_unique<FlagCacheWriter>());
  writers.push_back(std::make_unique<RecoveryRecordWriter>());
  writers.push_back(std::make_unique<HotkeyLogWriter>());
  writers.push_back(std::make_unique<CredentialWriter>());
  writers.push_back(std::make_unique<ToneSelectionsWriter>());
  writers.push_back(std::make_unique<AccountFileWriter>());
  writers.push_back(std::make_unique<LoginStartupWriter>(false));
  writers.push_back(std::make_unique<LoginStartupWriter>(true));
  writers.push_back(std::make_unique<ActivationStateWriter>());
  writers.push_back(std::make_unique<InstallerSavedFailureWriter>());
  writers.push_back(std::make_unique<LauncherRecoveryWriter>());
  writers.push_back(std::make_unique<LauncherHandoffWriter>());
  writers.push_back(std::make_unique<StartupEvidenceWriter>(false));
  writers.push_back(std::make_unique<StartupEvidenceWriter>(true));
  writers.push_back(std::make_unique<GrowthWriter>());
  writers.push_back(std::make_unique<PairStoreWriter>());
  writers.push_back(std::make_unique<DiagnosticLogWriter>());
  writers.push_back(std::make_unique<EnvelopeCacheWriter>());
  writers.push_back(std::make_unique<ValidationStatusWriter>());
  writers.push_back(std::make_unique<ClipboardClipWriter>());
  writers.push_back(std::make_unique<LauncherLogWriter>());
  writers.push_back(std::make_unique<UpdateActivationWriter>());
  for (auto& state : wholeStates()) writers.push_back(std::make_unique<WholeStateWriter>(std::move(state)));
  return writers;
}

}  // namespace murmurquill::soak
