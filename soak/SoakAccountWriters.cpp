// The soak writers of the account's and the shell's own files: the flag cache, the root window's
// recovery record, the credential files, tone selections, the account files, start at login and
// the sign-in validation page's status file.

#include "soak/SoakWriterParts.h"

#include <nlohmann/json.hpp>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include "App/NativeShell/Auth/ClerkCredentialStore.h"
#include "App/NativeShell/Auth/NativeAuthBootstrapStatus.h"
#include "App/NativeShell/Application/NativeShellHangMonitor.h"
#include "App/NativeShell/Activation/ToneShareInbox.h"
#include "App/Runtime/NativeApplicationRecovery.h"
#include "launcher/Core/LauncherLog.h"
#include "Services/Audio/Recordings/RecordingArtifactStore.h"
#include "Services/Audio/Recordings/RecordingFileAccess.h"
#include "Services/Backend/AccountFile.h"
#include "Services/Backend/BackendTestSupport.h"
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
#include "Services/Preferences/JsonLocalPreferencesStore.h"
#include "Services/System/WindowsLoginStartupService.h"
#include "platform/crash/EnvelopeCache.h"
#include "platform/crypto/UserProtection.h"
#include "platform/fs/LocalPath.h"
#include "platform/registry/Registry.h"

namespace murmurquill::soak {
namespace {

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

}  // namespace

std::unique_ptr<SoakWriter> makeFlagCacheWriter() { return std::make_unique<FlagCacheWriter>(); }
std::unique_ptr<SoakWriter> makeRecoveryRecordWriter() { return std::make_unique<RecoveryRecordWriter>(); }
std::unique_ptr<SoakWriter> makeCredentialWriter() { return std::make_unique<CredentialWriter>(); }
std::unique_ptr<SoakWriter> makeToneSelectionsWriter() { return std::make_unique<ToneSelectionsWriter>(); }
std::unique_ptr<SoakWriter> makeAccountFileWriter() { return std::make_unique<AccountFileWriter>(); }
std::unique_ptr<SoakWriter> makeLoginStartupWriter(bool autostart) {
  return std::make_unique<LoginStartupWriter>(autostart);
}
std::unique_ptr<SoakWriter> makeValidationStatusWriter() { return std::make_unique<ValidationStatusWriter>(); }

}  // namespace murmurquill::soak
