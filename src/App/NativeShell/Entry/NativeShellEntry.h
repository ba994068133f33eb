#pragma once
// The application's process entry: reads the command line and the launcher's environment,
// validates the start, hands activations to a running instance, takes the single-instance guard,
// opens the diagnostic log, sets the WebView2 variables and runs the UI loop; then tears down in
// reverse and returns the process exit code.
//
// Exit codes: 0 handed over or a normal end with nothing set; 1 an error after validation
// (a UI-layer error also writes the failure result file); 2 the command line, the options or a
// WebView2 variable failed; 4 the guard refused, or a sign-in callback could not be delivered in
// a run without the full system runtime; otherwise `exitCode` as the application left it.
//
// Runs on the process's first thread, which becomes the UI thread. Everything the entry asks of
// the system comes through NativeShellEntryServices, so the whole decision path is testable.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "App/NativeShell/Entry/NativeShellOptions.h"
#include "App/NativeShell/Entry/UiLanguage.h"
#include "platform/core/Environment.h"
#include "platform/core/Errors.h"

namespace murmurquill {

class NativeInstanceGuard;

// What the entry hands to the UI loop.
struct NativeShellRun {
  NativeShellOptions& options;
  NativeInstanceGuard* instanceGuard = nullptr;  // null outside the full system runtime
  std::u16string activationText;
};

struct NativeShellEntryServices {
  // The crash-reporting scope; kept until the very end of the entry.
  std::function<std::shared_ptr<void>()> openCrashReporting;
  // The whole command line; nullopt when it cannot be read or split.
  std::function<std::optional<std::u16string>()> commandLine;
  // The standard output and error of the process: the usage for --help, and what a command line
  // that ends the start with exit code 2 did wrong. May be empty (nothing is written).
  std::function<void(std::string_view)> writeOutput;
  std::function<void(std::string_view)> writeError;
  std::function<platform::EnvironmentRead(std::string_view name, std::size_t bufferChars)> readEnvironment;
  std::function<std::filesystem::path()> imagePath;
  std::function<std::filesystem::path()> defaultInstanceProfileDirectory;
  std::function<SystemUiLanguages()> systemUiLanguages;
  std::function<bool(const std::filesystem::path&)> isRegularFile;
  std::function<bool(const std::filesystem::path&, std::string_view, std::u16string_view)> forwardAuthCallback;
  std::function<bool(const std::filesystem::path&, std::string_view)> signalAuthActivation;
  std::function<void(const std::filesystem::path& guard, const std::filesystem::path& stateRoot)> startProtocolWatcher;
  // Sets (value) or removes (nullopt) an environment variable; false on failure.
  std::function<bool(std::string_view name, std::optional<std::string_view> value)> setEnvironment;
  // The apartment of the UI thread; a failure HRESULT ends the run with exit code 1.
  std::function<platform::hresult()> initializeUiThread;
  // Runs the UI loop until the application exits; may set options.exitCode.
  std::function<void(NativeShellRun& run)> runApplication;
};

// The services of a real run (this process's command line, environment and folders). The
// crash-reporting scope is left to the program, which links the crash reporter.
NativeShellEntryServices defaultNativeShellEntryServices();

int runNativeShellEntry(const NativeShellEntryServices& services);

}  // namespace murmurquill
