// The table of the state files the application reads at start.

#include "Reliability/CorruptStateFilesTestSupport.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <string>

#include "Services/Dictionary/DictionaryCache.h"
#include "App/NativeShell/Auth/ClerkCredentialStore.h"
#include "App/NativeShell/Activation/ToneShareInbox.h"
#include "App/Runtime/NativeApplicationRecovery.h"
#include "Services/Analytics/Client/InstallationOutbox.h"
#include "Services/Audio/RecordingOutputMute.h"
#include "Services/Audio/Recordings/RecordingArtifactStore.h"
#include "Services/Audio/Recordings/RecordingFileAccess.h"
#include "Services/Audio/Recordings/RecordingFileFormat.h"
#include "Services/Backend/AccountFile.h"
#include "Services/Backend/PrivacySettings.h"
#include "Services/Backend/ToneSelections.h"
#include "Services/FeatureFlags/FeatureFlagStore.h"
#include "Services/FeatureFlags/FeatureFlagTestSupport.h"
#include "Services/Foundation/CrashReporting/WerPluginTestSupport.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "Services/Growth/Store/GrowthEventService.h"
#include "Services/Growth/Store/GrowthStoreTestSupport.h"
#include "Services/Notes/NotesStore.h"
#include "Services/History/HistoryStoreTestSupport.h"
#include "Services/Pairs/Store/PairStoreTestSupport.h"
#include "Services/Preferences/JsonLocalPreferencesStore.h"
#include "Services/System/WindowsLoginStartupService.h"
#include "platform/fs/DesktopEntries.h"
#include "installer/Core/SavedFailure.h"
#include "launcher/Core/ActivationState.h"
#include "launcher/Core/RecoveryRecord.h"
#include "launcher/Update/UpdateTestSupport.h"
#include "launcher/Update/VersionDirectories.h"
#include "launcher/Evidence/EvidenceSpool.h"
#include "launcher/Evidence/IncidentEvents.h"
#include "launcher/Evidence/SnapshotCollector.h"
#include "platform/crypto/UserProtection.h"
#include "platform/fs/LocalPath.h"
#include "platform/core/Clock.h"
#include "platform/registry/Registry.h"
#include "Services/DesktopWidget/WidgetPlacementService.h"

