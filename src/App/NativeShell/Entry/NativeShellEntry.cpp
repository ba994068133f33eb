#include "App/NativeShell/Entry/NativeShellEntry.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>

#include "App/NativeShell/Launcher/LauncherHandOff.h"
#include "App/NativeShell/Activation/NativeInstanceGuard.h"
#include "App/NativeShell/Entry/StartOptions.h"
#include "App/NativeShell/Entry/StartupFiles.h"
#include "App/Startup/StartupMilestones.h"
#include "Services/Backend/PublicPictureFetcher.h"
#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnosticLog.h"
#include "platform/audio/PulseAudioBackend.h"
#include "platform/clipboard/X11ClipboardBridge.h"
#include "platform/core/Environment.h"
#include "platform/core/ExceptionReason.h"
#include "platform/input/DesktopShortcutKeys.h"
#include "platform/input/Input.h"
#include "platform/input/X11Keyboard.h"
#include "platform/input/X11Windows.h"
#include "platform/core/Thread.h"
#include "platform/core/Utf.h"
#include "platform/crypto/UserProtection.h"
#include "platform/process/CommandLine.h"
#include "platform/uia/AtspiAccessibility.h"
#include "platform/uia/DesktopAccessibilitySwitch.h"
#include "platform/winmsg/DesktopApplications.h"
#include "platform/winmsg/LogindPowerSource.h"
#include "platform/winmsg/NetworkChangeSource.h"
#include "platform/wayland/CompositorFocus.h"
#include "platform/wayland/CompositorOutputs.h"
#include "platform/wayland/DesktopSession.h"
#include "platform/wayland/DesktopShortcuts.h"
#include "platform/xdisplay/InputMethod.h"
#include "platform/xdisplay/X11FloatingWindows.h"
#include "platform/xdisplay/X11WindowHost.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/WebImages.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t diagnosticLogCap = 2097152;

// A launcher variable: nullopt when missing or empty; a value that does not fit the buffer is an
// invalid hand-off.
std::optional<std::string> launcherVariable(const NativeShellEntryServices& s, std::string_view name) {
  auto read = s.readEnvironment(name, launcherVariableBuffer);
  if (read.error == platform::win32::insufficientBuffer) throw std::invalid_argument("Invalid Launcher environment");
  if (read.error != platform::win32::success || read.value.empty()) return std::nullopt;
  return read.value;
}

// Removes the process-wide diagnostic sink on every way out once it was installed.
struct DiagnosticSinkScope {
  bool installed = false;
  void install(std::shared_ptr<IRecordingDiagnosticSink> sink) {
    recordingDiagnosticSink.store(std::move(sink));
    installed = true;
  }
  void clear() {
    if (installed) recordingDiagnosticSink.store(nullptr);
    installed = false;
  }
  ~DiagnosticSinkScope() { clear(); }
};

// The compositor's key bindings of the default recording shortcut, each running a program with the
// options that find this instance, so the binding's start hands its event to the running one. In
// an installation that is the launcher at its root, whose path an update keeps (a version's own
// folder goes with the next update), and which passes the event on; options the launcher does not
// pass on keep this program's own path.
std::vector<std::string> bindingProgramFor(const NativeShellEntryServices& s, const StartPlan& plan) {
  const NativeShellOptions& o = plan.options;
  const fs::path image = s.imagePath();
  const fs::path app = image.parent_path();
  const fs::path launcher = app.parent_path().parent_path().parent_path() / "MurmurQuill.exe";
  std::error_code ec;
  const bool installed = app.filename() == "app" && app.parent_path().parent_path().filename() == "versions" &&
                         fs::is_regular_file(launcher, ec);
  std::vector<std::string> command = {image.string()};
  if (!o.instanceProfile.empty()) command.insert(command.end(), {"--instance-profile", o.instanceProfile.string()});
  if (o.environment != "production") command.insert(command.end(), {"--environment", o.environment});
  if (installed && command.size() == 1) command = {launcher.string()};
  return command;
}

std::string compositorBindingsFor(const NativeShellEntryServices& s, const StartPlan& plan) {
  return platform::wayland::defaultShortcutBindingLines(bindingProgramFor(s, plan));
}

