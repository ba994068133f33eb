/*
 * Runs one dictation end to end against the application's own shell and reports each step.
 * runDictationDemo() speaks a phrase into a WAV file, points the application at a work folder,
 * starts it on the calling thread and signs in. It then holds the hotkey while the phrase plays
 * and checks the transcript, the field, the recording, the clipboard and, on the scripted desktop,
 * the edit pair. The surroundings are scripted (ScriptedDesktop and a simulated microphone) or
 * belong to a running session (RealDesktop and a sound server). Because the application shares the
 * thread, it advances only while the demo pumps its queues, so waits on it are polling loops with
 * a deadline.
 */
#include "App/Demo/DictationDemo.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "App/Composition/DictationScenarioTestSupport.h"
#include "App/Composition/NativeApplication.h"
#include "Services/Dictionary/DictionaryDataSession.h"
#include "App/NativeShell/Application/NativeShellApplication.h"
#include "App/NativeShell/Application/NativeShellApplicationState.h"
#include "App/NativeShell/Entry/NativeShellOptions.h"
#include "App/NativeShell/Application/NativeShellRuntime.h"
#include "App/NativeShell/Application/ShellNeighbours.h"
#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Authentication/AuthenticationTestSupport.h"
#include "Services/Authentication/ClerkJsBridgeTestSupport.h"
#include "Services/Dictation/DictationController.h"
#include "Services/Focus/FocusActivity.h"
#include "Services/History/HistoryStore.h"
#include "Services/Onboarding/OnboardingState.h"
#include "platform/audio/AudioDevices.h"
#include "platform/audio/PulseAudioBackend.h"
#include "platform/clipboard/X11ClipboardBridge.h"
#include "platform/clipboard/X11Selection.h"
#include "platform/input/X11Keyboard.h"
#include "platform/input/X11Windows.h"
#include "platform/uia/AtspiAccessibility.h"
#include "platform/uia/DesktopFieldsTestSupport.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/clipboard/ClipboardTestControl.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Environment.h"
#include "platform/core/Utf.h"
#include "platform/http/HttpClient.h"
#include "platform/input/Input.h"
#include "platform/input/InputTestControl.h"
#include "platform/process/ChildProcess.h"
#include "platform/uia/AutomationTestControl.h"
#include "platform/uia/DesktopWindowsTestControl.h"
#include "platform/uia/ScriptedField.h"
#include "platform/winmsg/MessageQueue.h"
#include "platform/winmsg/NetworkStatus.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/DispatcherQueueTestControl.h"

namespace murmurquill {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The audio time that one pump round adds to the simulated microphone. It is independent of how
// long the round takes on the real clock.
constexpr auto capturePeriod = 10ms;
constexpr std::uint32_t editorProcessId = 5100;
// Published at both sign-ins. The second one has to name the same account, or the history row
// looked for at the end would belong to somebody else.
constexpr char accountId[] = "demo_user";

// The signed-in state the sign-in page would publish.
class ScriptedShellAuthentication final : public IShellAuthentication {
 public:
  AuthenticationSnapshot snapshot() const override { return source_.snapshot(); }
  ObserverConnection addObserver(std::weak_ptr<IAuthenticationStateObserver> observer) override {
    return source_.addObserver(std::move(observer));
  }
  // Nothing is restored or recorded here: within this class the signed-in state changes only
  // through publish().
  void retrySessionRestore() override {}
  void reportBrowserAuthenticationStage(BrowserAuthenticationStage) override {}
  void publish(const AuthenticationSnapshot& snapshot) { source_.publish(snapshot); }

 private:
  mutable testing::ScriptedAuthenticationStateSource source_;
};

// Told "ready" after the hotkey adapter, which registered first: the hotkey activation is then on
// its way to the hotkey thread ahead of any key press.
struct ReadyObserver final : IDictationStateObserver {
  // Latches: once ready has been seen it stays true, even if the controller has moved to another
  // phase by the time the waiting loop looks.
  std::atomic<bool> ready{false};
  void onDictationStateChanged(const ControllerSnapshot& snapshot) override {
    if (snapshot.phase == ControllerPhase::ready) ready = true;
  }
};

// Shown in the demo's report only; a text that does not convert says so instead of vanishing.
std::string narrow(const std::u16string& text) { return platform::utf16ToUtf8(text).value_or("(not UTF-16)"); }

// Another application's editor in front, its field focused, as the user left it.
struct ScriptedDesktop {
  ScriptedDesktop() {
    setFocusHookActive(true);
    setInputHooksActive(true);
  }
  // Members are destroyed only after this body, so the field is dropped by hand to have it gone
  // before the hooks are switched off.
  ~ScriptedDesktop() {
    field.reset();
    setFocusHookActive(false);
    setInputHooksActive(false);
  }
  platform::uia::ScriptedField& openEditor() {
    platform::uia::ScriptedFieldOptions options;
    options.processId = editorProcessId;
    options.text = u"Note:";
    // "Note:" is five characters long, so offset 5 puts the caret behind the colon and dictated
    // text is appended, not inserted into the word.
    options.selectionStart = 5;
    field = std::make_unique<platform::uia::ScriptedField>(input, automation, clipboard, options);
    windows.setProcess(options.processId, platform::uia::ScriptedProcess{u"C:\\Apps\\editor.exe", std::nullopt});
    platform::uia::WindowFacts facts;
    facts.className = u"EditorWindow";
    windows.setWindowFacts(field->window(), facts);
    // The focus facts are filed under the thread that owns the new window, so the thread id is
    // looked up from the window and not made up.
    const auto owner = platform::input::windowThreadProcessId(field->window());
    windows.setGuiThreadInfo(owner->threadId, platform::uia::GuiThreadInfo{field->window(), 0});
    // Focus comes last: anything that reacts to it already finds the process, the window class and
    // the focused window of the thread in place.
    field->focus();
    return *field;
  }

