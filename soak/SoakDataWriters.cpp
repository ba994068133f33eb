// The soak writers of what the application keeps of the user's work and its events: history
// rows and dictation transcripts, notes, preferences, recordings, the analytics outbox, the growth
// and pair databases, the crash envelopes and the clipboard outbox.

#include "soak/SoakWriterParts.h"

#include <date/date.h>
#include <sqlite3.h>
#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "App/NativeShell/Auth/ClerkCredentialStore.h"
#include "App/NativeShell/Auth/NativeAuthBootstrapStatus.h"
#include "App/NativeShell/Application/NativeShellHangMonitor.h"
#include "App/NativeShell/Activation/ToneShareInbox.h"
#include "App/Runtime/NativeApplicationRecovery.h"
#include "launcher/Core/LauncherLog.h"
#include "Services/Analytics/Client/InstallationOutbox.h"
#include "Services/Audio/Recordings/RecordingArtifactStore.h"
#include "Services/Audio/Recordings/RecordingFileAccess.h"
#include "Services/Audio/Recordings/RecordingFileFormat.h"
#include "Services/Backend/BackendTestSupport.h"
#include "Services/Backend/ClipboardRequests.h"
#include "Services/Backend/ClipboardSide.h"
#include "Services/Backend/ClipboardStore.h"
#include "Services/FeatureFlags/FeatureFlagStore.h"
#include "Services/FeatureFlags/FeatureFlagTestSupport.h"
#include "Services/Growth/Store/GrowthEventService.h"
#include "Services/Growth/Store/GrowthStoreTestSupport.h"
#include "Services/Notes/NotesStore.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "Services/History/HistoryStoreTestSupport.h"
#include "Services/Dictation/DictationControllerTestSupport.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnosticLog.h"
#include "Services/Pairs/Store/PairCaptureStore.h"
#include "Services/Preferences/JsonLocalPreferencesStore.h"
#include "Services/System/WindowsLoginStartupService.h"
#include "platform/core/Clock.h"
#include "platform/crash/EnvelopeCache.h"

namespace murmurquill::soak {
namespace {

// ---------------------------------------------------------------------------------------------
// History: rows committed through the store; a row counts once its save callback reported success.

std::u16string historyText(std::uint64_t value) {
  // The text depends on the value alone, so the check rebuilds the expected row from its number
  // and nothing has to be stored beside the database. Changing this recipe between a write and its
  // check would make every acknowledged row read as changed.
  std::string text = "soak row " + std::to_string(value) + " ";
  // Filler length and letter both follow the value: 27 gives 27 times 'b', while 300 gives no
  // filler and the text ends in the space after the number. Rows of different sizes follow one
  // another this way.
  text.append(static_cast<std::size_t>(value % 300), static_cast<char>('a' + value % 26));
  return std::u16string(text.begin(), text.end());
}

// The writing side runs until it is stopped from outside. The checking side opens the same
// database again and compares it with the acknowledged values, which it gets as an argument and
// not from the writer's memory.
class HistoryWriter final : public SoakWriter {
 public:
  std::string name() const override { return "history"; }

  // The store is given the executor and the fakes, so they are declared before it and are
  // destroyed after it.
  struct Opened {
    ManualSerialExecutor executor;
    historytest::FakeRecordings recordings;
    historytest::FakeBackend backend;
    std::shared_ptr<HistoryStore> store;
    explicit Opened(const fs::path& folder) {
      store = HistoryStore::create(executor, folder / "history.sqlite3", "soak", recordings, backend,
                                   AudioRetentionPolicy{});
      // Work that creating the store put on the executor is run here, so both users of this struct
      // start with a store that has finished its start.
      executor.runUntilIdle();
    }
    // The store goes first, while the executor still exists, and what its end queued is then run.
    // Left to the default member order, that last work would stay on the executor unrun.
    ~Opened() {
      store.reset();
      executor.runUntilIdle();
    }
  };

