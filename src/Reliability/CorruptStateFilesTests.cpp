// Every state file the application reads at start, damaged in the ways disks and people damage
// files: truncated at several points, filled with zeros, bit-flipped, replaced by a folder or by a
// link, made unreadable. Loading it gives that file's declared fallback, never a crash, never the
// loss of another file, and never the silent loss of the damaged file itself (it stays where it
// was or is kept aside).

#include <gtest/gtest.h>

#include "Services/Dictionary/DictionaryCache.h"
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "App/NativeShell/Auth/ClerkCredentialStore.h"
#include "App/NativeShell/StartupFiles.h"
#include "App/NativeShell/ToneShareInbox.h"
#include "App/Runtime/NativeApplicationRecovery.h"
#include "Reliability/SqliteFaultVfsTestSupport.h"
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
#include "Services/Foundation/CrashReporting/WerCrashRecords.h"
#include "Services/Foundation/CrashReporting/WerPluginTestSupport.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "Services/Growth/Store/GrowthEventService.h"
#include "Services/Growth/Store/GrowthStoreTestSupport.h"
#include "Services/Notes/NotesStore.h"
#include "Services/History/HistoryStoreTestSupport.h"
#include "Services/Pairs/Store/PairStoreTestSupport.h"
#include "Services/Preferences/JsonLocalPreferencesStore.h"
#include "Services/System/LoginEntryStore.h"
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
#include "platform/fs/FileFaults.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/fs/LocalPath.h"
#include "platform/core/Clock.h"
#include "platform/registry/Registry.h"
#include "Services/DesktopWidget/WidgetPlacementService.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
using platform::testing::TempFolder;

std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// ---------------------------------------------------------------------------------------------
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

const LocalPreferencesScopeKey preferencesKey{std::string(64, 'c')};
constexpr const char* evidenceRunId = "e5e5e5e5e5e5e5e5e5e5e5e5e5e5e5e5";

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
  return "?";
}

FlagCacheIdentity flagIdentity() { return testing::accountFlagCacheIdentity(); }

FlagStoreResult runFlagRequest(const fs::path& folder, FlagStoreRequest request) {
  ManualSerialExecutor executor;
  JsonFeatureFlagStore store(folder, executor);
  return testing::runFlagStoreRequest(store, executor, std::move(request));
}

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

const std::string recordingId = historytest::recordingId(7);

// The credential store's key (the user's protection stands in for the system's) beside the
// folder, and the local drive it insists on.
struct CredentialSetting {
  explicit CredentialSetting(const fs::path& folder) : keys(folder.parent_path() / "credential-keys") {}
  platform::crypto::ScopedUserKeyFolder keys;
  platform::fs::ScopedDriveTypeOverride fixedDrive{platform::fs::DriveType::fixed};
};

std::string credentialOutcome(const fs::path& folder) {
  CredentialSetting setting(folder);
  try {
    ClerkCredentialStore store(folder / "UserData", "test");
    const auto token = store.loadClientToken();
    if (!token) return "missing";
    return token->view() == "client-token-value" ? "loaded" : "changed";
  } catch (const nlohmann::json::exception&) {
    return "invalid";
  } catch (const std::exception&) {
    return "unavailable";
  }
}

// The signing key of the staged update's catalogue, made once per test process and kept to its
// end (the process's signing roots outlive no static of their own).
launcher::test::TestSigners* stagedUpdateSigners() {
  static auto* const signers = new launcher::test::TestSigners();
  return signers;
}

