// The soak writers of the launcher's state: its activation state, the switch to a staged update,
// its recovery record, the note to its successor and its start-up evidence.

#include "soak/SoakWriterParts.h"

#include <nlohmann/json.hpp>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "App/NativeShell/Application/NativeShellHangMonitor.h"
#include "App/NativeShell/Activation/ToneShareInbox.h"
#include "launcher/Core/ActivationState.h"
#include "launcher/Core/LauncherLog.h"
#include "launcher/Core/RecoveryRecord.h"
#include "launcher/Update/LauncherHandoff.h"
#include "launcher/Update/VersionDirectories.h"
#include "launcher/Evidence/EvidenceSpool.h"
#include "launcher/Evidence/SnapshotCollector.h"
#include "Services/Audio/Recordings/RecordingArtifactStore.h"
#include "Services/Audio/Recordings/RecordingFileAccess.h"
#include "Services/Backend/BackendTestSupport.h"
#include "Services/Backend/ClipboardStore.h"
#include "Services/FeatureFlags/FeatureFlagTestSupport.h"
#include "Services/Growth/Store/GrowthEventService.h"
#include "Services/Growth/Store/GrowthStoreTestSupport.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "Services/History/HistoryStoreTestSupport.h"
#include "Services/Dictation/DictationControllerTestSupport.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnosticLog.h"
#include "Services/Preferences/JsonLocalPreferencesStore.h"
#include "Services/System/WindowsLoginStartupService.h"
#include "platform/crash/EnvelopeCache.h"

namespace murmurquill::soak {
namespace {

// ---------------------------------------------------------------------------------------------
// The launcher's activation state: every commit names another active version, with its backup.

std::string activeVersionFor(std::uint64_t value) { return "1.0." + std::to_string(value % 1000000000); }

// write and check share the activation.json path and the version coding: value 17 is committed as
// "1.0.17", and check turns the name back into 17 to see which commit survived.
class ActivationStateWriter final : public SoakWriter {
 public:
  std::string name() const override { return "activation-state"; }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    // The loop has no exit of its own; it runs until the process is killed or a call throws, so a
    // kill can land at any point of a commit.
    for (std::uint64_t value = firstValue;; ++value) {
      launcher::ActivationState state;
      state.activeVersion = activeVersionFor(value);
      state.lastKnownGoodVersion = "1.0.0";
      launcher::commitActivationStateWithBackup(folder / "activation.json", state);
      // Acknowledged after the commit has returned. Were it called earlier, a kill in between
      // would make check report a value as lost that was still being written.
      ack(value);
    }
  }

  CheckOutcome check(const fs::path& folder, std::uint64_t firstValue,
                     const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    // acked may be empty when a run was killed before its first commit finished; the earlier
    // acknowledgement is then kept, so the file is still checked.
    if (!acked.empty()) lastAcked_ = acked.back();
    // Until something has been acknowledged the file need not exist, so its absence is not held
    // against the launcher.
    if (!lastAcked_) return outcome;
    try {
      // As the next launcher start loads it: the copy stands in for a damaged file.
      const auto state = launcher::loadActivationStateWithRecovery(folder / "activation.json");
      const auto value = valueOf(state.activeVersion);
      // A name without the "1.0." prefix cannot come from this writer and counts as lost, the same
      // as a value outside the window.
      if (!value || !window_.allows(*value, firstValue, acked)) {
        ++outcome.lost;
        outcome.problems.push_back("the activation state names " + state.activeVersion +
                                   ", neither the acknowledged version nor the one in flight");
      } else {
        window_.noteFound(*value);
      }
    } catch (const std::exception& e) {
      // Besides a failed load, this also catches std::stoull throwing in valueOf, as it does for
      // "1.0." with no digits after it.
      ++outcome.unreadable;
      outcome.problems.push_back(std::string("the activation state no longer loads: ") + e.what());
    }
    return outcome;
  }

