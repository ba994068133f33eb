// The launcher program ("MurmurQuill.exe" at an installation's root): chooses its role from the
// command line, runs it and turns its result or failure into the exit code.

#include <fcntl.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "launcher/Core/LauncherApplication.h"
#include "launcher/Core/PrivateRunFolder.h"
#include "launcher/Update/LauncherMaintenance.h"
#include "launcher/Analytics/LaunchAnalytics.h"
#include "launcher/Progress/ProgressWindow.h"
#include "launcher/Core/LauncherNames.h"
#include "launcher/Core/LauncherTexts.h"
#include "launcher/Evidence/EvidenceSpool.h"
#include "launcher/Evidence/SnapshotCollector.h"
#include "launcher/Update/LauncherStartHandoff.h"
#include "launcher/Update/PayloadVerification.h"
#include "launcher/Update/UpdateChecks.h"
#include "platform/crypto/CodeSignature.h"
#include "Services/Foundation/Configuration/ServiceSettings.h"
#include "platform/http/HttpClient.h"
#include "platform/process/ChildProcess.h"
#include "platform/core/Environment.h"
#include "platform/core/Utf.h"
#include "platform/process/TerminationRequests.h"
#include "platform/wayland/DesktopShortcuts.h"
#include "platform/winmsg/MessageBoxes.h"
#include "platform/xdisplay/X11WindowHost.h"
#include "Services/Foundation/CrashReporting/CrashReporting.h"
#include "platform/core/ToolkitLeakSuppressions.h"

// Turns the command line into one of several roles. The arguments become UTF-16 and are joined
// into one text; a switch that must stand alone is recognised by comparing that whole text, a mode
// with operands by its first argument. The self-started modes are tested first and return before
// the normal role's set-up, so none of them gets a LauncherApplication. What is left must consist
// of known options, or it is refused with 2, before runNormalRole prepares clean-up, crash
// reports, network, signing roots and update services and runs the application object.
MQ_SUPPRESS_TOOLKIT_LEAKS("")

