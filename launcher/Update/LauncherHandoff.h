#pragma once
// The note a launcher leaves for its successor before the setup program replaces it
// ("state/launcher-maintenance.json"): the feed of the one release prepared before the upgrade,
// with the application's restart arguments and whether to start it again.
//
// Contract:
// 1. The note is compact JSON, written as ".new", flushed and moved over the old one with
//    write-through, at most 1,048,576 bytes (a larger one is refused, written or read).
// 2. `takeLauncherHandoff` moves the note to ".consumed" before it is read, so only one start
//    takes it; a start after an interrupted one finds the ".consumed" note and takes that.
//    `putBackLauncherHandoff` returns a taken note for a successor (a launcher too old for the
//    release); `removeLauncherHandoff` drops the note and its taken copy.
// 3. `parseLauncherHandoff` reads the note as a feed of exactly one release; it throws for
//    anything else.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/Core/ActivationState.h"
#include "launcher/Update/PayloadVerification.h"
#include "launcher/Update/UpdateFeed.h"

namespace murmurquill::launcher {

inline constexpr std::size_t launcherHandoffLimit = 1048576;
inline constexpr char launcherHandoffName[] = "launcher-maintenance.json";

struct LauncherHandoff {
  UpdateDescriptor release;
  std::string environment;  // "prod" or "dev"
  std::string restartArguments;
  bool relaunch = true;
};

std::string launcherHandoffText(const LauncherHandoff& handoff);
void writeLauncherHandoff(const std::filesystem::path& stateFolder, const LauncherHandoff& handoff);
LauncherHandoff parseLauncherHandoff(std::string_view text);

// The taken note's text, or nullopt when there is none. Only a retry start takes over a note an
// interrupted start had taken (".consumed" alone).
std::optional<std::string> takeLauncherHandoff(const std::filesystem::path& stateFolder, bool retry = false);
void putBackLauncherHandoff(const std::filesystem::path& stateFolder);
void removeLauncherHandoff(const std::filesystem::path& stateFolder);

struct HandoffOutcome {
  bool relaunch = true;
  std::string restartArguments;
  bool activated = false;
};

// At the start of a launcher: takes the note, and when this launcher is new enough, the release
// is newer than the active one, still offered unchanged by `feed` and its cached payload is
// intact, extracts and verifies it again, activates it and removes the note. A launcher too old
// for the release puts the note back for its successor. Throws with the check's message otherwise
// (the note stays as ".consumed").
HandoffOutcome consumeLauncherHandoff(const std::filesystem::path& installationRoot, ActivationState& state,
                                      std::string_view runningLauncherVersion, const UpdateFeed& feed,
                                      std::string_view environment, bool retry, const PayloadTrust& trust);

}  // namespace murmurquill::launcher