  platform::input::InputTestControl input;
  platform::uia::DesktopWindowsTestControl windows;
  platform::uia::AutomationTestControl automation;
  platform::clipboard::ClipboardTestControl clipboard;
  // Built from references to the controls above and declared after them, so it is also destroyed
  // before them.
  std::unique_ptr<platform::uia::ScriptedField> field;
};

// The real desktop of a session: the X server's windows, keyboard and clipboard, the accessibility
// bus, and another application's toolkit window whose entry holds the focus.
struct RealDesktop {
  // Empty when everything is in place, else what is missing.
  std::string open(const fs::path& script, const fs::path& work, const std::string& usersWords) {
    display = platform::input::X11Display::connect();
    keyboard = platform::input::X11Keyboard::connect();
    // A second connection to the same display. The first is handed to the application through
    // `keys`; this one plays the user, so the hotkey reaches the application as another client's
    // key press.
    usersKeyboard = platform::input::X11Keyboard::connect();
    selection = platform::clipboard::X11Selection::connect();
    if (!display || !keyboard || !usersKeyboard || !selection) return "the X display does not answer";
    bus = platform::uia::AtspiBus::connect(10s);
    if (!bus) return "the accessibility bus does not answer (scripts/desktop start runs one)";
    // The overrides are installed only once each connection has answered. An early return above
    // leaves them empty, and nothing has been redirected.
    windows.emplace(display);
    keys.emplace(keyboard);
    clipboard.emplace(selection);
    fields.emplace(bus);
    application = std::make_unique<platform::testing::DesktopFieldsApplication>(script);
    if (!application->started()) return "the fields application did not start (python3-gi with GTK 3)";
    if (!application->command("set entry Note: ") || !application->command("focus entry"))
      return "the fields application did not answer";
    display->activate(application->window());
    // Seeded by hand with what "set entry" has just written, including the trailing space.
    // entryText() changes this value only when a "changed entry " line arrives, so without the
    // seed it would start out empty.
    text = u"Note: ";
    // The user's own words, copied in another X client, which keeps serving them.
    std::ofstream(work / "copied.txt") << usersWords;
    platform::process::ChildProcessOptions copy;
    copy.program = "/usr/bin/xclip";
    copy.arguments = {"-selection", "clipboard", "-t", "UTF8_STRING", "-i", (work / "copied.txt").string()};
    auto copier = platform::process::ChildProcess::start(copy);
    // An empty result, meaning no exit within ten seconds, also compares unequal to 0, so a
    // timeout and a failing exit status both end up here.
    if (!copier || copier->waitFor(10s) != 0) return "xclip could not copy the user's words";
    return {};
  }

  // The entry's text as the application last reported it.
  const std::u16string& entryText() {
    // Takes in all lines that have arrived since the last call, and the last matching one wins:
    // "changed entry Note: hi" leaves "Note: hi". A line that does not convert from UTF-8 keeps
    // the previous text. The returned reference is to the member, so a later call can change what
    // it shows.
    for (const auto& line : application->readAvailable()) {
      constexpr std::string_view prefix = "changed entry ";
      if (line.starts_with(prefix)) text = platform::utf8ToUtf16(line.substr(prefix.size())).value_or(text);
    }
    return text;
  }

  // True only when the display connection reports that exactly one event, the press or the
  // release, was sent.
  bool holdHotkey(bool down) {
    const platform::input::KeyboardInput key[] = {
        {platform::input::vk::rMenu, 0, down ? 0u : platform::input::keyeventfKeyUp, 0, 0}};
    return usersKeyboard->send(key, nullptr) == 1u;
  }

  // What another X client reads from the CLIPBOARD selection now.
  static std::optional<std::string> clipboardText() {
    // The deleter closes the pipe if the function is left early. nullopt means that xclip could
    // not be run or failed, while an empty string means that it succeeded and printed nothing.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen("xclip -selection clipboard -t UTF8_STRING -o 2>/dev/null", "r"),
                                               pclose);
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
    // Ownership is released first because the exit status is needed here; otherwise the deleter
    // would call pclose a second time on the same stream.
    if (pclose(pipe.release()) != 0) return std::nullopt;
    return out;
  }