  // The loop has no exit of its own: it goes on until the process is killed or a failed save
  // reaches stop. Values rise by one from firstValue.
  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    Opened opened(folder);
    for (std::uint64_t value = firstValue;; ++value) {
      auto entry = historytest::makeEntry(historytest::recordingId(static_cast<int>(value)),
                                          1765872000000 + static_cast<std::int64_t>(value), historyText(value));
      auto [slot, callback] = historytest::makeCallback();
      opened.store->saveEntry(std::move(entry), std::move(callback));
      opened.executor.runUntilIdle();
      // The executor has been run until idle, so a result that is still empty means the callback
      // never came, and that counts as a failure just like a status other than succeeded. The
      // acknowledgement below must stay after this test, or a row could count before it was saved.
      if (!slot->result || slot->result->status != HistoryMutationStatus::succeeded) {
        stop("history: a save was not reported as done");
      }
      ack(value);
    }
  }

  // The first value is left unnamed because this check does not need it: the row that was in
  // flight at the kill may be there or not, and neither is counted.
  CheckOutcome check(const fs::path& folder, std::uint64_t, const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    everAcked_.insert(everAcked_.end(), acked.begin(), acked.end());
    Opened opened(folder);
    // Every row acknowledged in any cycle so far, not only this one: a later kill must not take
    // an older row with it.
    for (const auto value : everAcked_) {
      auto entry = opened.store->findEntry(historytest::recordingId(static_cast<int>(value)));
      // A row that is missing and one whose text differs both count as lost; only the message
      // tells them apart. The null test has to come first, since the text is read through the
      // entry.
      if (!entry || entry->text != historyText(value)) {
        ++outcome.lost;
        outcome.problems.push_back("acknowledged row " + std::to_string(value) + (entry ? " changed" : " missing"));
      }
    }
    // An empty store after acknowledged rows is reported on top of the single losses: with 40 rows
    // acknowledged and none found, lost is 40 and unreadable is 1.
    if (!everAcked_.empty() && opened.store->entries().empty()) ++outcome.unreadable;
    return outcome;
  }

 private:
  // Grows by each cycle's acknowledged values and is filled by check alone. The same writer object
  // must therefore do the checks of all cycles, as a new one would know nothing of the older rows.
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
  // Holds entry ids in the text form that formatUuid gives for a session, which is how the writer
  // looks its dictation up.
  std::set<std::string> completed;
  void onHistoryChanged(const HistoryChange& change) override {
    // Both conditions are needed: a row saved in another transcription status does not yet prove
    // that the transcript is in the database.
    if (change.reason == HistoryUpdateReason::saved && change.status == HistoryTranscriptionStatus::completed) {
      completed.insert(change.entryId);
    }
  }
};

// The value appears in the transcript text and not in the row's id, which comes from the recording
// session. The check therefore searches by text, unlike the history check, which looks rows up by
// id.
class DictationTranscriptWriter final : public SoakWriter {
 public:
  std::string name() const override { return "dictation-transcript"; }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    dictationtest::Harness h;
    historytest::FakeRecordings recordings;
    historytest::FakeBackend backend;
    // The store is put on the harness's executor, the same one the controller gets below, so the
    // steps of both run in one sequence under this thread's control.
    auto store = HistoryStore::create(h.executor, folder / "history.sqlite3", "soak", recordings, backend,
                                      AudioRetentionPolicy{});
    h.run();
    auto committed = std::make_shared<CommittedRows>();
    // Not read again; the connection is kept in a variable so that it lives as long as the loop
    // that depends on the observer.
    const ObserverConnection watching = store->addObserver(committed);
    DictationControllerServices services{h.executor, h.configuration, h.factory};
    services.focus = &h.focus;
    services.capture = &h.capture;
    services.transcription = &h.transcription;
    services.textInjection = &h.injection;
    services.metrics = &h.metrics;
    services.editApplication = &h.edits;
    services.historyEvents = &h.historyEvents;
    // This is the one service that does not come from the harness: the pointer leads to the store
    // opened on the folder, so rows written by the controller reach the file that the check reads.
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
      // The pointer is null when no transcription is waiting for an answer. The next statement
      // uses it directly, so the code counts on stop not returning.
      ITranscriptionCallback* transcription = h.transcription.answering();
      if (!transcription) stop("dictation-transcript: the recording was not sent to transcription");
      transcription->onResult(h.finalText(id, dictationTranscript(value)));
      h.run();
      // The last delivery must belong to this very session. Without comparing the ids, the
      // delivery of the previous dictation would satisfy the test when the current one never got
      // that far.
      if (h.injection.deliveries.empty() || !(h.injection.deliveries.back().first.sessionId == id)) {
        stop("dictation-transcript: the transcript was not handed to the delivery");
      }
      // The delivery has been handed over but not answered at this point, so a row found here was
      // committed without waiting for the target. Moving the answer above this test would make it
      // prove nothing about that order.
      if (!committed->completed.count(formatUuid(id))) {
        stop("dictation-transcript: the transcript's row was not committed before the delivery answered");
      }
      // Acknowledged before the delivery is answered, on purpose: a kill during the pause that
      // follows then hits a value that already counts, and the check demands its words.
      ack(value);
      // The target takes its time to answer: the window a kill is meant to find.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      // The answer closes this dictation before the next recording begins, so each pass of the
      // loop starts with no delivery of its own left open.
      h.injection.deliveries.back().second->onDeliveryResult(dictationtest::verifiedPaste(id));
      h.run();
    }
  }

  // The committed text is compared as a whole, and an acknowledged transcript that has no
  // completed row with exactly those words is lost.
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
      // Rows in any other status are left out, so a transcript whose row came back as unfinished
      // counts as gone even if its text is there.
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
    // Same order as in the history writer: the store ends first, then the executor runs what that
    // left behind, while the fakes are still alive.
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
  // The body has a line break after the number, so the check also covers a text of two lines.
  // Value 500 gives an empty second line, value 501 a single letter.
  std::string text = "soak note " + std::to_string(value) + "\n";
  text.append(static_cast<std::size_t>(value % 500), static_cast<char>('a' + value % 26));
  return std::u16string(text.begin(), text.end());
}