std::vector<StateFile> stateFiles() {
  std::vector<StateFile> files;
  files.push_back({"preferences",
                   [](const fs::path& folder) {
                     JsonLocalPreferencesStore store(folder);
                     StoredLocalPreferencesDocument document;
                     document.entries["theme"] = "\"dark\"";
                     document.entries["volume"] = "42";
                     EXPECT_EQ(store.save(preferencesKey, document).status, LocalPreferencesSaveStatus::Saved);
                     return store.filePath(preferencesKey);
                   },
                   preferencesOutcome,
                   {"defaults", "unavailable", "refused"},
                   true});
  files.push_back({"tone share inbox",
                   [](const fs::path& folder) {
                     ToneShareInbox inbox(folder, "test");
                     EXPECT_TRUE(inbox.record("account-a", ToneShareLink{"ABCD1234", "calm"}));
                     EXPECT_FALSE(inbox.lastSaveFailed());
                     return inbox.filePath();
                   },
                   [](const fs::path& folder) -> std::string {
                     ToneShareInbox inbox(folder, "test");
                     if (inbox.receipts().empty()) return "empty";
                     const auto& receipt = inbox.receipts().front();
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
                     auto recovery =
                         NativeApplicationRecovery::create(executor, path, "Local\\MurmurQuill.Runtime.a", false);
                     recovery->recordRootWindow({10, 20, 800, 600, true});
                     executor.runUntilIdle();
                     return path;
                   },
                   [](const fs::path& folder) -> std::string {
                     ManualSerialExecutor executor;
                     auto recovery = NativeApplicationRecovery::create(
                         executor, fs::absolute(folder / "main-recovery.json"), "Local\\MurmurQuill.Runtime.b", true);
                     const bool loaded = recovery->savedRootWindow().has_value();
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
                       if (state.activeVersion == "1.2.0") return "loaded";
                       return state.activeVersion == "1.1.0" ? "recovered" : "changed";
                     } catch (const std::exception&) {
                       return "unavailable";
                     }
                   },
                   {"recovered", "unavailable"}});
  // The online installer's saved failure: anything damaged reads as no saved failure, and the
  // installer starts as on a first run.
  files.push_back({"installer saved failure",
                   [](const fs::path& folder) {
                     if (installer::writeSavedFailure(folder, true) != platform::win32::success) return fs::path();
                     return folder / installer::kSavedFailureFile;
                   },
                   [](const fs::path& folder) -> std::string {
                     const auto saved = installer::readSavedFailure(folder);
                     if (!saved) return "ignored";
                     return saved->launchFailed ? "loaded" : "changed";
                   },
                   {"ignored"}});
  files.push_back({"launcher recovery record",
                   [](const fs::path& folder) {
                     const fs::path path = folder / "recovery.json";
                     launcher::writeRecoveryRecord(
                         path, nlohmann::json{{"schemaVersion", 1}, {"attempts", {1800000000000}}, {"intent", "exit"}});
                     return path;
                   },
                   [](const fs::path& folder) -> std::string {
                     try {
                       const auto record = launcher::readRecoveryRecord(folder / "recovery.json");
                       if (record.at("attempts").empty()) return "defaults";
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
                     EXPECT_EQ(
                         runFlagRequest(folder, {FlagStoreOperation::saveRemote, flagIdentity(), snapshot}).status,
                         FlagStoreStatus::ok);
                     for (const auto& entry : fs::directory_iterator(folder)) {
                       if (entry.path().filename().string().rfind("remote-", 0) == 0) return entry.path();
                     }
                     return fs::path();
                   },
                   [](const fs::path& folder) -> std::string {
                     const auto result = runFlagRequest(folder, {FlagStoreOperation::loadRemote, flagIdentity(), {}});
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
         historytest::FakeRecordings recordings;
         historytest::FakeBackend backend;
         ManualSerialExecutor executor;
         auto store = HistoryStore::create(executor, folder / "history.sqlite3", "scope", recordings, backend, {});
         executor.runUntilIdle();
         auto [slot, callback] = historytest::makeCallback();
         store->saveEntry(historytest::makeEntry(historytest::recordingId(1), 1000, u"kept"), std::move(callback));
         executor.runUntilIdle();
         EXPECT_TRUE(slot->result && slot->result->status == HistoryMutationStatus::succeeded);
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
         const auto entry = store->findEntry(historytest::recordingId(1));
         store.reset();
         executor.runUntilIdle();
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
                     closeInstallationOutbox(db);
                     return folder / "installation-outbox.sqlite3";
                   },
                   [](const fs::path& folder) -> std::string {
                     sqlite3* db = nullptr;
                     try {
                       db = openInstallationOutbox(folder / "installation-outbox.sqlite3");
                       const auto event = leaseInstallationEvent(db, "lease", 200);
                       closeInstallationOutbox(db);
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
         EXPECT_EQ(hive.setString("Software\\MurmurQuill", "InstallPath", "C:\\MurmurQuill"), platform::win32::success);
         EXPECT_EQ(hive.setDword("Software\\MurmurQuill", "Runs", 3), platform::win32::success);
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
         placement.rememberPlacement({100, 200, 153, 48});
         for (const auto& entry : fs::recursive_directory_iterator(folder / "hive")) {
           std::string name = entry.path().filename().string();
           for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
           if (entry.is_regular_file() && name == "anchorsv3.key") return entry.path();
         }
         return fs::path();
       },
       [](const fs::path& folder) -> std::string {
         WindowsWidgetPlacementService placement(std::u16string(widgetPlacementKeyPath),
                                                 makeWindowsWidgetMonitorProvider(),
                                                 platform::registry::RegistryHive(folder / "hive"));
         if (!placement.hasSavedAnchors()) return "empty";
         return placement.restorePlacement({153, 48}).bounds == WidgetBounds{100, 200, 153, 48} ? "loaded" : "changed";
       },
       {"empty"}});
  files.push_back({"recording",
                   [](const fs::path& folder) {
                     RecordingArtifactStore store(folder / "recordings");
                     auto writer = store.createWriter(recordingId, 16000, 1, 16);
                     std::vector<std::int16_t> samples(4000);
                     for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i * 7);
                     EXPECT_TRUE(writer && writer->append(samples) && writer->commit());
                     return folder / "recordings" / recordingFileName(recordingId);
                   },
                   [](const fs::path& folder) -> std::string {
                     // The next start constructs the store (which repairs) and reads the file.
                     RecordingArtifactStore store(folder / "recordings");
                     const auto contents = readRecordingFile(folder / "recordings" / recordingFileName(recordingId));
                     if (contents.status == RecordingArtifactLoadStatus::loaded && contents.samples.size() == 4000) {
                       for (std::size_t i = 0; i < contents.samples.size(); ++i) {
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
         writeToneSelections(folder / "Tone" / "selections.json", {{"slack", "custom_1"}, {"mail", "default"}});
         return folder / "Tone" / "selections.json";
       },
       [](const fs::path& folder) -> std::string {
         const auto path = folder / "Tone" / "selections.json";
         const auto loaded = loadToneSelections(path);  // the start's read
         const auto read = readToneSelections(path);
         if (read) {
           return read.value() == ToneSelections{{"slack", "custom_1"}, {"mail", "default"}} ? "loaded" : "changed";
         }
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
                     const fs::path file = folder / "Dictionary" / "v1" / "k" / "snapshot.json";
                     commitDictionaryTemporary(
                         writeDictionaryTemporary(file, 1, serializeDictionaryCache(content, "k")), file);
                     return file;
                   },
                   [](const fs::path& folder) -> std::string {
                     // The session's start reads the file whole or not at all.
                     const auto read = readDictionaryCache(folder / "Dictionary" / "v1" / "k" / "snapshot.json", "k");
                     if (!read) return "ignored";
                     return read->entries.size() == 1 && read->entries[0].value == u"gate" ? "loaded" : "changed";
                   },
                   {"ignored"}});
  files.push_back({"privacy settings",
                   [](const fs::path& folder) {
                     writeAccountFile(folder, privacyFileName, privacyDocument({true, false}));
                     return folder / privacyFileName;
                   },
                   [](const fs::path& folder) -> std::string {
                     // The privacy session's start.
                     removeAccountFileTemporary(folder, privacyFileName);
                     const auto settings = readPrivacyFile(folder);
                     if (!settings) return "unknown";
                     return *settings == AccountPrivacySettings{true, false} ? "loaded" : "changed";
                   },
                   {"unknown"}});
  files.push_back({"client token",
                   [](const fs::path& folder) {
                     CredentialSetting setting(folder);
                     ClerkCredentialStore store(folder / "UserData", "test");
                     store.saveClientToken("client-token-value");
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
                     writeBytes(folder / recordingOutputMuteStateFileName, document.dump());
                     return folder / recordingOutputMuteStateFileName;
                   },
                   [](const fs::path& folder) -> std::string {
                     const auto entries = readRecordingOutputMuteState(folder / recordingOutputMuteStateFileName);
                     if (entries.empty()) return "nothing to restore";
                     const decltype(entries) expected = {{"{0.0.0.00000000}.{speakers}", "player|1"},
                                                         {"{0.0.0.00000000}.{speakers}", "browser|2"}};
                     return entries == expected ? "loaded" : "changed";
                   },
                   {"nothing to restore"}});
  files.push_back({"pair database",
                   [](const fs::path& folder) {
                     pairs::storetest::StoreHarness h(folder / "pairs.sqlite3");
                     EXPECT_EQ(h.insertAndClose("pair-1", u"kept"), pairs::PairStoreStatus::ok);
                     return folder / "pairs.sqlite3";
                   },
                   [](const fs::path& folder) -> std::string {
                     pairs::storetest::StoreHarness h(folder / "pairs.sqlite3");
                     const auto listed = h.run(pairs::PairStoreOperation::listRecent, {}, 5'000'000, 200);
                     if (listed.status != pairs::PairStoreStatus::ok) return "unavailable";
                     if (listed.list.empty()) return "empty";
                     return listed.list.size() == 1 && listed.list[0].t0 == u"kept" ? "loaded" : "changed";
                   },
                   {"empty", "unavailable"},
                   false,
                   true});
  files.push_back({"growth database",
                   [](const fs::path& folder) {
                     testing::ScriptedGrowthTransport channel0;
                     testing::ScriptedGrowthTransport channel1;
                     GrowthEventService service(folder / "growth.sqlite3", "installation-1", true, &channel0, &channel1,
                                                false, "", nullptr);
                     GrowthFact fact;
                     fact.account = "user_1";
                     fact.environment = "production";
                     fact.operationId = "operation-1";
                     fact.occurredAtMs = platform::systemTimeMs();
                     EXPECT_TRUE(service.recordFact(fact));
                     return folder / "growth.sqlite3";
                   },
                   [](const fs::path& folder) -> std::string {
                     testing::ScriptedGrowthTransport channel0;
                     testing::ScriptedGrowthTransport channel1;
                     try {
                       GrowthEventService service(folder / "growth.sqlite3", "installation-1", true, &channel0,
                                                  &channel1, false, "", nullptr);
                     } catch (const std::runtime_error&) {
                       return "refused";
                     }
                     const auto rows = testing::queryRows(folder / "growth.sqlite3", "SELECT operation FROM facts");
                     if (rows.empty()) return "empty";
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
                     const fs::path path = spool / (std::string(evidenceRunId) + ".event");
                     launcher::writeEvidenceFile(path, nlohmann::json::array({{{"event_id", evidenceRunId}}}));
                     return path;
                   },
                   [](const fs::path& folder) -> std::string {
                     launcher::EvidenceSettings settings;
                     settings.root = folder;
                     settings.dsn = "https://0123456789abcdef0123456789abcdef@crash.example.invalid/7";
                     settings.consent = [] { return true; };
                     settings.startDelivery = [] {};
                     const fs::path marker = folder / "state" / "launcher-maintenance.json";
                     settings.waitOneSecond = [&] { writeBytes(marker, "{}"); };
                     std::vector<std::string> sent;
                     settings.send = [&](const std::string& id, const std::string&, unsigned&) {
                       sent.push_back(id);
                       return 503u;
                     };
                     const int code = launcher::deliverStartupEvidence(settings);
                     fs::remove(marker);
                     // An open refused under the folder refuses the delivery's lock first.
                     if (code == 1) return "locked out";
                     if (code != 0) return "failed";
                     const fs::path spool = launcher::spoolDirectory(folder);
                     if (fs::exists(spool / (std::string(evidenceRunId) + ".rejected"))) return "rejected";
                     if (sent.empty()) return "skipped";
                     return sent == std::vector<std::string>{evidenceRunId} ? "loaded" : "changed";
                   },
                   {"rejected", "skipped", "locked out"}});
  files.push_back({"start-up snapshot",
                   [](const fs::path& folder) {
                     const fs::path spool = launcher::spoolDirectory(folder);
                     fs::create_directories(spool);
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
                     incident.jobName = "Local\\MurmurQuill.Runtime." + std::string(evidenceRunId);
                     incident.reason = "startup_timeout";
                     const fs::path spooled =
                         launcher::spoolDirectory(folder) / (std::string(evidenceRunId) + ".fixture");
                     fs::remove(spooled);
                     launcher::recordStartupIncident(settings, incident);
                     if (!fs::exists(spooled)) return "abandoned";
                     const auto events = nlohmann::json::parse(readBytes(spooled), nullptr, false);
                     fs::remove(spooled);
                     if (!events.is_array() || events.empty()) return "changed";
                     if (!events[0].contains("threads")) return "without snapshot";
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
         for (const auto& file : files) launcher::test::writeText(tree / file.path, file.data);
         const std::string manifest = launcher::payloadManifestFor("2.0.0", "stable", "x64", files);
         launcher::test::writeText(tree / launcher::payloadManifestName, manifest);
         const auto catalog =
             launcher::signPayloadCatalog({manifest}, signers->payload.certificatePem, signers->payload.privateKeyPem);
         launcher::test::writeText(tree / launcher::payloadCatalogName, std::string(catalog.begin(), catalog.end()));
         return tree / launcher::payloadManifestName;
       },
       [](const fs::path& folder) -> std::string {
         launcher::UpdateDescriptor release;
         release.version = "2.0.0";
         release.channel = "stable";
         release.architecture = "x64";
         try {
           const auto prepared = launcher::preparedPayloadDirectory(folder, "2.0.0");
           if (!prepared) return "missing";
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
                     notes::NotesStore store(folder / "notes.sqlite", "account-a");
                     notes::StoredNote note;
                     note.id = "n1";
                     note.body = u"kept";
                     store.createNote(note);
                     return folder / "notes.sqlite";
                   },
                   [](const fs::path& folder) -> std::string {
                     try {
                       notes::NotesStore store(folder / "notes.sqlite", "account-a");
                       const auto note = store.findNote("n1");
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

// ---------------------------------------------------------------------------------------------
// The damages.

struct Damage {
  const char* name;
  // Damages the file at `path` (a good copy is at `goodCopy`); answers what is expected beyond
  // the fallbacks: whether a valid file may remain.
  std::function<void(const fs::path& path, const fs::path& goodCopy)> apply;
  bool mayStayValid = false;
  bool isLink = false;
  bool emptiesFile = false;
};

std::vector<Damage> damages() {
  auto truncateAt = [](double fraction, std::ptrdiff_t offset) {
    return [fraction, offset](const fs::path& path, const fs::path&) {
      auto bytes = readBytes(path);
      auto size = static_cast<std::ptrdiff_t>(bytes.size() * fraction) + offset;
      size = std::clamp<std::ptrdiff_t>(size, 0, static_cast<std::ptrdiff_t>(bytes.size()));
      writeBytes(path, bytes.substr(0, static_cast<std::size_t>(size)));
    };
  };
  auto flipBit = [](double fraction, int bit) {
    return [fraction, bit](const fs::path& path, const fs::path&) {
      auto bytes = readBytes(path);
      if (bytes.empty()) return;
      auto at = std::min(bytes.size() - 1, static_cast<std::size_t>(bytes.size() * fraction));
      bytes[at] = static_cast<char>(bytes[at] ^ (1 << bit));
      writeBytes(path, bytes);
    };
  };
  std::vector<Damage> list;
  list.push_back({"truncated to nothing", truncateAt(0, 0), false, false, true});
  list.push_back({"truncated to one byte", truncateAt(0, 1)});
  list.push_back({"truncated at a third", truncateAt(1.0 / 3, 0)});
  list.push_back({"truncated at half", truncateAt(0.5, 0)});
  // A trailing line break or a database's unused tail may be all that goes.
  list.push_back({"missing its last byte", truncateAt(1, -1), true});
  list.push_back({"filled with zeros", [](const fs::path& path, const fs::path&) {
                    writeBytes(path, std::string(readBytes(path).size(), '\0'));
                  }});
  list.push_back({"first byte flipped", flipBit(0, 0), true});
  list.push_back({"a middle byte flipped", flipBit(0.5, 6), true});
  list.push_back({"replaced by a folder", [](const fs::path& path, const fs::path&) {
                    fs::remove(path);
                    fs::create_directory(path);
                    writeBytes(path / "inside", "x");
                  }});
  list.push_back({"replaced by a link to a good copy",
                  [](const fs::path& path, const fs::path& goodCopy) {
                    fs::remove(path);
                    fs::create_symlink(goodCopy, path);
                  },
                  true, true});
  list.push_back({"replaced by a dangling link",
                  [](const fs::path& path, const fs::path&) {
                    fs::remove(path);
                    fs::create_symlink(path.string() + ".nowhere", path);
                  },
                  false, true});
  return list;
}

// Bytes of every regular file under `folder`, except `skip` and what the load may add beside it.
std::map<fs::path, std::string> snapshotOthers(const fs::path& folder, const fs::path& skip) {
  std::map<fs::path, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    if (entry.path() == skip || entry.path().parent_path() == skip) continue;
    files[entry.path()] = readBytes(entry.path());
  }
  return files;
}

TEST(CorruptStateFiles, EachDamagedFileGivesItsFallbackAndNothingElseIsLost) {
  ASSERT_TRUE(sqlitetest::installSqliteFaultVfs());
  for (const auto& file : stateFiles()) {
    SCOPED_TRACE(file.name);
    for (const auto& damage : damages()) {
      SCOPED_TRACE(damage.name);
      TempFolder temp;
      const fs::path folder = temp / "state";
      fs::create_directories(folder);
      const fs::path path = file.make(folder);
      ASSERT_FALSE(path.empty());
      ASSERT_EQ(file.load(folder), "loaded") << "the good file loads";
      // Another account's file beside it, and a file of another service in the parent.
      writeBytes(path.parent_path() / "other-account.keep", "other account's data");
      writeBytes(temp / "other-service.keep", "other service's data");
      const fs::path goodCopy = temp / "good-copy";
      fs::copy_file(path, goodCopy);

      damage.apply(path, goodCopy);
      const std::string damaged = fs::is_regular_file(fs::symlink_status(path)) ? readBytes(path) : "";
      const auto others = snapshotOthers(temp.path(), path);

      const std::string outcome = file.load(folder);
      const bool allowedValid = damage.mayStayValid && !(damage.isLink && file.refusesLinks);
      if (!(allowedValid && (outcome == "loaded" || outcome == "changed"))) {
        EXPECT_TRUE(file.fallbacks.count(outcome) != 0) << "outcome: " << outcome;
      }
      for (const auto& [other, bytes] : others) {
        if (other.string().rfind(path.string(), 0) == 0) continue;  // the file's own journal
        if (damage.isLink && other == goodCopy) continue;           // what the link stands for
        EXPECT_TRUE(readBytes(other) == bytes) << other << " changed";
      }
      if (file.liveDatabase) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << "the damaged database is not removed";
      } else if (!damaged.empty() && !damage.emptiesFile) {
        // The damaged bytes stay where they were, or are kept aside beside them.
        bool kept = fs::is_regular_file(fs::symlink_status(path)) && readBytes(path) == damaged;
        for (const auto& entry : fs::directory_iterator(path.parent_path())) {
          if (entry.is_regular_file() && readBytes(entry.path()) == damaged) kept = true;
        }
        EXPECT_TRUE(kept) << "the damaged file is not silently gone";
      }
    }
  }
}

// Unreadable: the file is there but cannot be opened (as root, permissions do not stop a read, so
// the refusal is injected at the file layer, and at SQLite's for the databases).
TEST(CorruptStateFiles, AnUnreadableFileGivesItsFallbackAndStaysForTheNextStart) {
  ASSERT_TRUE(sqlitetest::installSqliteFaultVfs());
  for (const auto& file : stateFiles()) {
    SCOPED_TRACE(file.name);
    TempFolder temp;
    const fs::path folder = temp / "state";
    fs::create_directories(folder);
    const fs::path path = file.make(folder);
    const std::string good = readBytes(path);
    {
      platform::fs::ScopedFileFault denied(
          platform::fs::FileFault(platform::fs::FileOperation::open, platform::win32::accessDenied).onlyUnder(folder));
      sqlitetest::ScopedSqliteFault refused({sqlitetest::SqliteFaultKind::openRefused, folder});
      const std::string outcome = file.load(folder);
      if (file.fallbacks.count(outcome) == 0) {
        // A reader that does not go through either layer reads the file as it is.
        EXPECT_EQ(outcome, "loaded") << "outcome: " << outcome;
        EXPECT_EQ(denied.hits() + refused.hits(), 0u);
      }
    }
    if (!file.liveDatabase) {
      EXPECT_TRUE(readBytes(path) == good) << "the unreadable file is left as it was";
    }
    EXPECT_EQ(file.load(folder), "loaded") << "and loads once it can be read again";
  }
}

// ---------------------------------------------------------------------------------------------
// Crash records of the previous run: the next start imports complete records as reports and
// deletes incomplete and malformed ones. A damaged record gives no report (unless the damage left
// a valid record), never stops the import, and never costs the report of another record or a
// file outside the crash database (a record replaced by a link is not followed out of it).

TEST(CorruptStateFiles, ADamagedCrashRecordIsDroppedAndTheOtherRecordsAreStillReported) {
  constexpr const char* damagedId = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
  constexpr const char* otherId = "2b4e28ba-2fa1-41d2-883f-0016d3cca427";
  const auto crashTime = static_cast<std::uint64_t>(platform::systemTimeMs() / 1000) - 60;
  const auto section = testing::recordSection(testing::sampleCrashRecord(crashTime), "2.4.1",
                                              "Local\\MurmurQuill.Runtime.0123456789abcdef0123456789abcdef");
  const auto envelopesOf = [](const fs::path& cache, std::string_view id) {
    std::size_t count = 0;
    if (!fs::is_directory(cache)) return count;
    for (const auto& entry : fs::directory_iterator(cache)) {
      const auto name = entry.path().filename().string();
      if (name.find(id) != std::string::npos && entry.path().extension() == ".envelope") ++count;
    }
    return count;
  };
  for (const auto& damage : damages()) {
    SCOPED_TRACE(damage.name);
    TempFolder temp;
    const fs::path database = temp / "native_app";
    fs::create_directories(database);
    const fs::path damaged = database / (std::string(damagedId) + ".wer");
    testing::writeFileBytes(damaged, section);
    testing::writeFileBytes(database / (std::string(otherId) + ".wer"), section);
    const fs::path goodCopy = temp / "good-copy";
    fs::copy_file(damaged, goodCopy);
    writeBytes(temp / "other-service.keep", "other service's data");

    damage.apply(damaged, goodCopy);
    const bool damagedIsFile = fs::is_regular_file(fs::symlink_status(damaged));
    const auto others = snapshotOthers(temp.path(), database);

    EXPECT_NO_THROW(importWindowsErrorReports(database, "native_app", [] { return true; }));

    EXPECT_EQ(envelopesOf(database / "cache", otherId), 1u) << "the other record is still reported";
    if (!damage.mayStayValid) {
      EXPECT_EQ(envelopesOf(database / "cache", damagedId), 0u) << "a damaged record is no report";
    }
    if (damagedIsFile) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(damaged))) << "a malformed record is deleted, not kept for ever";
    }
    for (const auto& [other, bytes] : others) {
      EXPECT_TRUE(fs::is_regular_file(other) && readBytes(other) == bytes) << other << " changed";
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Start-up files: the application writes them for the launcher and the test drivers and reads
// none of them back, so what a damaged one meets is the next start's write. It replaces the file
// whole with the new content (a link in its place is replaced, never written through); a folder in
// its place makes the write skip, and nothing else changes.

TEST(CorruptStateFiles, ADamagedStartUpFileIsReplacedWholeByTheNextStart) {
  struct StartupWrite {
    const char* name;
    std::function<void(const fs::path& root, int run)> write;
    std::function<bool(const std::string& bytes, int run)> isFrom;
  };
  const StartupWrite writes[] = {
      {"startup-stage.txt",
       [](const fs::path& root, int run) { writeStartupStage(root, "stage-" + std::to_string(run)); },
       [](const std::string& bytes, int run) { return bytes == "stage-" + std::to_string(run); }},
      {"result.json",
       [](const fs::path& root, int run) {
         writeFailureResult(root, platform::hresult(0x80004005), "run " + std::to_string(run));
       },
       [](const std::string& bytes, int run) {
         return bytes.find("\"run " + std::to_string(run) + "\"") != std::string::npos;
       }},
      {"startup-presentation.json",
       [](const fs::path& root, int run) {
         writeStateFile(root, "startup-presentation.json", "{\"run\":" + std::to_string(run) + "}");
       },
       [](const std::string& bytes, int run) { return bytes == "{\"run\":" + std::to_string(run) + "}"; }},
      // The smoke run's descriptions for its driver, rewritten on every supervision tick.
      {"auth-runtime.json",
       [](const fs::path& root, int run) {
         writeStateFile(root, "auth-runtime.json", "{\"revision\":" + std::to_string(run) + "}");
       },
       [](const std::string& bytes, int run) { return bytes == "{\"revision\":" + std::to_string(run) + "}"; }},
      {"system-result.json",
       [](const fs::path& root, int run) {
         writeStateFile(root, "system-result.json", "{\"processId\":" + std::to_string(run) + "}");
       },
       [](const std::string& bytes, int run) { return bytes == "{\"processId\":" + std::to_string(run) + "}"; }},
  };
  for (const auto& file : writes) {
    SCOPED_TRACE(file.name);
    for (const auto& damage : damages()) {
      SCOPED_TRACE(damage.name);
      TempFolder temp;
      const fs::path root = temp / "state";
      fs::create_directories(root);
      file.write(root, 1);
      const fs::path path = root / file.name;
      ASSERT_TRUE(file.isFrom(readBytes(path), 1));
      writeBytes(root / "other-state.keep", "another state file");
      const fs::path goodCopy = temp / "good-copy";
      fs::copy_file(path, goodCopy);

      damage.apply(path, goodCopy);
      const bool folder = fs::is_directory(fs::symlink_status(path));
      const auto others = snapshotOthers(temp.path(), path);

      file.write(root, 2);

      if (folder) {
        EXPECT_TRUE(fs::exists(path / "inside")) << "the write skips a folder in its place and leaves it as it is";
      } else {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << "the file is a file of its own again";
        EXPECT_TRUE(file.isFrom(readBytes(path), 2)) << "with the new run's content, whole";
      }
      EXPECT_FALSE(fs::exists(path.string() + ".nowhere")) << "a dangling link is not followed";
      for (const auto& [other, bytes] : others) {
        EXPECT_TRUE(readBytes(other) == bytes) << other << " changed";
      }
      std::size_t leftovers = 0;
      for (const auto& entry : fs::directory_iterator(root)) {
        const auto name = entry.path().filename().string();
        if (name != file.name && name != "other-state.keep") ++leftovers;
      }
      EXPECT_EQ(leftovers, 0u) << "no temporary file is left beside it";
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The start-at-login marker: an empty file beside the launcher whose presence alone says that the
// default was applied once. Nothing in it is read, so what matters of a damaged one is that the
// next start never takes it for a fresh installation and switches the entry back on after the
// user switched it off; the user's next switch repairs what it can, and never writes through a
// link or into a folder in the marker's place.

struct StartupInstallation {
  explicit StartupInstallation(const fs::path& root)
      : launcher(root / "install" / "MurmurQuill.exe"),
        marker(root / "install" / "state" / "login-startup-v1.applied"),
        hive(root / "hive") {
    fs::create_directories(marker.parent_path());
    std::ofstream(launcher) << "launcher";
    EXPECT_EQ(
        hive.setString(loginStartup::installerKey, loginStartup::installLocationValue, launcher.parent_path().string()),
        platform::win32::success);
  }
  LoginStartupState load() {
    service = WindowsLoginStartupService::create(ui, worker, launcher, hive);
    service->start();
    settle();
    return service->state();
  }
  LoginStartupState switchTo(bool enabled) {
    service->setEnabled(enabled, service->state().revision);
    settle();
    return service->state();
  }
  bool registered() {
    std::string command;
    return hive.getString(loginStartup::runKey, loginStartup::valueName, command) == platform::win32::success;
  }
  void settle() {
    while (worker.runUntilIdle() + ui.runUntilIdle() > 0) {
    }
  }

  fs::path launcher;
  fs::path marker;
  platform::registry::RegistryHive hive;
  ManualSerialExecutor ui;
  ManualSerialExecutor worker;
  std::shared_ptr<WindowsLoginStartupService> service;
};

TEST(CorruptStateFiles, ADamagedStartAtLoginMarkerNeverSwitchesTheEntryBackOn) {
  struct MarkerDamage {
    const char* name;
    std::function<void(const fs::path& marker, const fs::path& goodCopy)> apply;
    std::int32_t loadStatus;  // of the next start's load
    bool repairedBySwitch;    // the user's next switch leaves an empty marker and succeeds
  };
  const MarkerDamage damages[] = {
      {"filled with text", [](const fs::path& m, const fs::path&) { writeBytes(m, "applied=yes\n"); }, 3, true},
      {"filled with zeros", [](const fs::path& m, const fs::path&) { writeBytes(m, std::string(4096, '\0')); }, 3,
       true},
      {"replaced by a folder",
       [](const fs::path& m, const fs::path&) {
         fs::remove(m);
         fs::create_directory(m);
         writeBytes(m / "inside", "x");
       },
       3, false},
      {"replaced by a link to a good copy",
       [](const fs::path& m, const fs::path& good) {
         fs::remove(m);
         fs::create_symlink(good, m);
       },
       0, true},
      {"replaced by a dangling link",
       [](const fs::path& m, const fs::path&) {
         fs::remove(m);
         fs::create_symlink(m.string() + ".nowhere", m);
       },
       3, false},
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.name);
    TempFolder temp;
    StartupInstallation installation(temp.path());
    ASSERT_TRUE(installation.load().enabled) << "the first start switches it on";
    ASSERT_TRUE(fs::is_regular_file(installation.marker));
    ASSERT_FALSE(installation.switchTo(false).enabled) << "the user switches it off";
    ASSERT_FALSE(installation.registered());
    const fs::path goodCopy = temp / "good-copy";
    fs::copy_file(installation.marker, goodCopy);
    writeBytes(installation.marker.parent_path() / "other-state.keep", "another state file");

    damage.apply(installation.marker, goodCopy);
    const LoginStartupState next = installation.load();
    EXPECT_TRUE(next.known);
    EXPECT_EQ(next.status, damage.loadStatus);
    EXPECT_FALSE(next.enabled);
    EXPECT_FALSE(installation.registered()) << "the default never overrides the user's choice";

    const LoginStartupState switched = installation.switchTo(true);
    if (damage.repairedBySwitch) {
      EXPECT_EQ(switched.status, 0);
      EXPECT_TRUE(switched.enabled);
      EXPECT_TRUE(fs::is_regular_file(installation.marker));
      EXPECT_EQ(fs::file_size(installation.marker), 0u);
    } else {
      EXPECT_EQ(switched.status, 3) << "a marker that cannot be made stops the change";
      EXPECT_FALSE(installation.registered());
    }
    EXPECT_FALSE(fs::exists(installation.marker.string() + ".nowhere")) << "a dangling link is not followed";
    EXPECT_EQ(readBytes(installation.marker.parent_path() / "other-state.keep"), "another state file");
    EXPECT_EQ(readBytes(goodCopy), "") << "a linked copy is not written through";
    std::size_t leftovers = 0;
    for (const auto& entry : fs::directory_iterator(installation.marker.parent_path())) {
      if (entry.path().filename().string().rfind("mqs", 0) == 0) ++leftovers;
    }
    EXPECT_EQ(leftovers, 0u) << "no temporary file is left beside it";
  }
}

// The desktop session's autostart entry: the file the login itself reads. A damaged one is not the
// application's to repair: the next start reports the entry as failed (or, where the damage left
// the whole command, as the entry it still is), and neither rewrites, removes nor writes through
// it; the marker beside the launcher and other state stay as they were.
TEST(CorruptStateFiles, ADamagedAutostartEntryIsNeverRewrittenOrRemoved) {
  struct EntryDamage {
    const char* name;
    std::function<void(const fs::path& entry, const fs::path& goodCopy)> apply;
  };
  std::vector<EntryDamage> damages = {
      {"filled with zeros", [](const fs::path& e, const fs::path&) { writeBytes(e, std::string(4096, '\0')); }},
      {"replaced by a folder",
       [](const fs::path& e, const fs::path&) {
         fs::remove(e);
         fs::create_directory(e);
       }},
      {"replaced by a link to a good copy",
       [](const fs::path& e, const fs::path& good) {
         fs::remove(e);
         fs::create_symlink(good, e);
       }},
      {"replaced by a dangling link",
       [](const fs::path& e, const fs::path&) {
         fs::remove(e);
         fs::create_symlink(e.string() + ".nowhere", e);
       }},
      {"larger than an entry can be",
       [](const fs::path& e, const fs::path&) {
         writeBytes(e, readBytes(e) + "X-Pad=" + std::string(platform::fs::maxDesktopEntryBytes, 'p') + "\n");
       }},
  };
  for (const std::size_t cut : {1, 10, 20, 40, 60, 80, 100, 120, 140}) {
    damages.push_back({"truncated", [cut](const fs::path& e, const fs::path&) {
                         const std::string text = readBytes(e);
                         writeBytes(e, text.substr(0, std::min(cut, text.size())));
                       }});
  }
  for (const std::size_t bit : {3, 77, 131, 200}) {
    damages.push_back({"a flipped bit", [bit](const fs::path& e, const fs::path&) {
                         std::string text = readBytes(e);
                         if (bit / 8 < text.size()) text[bit / 8] = static_cast<char>(text[bit / 8] ^ (1 << (bit % 8)));
                         writeBytes(e, text);
                       }});
  }
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.name);
    TempFolder temp;
    StartupInstallation installation(temp.path());
    const fs::path autostart = temp.path() / "autostart";
    const fs::path entry = autostart / "MurmurQuill.desktop";
    const auto store = autostartEntryStore(autostart);
    installation.service = WindowsLoginStartupService::create(installation.ui, installation.worker,
                                                              installation.launcher, installation.hive, store);
    installation.service->start();
    installation.settle();
    ASSERT_TRUE(installation.service->state().enabled) << "the first start writes the entry";
    const fs::path goodCopy = temp.path() / "good-copy.desktop";
    fs::copy_file(entry, goodCopy);
    const std::string good = readBytes(goodCopy);

    damage.apply(entry, goodCopy);
    const auto linkTarget = fs::is_symlink(entry) ? std::optional(fs::read_symlink(entry)) : std::nullopt;
    const std::string damaged = fs::is_regular_file(fs::symlink_status(entry)) ? readBytes(entry) : std::string();
    auto next = WindowsLoginStartupService::create(installation.ui, installation.worker, installation.launcher,
                                                   installation.hive, store);
    next->start();
    installation.settle();
    const LoginStartupState state = next->state();
    if (state.known) {
      EXPECT_EQ(state.status, 0);
      EXPECT_TRUE(state.enabled) << "only a damage that kept the whole command reads as the entry";
    } else {
      EXPECT_EQ(state.status, 2);
    }
    next->refresh();
    installation.settle();
    EXPECT_TRUE(fs::exists(fs::symlink_status(entry))) << "the damaged entry stays where it was";
    if (linkTarget) {
      EXPECT_EQ(fs::read_symlink(entry), *linkTarget);
    } else if (fs::is_regular_file(fs::symlink_status(entry))) {
      EXPECT_EQ(readBytes(entry), damaged);
    }
    EXPECT_EQ(readBytes(goodCopy), good) << "a linked copy is not written through";
    EXPECT_FALSE(fs::exists(entry.string() + ".nowhere")) << "a dangling link is not followed";
    EXPECT_TRUE(fs::is_regular_file(installation.marker));
  }
}

}  // namespace
}  // namespace murmurquill