  std::shared_ptr<platform::input::X11Display> display;
  std::shared_ptr<platform::input::X11Keyboard> keyboard;
  std::shared_ptr<platform::input::X11Keyboard> usersKeyboard;
  std::shared_ptr<platform::clipboard::X11Selection> selection;
  std::shared_ptr<platform::uia::AtspiBus> bus;
  // The scoped overrides are declared after the connections they were made from. Members are
  // destroyed in reverse order, so each override is lifted while its connection still exists.
  std::optional<platform::input::ScopedX11Display> windows;
  std::optional<platform::input::ScopedX11Keyboard> keys;
  std::optional<platform::clipboard::ScopedX11Clipboard> clipboard;
  std::optional<platform::uia::ScopedAtspiBus> fields;
  std::unique_ptr<platform::testing::DesktopFieldsApplication> application;
  std::u16string text;
};

// Keeps the lines the application writes to its diagnostic log, passing each on to standard error.
class WatchedDiagnostics final : public IRecordingDiagnosticSink {
 public:
  void write(std::string line) override {
    // Printing has to come before the push below, which moves the line away. It also stays outside
    // the lock, so a slow standard error does not hold up find().
    std::fputs(line.c_str(), stderr);
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // Returns the first match of the whole run, as a copy, because the lock ends with the call.
  // Lines are never removed, so a fragment found once is found again with the same result.
  std::optional<std::string> find(std::string_view fragment) const {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_) {
      if (line.find(fragment) != std::string::npos) return line;
    }
    return std::nullopt;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The account's "pairs.sqlite3" under PairCapture/<environment>/<account key>.
fs::path findPairDatabase(const fs::path& root, const std::string& accountKey) {
  std::error_code error;
  for (const auto& environment : fs::directory_iterator(root, error)) {
    const fs::path candidate = environment.path() / accountKey / "pairs.sqlite3";
    if (fs::exists(candidate, error)) return candidate;
  }
  return {};
}

// Returns the first column of the first row. A database that cannot be opened, a failing or locked
// query, no row and a NULL value all give nullopt, which lets callers poll while the application
// is still writing. The read-only flag keeps a poll from creating the file.
std::optional<std::string> firstText(const fs::path& database, const char* sql) {
  sqlite3* db = nullptr;
  std::optional<std::string> value;
  if (sqlite3_open_v2(database.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      // Copied now, because SQLite's pointer stops being valid once the statement is finalized.
      if (text != nullptr) value = text;
    }
    // Finalizing comes before closing, since sqlite3_close refuses a connection that still has
    // statements. After a failed prepare the statement is null, which SQLite accepts here.
    sqlite3_finalize(statement);
  }
  // Reached after a failed open too: SQLite usually hands out a handle even then, and it has to be
  // closed.
  sqlite3_close(db);
  return value;
}

// Gives nullopt until some pair has a closing time, so it serves both as the condition to wait for
// and as the value to read afterwards.
std::optional<std::string> closedPairOutcome(const fs::path& database) {
  return firstText(database, "SELECT outcome FROM pair_record WHERE closed_at_ms IS NOT NULL");
}

bool hasUploadReceipt(const fs::path& database) {
  return firstText(database, "SELECT pair_id FROM pair_upload_receipt").has_value();
}

std::optional<fs::path> speak(const std::string& phrase, const fs::path& wav) {
  // The first program that exists decides the result. If it fails, the second is not tried.
  for (const fs::path program : {"/usr/bin/espeak-ng", "/usr/local/bin/espeak-ng"}) {
    if (!fs::exists(program)) continue;
    platform::process::ChildProcessOptions options;
    options.program = program;
    options.arguments = {"-v", "en-us", "-s", "130", "-w", wav.string(), phrase};
    auto child = platform::process::ChildProcess::start(options);
    if (!child) return std::nullopt;
    const auto status = child->waitFor(30s);
    if (status != 0) return std::nullopt;
    return wav;
  }
  return std::nullopt;
}

}  // namespace

// Walks the RIFF chunks and divides the size of the data chunk by the byte rate from the fmt
// chunk: 88200 bytes at 44100 bytes per second give 2000 ms. Other chunks in between are stepped
// over.
std::optional<double> wavDurationMs(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reads a little-endian value without checking bounds, so callers make sure that four bytes are
  // there. The cast through unsigned char keeps bytes of 0x80 and above from being sign-extended.
  const auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
  };
  // A file that could not be opened leaves `bytes` empty and is turned away here as well.
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return std::nullopt;
  std::uint32_t bytesPerSecond = 0;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::uint32_t size = u32(at + 4);
    // The byte rate lies 16 bytes from the start of the chunk: 8 of chunk header, 2 of format tag,
    // 2 of channel count and 4 of sample rate.
    if (bytes.compare(at, 4, "fmt ") == 0 && at + 20 <= bytes.size()) bytesPerSecond = u32(at + 16);
    // The length comes from the chunk's size field, not from a count of the bytes present. A data
    // chunk that comes before fmt is passed over, as no rate is known yet.
    if (bytes.compare(at, 4, "data") == 0 && bytesPerSecond != 0) return 1000.0 * size / bytesPerSecond;
    // RIFF pads chunks to an even length: a size of 5 moves on by 8 + 5 + 1 = 14. The step is at
    // least 8, so the loop ends even on chunks of size 0.
    at += 8 + static_cast<std::size_t>(size) + (size & 1);
  }
  return std::nullopt;
}