// The command the settings tell the user to run for the bindings, as a shell reads it; the
// default words where a word cannot be quoted (the bindings themselves refuse it then).
void nameBindingsCommand(const NativeShellEntryServices& s, const StartPlan& plan) {
  std::string command;
  for (const auto& word : bindingProgramFor(s, plan)) {
    if (word.find('\'') != std::string::npos) return;
    command += "'" + word + "' ";
  }
  platform::wayland::setPrintCompositorBindingsCommand(command + "--print-compositor-bindings");
}

// Under a Wayland compositor a click into a native window reaches only that window's program, so
// the X display never tells our windows of it: the compositor's focus, which such a click moves,
// ends the activation of a floating window of ours (the widget's open menu) instead. In an X
// session nothing is watched, and the log says only whether the screen's monitors are followed;
// in a Wayland one whose compositor does not tell, the log says what the user meets.
std::unique_ptr<platform::wayland::CompositorFocusWatch> watchCompositorFocus() {
  const std::weak_ptr<platform::xdisplay::X11FloatingWindows> floating =
      std::dynamic_pointer_cast<platform::xdisplay::X11FloatingWindows>(platform::winmsg::nativeWindowHost());
  if (platform::wayland::currentDesktopSession().kind != platform::wayland::SessionKind::wayland) {
    // An X session: its screen's monitors are RandR's, where the server lists them.
    if (const auto windows = floating.lock()) {
      if (const auto limit = windows->monitorsLimit(); limit.empty())
        writeRecordingDiagnostic("stage=desktop_outputs route=randr");
      else
        writeRecordingDiagnostic("stage=desktop_limit reason=\"", limit,
                                 ": the widget takes the whole screen for one monitor and does not follow the pointer "
                                 "to another.\"");
    }
    return nullptr;
  }
  std::string why;
  auto watch = platform::wayland::CompositorFocusWatch::start(
      platform::wayland::activeWaylandDesktop(),
      [floating] {
        if (const auto windows = floating.lock()) windows->compositorFocusMoved();
      },
      &why);
  // The compositor's outputs are the widget's monitors, and the one its focus is on stands for
  // the pointer's where XWayland cannot see the pointer (over a native window).
  const auto swaySocket = platform::environmentVariable("SWAYSOCK");
  if (const auto windows = floating.lock(); windows && swaySocket &&
                                            platform::wayland::swayOutputs(*swaySocket, std::chrono::milliseconds(500))) {
    windows->followCompositorOutputs([socket = *swaySocket] {
      std::vector<platform::xdisplay::X11FloatingWindows::CompositorOutput> outputs;
      for (const auto& o : platform::wayland::swayOutputs(socket, std::chrono::milliseconds(250))
                               .value_or(std::vector<platform::wayland::CompositorOutput>{}))
        outputs.push_back({{o.x, o.y, o.x + o.width, o.y + o.height}, o.focused});
      return outputs;
    });
    writeRecordingDiagnostic("stage=desktop_outputs route=sway_ipc");
  } else {
    writeRecordingDiagnostic("stage=desktop_limit reason=\"The compositor does not name its outputs: the widget takes "
                             "the whole screen for one monitor and does not follow the pointer to another.\"");
  }
  if (watch) {
    if (const auto windows = floating.lock()) windows->followCompositorFocus();
    writeRecordingDiagnostic("stage=desktop_focus route=foreign_toplevel");
    writeRecordingDiagnostic(
        "stage=desktop_limit reason=\"A click back into the native window that has the compositor's focus moves "
        "nothing the compositor tells: the widget's menu opened over that window stays open until an item is chosen, "
        "or a click lands on one of our windows or in another window.\"");
  } else {
    writeRecordingDiagnostic("stage=desktop_limit reason=\"The compositor does not tell where its focus goes (", why,
                             "): the widget's menu stays open over a click into a native Wayland window until it is "
                             "closed with a click on one of our windows or on the menu itself.\"");
  }
  return watch;
}