namespace murmurquill::corruptstate {
namespace {

// Shared by the writer and the reader of the preferences row; with different keys the reader would
// look for another file.
const LocalPreferencesScopeKey preferencesKey{std::string(64, 'c')};
// Names the files of both evidence rows ("<id>.event", "<id>.json", "<id>.fixture") and is also
// the event id that the delivery has to send.
constexpr const char* evidenceRunId = "e5e5e5e5e5e5e5e5e5e5e5e5e5e5e5e5";

// Loads through a store of its own, so the answer comes from the file and not from the memory of
// the store that saved it. "loaded" reports the store's status alone; the entries are not
// compared.
std::string preferencesOutcome(const fs::path& folder) {
  JsonLocalPreferencesStore store(folder);
  const auto loaded = store.load(preferencesKey);
  switch (loaded.status) {
    case LocalPreferencesLoadStatus::Loaded:
      return "loaded";
    case LocalPreferencesLoadStatus::Missing:
      return "defaults";
    case LocalPreferencesLoadStatus::Unavailable:
      return loaded.unavailableReason == LocalPreferencesUnavailableReason::refused ? "refused" : "unavailable";
  }
  // Reached by a status outside the cases above. No row lists "?", so a new status shows up
  // instead of passing as a known outcome.
  return "?";
}

// The save and the load both take their identity from here, so they address the same cache.
FlagCacheIdentity flagIdentity() { return testing::accountFlagCacheIdentity(); }

// Each request gets its own store and executor, so a load cannot be answered from what the saving
// store held in memory. The executor is declared first and therefore outlives the store that is
// built on it.
FlagStoreResult runFlagRequest(const fs::path& folder, FlagStoreRequest request) {
  ManualSerialExecutor executor;
  JsonFeatureFlagStore store(folder, executor);
  return testing::runFlagStoreRequest(store, executor, std::move(request));
}

// Folds four statuses into three words: a failed read and an unavailable recording both give
// "unavailable", while a file that was read but has a bad format stays apart as "invalid".
std::string recordingSamplesOutcome(RecordingArtifactLoadStatus status) {
  switch (status) {
    case RecordingArtifactLoadStatus::loaded:
      return "loaded";
    case RecordingArtifactLoadStatus::unavailable:
      return "unavailable";
    case RecordingArtifactLoadStatus::invalidFormat:
      return "invalid";
    case RecordingArtifactLoadStatus::readFailed:
      return "unavailable";
  }
  return "?";
}

// The file name is derived from this id, so the writer and the reader of the recording row must
// use the same one.
const std::string recordingId = historytest::recordingId(7);

// The credential store's key (the user's protection stands in for the system's) beside the
// folder, and the local drive it insists on.
struct CredentialSetting {
  // The keys lie outside the state folder: for "x/state" they are in "x/credential-keys". The
  // writer and the reader each build this setting from the same folder, so the token saved under a
  // key is read back with that key.
  explicit CredentialSetting(const fs::path& folder) : keys(folder.parent_path() / "credential-keys") {}
  platform::crypto::ScopedUserKeyFolder keys;
  platform::fs::ScopedDriveTypeOverride fixedDrive{platform::fs::DriveType::fixed};
};

std::string credentialOutcome(const fs::path& folder) {
  // Declared before the store, so it is in place when the store is made and is destroyed only
  // after it.
  CredentialSetting setting(folder);
  try {
    ClerkCredentialStore store(folder / "UserData", "test");
    const auto token = store.loadClientToken();
    if (!token) return "missing";
    // A token that can be read but has another value is "changed", a word the row does not list,
    // so it cannot pass for an ordinary failure.
    return token->view() == "client-token-value" ? "loaded" : "changed";
  } catch (const nlohmann::json::exception&) {
    // Must come before the handler for std::exception, from which the JSON exceptions derive; in
    // the other order malformed JSON would be reported as "unavailable".
    return "invalid";
  } catch (const std::exception&) {
    return "unavailable";
  }
}

// The signing key of the staged update's catalogue, made once per test process and kept to its
// end (the process's signing roots outlive no static of their own).
launcher::test::TestSigners* stagedUpdateSigners() {
  // Allocated and never deleted, so no destructor runs at process exit. The writer and the reader
  // of the staged update both need these same signers: a second key pair would make even an
  // undamaged payload fail its verification.
  static auto* const signers = new launcher::test::TestSigners();
  return signers;
}

}  // namespace

// Builds one row per state file. A row has a name, a function that writes a good file into the
// folder and returns its path, a function that reads the file as a start does and reduces the
// result to one word, and a list of words. "loaded" and "changed" are in none of the lists: the
// first means the file was read as written, the second that other content was taken for good.
std::vector<StateFile> stateFiles() {
  std::vector<StateFile> files;
  files.push_back({"preferences",
                   [](const fs::path& folder) {
                     JsonLocalPreferencesStore store(folder);
                     StoredLocalPreferencesDocument document;
                     // Entry values are JSON text, so the string needs its own quotes inside the
                     // literal while the number has none.
                     document.entries["theme"] = "\"dark\"";
                     document.entries["volume"] = "42";
                     // EXPECT_ and not ASSERT_, which returns without a value and so does not
                     // compile in a function that returns a path.
                     EXPECT_EQ(store.save(preferencesKey, document).status, LocalPreferencesSaveStatus::Saved);
                     // The store chooses the file name from the key, so the path is asked of it
                     // and not spelled out here.
                     return store.filePath(preferencesKey);
                   },
                   preferencesOutcome,
                   {"defaults", "unavailable", "refused"},
                   true});
  files.push_back({"tone share inbox",
                   [](const fs::path& folder) {
                     ToneShareInbox inbox(folder, "test");
                     EXPECT_TRUE(inbox.record("account-a", ToneShareLink{"ABCD1234", "calm"}));
                     // The save's result is asked for separately, because the file is what this
                     // row is about.
                     EXPECT_FALSE(inbox.lastSaveFailed());
                     return inbox.filePath();
                   },
                   [](const fs::path& folder) -> std::string {
                     ToneShareInbox inbox(folder, "test");
                     // Has to precede front(), which is undefined on an empty container.
                     if (inbox.receipts().empty()) return "empty";
                     const auto& receipt = inbox.receipts().front();
                     // The count, link, account and handled flag must all match. A receipt that
                     // comes back as handled, for example, is "changed" although its link is
                     // intact.
                     return inbox.receipts().size() == 1 && receipt.link == ToneShareLink{"ABCD1234", "calm"} &&
                                    receipt.account == "account-a" && !receipt.handled
                                ? "loaded"
                                : "changed";
                   },
                   {"empty"},
                   true});
  files.push_back({"recovery record",
                   [](const fs::path& folder) {
                     ManualSerialExecutor executor;
                     const auto path = fs::absolute(folder / "main-recovery.json");
                     // The reader below opens the same path under another job name,
                     // "...Runtime.b", so it acts as a later run and not as the one that saved the
                     // placement.
                     auto recovery =
                         NativeApplicationRecovery::create(executor, path, "Local\\MurmurQuill.Runtime.a", false);
                     recovery->recordRootWindow({10, 20, 800, 600, true});
                     // Work posted to a manual executor waits for this call; without it the path
                     // could be returned before the file is written.
                     executor.runUntilIdle();
                     return path;
                   },
                   [](const fs::path& folder) -> std::string {
                     ManualSerialExecutor executor;
                     auto recovery = NativeApplicationRecovery::create(
                         executor, fs::absolute(folder / "main-recovery.json"), "Local\\MurmurQuill.Runtime.b", true);
                     // Taken before the reset, which destroys the object that answers. Only the
                     // presence of a placement counts here, not its numbers.
                     const bool loaded = recovery->savedRootWindow().has_value();
                     // Released before the executor stops, since it was created on that executor.
                     recovery.reset();
                     executor.stop();
                     return loaded ? "loaded" : "no placement";
                   },
                   {"no placement"}});
  files.push_back({"activation state",
                   [](const fs::path& folder) {
                     const fs::path path = folder / "activation.json";
                     launcher::ActivationState older;
                     older.activeVersion = "1.1.0";
                     // Two commits are needed: the second replaces 1.1.0 with 1.2.0 and leaves the
                     // older state as the backup. The two versions then tell the reader where its
                     // answer came from.
                     launcher::commitActivationStateWithBackup(path, older);
                     launcher::ActivationState current = older;
                     current.activeVersion = "1.2.0";
                     current.lastKnownGoodVersion = "1.1.0";
                     launcher::commitActivationStateWithBackup(path, current);
                     return path;
                   },
                   [](const fs::path& folder) -> std::string {
                     try {
                       const auto state = launcher::loadActivationStateWithRecovery(folder / "activation.json");
                       // 1.2.0 can only come from the current file, and 1.1.0 means that the
                       // backup was used. A third version would be "changed", which the row does
                       // not list.
                       if (state.activeVersion == "1.2.0") return "loaded";
                       return state.activeVersion == "1.1.0" ? "recovered" : "changed";
                     } catch (const std::exception&) {
                       // Neither the file nor its backup gave a state. The row lists this next to
                       // "recovered", so an error is an accepted answer while a wrong version is
                       // not.
                       return "unavailable";
                     }
                   },
                   {"recovered", "unavailable"}});
  // The online installer's saved failure: anything damaged reads as no saved failure, and the
  // installer starts as on a first run.
  files.push_back({"installer saved failure",
                   [](const fs::path& folder) {
                     // An empty path tells the caller that no file was written.
                     if (installer::writeSavedFailure(folder, true) != platform::win32::success) return fs::path();
                     return folder / installer::kSavedFailureFile;
                   },
                   [](const fs::path& folder) -> std::string {
                     const auto saved = installer::readSavedFailure(folder);
                     if (!saved) return "ignored";
                     // The writer saved true, so a failure that reads back as false has lost its
                     // content.
                     return saved->launchFailed ? "loaded" : "changed";
                   },
                   {"ignored"}});
  files.push_back({"launcher recovery record",
                   [](const fs::path& folder) {
                     const fs::path path = folder / "recovery.json";
                     // The inner braces make "attempts" an array of one number. It must not be
                     // empty, because the reader takes an empty list for the default record.
                     launcher::writeRecoveryRecord(
                         path, nlohmann::json{{"schemaVersion", 1}, {"attempts", {1800000000000}}, {"intent", "exit"}});
                     return path;
                   },
                   [](const fs::path& folder) -> std::string {
                     try {
                       const auto record = launcher::readRecoveryRecord(folder / "recovery.json");
                       // at() throws when the key is absent, which the handler below turns into
                       // "unreadable"; a present but empty list is the default record.
                       if (record.at("attempts").empty()) return "defaults";
                       // value() gives "" for a missing intent, which ends as "changed". An intent
                       // that is not a string makes it throw and ends as "unreadable".
                       return record.value("intent", "") == "exit" ? "loaded" : "changed";
                     } catch (const std::exception&) {
                       return "unreadable";
                     }
                   },
                   {"unreadable", "defaults"}});
  files.push_back({"flag cache",
                   [](const fs::path& folder) {
                     StoredFlagSnapshot snapshot;
                     snapshot.identity = flagIdentity();
                     snapshot.writerBuild = "1.0.0";
                     snapshot.fetchedAt = "1700000000000";
                     snapshot.entries["windows-notes"] = StoredFlagValue{1, true};
                     // The request runs to its end inside the call, so the cache file exists when
                     // the search below begins.
                     EXPECT_EQ(
                         runFlagRequest(folder, {FlagStoreOperation::saveRemote, flagIdentity(), snapshot}).status,
                         FlagStoreStatus::ok);
                     // The store derives the file name from the identity, so the file is found by
                     // its prefix. rfind with position 0 can match only at the start of the name,
                     // which makes it a starts-with test.
                     for (const auto& entry : fs::directory_iterator(folder)) {
                       if (entry.path().filename().string().rfind("remote-", 0) == 0) return entry.path();
                     }
                     // No file with the prefix was found, and the caller gets an empty path.
                     return fs::path();
                   },
                   [](const fs::path& folder) -> std::string {
                     // A load takes the same identity as the save and an empty snapshot, since it
                     // has nothing to store.
                     const auto result = runFlagRequest(folder, {FlagStoreOperation::loadRemote, flagIdentity(), {}});
                     // Each status has its own word, and all but "loaded" are listed. The stored
                     // flag values are not compared, so "loaded" means that the store accepted the
                     // file.
                     switch (result.status) {
                       case FlagStoreStatus::ok:
                         return "loaded";
                       case FlagStoreStatus::missing:
                         return "missing";
                       case FlagStoreStatus::invalid:
                         return "invalid";
                       case FlagStoreStatus::unsupportedSchema:
                         return "newer schema";
                       case FlagStoreStatus::failed:
                         return "failed";
                     }
                     return "?";
                   },
                   {"missing", "invalid", "newer schema", "failed"},
                   true});
  files.push_back(
      {"history database",
       [](const fs::path& folder) {
         // The fakes and the executor are declared before the store that is given them, so they
         // are still alive when it is destroyed.
         historytest::FakeRecordings recordings;
         historytest::FakeBackend backend;
         ManualSerialExecutor executor;
         auto store = HistoryStore::create(executor, folder / "history.sqlite3", "scope", recordings, backend, {});
         executor.runUntilIdle();
         auto [slot, callback] = historytest::makeCallback();
         store->saveEntry(historytest::makeEntry(historytest::recordingId(1), 1000, u"kept"), std::move(callback));
         executor.runUntilIdle();
         // The slot is filled by the callback, which runs during runUntilIdle(). The result is
         // tested before it is dereferenced, because a callback that never ran leaves it empty.
         EXPECT_TRUE(slot->result && slot->result->status == HistoryMutationStatus::succeeded);
         // Releasing the store may post closing work, so the executor runs once more before the
         // path is returned. Otherwise the database could still be open when its file is changed.
         store.reset();
         executor.runUntilIdle();
         return folder / "history.sqlite3";
       },
       [](const fs::path& folder) -> std::string {
         historytest::FakeRecordings recordings;
         historytest::FakeBackend backend;
         ManualSerialExecutor executor;
         auto store = HistoryStore::create(executor, folder / "history.sqlite3", "scope", recordings, backend, {});
         executor.runUntilIdle();
         // Looked up while the store is open; the store is then released and the executor drained,
         // as in the writer, so that the file is free again when the word is returned.
         const auto entry = store->findEntry(historytest::recordingId(1));
         store.reset();
         executor.runUntilIdle();
         // The one word this row lists: the store has to open over a damaged database and simply
         // lack the entry. Nothing is caught here, so a throw would leave the reader instead of
         // becoming a word.
         if (!entry) return "empty";
         return entry->text == u"kept" ? "loaded" : "changed";
       },
       {"empty"},
       false,
       true});
  files.push_back({"analytics outbox",
                   [](const fs::path& folder) {
                     sqlite3* db = openInstallationOutbox(folder / "installation-outbox.sqlite3");
                     enqueueInstallationEvent(db, "event-1", "body-1", 100);
                     // A raw sqlite3 handle closes nothing by itself, so the outbox is closed
                     // before its file is handed out.
                     closeInstallationOutbox(db);
                     return folder / "installation-outbox.sqlite3";
                   },
                   [](const fs::path& folder) -> std::string {
                     // Declared outside the try block so that the handler can reach it: it is
                     // still null when the open throws and holds the open database when the lease
                     // does.
                     sqlite3* db = nullptr;
                     try {
                       db = openInstallationOutbox(folder / "installation-outbox.sqlite3");
                       const auto event = leaseInstallationEvent(db, "lease", 200);
                       closeInstallationOutbox(db);
                       // The outbox opened but has no event to lease. This differs from "refused",
                       // where the open or the lease threw; the row lists both.
                       if (!event) return "empty";
                       return event->body == "body-1" ? "loaded" : "changed";
                     } catch (const std::exception&) {
                       closeInstallationOutbox(db);
                       return "refused";
                     }
                   },
                   {"empty", "refused"},
                   false,
                   true});
  files.push_back(
      {"registry key",
       [](const fs::path& folder) {
         platform::registry::RegistryHive hive(folder / "hive");
         // The key gets a string and a number, so the reader can check both kinds of value from
         // one file.
         EXPECT_EQ(hive.setString("Software\\MurmurQuill", "InstallPath", "C:\\MurmurQuill"), platform::win32::success);
         EXPECT_EQ(hive.setDword("Software\\MurmurQuill", "Runs", 3), platform::win32::success);
         // The hive decides how a key is laid out on disk, so the file is searched for. Files with
         // "lock" in their name are passed over, because damage to one of them would not touch the
         // values.
         for (const auto& entry : fs::recursive_directory_iterator(folder / "hive")) {
           if (entry.is_regular_file() && entry.path().filename().string().find("lock") == std::string::npos) {
             return entry.path();
           }
         }
         return fs::path();
       },
       [](const fs::path& folder) -> std::string {
         platform::registry::RegistryHive hive(folder / "hive");
         std::string path;
         std::uint32_t runs = 0;
         const auto a = hive.getString("Software\\MurmurQuill", "InstallPath", path);
         const auto b = hive.getDword("Software\\MurmurQuill", "Runs", runs);
         // Both reads have to succeed before the values are compared. A key that yields the path
         // but not the number is an "error", never half loaded.
         if (a == platform::win32::success && b == platform::win32::success) {
           return path == "C:\\MurmurQuill" && runs == 3 ? "loaded" : "changed";
         }
         return "error";
       },
       {"error"}});
  // The widget's place per monitor: a damaged key file leaves the widget at its default place.
  files.push_back(
      {"widget anchors",
       [](const fs::path& folder) {
         WindowsWidgetPlacementService placement(std::u16string(widgetPlacementKeyPath),
                                                 makeWindowsWidgetMonitorProvider(),
                                                 platform::registry::RegistryHive(folder / "hive"));
         // The position 100, 200 is what the reader has to get back; the size 153 by 48 is passed
         // to it again.
         placement.rememberPlacement({100, 200, 153, 48});
         for (const auto& entry : fs::recursive_directory_iterator(folder / "hive")) {
           std::string name = entry.path().filename().string();
           // The name is lowered before the comparison, so the case in which the hive writes it
           // does not matter. The cast to unsigned char is needed because tolower is undefined for
           // negative values.
           for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
           if (entry.is_regular_file() && name == "anchorsv3.key") return entry.path();
         }
         return fs::path();
       },
       [](const fs::path& folder) -> std::string {
         WindowsWidgetPlacementService placement(std::u16string(widgetPlacementKeyPath),
                                                 makeWindowsWidgetMonitorProvider(),
                                                 platform::registry::RegistryHive(folder / "hive"));
         // Asked first, because without saved anchors the widget still gets a place, its default
         // one, and that would be reported as "changed".
         if (!placement.hasSavedAnchors()) return "empty";
         // Only the size is passed in, so 100, 200 can come from nowhere but the saved anchors.
         return placement.restorePlacement({153, 48}).bounds == WidgetBounds{100, 200, 153, 48} ? "loaded" : "changed";
       },
       {"empty"}});
  files.push_back({"recording",
                   [](const fs::path& folder) {
                     RecordingArtifactStore store(folder / "recordings");
                     auto writer = store.createWriter(recordingId, 16000, 1, 16);
                     std::vector<std::int16_t> samples(4000);
                     // Sample i holds i * 7. The largest is 3999 * 7 = 27993, below the 32767
                     // limit of 16 bits, so the cast loses nothing and no two samples are equal;
                     // shifted or repeated data is noticed.
                     for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i * 7);
                     // The chain stops at the first failure: a null writer is not dereferenced,
                     // and nothing is committed after a failed append.
                     EXPECT_TRUE(writer && writer->append(samples) && writer->commit());
                     return folder / "recordings" / recordingFileName(recordingId);
                   },
                   [](const fs::path& folder) -> std::string {
                     // The next start constructs the store (which repairs) and reads the file.
                     RecordingArtifactStore store(folder / "recordings");
                     const auto contents = readRecordingFile(folder / "recordings" / recordingFileName(recordingId));
                     if (contents.status == RecordingArtifactLoadStatus::loaded && contents.samples.size() == 4000) {
                       for (std::size_t i = 0; i < contents.samples.size(); ++i) {
                         // Recomputes the writer's formula for each position, so one wrong sample
                         // is enough for "changed".
                         if (contents.samples[i] != static_cast<std::int16_t>(i * 7)) return "changed";
                       }
                       return "loaded";
                     }
                     return recordingSamplesOutcome(contents.status);
                   },
                   {"unavailable", "invalid"}});
  files.push_back(
      {"tone selections",
       [](const fs::path& folder) {
         // Two entries, so a file that loses one of them no longer equals the expected map.
         writeToneSelections(folder / "Tone" / "selections.json", {{"slack", "custom_1"}, {"mail", "default"}});
         return folder / "Tone" / "selections.json";
       },
       [](const fs::path& folder) -> std::string {
         const auto path = folder / "Tone" / "selections.json";
         const auto loaded = loadToneSelections(path);  // the start's read
         // Read a second time because the start's read returns only the selections, while this one
         // also gives the reason for a failure. It comes second, so it sees the file as the start
         // left it.
         const auto read = readToneSelections(path);
         if (read) {
           return read.value() == ToneSelections{{"slack", "custom_1"}, {"mail", "default"}} ? "loaded" : "changed";
         }
         // When the file cannot be read, the start must have gone on without selections. If it did
         // get some, the two reads disagree, and the answer is "?", which is not listed.
         if (!loaded.empty()) return "?";
         switch (read.error()) {
           case ToneSelectionsProblem::missing:
             return "missing";
           case ToneSelectionsProblem::unreadable:
             return "unreadable";
           case ToneSelectionsProblem::malformed:
             return "malformed";
         }
         return "?";
       },
       {"missing", "unreadable", "malformed"}});
  files.push_back({"dictionary cache",
                   [](const fs::path& folder) {
                     DictionaryCacheContent content;
                     DictionaryEntry entry;
                     entry.id = 3;
                     entry.dictionaryId = 1;
                     entry.type = "mapping";
                     entry.key = u"door";
                     entry.value = u"gate";
                     content.entries.push_back(entry);
                     // The "k" in this path is also the key given to the serialiser and to the
                     // reader; the three have to agree.
                     const fs::path file = folder / "Dictionary" / "v1" / "k" / "snapshot.json";
                     // Saved in two steps, as a temporary that is then committed to the final
                     // name. The temporary's path is the first argument, so it is written before
                     // the commit starts.
                     commitDictionaryTemporary(
                         writeDictionaryTemporary(file, 1, serializeDictionaryCache(content, "k")), file);
                     return file;
                   },
                   [](const fs::path& folder) -> std::string {
                     // The session's start reads the file whole or not at all.
                     const auto read = readDictionaryCache(folder / "Dictionary" / "v1" / "k" / "snapshot.json", "k");
                     // Missing and damaged files give the same answer: there is no cache, and the
                     // session starts without one.
                     if (!read) return "ignored";
                     // The count and the one value are compared, so an entry that is lost, doubled
                     // or altered is "changed".
                     return read->entries.size() == 1 && read->entries[0].value == u"gate" ? "loaded" : "changed";
                   },
                   {"ignored"}});
  files.push_back({"privacy settings",
                   [](const fs::path& folder) {
                     // The two settings differ on purpose: with equal values a mix-up of the
                     // fields would go unnoticed.
                     writeAccountFile(folder, privacyFileName, privacyDocument({true, false}));
                     return folder / privacyFileName;
                   },
                   [](const fs::path& folder) -> std::string {
                     // The privacy session's start.
                     removeAccountFileTemporary(folder, privacyFileName);
                     const auto settings = readPrivacyFile(folder);
                     // No settings is its own answer and not a default of true or false, so damage
                     // cannot be mistaken for a choice of the user.
                     if (!settings) return "unknown";
                     return *settings == AccountPrivacySettings{true, false} ? "loaded" : "changed";
                   },
                   {"unknown"}});
  files.push_back({"client token",
                   [](const fs::path& folder) {
                     // Must be alive while the token is saved, since the store takes its key and
                     // the drive type from it.
                     CredentialSetting setting(folder);
                     ClerkCredentialStore store(folder / "UserData", "test");
                     store.saveClientToken("client-token-value");
                     // The "test" in the name is the store's second argument; the reader passes
                     // the same one, or it would look for another file.
                     return folder / "UserData" / "clerk-tokens-test.json";
                   },
                   credentialOutcome,
                   {"missing", "unavailable", "invalid"},
                   true});
  files.push_back({"output mute state",
                   [](const fs::path& folder) {
                     // What a process killed while it had two applications muted leaves for the next start.
                     const nlohmann::json document = {
                         {"version", 1},
                         {"sessions",
                          {{{"endpoint", "{0.0.0.00000000}.{speakers}"}, {"session", "player|1"}},
                           {{"endpoint", "{0.0.0.00000000}.{speakers}"}, {"session", "browser|2"}}}}};
                     // Written by hand and not through the mute itself, so this document has to
                     // keep to the layout that readRecordingOutputMuteState understands.
                     writeBytes(folder / recordingOutputMuteStateFileName, document.dump());
                     return folder / recordingOutputMuteStateFileName;
                   },
                   [](const fs::path& folder) -> std::string {
                     const auto entries = readRecordingOutputMuteState(folder / recordingOutputMuteStateFileName);
                     // An unreadable file and one without sessions look alike here: the next start
                     // has nothing to unmute.
                     if (entries.empty()) return "nothing to restore";
                     const decltype(entries) expected = {{"{0.0.0.00000000}.{speakers}", "player|1"},
                                                         {"{0.0.0.00000000}.{speakers}", "browser|2"}};
                     // Compares the entries in order, so the expected list follows the order of
                     // the document above: the player first, then the browser.
                     return entries == expected ? "loaded" : "changed";
                   },
                   {"nothing to restore"}});
  files.push_back({"pair database",
                   [](const fs::path& folder) {
                     pairs::storetest::StoreHarness h(folder / "pairs.sqlite3");
                     // Closes the store as well, so the database file is complete when its path is
                     // returned.
                     EXPECT_EQ(h.insertAndClose("pair-1", u"kept"), pairs::PairStoreStatus::ok);
                     return folder / "pairs.sqlite3";
                   },
                   [](const fs::path& folder) -> std::string {
                     pairs::storetest::StoreHarness h(folder / "pairs.sqlite3");
                     const auto listed = h.run(pairs::PairStoreOperation::listRecent, {}, 5'000'000, 200);
                     // The status is judged before the list; otherwise a listing that failed would
                     // look like an empty database.
                     if (listed.status != pairs::PairStoreStatus::ok) return "unavailable";
                     if (listed.list.empty()) return "empty";
                     return listed.list.size() == 1 && listed.list[0].t0 == u"kept" ? "loaded" : "changed";
                   },
                   {"empty", "unavailable"},
                   false,
                   true});
  files.push_back({"growth database",
                   [](const fs::path& folder) {
                     // The service receives pointers to both transports, so they are declared
                     // before it and outlive it.
                     testing::ScriptedGrowthTransport channel0;
                     testing::ScriptedGrowthTransport channel1;
                     GrowthEventService service(folder / "growth.sqlite3", "installation-1", true, &channel0, &channel1,
                                                false, "", nullptr);
                     GrowthFact fact;
                     fact.account = "user_1";
                     fact.environment = "production";
                     fact.operationId = "operation-1";
                     fact.occurredAtMs = platform::systemTimeMs();
                     // The reader looks for this fact by its operation id, so the row depends on
                     // it having been stored.
                     EXPECT_TRUE(service.recordFact(fact));
                     return folder / "growth.sqlite3";
                   },
                   [](const fs::path& folder) -> std::string {
                     testing::ScriptedGrowthTransport channel0;
                     testing::ScriptedGrowthTransport channel1;
                     try {
                       // Construction alone is the start being tried, and its throw is "refused".
                       // The service ends with the try block, so it is gone before the database is
                       // queried directly below.
                       GrowthEventService service(folder / "growth.sqlite3", "installation-1", true, &channel0,
                                                  &channel1, false, "", nullptr);
                     } catch (const std::runtime_error&) {
                       return "refused";
                     }
                     const auto rows = testing::queryRows(folder / "growth.sqlite3", "SELECT operation FROM facts");
                     if (rows.empty()) return "empty";
                     // Exactly one row with one column is expected; a second fact or another id is
                     // "changed".
                     return rows.size() == 1 && rows.front() == std::vector<std::string>{"operation-1"} ? "loaded"
                                                                                                        : "changed";
                   },
                   {"empty", "refused"},
                   false,
                   true});
  // The launcher's start-up evidence, with the folder as the installation root: a spooled event
  // as the delivery process reads it (its service asks for a retry and the pass stops at a
  // pending self-upgrade, so a good file stays), and a run's snapshot as the incident reads it.
  files.push_back({"start-up evidence event",
                   [](const fs::path& folder) {
                     const fs::path spool = launcher::spoolDirectory(folder);
                     fs::create_directories(spool);
                     // The file is named after the run id, and the event inside carries the same
                     // id, which the reader expects to see sent.
                     const fs::path path = spool / (std::string(evidenceRunId) + ".event");
                     launcher::writeEvidenceFile(path, nlohmann::json::array({{{"event_id", evidenceRunId}}}));
                     return path;
                   },
                   [](const fs::path& folder) -> std::string {
                     launcher::EvidenceSettings settings;
                     settings.root = folder;
                     settings.dsn = "https://0123456789abcdef0123456789abcdef@crash.example.invalid/7";
                     // Consent is given, so a pass that sends nothing can be put down to the file
                     // and not to the user's choice.
                     settings.consent = [] { return true; };
                     settings.startDelivery = [] {};
                     const fs::path marker = folder / "state" / "launcher-maintenance.json";
                     // Called when the pass wants to wait before a retry. The marker it writes is
                     // the pending self-upgrade that ends the pass, so the test does not loop or
                     // sleep.
                     settings.waitOneSecond = [&] { writeBytes(marker, "{}"); };
                     std::vector<std::string> sent;
                     settings.send = [&](const std::string& id, const std::string&, unsigned&) {
                       sent.push_back(id);
                       // 503 means the service is unavailable for now, so the event counts as
                       // undelivered and its file stays for a later read.
                       return 503u;
                     };
                     const int code = launcher::deliverStartupEvidence(settings);
                     // Removed again, so that another read of the same folder does not begin with
                     // an upgrade pending.
                     fs::remove(marker);
                     // An open refused under the folder refuses the delivery's lock first.
                     if (code == 1) return "locked out";
                     // Other exit codes are "failed", which the row does not list: damage to one
                     // event must not make the whole delivery fail.
                     if (code != 0) return "failed";
                     const fs::path spool = launcher::spoolDirectory(folder);
                     // Checked before the sent list, because a rejected event was not sent either
                     // and would otherwise count as "skipped".
                     if (fs::exists(spool / (std::string(evidenceRunId) + ".rejected"))) return "rejected";
                     if (sent.empty()) return "skipped";
                     // One send with the right id is expected. A second send or a different id
                     // makes the lists differ.
                     return sent == std::vector<std::string>{evidenceRunId} ? "loaded" : "changed";
                   },
                   {"rejected", "skipped", "locked out"}});
  files.push_back({"start-up snapshot",
                   [](const fs::path& folder) {
                     const fs::path spool = launcher::spoolDirectory(folder);
                     fs::create_directories(spool);
                     // One process with one thread and one frame: the reader later counts that
                     // single thread in the event.
                     nlohmann::json snapshot = {
                         {"app_run_id", "Local\\MurmurQuill.Runtime." + std::string(evidenceRunId)},
                         {"process", {{"pid", 7}, {"threads", {{{"tid", 1}, {"frames", {{{"pc", "0x1"}}}}}}}}}};
                     launcher::writeStartupSnapshot(spool, evidenceRunId, snapshot);
                     return spool / (std::string(evidenceRunId) + ".json");
                   },
                   [](const fs::path& folder) -> std::string {
                     launcher::EvidenceSettings settings;
                     settings.root = folder;
                     settings.consent = [] { return true; };
                     launcher::StartupIncident incident;
                     // The job name ends in the run id, as does the snapshot's app_run_id, and the
                     // snapshot's file is named after that id. This is how the incident and its
                     // snapshot belong together.
                     incident.jobName = "Local\\MurmurQuill.Runtime." + std::string(evidenceRunId);
                     incident.reason = "startup_timeout";
                     const fs::path spooled =
                         launcher::spoolDirectory(folder) / (std::string(evidenceRunId) + ".fixture");
                     // Clears what an earlier read may have left, so the check below sees only the
                     // file of this incident.
                     fs::remove(spooled);
                     launcher::recordStartupIncident(settings, incident);
                     if (!fs::exists(spooled)) return "abandoned";
                     // With the last argument false, parse returns a discarded value instead of
                     // throwing. That value is no array, so broken output ends as "changed".
                     const auto events = nlohmann::json::parse(readBytes(spooled), nullptr, false);
                     fs::remove(spooled);
                     if (!events.is_array() || events.empty()) return "changed";
                     // The incident was still reported, only without the damaged snapshot; the row
                     // lists this as well as "abandoned".
                     if (!events[0].contains("threads")) return "without snapshot";
                     // The snapshot had one thread, so another count means that the threads did
                     // not come from it as written.
                     return events[0]["threads"]["values"].size() == 1 ? "loaded" : "changed";
                   },
                   {"abandoned", "without snapshot"}});
  // A staged update as the next update check finds it: the signed manifest of staging/<v>/extracted
  // damaged makes the staged copy fail its verification, never pass as another payload.
  files.push_back(
      {"staged update manifest",
       [](const fs::path& folder) {
         const auto* signers = stagedUpdateSigners();
         const fs::path tree = folder / "staging" / "2.0.0" / "extracted";
         const auto files = launcher::test::minimalPayloadFiles();
         // The same list is written to disk and described by the manifest below, so the undamaged
         // copy verifies.
         for (const auto& file : files) launcher::test::writeText(tree / file.path, file.data);
         const std::string manifest = launcher::payloadManifestFor("2.0.0", "stable", "x64", files);
         launcher::test::writeText(tree / launcher::payloadManifestName, manifest);
         // The catalogue signs the exact manifest text written above; one changed byte in the
         // manifest breaks the match.
         const auto catalog =
             launcher::signPayloadCatalog({manifest}, signers->payload.certificatePem, signers->payload.privateKeyPem);
         // Built from the iterators and not from a character pointer, because binary data may
         // contain zero bytes that would cut the string short.
         launcher::test::writeText(tree / launcher::payloadCatalogName, std::string(catalog.begin(), catalog.end()));
         // Of the files written here, the manifest is the one handed out to be damaged; payload
         // and catalogue stay as signed.
         return tree / launcher::payloadManifestName;
       },
       [](const fs::path& folder) -> std::string {
         launcher::UpdateDescriptor release;
         // Version, channel and architecture repeat the writer's "2.0.0", "stable" and "x64". A
         // mismatch would refuse even a good copy.
         release.version = "2.0.0";
         release.channel = "stable";
         release.architecture = "x64";
         try {
           const auto prepared = launcher::preparedPayloadDirectory(folder, "2.0.0");
           // Not in the row's list: damage to the manifest must not hide the staged copy. It has
           // to be found and then refused.
           if (!prepared) return "missing";
           // Set before the verification, because the catalogue's certificate was issued by the
           // test authority, which has to be known as a root.
           platform::crypto::configureSigningRoots(stagedUpdateSigners()->authority.rootPem());
           launcher::verifyPayload(*prepared, release, {}, stagedUpdateSigners()->trust);
           return "loaded";
         } catch (const std::exception&) {
           return "refused";
         }
       },
       {"refused"}});
  files.push_back({"notes database",
                   [](const fs::path& folder) {
                     // Closed when the function returns, before the caller gets to touch the file.
                     // The reader opens it for the same account, "account-a".
                     notes::NotesStore store(folder / "notes.sqlite", "account-a");
                     notes::StoredNote note;
                     note.id = "n1";
                     note.body = u"kept";
                     store.createNote(note);
                     return folder / "notes.sqlite";
                   },
                   [](const fs::path& folder) -> std::string {
                     // Covers both the opening and the lookup, so damage that is noticed only when
                     // the note is read is "unavailable" too.
                     try {
                       notes::NotesStore store(folder / "notes.sqlite", "account-a");
                       const auto note = store.findNote("n1");
                       // The database opened but the note is gone, which is listed; a note with
                       // another body is "changed" and is not.
                       if (!note) return "empty";
                       return note->body == u"kept" ? "loaded" : "changed";
                     } catch (const std::runtime_error&) {
                       return "unavailable";
                     }
                   },
                   {"empty", "unavailable"},
                   false,
                   true});
  return files;
}

}  // namespace murmurquill::corruptstate