 private:
  // Inverse of activeVersionFor: "1.0.42" loses its first four characters and gives 42. The round
  // trip holds for values below 1000000000, since larger ones are reduced by the modulo before
  // they are written.
  static std::optional<std::uint64_t> valueOf(const std::string& version) {
    if (!version.starts_with("1.0.")) return std::nullopt;
    return std::stoull(version.substr(4));
  }
  // Kept across calls of check. What counts is whether it is set; the number itself is not
  // compared here, as window_ does that.
  std::optional<std::uint64_t> lastAcked_;
  KilledSaveWindow window_;
};

// ---------------------------------------------------------------------------------------------
// The launcher's switch to a staged update: each value is staged as version 2.0.<value>, moved
// from staging into versions and committed as active, then confirmed healthy. Whenever it is
// killed, the activation state must load and name a version whose program is on disk.

std::string stagedVersionFor(std::uint64_t value) { return "2.0." + std::to_string(value % 1000000000); }

// One ActivationState object is carried through the whole loop, and each step commits or changes
// it, so what is in memory and what is on disk advance together. check then looks at both the
// state file and the program tree it points to.
class UpdateActivationWriter final : public SoakWriter {
 public:
  std::string name() const override { return "update-activation"; }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    const fs::path activation = folder / "state" / "activation.json";
    fs::create_directories(folder / "state");
    launcher::ActivationState state;
    // The += appends to the file name and adds no separator, giving "activation.json.previous".
    // Testing for it as well means a run that finds just the backup recovers from it and does not
    // start over at 1.0.0.
    if (fs::exists(activation) || fs::exists(fs::path(activation) += ".previous")) {
      state = launcher::loadActivationStateWithRecovery(activation);
    } else {
      state.activeVersion = "1.0.0";
      // The program is put on disk before the commit that names it, so no committed state points
      // at a missing version. A kill between the two leaves no state file, and the next run
      // repeats both steps harmlessly.
      writeProgram(folder / "versions" / "1.0.0");
      launcher::commitActivationStateWithBackup(activation, state);
    }
    for (std::uint64_t value = firstValue;; ++value) {
      // A run killed before it confirmed its candidate is confirmed now, as its probation would.
      if (state.candidateVersion) confirm(folder, state);
      const std::string version = stagedVersionFor(value);
      const fs::path staged = folder / "staging" / version;
      std::error_code ignored;
      // Clears what a killed run may have left under the same version. The error code overload
      // keeps a failed removal from throwing and ending the run.
      fs::remove_all(staged, ignored);
      // For value 7 this creates staging/2.0.7/extracted/app/MurmurQuill.exe; check later expects
      // the same app folder directly under versions/2.0.7.
      writeProgram(staged / "extracted");
      state.pendingVersion = version;
      state.pendingReleaseChannel = "stable";
      // The staged tree is complete before the state names it as pending, so a kill here leaves
      // either no mention of the version or one with its files in place.
      launcher::commitActivationStateWithBackup(activation, state);
      launcher::activatePreparedUpdate(folder, state);
      // confirm picks the version folder from state.activeVersion, so it has to follow the
      // activation.
      confirm(folder, state);
      // One acknowledgement covers staging, activation and confirmation. After a kill during value
      // 8 with 7 acknowledged, the state may therefore name 2.0.7 or 2.0.8, depending on how far
      // the switch had got.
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
      // A missing file gives false and counts as lost, while other file system errors throw and
      // end up as unreadable. The value test below still runs, so one check can add two losses.
      if (!fs::is_regular_file(folder / "versions" / state.activeVersion / "app" / "MurmurQuill.exe")) {
        ++outcome.lost;
        outcome.problems.push_back("the active version " + state.activeVersion + " has no program on disk");
      }
      const auto value = valueOf(state.activeVersion);
      // A version without the "2.0." prefix, such as the initial 1.0.0, has no value to compare
      // and is judged by its program alone.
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
  // The marker is written before the commit that drops the candidate. A kill between them leaves
  // candidateVersion on disk, and the next run confirms again; in the reverse order a version
  // could be confirmed without its marker.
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
      // The inner braces make a JSON array, so value 12 is stored as "attempts": [12], which check
      // reads back with at(0).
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
      // at throws for a missing key or an empty array, and get throws for a non-number, so a
      // record of the wrong shape is counted as unreadable.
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

  // All fields but restartArguments are the same for every value, so two notes differ in that
  // number alone.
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
      // The extra parentheses around the first iterator keep the compiler from parsing this line
      // as a function declaration. A file that cannot be opened yields an empty text.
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

// One class covers two file shapes, chosen by snapshot_: a bare JSON object for the snapshot, and
// an array holding that object for the event file. The run id is fixed, so each write replaces the
// file of the one before.
class StartupEvidenceWriter final : public SoakWriter {
 public:
  explicit StartupEvidenceWriter(bool snapshot) : snapshot_(snapshot) {}
  std::string name() const override { return snapshot_ ? "startup-snapshot" : "startup-evidence"; }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    for (std::uint64_t value = firstValue;; ++value) {
      nlohmann::json document = {{"event_id", soakRunId}, {"value", value}};
      const bool written = snapshot_ ? launcher::writeStartupSnapshot(folder, soakRunId, document)
                                     : launcher::writeEvidenceFile(target(folder), nlohmann::json::array({document}));
      // These two functions report failure through their result, so it is tested before ack;
      // otherwise a write that failed would be acknowledged.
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
    // With exceptions turned off, bad JSON gives a discarded value, which is not an object. A
    // missing or empty file takes the same path, so this check needs no try block.
    const auto document = nlohmann::json::parse(text.str(), nullptr, false);
    const nlohmann::json* entry = &document;
    // An event array with no entry or with two leaves entry on the array itself, which the object
    // test below rejects.
    if (!snapshot_ && document.is_array() && document.size() == 1) entry = &document[0];
    // The order matters: operator[] on a const object requires the key to exist, so contains must
    // come first. A negative or fractional number is refused too, which makes the later get safe
    // from a type error.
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
  // The snapshot is written by folder and run id, without this path, so the ".json" name here must
  // match the one writeStartupSnapshot forms.
  fs::path target(const fs::path& folder) const {
    return folder / (std::string(soakRunId) + (snapshot_ ? ".json" : ".event"));
  }
  bool snapshot_;
  std::optional<std::uint64_t> lastAcked_;
  KilledSaveWindow window_;
};

}  // namespace

// The writer classes sit in an unnamed namespace, so other source files obtain them through these
// functions, as SoakWriter pointers they own.
std::unique_ptr<SoakWriter> makeActivationStateWriter() { return std::make_unique<ActivationStateWriter>(); }
std::unique_ptr<SoakWriter> makeUpdateActivationWriter() { return std::make_unique<UpdateActivationWriter>(); }
std::unique_ptr<SoakWriter> makeLauncherRecoveryWriter() { return std::make_unique<LauncherRecoveryWriter>(); }
std::unique_ptr<SoakWriter> makeLauncherHandoffWriter() { return std::make_unique<LauncherHandoffWriter>(); }
// true gives the writer of the ".json" snapshot, false that of the ".event" file; their names
// differ too, which keeps their reports apart.
std::unique_ptr<SoakWriter> makeStartupEvidenceWriter(bool snapshot) {
  return std::make_unique<StartupEvidenceWriter>(snapshot);
}

}  // namespace murmurquill::soak
