#pragma once
// Reading the command line and the launcher's environment into NativeShellOptions, deriving the
// folders of this run and validating them: the pure part of the process entry, steps that run
// before anything is started. Everything the derivation asks of the system comes in through
// StartInputs, so each rule can be tested alone.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/NativeShell/Entry/NativeShellOptions.h"
#include "App/NativeShell/Entry/UiLanguage.h"

namespace murmurquill {

// Arguments examined from the second on; the scan never stops early. False when the command
// line is invalid (an unknown argument, a value option without a value, a bad or repeated UI
// language, a link longer than 16384 units); `rejected`, when given, receives the first argument
// that made it so.
bool scanCommandLine(const std::vector<std::u16string>& arguments, NativeShellOptions& options,
                     std::u16string* rejected = nullptr);

// What `murmurquill --help` prints: the options scanCommandLine reads.
extern const std::string_view startOptionsUsage;
// Whether the arguments, from the second on, ask for the usage ("--help" or "-h"): such a start
// prints it and ends with exit code 0, doing nothing else.
bool asksForStartUsage(const std::vector<std::u16string>& arguments);

struct StartInputs {
  std::vector<std::u16string> arguments;
  // Launcher hand-off variables; nullopt when missing or empty.
  std::optional<std::string> backendEnvironment;     // MURMURQUILL_BACKEND_ENVIRONMENT
  std::optional<std::string> launcherPipe;           // MURMURQUILL_LAUNCHER_PIPE
  std::optional<std::string> launcherActiveVersion;  // MURMURQUILL_LAUNCHER_ACTIVE_VERSION
  std::filesystem::path imagePath;                   // this process's executable
  std::filesystem::path defaultInstanceProfileDirectory;
  // Whether the path is a regular file; may throw std::filesystem::filesystem_error.
  std::function<bool(const std::filesystem::path&)> isRegularFile;
  std::function<SystemUiLanguages()> systemUiLanguages;
};

struct StartPlan {
  NativeShellOptions options;
  std::u16string activationText;  // the tone-share or auth-open link of this start
  bool logToStateRoot = false;
  bool startedByLauncher = false;
  std::filesystem::path applicationFolder;
  bool valid = false;  // false: the run ends with exit code 2
  // The first argument the command line scan did not take (empty: the scan took all of them, and
  // what is invalid is the combination or a path).
  std::u16string rejectedArgument;
};

// Steps 3 to 7 of the start: scan, post-process, strings catalogue, validation.
StartPlan planStart(const StartInputs& inputs);

// Whether `path` names something inside `folder` (lexically, after normalisation; no "..").
bool isInsideFolder(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace murmurquill