namespace {

using murmurquill::launcher::LauncherApplication;

// The version this launcher is released as; a build of a later launcher release sets its own.
#ifndef MQ_LAUNCHER_RELEASE_VERSION
#define MQ_LAUNCHER_RELEASE_VERSION "1.3.6"
#endif
// Crash reports, the update checks and the maintenance hand-off are all given this one value, so
// they cannot disagree about which launcher is running.
constexpr std::string_view runningLauncherVersion = MQ_LAUNCHER_RELEASE_VERSION;

// Goes to standard output with exit 0 when help is asked for, and to standard error with exit 2
// after an argument that isKnownOption refuses. A new switch has to be added here as well as in
// main or isKnownOption.
constexpr std::string_view usage =
    "usage: mq_launcher [switch] [application option...] [murmurquill://link]\n"
    "Installed as MurmurQuill.exe at the root of an installation: starts the active version of\n"
    "Murmur Quill (versions/<version>/app/MurmurQuill.exe, named by state/activation.json),\n"
    "supervises it and restarts it after an unexpected end. A second start in the same\n"
    "installation hands its command line to the running launcher.\n"
    "  --launch-at-login                  the start at login (a second one ends at once)\n"
    "  --updated, --smoke, --system-smoke passed on to the application\n"
    "  --murmurquill-environment=<name>   the backend environment: production or test\n"
    "  --environment <name>               the same\n"
    "  --validation-root <folder>         the application's folder of logs and state\n"
    "  --ui-language <tag>                the application's interface language\n"
    "  --murmurquill-installation-open, --murmurquill-installation-startup,\n"
    "  --murmurquill-installation-retry, --murmurquill-installer-launch\n"
    "                                     the installer's hand-over\n"
    "  --hotkey-event=press|release       the recording shortcut went down or up (a compositor's key\n"
    "                                     binding runs this): passed on to the running application\n"
    "  --print-compositor-bindings        (alone) prints the compositor's key bindings (sway's\n"
    "                                     bindsym lines) of the recording shortcut, which run this\n"
    "                                     launcher, whose path an update keeps\n"
    "  --help, -h                         this text\n"
    "Modes the launcher starts copies of itself in (nothing else is set up in them):\n"
    "  --startup-thread-snapshot <run id> samples a slow-starting application of that run (32\n"
    "                                     lower-case hex digits) into state/startup-evidence;\n"
    "                                     exit 0 written, 1 failure, 2 bad run id, 3 another or a\n"
    "                                     ready run, 4 not the run's application, 5 first write\n"
    "                                     failed, 6 start-up reports are off\n"
    "  --verify-payload <zip> <descriptor> checks a payload archive against a payload descriptor\n"
    "                                     as an update is checked (its signer: the launcher's own,\n"
    "                                     or the certificate MURMURQUILL_UPDATE_SIGNER names);\n"
    "                                     exit 0 verified, 1 failure, 2 bad arguments or no\n"
    "                                     descriptor, 3 the archive's digest differs\n"
    "  --update-progress <record> <shown event> <launcher process>\n"
    "                                     shows the update progress window (the three inherited\n"
    "                                     descriptors a launcher passes); exit 0 after the window\n"
    "                                     closed, 1 for an unusable record, 2 bad arguments\n"
    "  --deliver-startup-evidence         (alone) uploads the spooled start-up events to the\n"
    "                                     crash-report service (MURMURQUILL_CRASH_DSN); exit 0\n"
    "                                     done, 1 another delivery runs, 3 failure\n"
    "Settings read from the environment: MURMURQUILL_UPDATE_FEED_HOST (the release feed's host;\n"
    "default the API host), MURMURQUILL_UPDATE_SIGNER (a certificate file: the payload signer,\n"
    "default the launcher's own), MURMURQUILL_SIGNING_ROOTS (trusted signing roots).\n"
    "Exit codes: 0 done, 1 a failure, 2 a command line it cannot use, or the application's own.\n";

// The arguments as one text, quoting only what needs it, so that a lone switch reads exactly as
// typed.
std::u16string rawCommandLine(const std::vector<std::u16string>& arguments) {
  std::u16string out;
  for (const auto& a : arguments) {
    if (!out.empty()) out.push_back(u' ');
    // An empty argument is not plain: it is written as "" so that it keeps its place instead of
    // vanishing between two blanks.
    const bool plain = !a.empty() && a.find_first_of(u" \t\"") == std::u16string::npos;
    if (plain) {
      out += a;
      continue;
    }
    out.push_back(u'"');
    std::size_t slashes = 0;
    for (char16_t c : a) {
      if (c == u'\\') {
        ++slashes;
        continue;
      }
      // Before a quote the run is doubled and one more backslash escapes the quote itself: one
      // backslash and a quote give 1 * 2 + 1 = 3 backslashes, then the quote. Before another
      // character the run is written as it was.
      out.append(c == u'"' ? slashes * 2 + 1 : slashes, u'\\');
      slashes = 0;
      out.push_back(c);
    }
    // A run at the end stands before the closing quote added next. Undoubled, its last backslash
    // would escape that quote and the argument would run on into the following one.
    out.append(slashes * 2, u'\\');
    out.push_back(u'"');
  }
  return out;
}

// Accepts decimal text that names a descriptor open in this process and not marked close-on-exec,
// which is the state of one that came through the exec. Signs, blanks and empty text are refused.
bool isInheritableHandle(const std::u16string& text) {
  // Nineteen digits are at most 9999999999999999999, which still fits an unsigned 64-bit value, so
  // the sum below cannot wrap round to a small number that looks valid.
  if (text.empty() || text.size() > 19) return false;
  unsigned long long value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + static_cast<unsigned>(c - u'0');
  }
  // The largest int: beyond it the cast for fcntl, and the int arithmetic in main's number lambda,
  // would not hold the value.
  if (value > 2147483647ull) return false;
  const int flags = ::fcntl(static_cast<int>(value), F_GETFD);
  // F_GETFD answers -1 for a number that is not open, so the sign has to be tested before the flag
  // bit means anything.
  return flags >= 0 && (flags & FD_CLOEXEC) == 0;
}

