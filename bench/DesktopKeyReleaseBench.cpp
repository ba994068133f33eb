// B3 on the real desktop: from the release of the user's hotkey to the end of the stream at the
// speech-to-text service, inside a scripts/desktop session. The whole application runs signed in;
// the dictation hotkey (right Alt) is held and released by another X client through XTest, the
// microphone is the sound server's default source (the "mic_feed" sink's monitor) into which
// paplay plays a phrase espeak-ng spoke, the focused field is the entry of another process's
// toolkit window, reached over the accessibility bus, and the stand-in of the service, on
// loopback over TLS, recognises what it received. The time runs from the moment the key-up was
// sent to the X server until the stand-in's server has read the stream's "audio_end".
//
// A trial counts only when the stand-in heard the phrase itself: a stream of silence (a capture
// of the wrong source, or a phrase played before the recording began) is a failed trial, not a
// fast one.
//
// With --wayland (inside a Wayland session) the routes are the ones the program's choice point
// takes there: the hotkey is pressed and released by the desktop's shortcuts service (its stand-in
// on the session's bus: the time runs from its Deactivated signal), the entry is a native Wayland
// window, the keys go through the compositor's virtual keyboard and the clipboard through its
// clipboard control.
//
//   mq_bench_release_desktop --desktop-fields SCRIPT [--trials N] [--wayland]
// Prints one JSON object: the release-to-end distribution, the release to the application's
// "recording stopped" state and the held time, the recognised and failed trials.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Composition/NativeApplication.h"
#include "App/Composition/RecognisingSpeechToTextTestSupport.h"
#include "App/Composition/SignedInApplicationTestSupport.h"
#include "BenchSupport.h"
#include "Services/Dictation/DictationController.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnosticTestSupport.h"
#include "StreamEndWatch.h"
#include "platform/audio/PulseAudioBackend.h"
#include "platform/clipboard/X11ClipboardBridge.h"
#include "platform/clipboard/X11Selection.h"
#include "platform/core/ProgramArguments.h"
#include "platform/input/X11Keyboard.h"
#include "platform/input/X11Windows.h"
#include "platform/process/ChildProcess.h"
#include "platform/uia/AtspiAccessibility.h"
#include "platform/uia/DesktopFieldsTestSupport.h"
#include "platform/wayland/DataControlSelection.h"
#include "platform/wayland/DesktopSession.h"
#include "standins/shortcuts_portal/ShortcutsPortalStandin.h"

namespace murmurquill::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char phrase[] = "close the door";
// After paplay has played the phrase out, the key stays down this long: the sound server's own
// latency, so that the phrase's end is recorded before the release.
constexpr auto tail = 400ms;

// The signed-in application of the end-to-end tests, driven by this program instead of a test.
class Harness final : public testing::SignedInApplicationTest {
 public:
  void TestBody() override {}
  using SignedInApplicationTest::pumpUntil;
  using SignedInApplicationTest::startSignedIn;
  using SignedInApplicationTest::temp;
  using SignedInApplicationTest::waitForDictationReady;
};

struct Samples {
  std::vector<double> releaseToEnd;
  std::vector<double> releaseToStopped;
  std::vector<double> held;
  int recognised = 0;
  int silent = 0;  // a stream reached the stand-in, but not the phrase
  int failed = 0;
};

bool pressHotkey(platform::input::X11Keyboard& keyboard, bool down) {
  const platform::input::KeyboardInput key[] = {
      {platform::input::vk::rMenu, 0, down ? 0u : platform::input::keyeventfKeyUp, 0, 0}};
  return keyboard.send(key, nullptr) == 1u;
}

