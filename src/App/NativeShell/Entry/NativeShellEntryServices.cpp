/*
 * Fills a table of callables with the real process, file system and window calls, so that the
 * start logic reaches the outside world through slots that can be replaced. The tests in
 * NativeShellEntryTests.cpp put their own lambdas in such slots. The lambdas here capture nothing,
 * so the returned table depends on no object's lifetime.
 */
#include <cstdio>
#include <stdexcept>

#include "App/NativeShell/SignInCallbacks/AuthCallbackForwarding.h"
#include "App/NativeShell/Activation/NativeInstanceGuard.h"
#include "App/NativeShell/Entry/NativeShellEntry.h"
#include "App/NativeShell/Entry/NativeShellLoop.h"
#include "App/NativeShell/Launcher/ProtocolWatcher.h"
#include "platform/core/Thread.h"
#include "platform/process/CommandLine.h"
#include "platform/process/ProcessInfo.h"

namespace murmurquill {

NativeShellEntryServices defaultNativeShellEntryServices() {
  NativeShellEntryServices s;
  s.commandLine = [] { return platform::process::currentCommandLine(); };
  s.writeOutput = [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Flushed at once, because an overdue stop ends the process with std::_Exit, which need not
    // write out buffered text.
    std::fflush(stdout);
  };
  s.writeError = [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); };
  s.readEnvironment = [](std::string_view name, std::size_t buffer) {
    return platform::readEnvironmentVariable(name, buffer);
  };
  s.imagePath = [] {
    auto path = platform::process::processImagePath(platform::currentProcessId());
    // Becomes an exception because the start plan derives its default asset folders from this
    // path.
    if (!path) throw std::runtime_error("Process image unavailable");
    return *path;
  };
  s.defaultInstanceProfileDirectory = [] { return defaultInstanceProfileDirectory(); };
  s.systemUiLanguages = [] { return readSystemUiLanguages(); };
  // A path that does not exist gives false; other file system errors throw from this overload.
  s.isRegularFile = [](const std::filesystem::path& p) { return std::filesystem::is_regular_file(p); };
  s.forwardAuthCallback = [](const std::filesystem::path& root, std::string_view environment,
                             std::u16string_view link) { return forwardNativeAuthCallback(root, environment, link); };
  s.signalAuthActivation = [](const std::filesystem::path& root, std::string_view environment) {
    return signalNativeAuthActivationWindow(root, environment);
  };
  s.startProtocolWatcher = [](const std::filesystem::path& watcher, const std::filesystem::path& stateRoot) {
    startProtocolWatcher(watcher, stateRoot);
  };
  // A nullopt value removes the variable; a present value is set as it is.
  s.setEnvironment = [](std::string_view name, std::optional<std::string_view> value) {
    return (value ? platform::setEnvironmentVariable(name, *value) : platform::removeEnvironmentVariable(name)) ==
           platform::win32::success;
  };
  s.initializeUiThread = [] { return platform::hresult{0}; };
  s.runApplication = [](NativeShellRun& run) { runShellEventLoop(run); };
  return s;
}

}  // namespace murmurquill