// Each note's id is built from its value, so the check can ask for every acknowledged note
// directly instead of reading the whole list.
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
    // The try covers the lookups as well as the opening. An exception halfway adds one to
    // unreadable and ends the loop, so notes not yet looked at are not counted as lost.
    try {
      notes::NotesStore store(folder / "notes.sqlite", "soak");
      for (const auto value : everAcked_) {
        const auto note = store.findNote("n" + std::to_string(value));
        // Besides the body, the note must carry a non-empty op; a note that kept its text but not
        // its op is reported as changed.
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

// All saves go to one document, each replacing the last, so only the newest state can be checked.
// The counter inside the document tells which save it came from.
class PreferencesWriter final : public SoakWriter {
 public:
  std::string name() const override { return "preferences"; }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    JsonLocalPreferencesStore store(folder);
    // The document of earlier cycles is loaded first and then changed, so its other entries are
    // carried along. Only Unavailable ends the run; when there is no document, an empty one is
    // used.
    const auto loaded = store.load(preferencesKey);
    if (loaded.status == LocalPreferencesLoadStatus::Unavailable) stop("preferences: the document is unavailable");
    StoredLocalPreferencesDocument document = loaded.document.value_or(StoredLocalPreferencesDocument{});
    for (std::uint64_t value = firstValue;; ++value) {
      // Entries are held as JSON text, so the counter goes in as bare digits and the bulk text
      // brings its own quotes. Both travel in the same save.
      document.entries["soak.counter"] = std::to_string(value);
      // The length cycles from 0 to 3999, so the document grows a little with each save and
      // shrinks sharply once per round: 3999 letters at value 3999, none at 4000.
      document.entries["soak.text"] = "\"" + std::string(static_cast<std::size_t>(value % 4000), 'p') + "\"";
      if (store.save(preferencesKey, document).status != LocalPreferencesSaveStatus::Saved) {
        stop("preferences: a save failed");
      }
      ack(value);
    }
  }

  // Two states are acceptable after a kill: the last acknowledged save, or the one that was under
  // way and may have landed without being acknowledged. For this the check needs firstValue, which
  // the other checks ignore.
  CheckOutcome check(const fs::path& folder, std::uint64_t firstValue,
                     const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    // Overwritten only when this cycle acknowledged something. A cycle killed before its first
    // acknowledgement leaves the older number standing, and the document is still expected to
    // load.
    if (!acked.empty()) lastAcked_ = acked.back();
    JsonLocalPreferencesStore store(folder);
    const auto loaded = store.load(preferencesKey);
    if (loaded.status != LocalPreferencesLoadStatus::Loaded) {
      // Before any save was acknowledged, a document that is simply not there is a normal result,
      // since the kill may have come first. An unavailable one is counted even then.
      if (lastAcked_ || loaded.status == LocalPreferencesLoadStatus::Unavailable) {
        ++outcome.unreadable;
        outcome.problems.push_back("the document no longer loads");
      }
      return outcome;
    }
    const auto counter = loaded.document->entries.find("soak.counter");
    // A missing counter becomes the word "nothing", which is not a number, so it fails the test
    // below and also reads properly in the message.
    const std::string held = counter == loaded.document->entries.end() ? "nothing" : counter->second;
    const auto value = counterValue(held);
    if (!value || !window_.allows(*value, firstValue, acked)) {
      ++outcome.lost;
      outcome.problems.push_back("the document holds " + held + ", neither the acknowledged save (" +
                                 (lastAcked_ ? std::to_string(*lastAcked_) : "none") + ") nor the one in flight (" +
                                 std::to_string(inFlight(firstValue, acked)) + ")");
    } else {
      // Only a value that passed is handed to the window. A wrong one is reported and not taken as
      // a state for later cycles to build on.
      window_.noteFound(*value);
    }
    // Tested even though the document loaded and its counter was accepted, because a good document
    // alone does not show that another was set aside. However many such files there are,
    // unreadable rises by one.
    if (const auto aside = countNamesContaining(folder, ".unreadable."); aside != 0) {
      ++outcome.unreadable;
      outcome.problems.push_back("a save moved an unreadable document aside");
    }
    outcome.leftovers = countNamesContaining(folder, ".tmp.");
    return outcome;
  }

 private:
  // The digits are tested first because stoull alone is too lenient: it would read "12x" as 12 and
  // accept a leading sign or space. Such texts give no value here.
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
  // Lengths run from 200 to 6199 samples and jump about as the value rises. Value 1 gives 7919 %
  // 6000 = 1919, so 2119 samples.
  std::vector<std::int16_t> samples(200 + static_cast<std::size_t>((value * 7919) % 6000));
  for (std::size_t k = 0; k < samples.size(); ++k) {
    // The arithmetic is unsigned, and the cast to 16 bits brings the result back into the signed
    // range: for value 1 the first sample is 31 - 32768 = -32737 and the next is 17 higher.
    // Neighbouring recordings start differently, so one cannot pass for another.
    samples[k] = static_cast<std::int16_t>((value * 31 + k * 17) % 65536 - 32768);
  }
  return samples;
}

// This writer keeps no list of older values, because each check deletes the finished recordings it
// has looked at.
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
      // Appending in pieces lets a kill fall inside a recording and leave a partial file. At these
      // lengths a recording takes one to four appends; value 1 takes two, of 1600 and 519 samples.
      for (std::size_t at = 0; at < samples.size(); at += 1600) {
        const auto size = std::min<std::size_t>(1600, samples.size() - at);
        if (!writer->append(std::span<const std::int16_t>(samples.data() + at, size)))
          stop("recordings: append failed");
      }
      // The value counts only after the commit; a recording cut off earlier is allowed to come
      // back shortened.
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
      // An acknowledged recording must match sample for sample. The looser rule for repaired files
      // further down does not excuse a shortened one here.
      if (contents.status != RecordingArtifactLoadStatus::loaded || contents.samples != recordingSamples(value)) {
        ++outcome.lost;
        outcome.problems.push_back("acknowledged recording " + std::to_string(value) + " is not whole");
      }
    }
    std::error_code ec;
    // This second pass goes through everything in the folder, including the recording that was in
    // flight and was never acknowledged.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      const auto fileName = entry.path().filename().string();
      // The name must carry the value as decimal digits at positions 24 to 35, as the ids of this
      // writer do, because the expected samples are rebuilt from it. A change in the id format has
      // to be followed here.
      if (fileName.size() > 4 && fileName.ends_with(recordingFileExtension)) {
        // A repaired recording holds a prefix of what was being written.
        const auto value = std::stoull(fileName.substr(24, 12));
        const auto contents = readRecordingFile(entry.path());
        const auto expected = recordingSamples(value);
        // The size test must stay ahead of the comparison, which walks the expected samples for as
        // long as the file has any and would run past their end. With 2119 expected, a file
        // holding the first 1600 passes.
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
      // Unacknowledged recordings are removed too. Partial files have another ending and stay, so
      // one that remains can be counted again by the next check.
      if (entry.path().extension() == recordingFileExtension) fs::remove(entry.path(), ec);
    }
    return outcome;
  }
};

