// The online installer: downloads the full setup, checks it, runs it in a job, starts the
// installed launcher and watches the first launch until the application is ready. One installer
// runs per user; a second start hands over to the first and ends with 0.
//
// The installation window (launcher/InstallationView) shows the progress; every status is also a
// line on standard output. On a display the program runs until that window closes (the user closes
// it at a final status, or it closes itself at Ready); headless, until the first final status. The
// exit code is 0 only when the installation reached Ready.
//
// Settings (environment): MURMURQUILL_DISTRIBUTION_HOST (the full setup's https origin),
// MURMURQUILL_WEB_DOWNLOAD_HOST (the web download's origin), MURMURQUILL_NATIVE_ARCHITECTURE
// (the machine's architecture number, 9 for AMD64, where the platform cannot tell), and the
// network and signing overrides of local runs (MURMURQUILL_HTTP_REMAP, MURMURQUILL_HTTP_EXTRA_CA,
// MURMURQUILL_SIGNING_ROOTS).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "Services/Analytics/Client/AnalyticsIdentity.h"
#include "Services/Analytics/Client/PostHogMetrics.h"
#include "Services/Analytics/Client/ServiceAnalyticsConfiguration.h"
#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "installer/Core/InstallerCommandLine.h"
#include "installer/Core/HttpSetupDownload.h"
#include "installer/Core/OnlineInstallationService.h"
#include "installer/Window/InstallerWindow.h"
#include "launcher/InstallationView/InstallationView.h"
#include "launcher/InstallationView/WindowThreadLoop.h"
#include "platform/core/KnownFolders.h"
#include "platform/crypto/CodeSignature.h"
#include "platform/http/HttpClient.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/ProcessInfo.h"
#include "platform/process/ShellOpen.h"
#include "platform/sync/NamedMutex.h"
#include "platform/sysinfo/CpuArchitecture.h"
#include "platform/winmsg/Window.h"
#include "platform/xdisplay/X11WindowHost.h"
#include "platform/core/ToolkitLeakSuppressions.h"

MQ_SUPPRESS_TOOLKIT_LEAKS("")