// The application's options the launcher passes on at its first start.
bool isKnownOption(const std::vector<std::u16string>& args, std::size_t& i) {
  // The index is the caller's loop counter. It moves only when an option takes the next argument
  // as its value, so that the value is not then judged as an option.
  const std::u16string& a = args[i];
  static const std::u16string_view flags[] = {u"--launch-at-login", u"--updated", u"--smoke", u"--system-smoke"};
  for (auto f : flags) {
    if (a == f) return true;
  }
  if (a.starts_with(u"--murmurquill-environment=") || a.starts_with(u"--ui-language=")) return true;
  if (a.starts_with(u"murmurquill://")) return true;
  if (a == u"--hotkey-event=press" || a == u"--hotkey-event=release") return true;
  // With --environment test --smoke, i goes from 0 to 1 here and the caller's loop goes on at 2
  // with --smoke. As the last argument the option has no value and falls through to be refused.
  if ((a == u"--environment" || a == u"--validation-root" || a == u"--ui-language") && i + 1 < args.size()) {
    ++i;
    return true;
  }
  return false;
}

// Each of the four role switches matches only when it is the entire command line. They are
// instructions to the launcher, so the application's command line is left empty for them; other
// text is handed to run() unchanged. The installer launch sets a trigger but is not an
// installation mode, which matters when a failure is reported.
int runNormalRole(const std::u16string& raw) {
  const bool retry = raw == u"--murmurquill-installation-retry";
  const bool open = raw == u"--murmurquill-installation-open";
  const bool installationMode = retry || open || raw == u"--murmurquill-installation-startup";
  const bool installerLaunch = raw == u"--murmurquill-installer-launch";
  const std::string trigger = open ? "user" : installerLaunch ? "installer" : "";
  const std::u16string commandLine = installerLaunch || installationMode ? std::u16string() : raw;
  try {
    // Program copies of a launcher killed while one ran, and of a setup program that has ended.
    try {
      // Has a try block of its own so that a failed clean-up does not stop the launch. An
      // exception in the first area also skips the second, which then waits for a later start.
      const auto base = murmurquill::launcher::privateRunBase({});
      for (const char* area : {murmurquill::launcher::updateProgressFolder, murmurquill::launcher::maintenanceFolderName}) {
        murmurquill::launcher::removeStalePrivateRunFolders(base, area, std::chrono::minutes(10));
      }
    } catch (const std::exception&) {
      // Without a data folder there is nothing of ours to clear.
    }
    // The same crash-report project as the start-up evidence (a local run names its intake).
    murmurquill::CrashReportingSettings crashSettings;
    // Only the DSN is taken from the evidence settings; the other crash-report settings keep their
    // defaults.
    crashSettings.dsn = murmurquill::launcher::evidenceSettingsFor({}).dsn;
    murmurquill::CrashReporting crashReporting("launcher", std::string(runningLauncherVersion),
                                               std::move(crashSettings));
    murmurquill::platform::http::applyNetworkOverridesFromEnvironment();
    // Has to come before the application runs, since the trust lambdas below read PayloadTrust
    // from the environment when they are called, not here.
    murmurquill::platform::crypto::configureSigningRootsFromEnvironment();
    // The launcher's boxes (Retry or Cancel after repeated ends, a failed upgrade hand-off, an
    // unrecoverable state) are windows of the UI layer: on the user's display when there is one,
    // so no box that nobody can see holds the launcher.
    (void)murmurquill::platform::xdisplay::chooseUiBackend();
    // The name is fixed: an environment option on the command line does not change which hosts the
    // launcher itself uses.
    const murmurquill::ServiceSettings services = murmurquill::loadServiceSettings("production");
    murmurquill::launcher::LauncherSettings settings;
    // The feed is on the API host unless a deployment (or a local run) names a host of its own.
    std::string feedHost = services.apiHost;
    if (auto host = murmurquill::platform::environmentVariable("MURMURQUILL_UPDATE_FEED_HOST");
        host && murmurquill::isValidServiceHost(*host)) {
      // An unset or invalid host leaves the API host in place without a message. The download host
      // is not affected by this override.
      feedHost = *host;
    }
    settings.updates = murmurquill::launcher::makeUpdateChecksFactory(
        feedHost, services.downloadHost, std::string(runningLauncherVersion),
        [] { return murmurquill::launcher::PayloadTrust::fromEnvironment(); });
    settings.maintenanceHandoff = murmurquill::launcher::makeMaintenanceHandoffStep(
        feedHost, std::string(runningLauncherVersion),
        [] { return murmurquill::launcher::PayloadTrust::fromEnvironment(); });
    settings.updateProgress = [] { return std::make_unique<murmurquill::launcher::ProgressWindow>(); };
    settings.launchAnalytics = [](const std::filesystem::path& root) {
      return std::make_unique<murmurquill::launcher::LaunchAnalytics>(root);
    };
    // The settings are moved from here, so every step has to be filled in above this line.
    LauncherApplication application(std::move(settings));
    // Ctrl+C in the launcher's terminal is the user ending it: a stop that went as asked, whatever
    // the application it ended answered.
    std::atomic<bool> interrupted{false};
    // The callback holds references to application and interrupted. This object is declared after
    // both and so destroyed before them; keep that order.
    auto termination =
        murmurquill::platform::process::TerminationRequests::start(
            [&application, &interrupted](const murmurquill::platform::process::TerminationRequest& request) {
              // The same words as the application's line, so one search finds both.
              application.log().write("Stop requested: native_termination_requested " +
                                      murmurquill::platform::process::describe(request));
              // Set before the stop is requested, so that the flag is already up when run()
              // returns because of it. Another signal, such as SIGTERM, leaves it down and the
              // code of run() stands.
              if (request.signal == SIGINT) interrupted = true;
              application.requestStop();
            });
    const int code = application.run(commandLine, installationMode, retry, trigger);
    // After Ctrl+C an application that ended with 3 still gives 0 here; without it the 3 is passed
    // on.
    return interrupted ? 0 : code;
  } catch (const std::exception& e) {
    // An installation mode reports failure by its exit code alone, with no box and no text. The
    // other starts, the installer launch included, print the exception's text and show the user a
    // general message.
    if (installationMode) return 1;
    std::cerr << "mq_launcher: " << e.what() << "\n";
    (void)murmurquill::platform::winmsg::messageBox(murmurquill::launcher::launcherTexts().restoreFailure,
                                                    murmurquill::launcher::launcherBoxCaption,
                                                    murmurquill::platform::winmsg::mbIconError);
    return 1;
  }
}

}  // namespace