// ---------------------------------------------------------------------------------------------
// The analytics installation outbox: events queued in SQLite.

constexpr std::int64_t outboxNow = 1800000000;

// Value 5 gives {"event":"soak","n":5}. The check builds the same string again and compares it
// byte for byte.
std::string outboxBody(std::uint64_t value) { return R"({"event":"soak","n":)" + std::to_string(value) + "}"; }

// Every call is given the same fixed time instead of the clock, so the time that passes between a
// write and its check plays no part in the result.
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

  // Checking empties the queue, so only the values of this cycle can be looked for. An event from
  // an earlier cycle was already taken out by the check that followed it.
  CheckOutcome check(const fs::path& folder, std::uint64_t, const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    std::map<std::string, std::string> queued;
    sqlite3* db = nullptr;
    try {
      db = openInstallationOutbox(folder / "installation-outbox.sqlite3");
      // Takes everything queued and settles it as delivered, as the sender would.
      for (int lease = 0;; ++lease) {
        // Each lease gets a name of its own, soak-0, soak-1 and so on, and the loop ends with the
        // first lease that returns no event.
        auto event = leaseInstallationEvent(db, "soak-" + std::to_string(lease), outboxNow);
        if (!event) break;
        queued[event->uuid] = event->body;
        settleInstallationEvent(db, *event, true, false, outboxNow);
      }
    } catch (const std::exception& e) {
      // There is no early return: events not read before the exception also appear as lost below,
      // in addition to this one count.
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
// The growth database: a fact per save, each its own transaction.

constexpr const char* growthInstallation = "soak-installation";

// The time is taken from the clock at each call, so two facts for the same value are not equal.
// The check calls this again only for the operation id and compares nothing else.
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

  // The service holds pointers to both transports, so they stand before it: members are built in
  // this order and destroyed in reverse.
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
      // Read straight from the table once the service above is gone. The query selects a single
      // column, so the first field of a row is the operation id.
      for (const auto& row : testing::queryRows(folder / "growth.sqlite3", "SELECT operation FROM facts")) {
        if (!row.empty()) stored.insert(row.front());
      }
    } catch (const std::exception& e) {
      ++outcome.unreadable;
      outcome.problems.push_back(std::string("the growth database no longer opens: ") + e.what());
      // Returning here keeps a database that fails to open from also being reported as the loss of
      // every fact acknowledged so far.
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
// The pair database: a pair opened and closed per value through the pair store's worker; a value
// is acknowledged once the store answered its close.

std::string soakPairId(std::uint64_t value) { return "soak-pair-" + std::to_string(value); }

pairs::PairCaptureContext soakPairContext() {
  return pairs::PairCaptureContext{"user_soak", "production", std::string(64, 'e'), "soak-run", 0};
}

class PairStoreWriter final : public SoakWriter {
 public:
  std::string name() const override { return "pairs"; }

  // The pointer leads to a promise on the stack of run below. That holds because run does not
  // return before the promise has been given its value.
  struct Answer final : pairs::IPairStoreCallback {
    std::promise<pairs::PairStoreStatus>* promise;
    explicit Answer(std::promise<pairs::PairStoreStatus>* p) : promise(p) {}
    void complete(pairs::PairStoreResult result) override { promise->set_value(result.status); }
  };

  // Turns the store's answer by callback into a plain call: it submits one operation and blocks
  // until the callback brings the status. With one operation in flight at a time, the close can
  // only follow an answered insert.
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
      // Declared before the store, so it still exists while the store is being destroyed.
      ObserverConnection connection;
      pairs::PairCaptureStore store(folder / "pairs.sqlite3", soakPairContext(), {}, connection);
      for (std::uint64_t value = firstValue;; ++value) {
        pairs::PairRecord record;
        record.pair_id = soakPairId(value);
        record.event_uuid = "event-" + record.pair_id;
        record.process_run_id = "soak-run";
        record.opened_at_ms = platform::systemTimeMs();
        record.t0 = u"soak text";
        // The record is passed as a copy, so the local one stays intact and goes out again for the
        // close, with only the closing time and the outcome added.
        if (run(store, pairs::PairStoreOperation::insert, record) != pairs::PairStoreStatus::ok) {
          stop("pairs: a pair was not inserted");
        }
        record.closed_at_ms = platform::systemTimeMs();
        record.outcome = "accepted";
        if (run(store, pairs::PairStoreOperation::close, record) != pairs::PairStoreStatus::ok) {
          stop("pairs: a pair was not closed");
        }
        // Acknowledged after the close and not after the insert. A kill between the two leaves an
        // open pair in the file, which is allowed because its value was never acknowledged.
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
          // A promise can be set only once and a second attempt throws, so later diagnostics are
          // ignored and the first one decides.
          if (!seen) first.set_value(d);
          seen = true;
        }
      };
      auto opening = std::make_shared<Opening>();
      // The future is taken before the store exists, so a diagnostic sent while the store is still
      // starting is not missed.
      auto diagnostic = opening->first.get_future();
      ObserverConnection connection;
      try {
        pairs::PairCaptureStore store(folder / "pairs.sqlite3", soakPairContext(), opening, connection);
        // Waits for the first diagnostic, whether good or bad, before asking for the shutdown. The
        // status is looked at only afterwards, so the store is shut down in both cases.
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
    // Runs after the block above has ended, when the store no longer exists. Pairs without a
    // closing time are left out, so an acknowledged pair that came back open is reported as lost.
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
// The crash client's envelope cache: one file per envelope, each stored through a temporary.

std::string envelopeFor(std::uint64_t value) {
  // A header line and then up to 4999 letters: value 7 gives {"event_id":"soak-7"}, a line break
  // and seven times 'e'. The number is in the header, so envelopes whose filler has the same
  // length, such as 7 and 5007, still differ.
  return "{\"event_id\":\"soak-" + std::to_string(value) + "\"}\n" +
         std::string(static_cast<std::size_t>(value % 5000), 'e');
}

// Limits no soak reaches: what is checked is what a kill leaves, not the trimming.
constexpr platform::crash::CacheLimits soakCacheLimits{1000000, 1ull << 40, std::chrono::hours(24 * 365 * 100)};

// Every envelope stays in the folder from cycle to cycle, so the checks cover all values
// acknowledged so far and the folder grows with the run.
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
      // The value is taken from the file name, between "soak-" and the next dot. In "x-soak-12.y"
      // the mark is at 2 and the dot at 9, so the number starts at 7 and is 9 - 2 - 5 = 2
      // characters long.
      const auto dash = name.rfind("soak-");
      const auto value = dash == std::string::npos
                             ? std::nullopt
                             : digitsValue(std::string_view(name).substr(dash + 5, name.find('.', dash) - dash - 5));
      // Applies to every listed file, acknowledged or not: an envelope that was cut short may not
      // appear in the list at all. A damaged one is not added to the set, so if it was
      // acknowledged it counts as unreadable and as lost.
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
    // Temporaries of interrupted stores are counted apart from losses, since they cost no
    // acknowledged envelope.
    outcome.leftovers = countNamesContaining(folder, ".envelope-writing");
    return outcome;
  }

 private:
  std::vector<std::uint64_t> everAcked_;
};

// ---------------------------------------------------------------------------------------------
// The clipboard outbox: each clip copied here is a content file named by its id and a record in
// the account's clipboard document, which is replaced whole after the file is written.

std::string soakClipText(std::uint64_t value) {
  return "soak clip " + std::to_string(value) + " " + std::string(static_cast<std::size_t>(value % 2000), 'c');
}

// Builds the whole clip from its value, so the writing side and the check agree on the id and the
// content without sharing any state.
ClipboardTransfer soakClip(std::uint64_t value) {
  ClipboardTransfer clip;
  clip.transferId = soakClipId(value);
  clip.kind = "text";
  clip.mimeType = "text/plain";
  clip.content = soakClipText(value);
  clip.revision = 1;
  // A millisecond apart, so the newest clips are the ones the outbox keeps.
  const date::sys_time<std::chrono::milliseconds> at{std::chrono::milliseconds(1797000000000LL + value)};
  // The time is formatted with its milliseconds. Cut to whole seconds, up to a thousand
  // neighbouring clips would carry the same time and their order could not be told from it.
  clip.capturedAt = date::format("%FT%T", at) + "Z";
  return clip;
}

// The outbox keeps only the newest clips, so the check cannot ask for all acknowledged values and
// this writer remembers none between cycles.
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
    // Writes through a reference into the caller's vector, which is declared ahead of the block
    // that holds the side and is read after that block has ended.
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
      // The last 12 characters of a 36 character id are read as hexadecimal, so an ending of
      // 00000000001a means value 26. The length is tested first, as a shorter id might have no
      // such part.
      const auto value = clip.transferId.size() == 36
                             ? std::optional<std::uint64_t>(std::stoull(clip.transferId.substr(24), nullptr, 16))
                             : std::nullopt;
      // Rebuilding the id from the value also catches a wrong beginning, which the number alone
      // would not show. A clip with altered content stays in the id set, so it is reported as
      // unreadable and not as lost too.
      if (!value || clip.transferId != soakClipId(*value) || clip.content != soakClipText(*value)) {
        ++outcome.unreadable;
        outcome.problems.push_back("queued clip " + clip.transferId + " is not what was copied");
      }
    }
    // With clips 1 to 500 acknowledged, only 500 is demanded. Older ones may have made room for
    // newer ones, so their absence says nothing.
    if (!acked.empty() && !ids.count(soakClipId(acked.back()))) {
      ++outcome.lost;
      outcome.problems.push_back("the newest acknowledged clip " + std::to_string(acked.back()) + " is not queued");
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      const std::string file = entry.path().filename().string();
      // A content file without a record is what a kill leaves between writing the file and
      // replacing the document. It is counted here only if it is still there after the read above.
      if (isClipboardId(file) && !ids.count(file)) ++outcome.leftovers;
    }
    outcome.leftovers += countNamesContaining(folder, ".tmp");
    return outcome;
  }

 private:
  // Shared by both sides, so the check opens the folder under the same settings that wrote it. The
  // token provider is taken by reference and has to outlive the side; both callers declare it
  // first.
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

}  // namespace