int runValidatedStart(const NativeShellEntryServices& s, StartPlan& plan, DiagnosticSinkScope& sink) {
  NativeShellOptions& o = plan.options;
  const fs::path& stateRoot = o.stateRoot;

  if (o.printCompositorBindings) {
    const std::string lines = compositorBindingsFor(s, plan);
    if (lines.empty()) {
      if (s.writeError) {
        s.writeError(
            "murmurquill: the program's path or options hold a quote or a backslash, which a compositor's "
            "key binding cannot carry\n");
      }
      return 2;
    }
    if (s.writeOutput) s.writeOutput(lines);
    return 0;
  }

  // 9. Hand-over to a running instance.
  if (!o.authCallback.empty()) {
    if (o.systemRuntime && s.forwardAuthCallback && s.forwardAuthCallback(stateRoot, o.environment, o.authCallback)) {
      return 0;
    }
    if (o.widgetAssets.empty()) {
      if (!o.activationLaunch) return 4;
      if (s.signalAuthActivation && s.signalAuthActivation(stateRoot, o.environment)) return 4;
      o.authCallback.clear();
    }
  }
  if (o.systemRuntime && !o.launchAtLogin && o.hotkeyEvent.empty() && !parseToneShareLink(plan.activationText)) {
    if (s.signalAuthActivation && s.signalAuthActivation(stateRoot, o.environment)) return 0;
  }

  // 10. The single-instance guard, in the full system runtime only.
  std::unique_ptr<NativeInstanceGuard> guard;
  if (!o.widgetAssets.empty()) {
    if (o.smoke) {
      if (o.credentialProfile.empty()) o.credentialProfile = stateRoot / o.environment / "Credentials";
      if (o.dataDirectory.empty()) o.dataDirectory = stateRoot / o.environment / "Data";
    }
    fs::path instanceDirectory = o.instanceProfile;
    if (instanceDirectory.empty()) {
      instanceDirectory = o.smoke ? stateRoot / "Instance" : s.defaultInstanceProfileDirectory();
    }
    const std::u16string activation = plan.activationText.empty() ? o.authCallback : plan.activationText;
    guard = std::make_unique<NativeInstanceGuard>(instanceDirectory, activation, o.environment,
                                                  o.launchAtLogin && !o.activationLaunch);
    switch (guard->status()) {
      case NativeInstanceStatus::Owner:
        // A compositor's binding started us for a hotkey event, but no instance runs to take it:
        // a key press must not start the whole application.
        if (!o.hotkeyEvent.empty()) {
          guard.reset();
          return 0;
        }
        break;
      case NativeInstanceStatus::HandedOver:
        return 0;
      case NativeInstanceStatus::Refused:
        return 4;
    }
    o.authCallback.clear();
  }

  // 11.
  startupMilestones().record("native.started", static_cast<std::int32_t>(platform::currentThreadId()), -1);
  // 12.
  fs::create_directories(stateRoot);
  removeAbandonedStateFileTemporaries(stateRoot);
  // 13. The log is optional: the run goes on without it.
  try {
    const fs::path logDirectory = plan.logToStateRoot ? stateRoot : applicationLogDirectory();
    sink.install(std::make_shared<RecordingDiagnosticLog>(logDirectory, diagnosticLogCap));
    writeRecordingDiagnostic("stage=native_log_started pid=", platform::currentProcessId());
  } catch (...) {
    writeRecordingDiagnostic("stage=native_log_unavailable output=stderr reason=", platform::currentExceptionReason());
  }
  // The user's protection key (under the sealed credentials) in the desktop's keyring when one
  // runs on the session bus, else in its file; what happens to the key later is logged too.
  platform::crypto::setUserProtectionNotices(
      [](const std::string& line) { writeRecordingDiagnostic("stage=user_protection ", line); });
  std::string keyStoreWhy;
  const auto keyStore = platform::crypto::chooseUserKeyStore(std::chrono::milliseconds(3000), &keyStoreWhy);
  writeRecordingDiagnostic(
      "stage=user_key_store store=", keyStore == platform::crypto::UserKeyStore::keyring ? "keyring" : "file",
      keyStoreWhy.empty() ? "" : " reason=", keyStoreWhy);
  // The desktop's sound server when one answers, unless a recording was given as the
  // microphone (the demo's scripted voice).
  const bool scriptedVoice = platform::environmentVariable("MURMURQUILL_AUDIO_WAV").has_value();
  const auto audio = scriptedVoice ? platform::audio::AudioBackend::scripted : platform::audio::chooseAudioBackend();
  writeRecordingDiagnostic("stage=audio_backend backend=",
                           audio == platform::audio::AudioBackend::pulseAudio ? "sound_server" : "scripted");
  // Which desktop this is decides each input route: a Wayland session's compositor, its shortcuts
  // service and its virtual keyboard reach the native Wayland applications the X display cannot;
  // our own windows stay X windows (XWayland there). What cannot work is logged in plain words.
  if (!scriptedVoice) {
    nameBindingsCommand(s, plan);
    platform::wayland::chooseDesktopSession([](const std::string& line) { writeRecordingDiagnostic(line); });
  } else {
    writeRecordingDiagnostic("stage=desktop_session session=scripted");
  }
  // The X display's windows when one is reachable, on the same terms as the sound server.
  const auto windows =
      scriptedVoice ? platform::input::WindowBackend::scripted : platform::input::chooseWindowBackend();
  writeRecordingDiagnostic("stage=window_backend backend=",
                           windows == platform::input::WindowBackend::x11 ? "x11" : "scripted");
  const auto keyboard =
      scriptedVoice ? platform::input::KeyboardBackend::scripted : platform::input::chooseKeyboardBackend();
  writeRecordingDiagnostic("stage=keyboard_backend backend=",
                           keyboard == platform::input::KeyboardBackend::x11 ? "x11" : "scripted");
  // What the display's clipboard bridge has to say (a copy's target over its budget) is logged.
  platform::clipboard::setClipboardBridgeNotices([](const std::string& line) { writeRecordingDiagnostic(line); });
  const auto clipboard =
      scriptedVoice ? platform::clipboard::ClipboardBackend::scripted : platform::clipboard::chooseClipboardBackend();
  writeRecordingDiagnostic("stage=clipboard_backend backend=",
                           clipboard == platform::clipboard::ClipboardBackend::x11 ? "x11"
                           : clipboard == platform::clipboard::ClipboardBackend::desktopSelection
                               ? "desktop_selection"
                               : "scripted");
  // Which input method our windows' keys go through (none, or the desktop's) is logged.
  platform::xdisplay::setInputMethodNotices([](const std::string& line) { writeRecordingDiagnostic(line); });
  // The application's own windows on the same display, before the first of them is made.
  // Under a Wayland compositor our floating windows show only what they draw, so that the
  // compositor gives them neither the clicks nor the keyboard focus meant for what lies beneath.
  const auto ui = scriptedVoice ? platform::xdisplay::UiBackend::headless
                                : platform::xdisplay::chooseUiBackend(platform::wayland::currentDesktopSession().kind ==
                                                                      platform::wayland::SessionKind::wayland);
  writeRecordingDiagnostic("stage=ui_backend backend=", ui == platform::xdisplay::UiBackend::x11 ? "x11" : "headless");
  const auto compositorFocus = ui == platform::xdisplay::UiBackend::x11 ? watchCompositorFocus() : nullptr;
  writeRecordingDiagnostic("stage=ui_accessibility published=",
                           platform::xdisplay::uiBackendPublishesAccessibility() ? "1" : "0");
  // We are assistive technology: while we run, the desktop says so, and the applications the user
  // starts from now on publish their fields (Qt on Wayland does only then). What it found is set
  // back when the run ends.
  std::string accessibilityWhy;
  const auto accessibilitySwitch =
      scriptedVoice ? nullptr
                    : platform::uia::DesktopAccessibilitySwitch::turnOn(std::chrono::milliseconds(1500), &accessibilityWhy);
  if (scriptedVoice) accessibilityWhy = "scripted";
  if (accessibilitySwitch) {
    const auto found = accessibilitySwitch->found();
    writeRecordingDiagnostic("stage=desktop_accessibility turned_on=1 found_enabled=", found.isEnabled,
                             " found_screen_reader=", found.screenReaderEnabled,
                             " earlier_applications_unreachable=", accessibilitySwitch->applicationsStartedBefore());
  } else {
    writeRecordingDiagnostic("stage=desktop_accessibility turned_on=0 reason=", accessibilityWhy);
  }
  // Other applications' fields through the desktop's accessibility bus when one answers.
  const auto accessibility =
      scriptedVoice ? platform::uia::AccessibilityBackend::scripted : platform::uia::chooseAccessibilityBackend();
  // On the display's windows without the bus, nothing tells a focus move inside another
  // application's window: the checks that the focus stayed put cannot pass, and the log says why.
  const bool focusTracked =
      accessibility == platform::uia::AccessibilityBackend::atspi || windows != platform::input::WindowBackend::x11;
  writeRecordingDiagnostic("stage=accessibility_backend backend=",
                           accessibility == platform::uia::AccessibilityBackend::atspi ? "atspi" : "scripted",
                           " focus_tracking=", focusTracked);
  // The machine's sleep and network changes from its system services, for as long as the run
  // lasts; a machine without them is said to be so, not left silent.
  // Programs' names and icons from their desktop entries and the icon theme.
  platform::winmsg::setDesktopApplicationsEnabled(!scriptedVoice);
  writeRecordingDiagnostic("stage=application_icons source=", scriptedVoice ? "scripted" : "desktop_entries");
  std::string powerWhy;
  platform::winmsg::LogindPowerSource::Options powerOptions;
  // A refused inhibitor and a restarted system bus are lived through; the log says when.
  powerOptions.report = [](std::string_view event, std::string_view detail) {
    writeRecordingDiagnostic("stage=power_source_", event, detail.empty() ? "" : " reason=", detail);
  };
  const auto powerSource =
      scriptedVoice ? nullptr : platform::winmsg::LogindPowerSource::start(std::move(powerOptions), &powerWhy);
  if (scriptedVoice) powerWhy = "scripted";
  writeRecordingDiagnostic("stage=power_source source=", powerSource ? "logind" : "unavailable",
                           powerSource ? "" : " reason=", powerWhy);
  std::string networkWhy;
  const auto networkSource = scriptedVoice ? nullptr
                                           : platform::winmsg::NetworkChangeSource::start(
                                                 &networkWhy, [](std::string_view event, std::string_view detail) {
                                                   writeRecordingDiagnostic("stage=network_source_", event,
                                                                            detail.empty() ? "" : " reason=", detail);
                                                 });
  if (scriptedVoice) networkWhy = "scripted";
  const char* networkKind = !networkSource ? "unavailable"
                            : networkSource->kind() == platform::winmsg::NetworkChangeSource::Kind::networkManager
                                ? "network_manager"
                                : "netlink";
  writeRecordingDiagnostic("stage=network_source source=", networkKind, networkSource ? "" : " reason=", networkWhy);
  // 14.
  if (!o.protocolGuard.empty() && !o.activationLaunch && s.startProtocolWatcher) {
    // The option was checked to lie inside the installation; links must not lead out of it.
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(o.protocolGuard, ec);
    const fs::path folder = ec ? fs::path() : fs::weakly_canonical(plan.applicationFolder, ec);
    if (ec || !isInsideFolder(real, folder)) throw std::runtime_error("Missing protocol watcher");
    s.startProtocolWatcher(real, stateRoot);
  }
  // 15. WebView2 variables.
  const fs::path webViewFolder = o.systemRuntime ? stateRoot / o.environment / "WebView2" : stateRoot / "WebView2";
  bool variablesSet = true;
  if (!o.widgetAssets.empty()) {
    variablesSet = s.setEnvironment("WEBVIEW2_USER_DATA_FOLDER", std::nullopt);
  } else {
    const std::string folder = webViewFolder.string();
    variablesSet = s.setEnvironment("WEBVIEW2_USER_DATA_FOLDER", std::string_view(folder));
  }
  const std::string browserFolder = o.missingRuntime ? (stateRoot / "missing-browser").string() : std::string();
  variablesSet =
      s.setEnvironment("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", std::string_view(browserFolder)) && variablesSet;
  if (!variablesSet) {
    sink.clear();
    return 2;
  }
  // 16.
  if (s.initializeUiThread) {
    const platform::hresult hr = s.initializeUiThread();
    if (platform::failed(hr)) throw platform::winui::hresult_error(hr, u"UI thread apartment initialisation failed");
  }
  // Pictures the pages show from public addresses (profile pictures, application icons), for as
  // long as the application runs.
  PublicPictureFetcher pictures(httpUserAgent());
  platform::winui::setWebImageFetcher([&pictures](const std::string& url, platform::winui::WebImageDone done) {
    pictures.fetch(url, std::move(done));
  });
  struct FetcherRemoval {
    ~FetcherRemoval() { platform::winui::setWebImageFetcher(nullptr); }
  } fetcherRemoval;
  // 17.
  NativeShellRun run{o, guard.get(), plan.activationText};
  if (s.runApplication) s.runApplication(run);
  // The user's copy, which a paste left with us, outlives the process: the desktop's clipboard
  // manager or our holder keeps it (the log says which).
  platform::clipboard::keepClipboardAfterExit();
  // T2.
  guard.reset();
  // T3.
  return o.exitCode;
}

}  // namespace