namespace {

using namespace murmurquill;
using namespace murmurquill::installer;
namespace fs = std::filesystem;

constexpr std::u16string_view kWindowClass = u"MurmurQuillInstallation";
constexpr std::uint32_t kBringForward = platform::winmsg::wmApp + 42;

std::string setting(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : fallback;
}

std::uint16_t nativeArchitecture() {
  if (const char* value = std::getenv("MURMURQUILL_NATIVE_ARCHITECTURE"); value && *value) {
    return static_cast<std::uint16_t>(std::strtoul(value, nullptr, 10));
  }
  const auto name = platform::sysinfo::cpuArchitectureName();
  return name == "x64" ? kArchitectureAmd64 : name == "arm64" ? 12 : 0;
}

// The window's stand-in: found by class and by the instance key as its title, it brings this
// installer forward when a second start asks.
std::u16string instanceTitle(std::uint64_t key) {
  const std::string text = std::to_string(key);
  return std::u16string(text.begin(), text.end());
}

int handOver(std::uint64_t key) {
  for (int pass = 0; pass < 50; ++pass) {
    if (const auto window = platform::winmsg::findWindow(kWindowClass, instanceTitle(key))) {
      if (const auto pid = platform::winmsg::windowProcessId(*window)) platform::winmsg::allowSetForegroundWindow(*pid);
      (void)platform::winmsg::postMessage(*window, kBringForward, 0, 0);
      std::cout << "Murmur Quill Setup is already running; it was brought forward.\n";
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}

void printStatus(const InstallationStatus& s) {
  std::cout << "status: " << installationKindName(s.kind);
  if (s.kind == InstallationKind::downloading && s.totalBytes > 0) {
    std::cout << " " << (s.receivedBytes * 100 / s.totalBytes) << "% (" << s.receivedBytes << "/" << s.totalBytes
              << " bytes)";
  }
  if (!s.reason.empty()) std::cout << " (" << s.reason << ")";
  std::cout << std::endl;
}

InstallerDependencies productionDependencies(const fs::path& workDirectory) {
  InstallerDependencies d;
  d.workDirectory = workDirectory;
  d.fullSetupUrl = setting("MURMURQUILL_DISTRIBUTION_HOST", "https://downloads.murmurquill.com") +
                   "/windows-installer-prod-x64/MurmurQuill-FullSetup.exe";
  d.webDownloadUrl = setting("MURMURQUILL_WEB_DOWNLOAD_HOST", "https://murmurquill.com") + "/MurmurQuill-Setup.exe";
  d.nativeArchitecture = nativeArchitecture;
  d.download = downloadFileOverHttp;
  d.openUrl = [](const std::string& url) {
    (void)platform::process::shellOpen(0, std::u16string(url.begin(), url.end()));
  };
  const std::string ownAddress = d.fullSetupUrl.substr(0, d.fullSetupUrl.rfind('/') + 1) + "MurmurQuill-Setup.exe";
  const auto self = platform::process::currentExecutablePath();
  if (!self.empty()) d.webAttribution = readZoneTransferAttribution(self, ownAddress, d.webDownloadUrl);
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto line = parseInstallerCommandLine(arguments);
  if (line.form == InstallerForm::help) {
    std::cout << installerUsage();
    return 0;
  }
  if (!line.accepted()) {
    std::cerr << "murmurquill-setup: " << line.error << "\n(see --help)\n";
    return 1;
  }
  try {
    (void)platform::http::applyNetworkOverridesFromEnvironment();
    (void)platform::crypto::configureSigningRootsFromEnvironment();
    // The installation window is a window of the user's display when there is one.
    const bool onDisplay = platform::xdisplay::chooseUiBackend() == platform::xdisplay::UiBackend::x11;
    const std::uint64_t key = installerInstanceKey(line.maintenance);
    auto instance = platform::sync::NamedMutex::createOrOpen(
        installerInstanceMutexName(std::to_string(::getuid()), line.maintenance));
    if (!instance.mutex.valid()) return 1;
    if (instance.alreadyExisted) return handOver(key);
    (void)instance.mutex.wait(std::chrono::milliseconds(0));  // owned for the life of the process

    const auto local = platform::knownFolderPath(platform::KnownFolder::localAppData);
    if (!local) throw std::runtime_error("local_data_unavailable");
    InstallerDependencies dependencies = productionDependencies(*local / "MurmurQuill" / "Installation");

    std::unique_ptr<PostHogMetrics> metrics;
    try {
      // The installation step of a self-upgrade reports nothing.
      if (line.maintenance) throw std::logic_error("no events in maintenance mode");
      const auto configuration = DefaultConfigurationProvider().configuration();
      PostHogMetricsConfiguration analytics = analyticsConfigurationFor(configuration);
      metrics = std::make_unique<PostHogMetrics>(std::move(analytics), PostHogMetricsOptions{});
      dependencies.anonymousId = loadAnalyticsDistinctId(dependencies.hive);
      dependencies.sendEvent = [client = metrics.get(), id = dependencies.anonymousId](MetricEvent event) {
        client->trackViaOutbox(std::move(event), id);
      };
    } catch (...) {
      // Without a client the installation goes on and sends nothing.
    }

    // Made before the window, which gets its pointer input through it.
    launcher::WindowThreadLoop loop;
    int exitCode = 1;
    {
      OnlineInstallationService service(std::move(dependencies), line.maintenance);
      // The window starts the service and tells it once it is on screen; a second start finds it
      // by its class and this instance's key and brings it forward.
      InstallerViewService windowService(service);
      launcher::InstallationViewOptions options;
      options.presenceTitle = instanceTitle(key);
      launcher::InstallationView view(windowService, installerTexts(), std::move(options));
      if (!view.open([&service](platform::winmsg::WindowHandle) {
            service.markWindowShown();
            std::cout << "(the installation window is on screen)" << std::endl;
          })) {
        std::cout << "(the installation window could not be created)" << std::endl;
      }
      // On a display the run lasts as long as the window, so its final actions stay in reach;
      // headless, it ends at the first final status, and a saved failure on show is offered on
      // the terminal as the window's first button would offer it.
      InstallerRun::Ask ask;
      if (::isatty(STDIN_FILENO)) {
        ask = [](const InstallationStatus& shown) {
          const bool open =
              shown.kind == InstallationKind::alreadyInstalled || shown.kind == InstallationKind::launchFailed;
          std::cout << (open ? "Open Murmur Quill? [y/N] " : "Try again? [y/N] ") << std::flush;
          std::string answer;
          std::getline(std::cin, answer);
          return answer == "y" || answer == "Y";
        };
      }
      InstallerRun run(view, service, onDisplay, printStatus, std::move(ask));
      loop.runWhile([&run] { return run.goesOn(); }, std::chrono::milliseconds(launcher::installationTickMs));
      exitCode = run.exitCode();
    }
    if (metrics) metrics->flushAndWait(2000);
    return exitCode;
  } catch (const std::exception&) {
    return 1;
  }
}