// The classes are local to this file, so these functions are the way to get one. Each call returns
// a new writer that remembers no earlier values; one object has to be kept for all cycles of a
// run.
std::unique_ptr<SoakWriter> makeHistoryWriter() { return std::make_unique<HistoryWriter>(); }
std::unique_ptr<SoakWriter> makeDictationTranscriptWriter() { return std::make_unique<DictationTranscriptWriter>(); }
std::unique_ptr<SoakWriter> makeNotesWriter() { return std::make_unique<NotesWriter>(); }
std::unique_ptr<SoakWriter> makePreferencesWriter() { return std::make_unique<PreferencesWriter>(); }
std::unique_ptr<SoakWriter> makeRecordingWriter() { return std::make_unique<RecordingWriter>(); }
std::unique_ptr<SoakWriter> makeOutboxWriter() { return std::make_unique<OutboxWriter>(); }
std::unique_ptr<SoakWriter> makeGrowthWriter() { return std::make_unique<GrowthWriter>(); }
std::unique_ptr<SoakWriter> makePairStoreWriter() { return std::make_unique<PairStoreWriter>(); }
std::unique_ptr<SoakWriter> makeEnvelopeCacheWriter() { return std::make_unique<EnvelopeCacheWriter>(); }
std::unique_ptr<SoakWriter> makeClipboardClipWriter() { return std::make_unique<ClipboardClipWriter>(); }

}  // namespace murmurquill::soak