// The order of the tests matters: modes with operands come before the search for --help, and the
// option check comes last, because it would refuse every mode switch as unknown.
int main(int argc, char** argv) {
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i) {
    auto converted = murmurquill::platform::utf8ToUtf16(argv[i]);
    // Refused outright, since a replaced or dropped character could change a path or link that is
    // passed on.
    if (!converted) {
      std::cerr << "mq_launcher: an argument is not UTF-8 (see --help)\n";
      return 2;
    }
    args.push_back(std::move(*converted));
  }
  const std::u16string raw = rawCommandLine(args);
  // Matches only without further arguments. With another one the switch reaches the option check,
  // which does not know it, and the exit code is 2.
  if (raw == u"--deliver-startup-evidence") {
    // The delivery process: nothing else of the launcher is set up.
    murmurquill::platform::http::applyNetworkOverridesFromEnvironment();
    return murmurquill::launcher::deliverStartupEvidence(murmurquill::launcher::evidenceSettingsFor(
        murmurquill::platform::process::currentExecutablePath().parent_path()));
  }
  if (args.size() == 2 && args[0] == u"--startup-thread-snapshot") {
    if (args[1] == u"--help" || args[1] == u"-h") {
      std::cout << usage;
      return 0;
    }
    // An argument that cannot be converted becomes an empty run id, leaving the collector to judge
    // it like other ids.
    return murmurquill::launcher::collectStartupThreads(murmurquill::platform::utf16ToUtf8(args[1]).value_or(""));
  }
  // Tested on the first argument alone, so a wrong number of operands ends with 2 here instead of
  // falling through to the option check and its usage text.
  if (!args.empty() && args[0] == u"--update-progress") {
    if (args.size() != 4) return 2;
    for (std::size_t i = 1; i < 4; ++i) {
      if (!isInheritableHandle(args[i])) return 2;
    }
    // Needs no checks of its own: isInheritableHandle has already proved the text to be digits
    // within int. For "12" the value goes 0, 1, 12.
    const auto number = [](const std::u16string& text) {
      int value = 0;
      for (char16_t c : text) value = value * 10 + static_cast<int>(c - u'0');
      return value;
    };
    // The progress window is a window of the user's display when there is one.
    (void)murmurquill::platform::xdisplay::chooseUiBackend();
    return murmurquill::launcher::runProgressProcess(number(args[1]), number(args[2]), number(args[3]));
  }
  if (!args.empty() && args[0] == u"--verify-payload") {
    if (args.size() == 2 && (args[1] == u"--help" || args[1] == u"-h")) {
      std::cout << usage;
      return 0;
    }
    try {
      // Comes before PayloadTrust is read below, so that trust is set up under the configured
      // roots.
      murmurquill::platform::crypto::configureSigningRootsFromEnvironment();
      std::vector<std::string> command{argv[0]};
      for (int i = 1; i < argc; ++i) command.emplace_back(argv[i]);
      // The four are the program, the switch, the archive and the descriptor. They are taken from
      // argv, so the paths keep their original bytes.
      if (command.size() != 4) return 2;
      return murmurquill::launcher::verifyPayloadCommand(command,
                                                         murmurquill::launcher::PayloadTrust::fromEnvironment());
    } catch (const std::exception& e) {
      std::cerr << "mq_launcher: " << e.what() << "\n";
      return 1;
    }
  }
  // Help is found at any position, even where an option would take it as its value, and wins over
  // unknown options beside it.
  for (const auto& a : args) {
    if (a == u"--help" || a == u"-h") {
      std::cout << usage;
      return 0;
    }
  }
  if (raw == u"--print-compositor-bindings") {
    // The launcher at the installation's root names itself: a version's folder goes with the next
    // update, this path stays, and the running launcher passes each event on.
    const std::vector<std::string> command{murmurquill::platform::process::currentExecutablePath().string()};
    const std::string lines = murmurquill::platform::wayland::defaultShortcutBindingLines(command);
    if (lines.empty()) {
      std::cerr << "mq_launcher: the installation's path holds a quote or a backslash, which a compositor's key "
                   "binding cannot carry\n";
      return 2;
    }
    std::cout << lines;
    return 0;
  }
  // A role switch with anything beside it, such as --murmurquill-installation-open --smoke, is no
  // match. It goes through the option check, which does not list role switches, and is refused.
  const bool roleSwitch = raw == u"--murmurquill-installation-retry" || raw == u"--murmurquill-installation-open" ||
                          raw == u"--murmurquill-installation-startup" || raw == u"--murmurquill-installer-launch";
  if (!roleSwitch) {
    for (std::size_t i = 0; i < args.size(); ++i) {
      // May advance i past an option's value, so the loop must keep using this same counter.
      if (!isKnownOption(args, i)) {
        std::cerr << "mq_launcher: did not understand "
                  << murmurquill::platform::utf16ToUtf8(args[i]).value_or("an argument") << " (see --help)\n"
                  << usage;
        return 2;
      }
    }
  }
  // Without arguments the text is empty, the loop above has nothing to refuse, and this is an
  // ordinary start with an empty trigger.
  return runNormalRole(raw);
}