// Blocks the calling thread until the whole run is over. On failure it returns what has been
// gathered so far with `failure` set, so fields filled by earlier steps stay readable.
DictationDemoOutcome runDictationDemo(const DictationDemoSettings& settings) {
  DictationDemoOutcome outcome;
  const auto report = [&](const std::string& step) {
    if (settings.report) settings.report(step);
  };
  const auto fail = [&](std::string why) {
    outcome.failure = std::move(why);
    return outcome;
  };
  const fs::path work = settings.workFolder;
  std::error_code error;
  fs::create_directories(work / "state", error);
  fs::create_directories(work / "widget", error);
  std::ofstream(work / "widget" / "index.html") << "<!doctype html>";
  std::ofstream(work / "en-US.json") << R"({"Tray_Show":"Show","Tray_Exit":"Exit"})";

  // The phrase, spoken.
  const auto wav = speak(settings.phrase, work / "phrase.wav");
  if (!wav) return fail("espeak-ng could not speak the phrase (is espeak-ng installed?)");
  auto spoken = platform::audio::wavFileSignal(wav->string());
  const auto spokenMs = wavDurationMs(*wav);
  // Both are needed: the signal feeds the simulated microphone, and the length decides how long
  // the key is held.
  if (!spoken || !spokenMs) return fail("the spoken phrase could not be read back");
  report("phrase: \"" + settings.phrase + "\" spoken into " + wav->string());

  // Where the application keeps its files, and the services it talks to.
  platform::ScopedEnvironmentVariable config("XDG_CONFIG_HOME", (work / "config").string());
  platform::ScopedEnvironmentVariable local("XDG_DATA_HOME", (work / "local").string());
  platform::ScopedEnvironmentVariable registry("MURMURQUILL_REGISTRY_ROOT", (work / "registry").string());
  platform::ScopedEnvironmentVariable sttHost("MURMURQUILL_STT_HOST", settings.sttHost);
  // An empty setting becomes nullopt, not an empty string, because a variable set to nothing
  // differs from one that is not set.
  platform::ScopedEnvironmentVariable apiHost(
      "MURMURQUILL_API_HOST", settings.apiHost.empty() ? std::nullopt : std::optional<std::string>(settings.apiHost));
  platform::ScopedEnvironmentVariable trust("MURMURQUILL_HTTP_EXTRA_CA",
                                            settings.trustedCertificates.empty()
                                                ? std::nullopt
                                                : std::optional<std::string>(settings.trustedCertificates.string()));
  // Reads the environment, so it has to follow the variables above.
  if (!platform::http::applyNetworkOverridesFromEnvironment())
    return fail("the trusted certificates could not be read");

  // The machine: a wired network, a microphone that plays the phrase once capture began, and an
  // editor of another application in front with the user's own words on the clipboard.
  platform::winmsg::ScopedNetworkProfiles network(testing::wiredNetworkProfiles(),
                                                  testing::wiredNetworkInterface(true));
  // Also serves as the mode flag: it is null when a sound server is used, and the playing steps
  // below branch on it.
  std::shared_ptr<platform::audio::AudioSystem> system;
  std::optional<platform::audio::ScopedAudioSystem> systemOverride;
  std::optional<platform::audio::ScopedSoundServer> soundServer;
  if (settings.soundServer) {
    auto server = platform::audio::connectPulseAudio(5s);
    if (!server) return fail("no sound server answers (scripts/desktop start runs one)");
    soundServer.emplace(std::move(server));
    report("microphone: the sound server's default source; the phrase is played into its \"mic_feed\" sink");
  } else {
    system = std::make_shared<platform::audio::AudioSystem>();
    systemOverride.emplace(system);
    testing::addSpeakingMicrophone(*system, u"{demo-microphone}", *spoken);
  }
  // Constructed in both modes, but an editor is opened on it only when the desktop is scripted.
  ScriptedDesktop desktop;
  const std::u16string usersWords = u"the user's words";
  // Both settings are required. With a sound server alone, the phrase is really played while the
  // editor and the clipboard remain scripted.
  const bool realDesktop = settings.soundServer && !settings.desktopFields.empty();
  RealDesktop real;
  platform::uia::ScriptedField* scriptedField = nullptr;
  auto diagnostics = std::make_shared<WatchedDiagnostics>();
  // exchange() installs the watcher and hands back the sink that was there. Being declared before
  // the application, this puts the old sink back only after the application has closed, so its
  // last lines are still caught.
  struct SinkInstalled {
    std::shared_ptr<IRecordingDiagnosticSink> previous;
    ~SinkInstalled() { recordingDiagnosticSink.store(previous); }
  } sinkInstalled{recordingDiagnosticSink.exchange(diagnostics)};
  if (realDesktop) {
    if (auto missing = real.open(settings.desktopFields, work, narrow(usersWords)); !missing.empty())
      return fail(missing);
    report("desktop: another application's toolkit window in front, its entry focused with \"" +
           narrow(real.entryText()) + "\" (read through the accessibility bus); the X clipboard holds \"" +
           narrow(usersWords) + "\"");
  } else {
    scriptedField = &desktop.openEditor();
    desktop.clipboard.copyText(desktop.clipboard.otherApplicationWindow(7800), usersWords);
    report("desktop: an editor in front with \"" + narrow(scriptedField->text()) + "\"; the clipboard holds \"" +
           narrow(usersWords) + "\"");
  }
  // Returns by value, because the reference from entryText() would change under the caller at the
  // next look.
  const auto fieldText = [&]() -> std::u16string { return realDesktop ? real.entryText() : scriptedField->text(); };
  const auto holdHotkey = [&](bool down) {
    if (realDesktop) {
      real.holdHotkey(down);
    } else if (down) {
      desktop.input.keyDown(platform::input::keys::rightAlt);
    } else {
      desktop.input.keyUp(platform::input::keys::rightAlt);
    }
  };

  // The application on this thread, as the shell runs it.
  auto dispatcher =
      platform::winui::DispatcherQueueController::createOnCurrentThread(platform::winui::DispatcherQueueTime::manual);
  platform::winui::DispatcherQueueTestControl queue(dispatcher.dispatcherQueue());
  NativeShellOptions options;
  options.stateRoot = work / "state";
  options.stringsFile = work / "en-US.json";
  options.authAssets = work / "auth";
  options.widgetAssets = work / "widget";
  options.dataDirectory = work / "data";
  options.credentialProfile = work / "credentials";
  options.systemRuntime = true;
  auto authentication = std::make_shared<ScriptedShellAuthentication>();
  auto bridge = std::make_shared<testing::ScriptedClerkJsBridge>();
  // Token requests get this scripted answer, so the run needs no browser page behind the bridge.
  bridge->always("getToken", nlohmann::json{{"status", "token"}, {"token", "demo-token"}, {"generation", 1}});
  NativeShellApplicationHooks hooks;
  hooks.createAnalytics = [] { return std::make_shared<NullMetrics>(); };
  hooks.createAuthentication = [authentication] { return authentication; };
  hooks.createAuthenticationBridge = [bridge] { return bridge; };
  auto app = NativeShellApplication::create(options, nullptr, hooks);
  app->attachToCurrentThread();
  app->onLaunched({});
  // Lets the work queued by launching run before anything is published to the application.
  queue.runUntilIdle();

  auto messages = platform::winmsg::MessageQueue::forCurrentThread();
  // Called once per pump round while it is set. It is set just before the hotkey goes down and
  // cleared just before the key is released.
  std::function<void()> microphoneTime;
  // `extra`: what the step takes by its nature (playing the phrase) on top of the step's bound.
  const auto pumpUntil = [&](auto done, std::chrono::milliseconds extra = 0ms) {
    const auto deadline = platform::realSteadyNow() + settings.waitBound + extra;
    while (!done()) {
      if (platform::realSteadyNow() > deadline) return false;
      queue.runUntilIdle();
      messages->waitAndDispatch(5ms);
      if (microphoneTime) microphoneTime();
    }
    return true;
  };
  // Looked up anew on each use: the runtime is built at sign-in and retired at sign-out, so a
  // pointer kept from earlier could outlive its object.
  const auto application = [&]() -> NativeApplication* { return app->state().application(); };
  const auto controller = [&]() -> DictationController* {
    auto* a = application();
    return a ? a->dictationController() : nullptr;
  };
  // Runs on every return below, failures included. The queue is drained between exit() and
  // releaseServices(), so work queued by exiting still finds its services. Locals declared later,
  // such as readyConnection, are gone before this runs.
  struct Closing {
    std::shared_ptr<NativeShellApplication>& app;
    platform::winui::DispatcherQueueTestControl& queue;
    ~Closing() {
      app->exit();
      queue.runUntilIdle();
      app->releaseServices();
      app.reset();
    }
  } closing{app, queue};

  // Signed in: the runtime is built for the account.
  authentication->publish(testing::signedInSnapshot(accountId));
  // The order matters: a controller that is not null implies an application that is not null, so
  // the second half may dereference it.
  if (!pumpUntil([&] { return controller() != nullptr && application()->isAuthenticatedRuntimeActive(); })) {
    return fail("the signed-in runtime did not start");
  }
  // A new account is led through onboarding first, which holds the hotkey back from dictation:
  // the demo walks through its steps as the onboarding page would.
  if (!pumpUntil([&] { return application()->onboardingState().state().phase >= 3; })) {
    return fail("onboarding did not decide for the account");
  }
  // Only this exact state is walked through. An account in any other state that passed the wait
  // above goes straight on to dictation.
  if (application()->onboardingState().state() == OnboardingState{3, 0}) {
    auto& onboarding = application()->onboardingCommands();
    // The shortcut chosen here has to be the key that holdHotkey() presses, which is right Alt in
    // both modes.
    onboarding.selectHotkey(RecordingShortcut{{{0x38, 1, 0}}});
    onboarding.advance(1);
    onboarding.finishDictationPractice("demo");
    onboarding.finishEditingPractice("demo");
    onboarding.complete(nullptr);
    report("onboarding completed for the new account");
  }
  // The controller is given only a weak pointer, so this local is what keeps the observer alive
  // while the demo waits.
  auto readyObserver = std::make_shared<ReadyObserver>();
  auto readyConnection = controller()->addObserver(std::weak_ptr<IDictationStateObserver>(readyObserver));
  if (!pumpUntil([&] { return readyObserver->ready.load(); })) return fail("dictation did not become ready");
  report("signed in as " + std::string(accountId) + "; dictation is ready");
  // The account's dictionary, as the backend serves it; its mappings change what is delivered.
  {
    // A timeout or a failed refresh does not fail the demo; it only changes what is reported.
    const auto loaded = pumpUntil([&] {
      const auto session = application()->dictionaryDataSession();
      if (!session) return false;
      const DictionarySnapshot snapshot = session->snapshot();
      // Settled either way: loaded, or the first refresh failed (the backend may be down).
      return !snapshot.refreshing && (snapshot.loaded || snapshot.refreshFailure.error != 0);
    });
    const auto session = application()->dictionaryDataSession();
    // Checked again because the wait also ends when the refresh has failed.
    if (loaded && session && session->snapshot().loaded) {
      std::string mappings;
      for (const auto& entry : session->snapshot().entries) {
        if (entry.type != "mapping") continue;
        // The first mapping opens the bracket and later ones add a comma, giving ("a" -> "b", "c"
        // -> "d"). Without any mapping the string stays empty and no bracket is closed.
        mappings += (mappings.empty() ? " (" : ", ") + std::string("\"") + narrow(entry.key) + "\" -> \"" +
                    narrow(entry.value) + "\"";
      }
      if (!mappings.empty()) mappings += ")";
      report("dictionary: " + std::to_string(session->snapshot().entries.size()) + " entries" + mappings);
    } else {
      report("dictionary: not loaded; the transcript is delivered as heard");
    }
  }

  // Hold the dictation hotkey (right Alt); once the dictation arms its capture, the microphone
  // plays the phrase, one capture period per round, until the key is released.
  auto played = 0ms;
  const auto startedAt = platform::realSteadyNow();
  // With the simulated microphone, `played` counts audio, which moves only while the controller is
  // arming or recording, so the start of the phrase is not spent before capture. With a sound
  // server it is the real time since just before the key press.
  microphoneTime = [&] {
    if (!system) {
      played = std::chrono::duration_cast<std::chrono::milliseconds>(platform::realSteadyNow() - startedAt);
      return;
    }
    const auto phase = controller()->snapshot().phase;
    if (phase != ControllerPhase::arming && phase != ControllerPhase::recording) return;
    system->advance(capturePeriod);
    played += capturePeriod;
  };
  // The field as the user left it: the application may paste before the demo has seen the history
  // row (the row is saved on the store's own thread, and a busy disk makes that the slower), so
  // the delivery is judged against this, never against a later look at the field.
  const std::u16string before = fieldText();
  holdHotkey(true);
  report(realDesktop ? "hotkey: right Alt pressed on the display (XTest, another X client)"
                     : "hotkey: right Alt pressed");
  if (!pumpUntil([&] { return controller()->snapshot().phase == ControllerPhase::recording; })) {
    // Every failure from here until the release lets go of the key first. On a real display it
    // would otherwise stay pressed after the demo has returned.
    holdHotkey(false);
    return fail("holding the hotkey did not start a recording (controller phase " +
                std::to_string(static_cast<int>(controller()->snapshot().phase)) +
                "; is the speech-to-text service at " + settings.sttHost + " reachable?)");
  }
  report("recording: the microphone plays the phrase");
  // The length is cut to whole milliseconds and 600 ms are added, so a phrase of 2000.7 ms is held
  // for 2600 ms and its last word is not clipped.
  const auto playFor = std::chrono::milliseconds(static_cast<std::int64_t>(*spokenMs) + 600);
  std::unique_ptr<platform::process::ChildProcess> player;
  // Started only now that the controller is recording, because the sound server plays in real time
  // and would not wait for the capture.
  if (!system) {
    platform::process::ChildProcessOptions playing;
    playing.program = "/usr/bin/paplay";
    playing.arguments = {"--device=mic_feed", wav->string()};
    player = platform::process::ChildProcess::start(playing);
    if (!player) {
      holdHotkey(false);
      return fail("paplay could not play the phrase into the sound server");
    }
  }
  // Playing takes the phrase's own length; a phrase cut short would be a different dictation.
  const auto notPlayedOut = [&](const std::string& what) {
    holdHotkey(false);
    return fail(what + " within the bound (the phrase is " + std::to_string(playFor.count()) + " ms)");
  };
  if (system) {
    // The phrase's length is added to the bound, so a long phrase does not use up the time meant
    // for a slow machine. At 10 ms per round, 2600 ms take 260 rounds.
    if (!pumpUntil([&] { return played >= playFor; }, playFor)) {
      return notPlayedOut("the scripted microphone played only " + std::to_string(played.count()) + " ms");
    }
  } else {
    // paplay ends once the phrase has played out; the key stays down a little longer for the
    // sound server's own latency.
    bool playedOut = false;
    // waitFor(0ms) only polls, so the application keeps running in between. Once the exit has been
    // seen, `playedOut` keeps the answer and the process is not asked again.
    if (!pumpUntil([&] { return playedOut = playedOut || player->waitFor(0ms).has_value(); }, playFor)) {
      return notPlayedOut("paplay did not finish the phrase");
    }
    const auto after = platform::realSteadyNow() + 400ms;
    // Pumps instead of sleeping: a sleep would stop the application, which runs on this thread,
    // during the last stretch of audio.
    pumpUntil([&] { return platform::realSteadyNow() >= after; });
  }
  // Cleared before the release, so that later pump rounds add no audio and `played` stays at the
  // time the key was held.
  microphoneTime = nullptr;
  outcome.held = played;
  holdHotkey(false);
  report("hotkey: right Alt released after " + std::to_string(played.count()) + " ms");

  // The transcript, the field, the history row and its recording.
  std::optional<HistoryItem> row;
  if (!pumpUntil([&] {
        const auto entries = application()->historyStore()->entries();
        // A row waiting for a retry is not final, so the wait goes on. A failed row does end it
        // and is told apart below. The row is copied because it is compared again after the
        // runtime has been replaced.
        if (entries.empty() || entries.front().transcriptionStatus == HistoryTranscriptionStatus::pendingRetry) {
          return false;
        }
        row = entries.front();
        return true;
      })) {
    return fail("no history row was written for the dictation");
  }
  // Called before the status is examined, so the hook runs after a failed transcription as well.
  if (settings.afterStream) settings.afterStream();
  if (row->transcriptionStatus != HistoryTranscriptionStatus::completed) {
    return fail("the transcription failed (is the speech-to-text service running and recognising?)");
  }
  outcome.historyText = row->text;
  outcome.audioId = row->audioId.value_or("");
  report("transcript: \"" + narrow(row->text) + "\"");
  if (!pumpUntil([&] { return fieldText() != before; })) return fail("nothing was pasted into the field");
  // Any change was enough above; this gives the complete transcript time to appear. The result is
  // not checked: if the text never matches, the field is reported as it stands.
  pumpUntil([&] { return fieldText().find(row->text) != std::u16string::npos; });
  outcome.fieldText = fieldText();
  report("field: \"" + narrow(outcome.fieldText) + "\"");
  if (pumpUntil([&] { return diagnostics->find("stage=dictation_confirmation").has_value(); })) {
    const auto confirmation = *diagnostics->find("stage=dictation_confirmation");
    outcome.verifiedByReadBack = confirmation.find("result=verified") != std::string::npos;
    const auto path = confirmation.find("read_path=");
    // "read_path=" has 10 characters, so the value starts at path + 10. The report cuts it at the
    // first space or line break, or takes the rest of the line when there is none.
    const std::string method = path == std::string::npos ? "unknown" : confirmation.substr(path + 10);
    report(std::string(outcome.verifiedByReadBack ? "verified: the field read back " : "NOT verified: read ") +
           (realDesktop ? "over the accessibility bus" : "through the scripted tree") + " (" +
           method.substr(0, method.find_first_of(" \n")) + ")");
  }
  report("history: one row, status completed, audio id " + outcome.audioId);
  const auto key = application()->authenticatedAccountScopeKey();
  // Without an account key or an audio id there is no path to look at. recordingMs then stays
  // unset and the check below ends the run.
  if (key && !outcome.audioId.empty()) {
    outcome.recording = options.dataDirectory / "Recordings" / "v1" / key->value / (outcome.audioId + ".wav");
    outcome.recordingMs = testing::recordingDurationMs(outcome.recording);
  }
  if (!outcome.recordingMs) return fail("the recording was not kept");
  report("recording: " + outcome.recording.string() + " (" + std::to_string(static_cast<long>(*outcome.recordingMs)) +
         " ms)");
  if (realDesktop) {
    auto nextRead = platform::realSteadyNow();
    outcome.clipboardRestored = pumpUntil([&] {
      // Each look starts an xclip process, so it is made at most every 200 ms, the first one at
      // once. The rounds in between only pump the application.
      if (platform::realSteadyNow() < nextRead) return false;
      nextRead = platform::realSteadyNow() + 200ms;
      return RealDesktop::clipboardText() == std::optional<std::string>(narrow(usersWords));
    });
    report(outcome.clipboardRestored ? "clipboard: the user's words are back on the X selection (xclip -o reads them)"
                                     : "clipboard: NOT given back");
  } else {
    const auto reader = desktop.clipboard.otherApplicationWindow(7801);
    // A clipboard that is not given back is only noted here and fails the run at the very end, so
    // the remaining steps are still carried out and reported.
    outcome.clipboardRestored = pumpUntil(
        [&] { return desktop.clipboard.pasteText(reader).text == std::optional<std::u16string>(usersWords); });
    report(outcome.clipboardRestored ? "clipboard: the user's words are back" : "clipboard: NOT given back");
  }

  // The user edits the dictated words and switches to another application: the dictation becomes
  // one closed pair in the account's pair database, uploaded when the backend says data sync is on.
  const fs::path pairs = key ? findPairDatabase(options.dataDirectory / "PairCapture", key->value) : fs::path();
  if (realDesktop) {
    report("pair: the edit-and-switch step runs on the scripted desktop only");
  } else {
    desktop.input.keyDown(platform::input::keys::b);
    desktop.input.keyUp(platform::input::keys::b);
    const std::u16string edited = scriptedField->text() + u" now";
    scriptedField->setText(edited, edited.size(), 0);
    // The edit is given 1.5 seconds of pumped time before the window switch, so the application
    // can notice the new text while the editor is still in front.
    const auto settle = platform::realSteadyNow() + 1500ms;
    pumpUntil([&] { return platform::realSteadyNow() >= settle; });
    platform::input::ScriptedWindow other;
    // An id other than editorProcessId, so the window counts as a different application and not as
    // a second editor window.
    other.processId = 7900;
    other.threadId = 7901;
    desktop.input.setForegroundWindow(desktop.input.createWindow(other));
    report("edited: \"" + narrow(edited) + "\", then another application in front");
    if (!pumpUntil([&] { return !pairs.empty() && closedPairOutcome(pairs).has_value(); })) {
      return fail("the dictation did not become a closed pair");
    }
    outcome.pairOutcome = *closedPairOutcome(pairs);
    report("pair: closed as \"" + outcome.pairOutcome + "\" in " + pairs.string());
    const auto uploadWait = platform::realSteadyNow() + 5s;
    // An upload is optional, so the condition also turns true after five seconds. The receipt is
    // therefore looked up once more to tell a finished upload from an expired wait.
    outcome.pairUploaded =
        pumpUntil([&] { return hasUploadReceipt(pairs) || platform::realSteadyNow() >= uploadWait; }) &&
        hasUploadReceipt(pairs);
    report(outcome.pairUploaded ? "pair upload: sent to the backend (receipt kept)"
                                : "pair upload: not sent (data sync is off or no backend answers)");
  }

  // Signed out, the runtime goes; signed in again, the row comes back from disk.
  readyConnection.reset();
  authentication->publish(testing::stateSnapshot(AuthenticationState::signedOut));
  if (!pumpUntil([&] { return controller() == nullptr; })) return fail("signing out did not stop the runtime");
  report("signed out: the runtime is retired");
  authentication->publish(testing::signedInSnapshot(accountId));
  // The pointers are checked every round because the runtime is being rebuilt meanwhile. Exactly
  // one row with the same audio id is expected, so a lost row and a duplicated one both fail.
  outcome.reloadedAfterSignIn = pumpUntil([&] {
    auto* a = application();
    return a && a->historyStore() && a->historyStore()->entries().size() == 1 &&
           a->historyStore()->entries().front().audioId == row->audioId;
  });
  if (!outcome.reloadedAfterSignIn) return fail("the history row did not come back after signing in again");
  report("signed in again: the row is loaded from disk");
  if (!outcome.clipboardRestored) return fail("the user's clipboard was not given back");
  // Only the real desktop makes this a failure; a scripted run leaves the result in the outcome
  // for the caller to judge.
  if (realDesktop && !outcome.verifiedByReadBack)
    return fail("the insertion was not confirmed by reading the field back");
  return outcome;
}

}  // namespace murmurquill