int runNativeShellEntry(const NativeShellEntryServices& s) {
  // 1. Open for the whole entry; released last on every path.
  std::shared_ptr<void> crashReporting = s.openCrashReporting ? s.openCrashReporting() : nullptr;
  DiagnosticSinkScope sink;
  fs::path stateRoot;
  try {
    // 2.
    auto line = s.commandLine ? s.commandLine() : std::nullopt;
    if (!line) return 2;
    // 3.-7.
    StartInputs inputs;
    inputs.arguments = platform::process::splitCommandLine(*line);
    inputs.backendEnvironment = launcherVariable(s, "MURMURQUILL_BACKEND_ENVIRONMENT");
    inputs.launcherPipe = launcherVariable(s, "MURMURQUILL_LAUNCHER_PIPE");
    inputs.launcherActiveVersion = launcherVariable(s, "MURMURQUILL_LAUNCHER_ACTIVE_VERSION");
    inputs.imagePath = s.imagePath();
    inputs.defaultInstanceProfileDirectory = s.defaultInstanceProfileDirectory();
    inputs.isRegularFile = s.isRegularFile;
    inputs.systemUiLanguages = s.systemUiLanguages;
    if (asksForStartUsage(inputs.arguments)) {
      if (s.writeOutput) s.writeOutput(startOptionsUsage);
      return 0;
    }
    StartPlan plan = planStart(inputs);
    if (!plan.valid) {
      if (s.writeError) {
        const std::string rejected = platform::utf16ToUtf8(plan.rejectedArgument).value_or("(not UTF-16)");
        s.writeError(plan.rejectedArgument.empty()
                         ? std::string("murmurquill: cannot start with these options here (see --help)\n")
                         : "murmurquill: did not understand " + rejected + " (see --help)\n");
      }
      return 2;
    }
    stateRoot = plan.options.stateRoot;
    // 8. From here on errors end the run with exit code 1.
    try {
      return runValidatedStart(s, plan, sink);
    } catch (const platform::winui::hresult_error& e) {
      writeFailureResult(stateRoot, e.code(), platform::utf16ToUtf8(e.message()).value_or(e.what()));
      return 1;
    } catch (const std::exception& e) {
      // Before the log opens (the instance guard): the result, in a state folder that may not
      // be made yet, is the one place that says why.
      std::error_code ignored;
      fs::create_directories(stateRoot, ignored);
      writeFailureResult(stateRoot, platform::hr::fail, e.what());
      return 1;
    }
  } catch (...) {
    // Errors before validation ("Invalid Launcher environment", "Process image unavailable", an
    // unreadable profile folder) end the run like later ones.
    return 1;
  }
}

}  // namespace murmurquill