int run(int trials, const fs::path& desktopFields, bool wayland) {
  auto diagnostics = std::make_shared<testing::CollectedDiagnosticLines>();
  recordingDiagnosticSink.store(diagnostics);
  Harness harness;
  // In a Wayland session: the shortcuts service answers before the choice point looks for it,
  // which then composes the routes as the program does at start.
  std::unique_ptr<standins::ShortcutsPortalStandin> portal;
  if (wayland) {
    portal = std::make_unique<standins::ShortcutsPortalStandin>();
    if (!portal->started()) {
      std::fprintf(stderr, "mq_bench_release_desktop: the shortcuts service's stand-in has no session bus\n");
      return 2;
    }
    platform::wayland::chooseDesktopSession([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  }
  auto display = platform::input::X11Display::connect();
  auto keyboard = platform::input::X11Keyboard::connect();
  auto usersKeyboard = platform::input::X11Keyboard::connect();  // another client: its keys are the user's
  auto selection = wayland ? platform::wayland::connectDataControlSelection(5s)
                           : platform::clipboard::X11Selection::connect();
  auto bus = platform::uia::AtspiBus::connect(10s);
  auto server = platform::audio::connectPulseAudio(5s);
  if (!display || !keyboard || !usersKeyboard || !selection || !bus || !server) {
    std::fprintf(stderr,
                 "mq_bench_release_desktop: the real desktop is not there (X display %s, accessibility bus %s, "
                 "sound server %s); run it inside a scripts/desktop session\n",
                 display && keyboard && usersKeyboard && selection ? "yes" : "no", bus ? "yes" : "no",
                 server ? "yes" : "no");
    return 2;
  }
  platform::input::ScopedX11Display realWindows(display);
  platform::input::ScopedX11Keyboard realKeyboard(keyboard);
  platform::clipboard::ScopedX11Clipboard realClipboard(selection);
  platform::uia::ScopedAtspiBus realFields(bus);
  platform::audio::ScopedSoundServer realMicrophone(server);

  if (wayland) ::setenv("GDK_BACKEND", "wayland", 1);
  platform::testing::DesktopFieldsApplication fields(desktopFields);
  if (wayland) ::unsetenv("GDK_BACKEND");
  if (!fields.started() || !fields.command("set entry ") || !fields.command("focus entry")) {
    std::fprintf(stderr, "mq_bench_release_desktop: the fields application did not start (python3-gi, GTK 3)\n");
    return 2;
  }
  // A native Wayland window is in front as the compositor put it; an X one is activated.
  if (!wayland) display->activate(fields.window());

  const fs::path wav = harness.temp / "phrase.wav";
  platform::process::ChildProcessOptions speak;
  speak.program = "/usr/bin/espeak-ng";
  speak.arguments = {"-v", "en-us", "-s", "130", "-w", wav.string(), phrase};
  auto speaker = platform::process::ChildProcess::start(speak);
  if (!speaker || speaker->waitFor(30s) != 0) {
    std::fprintf(stderr, "mq_bench_release_desktop: espeak-ng could not speak the phrase\n");
    return 2;
  }
  testing::RecognisingSpeechToText stt(harness.temp / "stt");
  StreamEndWatch watch(stt->server());
  platform::winmsg::ScopedNetworkProfiles network{testing::wiredNetworkProfiles(),
                                                  testing::wiredNetworkInterface(true)};
  auto app = harness.startSignedIn("bench_user");
  if (!harness.pumpUntil([&] { return app->dictationController() && app->isAuthenticatedRuntimeActive(); }) ||
      !harness.waitForDictationReady(*app)) {
    std::fprintf(stderr, "mq_bench_release_desktop: dictation did not become ready\n%s", diagnostics->text().c_str());
    return 1;
  }
  const auto phase = [&] { return app->dictationController()->snapshot().phase; };
  // The desktop's session of the program's shortcut, once bound.
  std::optional<std::string> shortcutSession;
  if (wayland && !harness.pumpUntil([&] { return (shortcutSession = portal->waitForBoundSession(0ms)).has_value(); })) {
    std::fprintf(stderr, "mq_bench_release_desktop: the recording shortcut was not bound with the desktop\n%s",
                 diagnostics->text().c_str());
    return 1;
  }
  std::uint64_t signalTime = 0;
  const auto pressHotkey = [&](platform::input::X11Keyboard& keys, bool down) {
    if (!wayland) return bench::pressHotkey(keys, down);
    if (down)
      portal->activate(*shortcutSession, "recording", ++signalTime);
    else
      portal->deactivate(*shortcutSession, "recording", ++signalTime);
    return true;
  };

  Samples samples;
  for (int trial = 1; trial <= trials; ++trial) {
    const std::size_t linesBefore = diagnostics->lines().size();
    const auto failTrial = [&](const char* why) {
      ++samples.failed;
      std::fprintf(stderr, "mq_bench_release_desktop: trial %d failed: %s\n", trial, why);
      const auto lines = diagnostics->lines();
      for (std::size_t i = linesBefore; i < lines.size(); ++i) std::fputs(lines[i].c_str(), stderr);
      if (phase() == ControllerPhase::recording) pressHotkey(*usersKeyboard, false);
      harness.pumpUntil([&] { return phase() == ControllerPhase::ready; }, 30s);
    };
    pressHotkey(*usersKeyboard, true);
    if (!harness.pumpUntil([&] { return phase() == ControllerPhase::recording; }, 20s)) {
      failTrial("holding the hotkey did not start a recording");
      continue;
    }
    // The phrase goes into the sound server once the recording began: played before, it would
    // be lost and the stream would carry silence.
    const auto pressed = BenchClock::now();
    platform::process::ChildProcessOptions play;
    play.program = "/usr/bin/paplay";
    play.arguments = {"--device=mic_feed", wav.string()};
    auto player = platform::process::ChildProcess::start(play);
    if (!player) {
      failTrial("paplay could not start");
      continue;
    }
    bool playedOut = false;
    harness.pumpUntil([&] { return playedOut = playedOut || player->waitFor(0ms).has_value(); }, 30s);
    const auto after = BenchClock::now() + tail;
    harness.pumpUntil([&] { return BenchClock::now() >= after; });

    if (!pressHotkey(*usersKeyboard, false)) {
      failTrial("the key release could not be sent");
      continue;
    }
    const auto released = BenchClock::now();
    std::optional<BenchClock::time_point> stopped;
    harness.pumpUntil(
        [&] {
          if (phase() != ControllerPhase::recording) stopped = BenchClock::now();
          return stopped.has_value();
        },
        20s);
    const auto ended = watch.waitForEnd(static_cast<std::size_t>(trial), 20s);
    if (!ended) {
      failTrial("no audio_end reached the stand-in");
      continue;
    }
    const bool settled = harness.pumpUntil(
        [&] { return stt->streams().size() >= static_cast<std::size_t>(trial) && phase() == ControllerPhase::ready; },
        60s);
    const auto streams = stt->streams();
    if (!settled || streams.size() < static_cast<std::size_t>(trial)) {
      failTrial("the dictation did not finish");
      continue;
    }
    const auto& stream = streams[static_cast<std::size_t>(trial) - 1];
    if (stream.recognised != std::optional<std::string>(phrase)) {
      ++samples.silent;
      std::fprintf(stderr, "mq_bench_release_desktop: trial %d: the stand-in heard \"%s\" in %.0f ms of audio\n", trial,
                   stream.recognised.value_or("").c_str(), stream.decodedSamples48k / 48.0);
      continue;
    }
    ++samples.recognised;
    samples.releaseToEnd.push_back(elapsedMs(released, *ended));
    if (stopped) samples.releaseToStopped.push_back(elapsedMs(released, *stopped));
    samples.held.push_back(elapsedMs(pressed, released));
    // The next trial starts from an empty entry, focused as before.
    fields.command("set entry ");
  }
  app->shutdown();

  Figures figures;
  figures.add("trials", trials);
  figures.add("recognised", samples.recognised);
  figures.add("silent", samples.silent);
  figures.add("failed", samples.failed);
  figures.add("violations", static_cast<double>(stt->violations().size()));
  figures.addDistribution("release_to_end_ms", samples.releaseToEnd);
  figures.addDistribution("release_to_stopped_ms", samples.releaseToStopped);
  figures.addDistribution("held_ms", samples.held);
  figures.print();
  recordingDiagnosticSink.store(nullptr);
  return 0;
}

}  // namespace
}  // namespace murmurquill::bench

int main(int argc, char** argv) {
  static constexpr murmurquill::platform::ProgramOption known[] = {
      {"--trials", true}, {"--desktop-fields", true, true}, {"--wayland", false}};
  const auto arguments = murmurquill::platform::parseProgramArguments(
      argc, argv,
      {.program = "mq_bench_release_desktop",
       .usage = "usage: mq_bench_release_desktop --desktop-fields SCRIPT [--trials N] [--wayland]\n"
                "Runs inside a scripts/desktop session; SCRIPT is scripts/lib/desktop-fields.py.\n",
       .options = known});
  if (arguments.exitCode) return *arguments.exitCode;
  const int trials = std::atoi(arguments.value("--trials").value_or("20").c_str());
  if (trials < 1) {
    std::fprintf(stderr, "mq_bench_release_desktop: --trials must be a number of at least 1\n");
    return 2;
  }
  return murmurquill::bench::run(trials, *arguments.value("--desktop-fields"), arguments.has("--wayland"));
}
