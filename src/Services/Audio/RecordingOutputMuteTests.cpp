/*
 * Runs the mute against a scripted audio system and a hand-driven clock, first directly and then
 * through the capture service. Tests add endpoints and sessions, give the mute its calls, and
 * watch each scripted session's mute flag and its count of volume calls. The worker runs on its
 * own thread, so a test waits for an observable change before it reads a count or a file. Timed
 * passes come from moving the clock; a session added late serves as proof that another pass has
 * run. The fixtures build on each other: the base one swaps in clock, audio system and folder, and
 * a derived one adds dictations driven by the capture service.
 */
#include "Services/Audio/RecordingOutputMute.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Services/Audio/AudioCaptureService.h"
#include "Services/Audio/AudioCaptureTestSupport.h"
#include "Services/Foundation/Threading/SerialPoolTestSupport.h"
#include "platform/audio/AudioDevices.h"
#include "platform/core/Clock.h"
#include "platform/core/Thread.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using platform::audio::AudioSessionCall;
using platform::audio::ScriptedAudioSession;
namespace hr = platform::hr;

// Has to differ from the running process's own id, because sessions of that process are left
// alone.
constexpr std::uint32_t otherProcess = 4242;
// Limit for waits that should succeed and so return early. Waits that are expected to time out use
// a short fixed time instead, since they run to their full length.
constexpr auto bound = testing::eventBound;

// The same number gives an equal id, so a test can name a session again without keeping it:
// `muteSession(1)` in a release matches the one in the earlier `setSession`, while
// `muteSession(7)` matches nothing there.
SessionId muteSession(std::uint8_t n) {
  SessionId id;
  id.bytes[0] = n;
  id.bytes[6] = 0x40;
  return id;
}

// The clock and audio system are replaced for as long as the fixture lives. A mute created in a
// test body is destroyed before the fixture's members, so its worker still finds both replacements
// while it restores.
class OutputMute : public ::testing::Test {
 protected:
  // Without `parent` the endpoint has no parent device, so it cannot share a driver with the
  // microphone. The endpoint is returned because sessions are added to it through `play`.
  std::shared_ptr<platform::audio::ScriptedAudioEndpoint> addSpeaker(
      std::u16string id, std::optional<std::u16string> parent = std::nullopt) {
    platform::audio::ScriptedEndpointDescription setup;
    setup.id = std::move(id);
    setup.name = u"Speakers";
    setup.flow = platform::audio::AudioDataFlow::render;
    setup.parentDevice = std::move(parent);
    return system->addEndpoint(std::move(setup));
  }
  // Each call makes the new microphone the default one for communications. A test with two
  // microphones therefore names the one it means in `setSession`.
  void addMicrophone(std::u16string id, std::optional<std::u16string> parent = std::nullopt) {
    platform::audio::ScriptedEndpointDescription setup;
    // Copied, not moved: `id` is needed again for `setDefault` after `setup` has been given away.
    setup.id = id;
    setup.name = u"Microphone";
    setup.mixFormat = platform::audio::makeWaveFormat(16000, 1, 16, false, false);
    setup.signal = platform::audio::sineSignal(440, 0.5);
    setup.parentDevice = std::move(parent);
    system->addEndpoint(std::move(setup));
    system->setDefault(platform::audio::AudioDataFlow::capture, platform::audio::AudioRole::communications, id);
  }
  // `id` becomes the instance identifier, the second half of an entry in the state file. `muted`
  // true stands for a session that was silenced before the mute came to it.
  static std::shared_ptr<ScriptedAudioSession> play(platform::audio::ScriptedAudioEndpoint& endpoint, std::u16string id,
                                                    bool muted = false, std::uint32_t pid = otherProcess) {
    platform::audio::ScriptedSessionDescription setup;
    setup.instanceIdentifier = std::move(id);
    setup.processId = pid;
    setup.muted = muted;
    return endpoint.addSession(std::move(setup));
  }
  // Moves the clock on pass by pass until the session's mute is `muted` (the worker may set its
  // next deadline only after a first step).
  bool passesUntil(const ScriptedAudioSession& session, bool muted) {
    // Each round moves the clock 110 ms, just past the interval of about 100 ms between passes,
    // then gives the worker up to 100 ms of real time to act. A session that never changes costs
    // 100 rounds: 11 s on the manual clock and about 10 s of waiting.
    for (int i = 0; i < 100; ++i) {
      clock.advance(110ms);
      if (session.waitForMute(muted, 100ms)) return true;
    }
    return false;
  }

  // Stands still until a test advances it, so a timed pass cannot slip in between two checks.
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  std::shared_ptr<platform::audio::AudioSystem> system = std::make_shared<platform::audio::AudioSystem>();
  platform::audio::ScopedAudioSystem systemOverride{system};
  platform::testing::TempFolder folder;
  // Built from `folder`, so it has to be declared after it. Only the path exists at first; a test
  // without a mute over it finds no file.
  std::filesystem::path stateFile = folder.path() / std::string(recordingOutputMuteStateFileName);
};

// ---- One session through a muting period ----

enum class During { nothing, unmutedByItsApplication, unmutedAndMutedAgain };

// One row: the session's state before, what happens to it during the recording, and what is
// expected. `muteCalls` leaves out the changes the test makes with `setMuted`, so 2 means muted
// and restored, 1 means muted and then left to whoever changed it, and 0 means not touched.
struct SessionCase {
  std::string_view name;
  bool mutedBefore = false;
  bool ownProcess = false;
  bool registrationFails = false;
  During during = During::nothing;
  bool mutedWhileRecording = false;  // before anything happens during the recording
  bool mutedAfter = false;
  int muteCalls = 0;  // calls through the session's volume
};

// GoogleTest picks this up by its name and signature and prints the case's name in failures
// instead of the raw bytes of the struct.
void PrintTo(const SessionCase& c, std::ostream* os) { *os << c.name; }

// GoogleTest builds a new fixture for each row, so sessions and state file do not carry over from
// one case to the next.
class OutputMuteSession : public OutputMute, public ::testing::WithParamInterface<SessionCase> {};

// The subject goes through one muting period between two witnesses. The first shows that the
// muting pass has gone past the subject, the second that a further pass has seen what happened to
// it. That allows checking that nothing was done to the subject without waiting for a change that
// must not come.
TEST_P(OutputMuteSession, IsMutedAndRestoredOnlyWhenItWasPlayingAndNobodyChangedIt) {
  const SessionCase& c = GetParam();
  auto speakers = addSpeaker(u"{spk-a}");
  auto subject = play(*speakers, u"subject", c.mutedBefore, c.ownProcess ? platform::currentProcessId() : otherProcess);
  auto witness = play(*speakers, u"witness");  // muted in the same pass, after the subject
  // Without a notification the mute could not learn that someone else changed the session, so the
  // expected result is a session that keeps playing, with no volume call at all.
  if (c.registrationFails) subject->failCall(AudioSessionCall::registerNotification, hr::fail, -1);

  auto mute = std::make_unique<RecordingOutputMute>(stateFile);
  mute->setSession(muteSession(1), true, "{mic}");
  ASSERT_TRUE(witness->waitForMute(true, bound));
  EXPECT_EQ(subject->muted(), c.mutedWhileRecording);

  // Acts as someone other than the mute. After unmuting and muting again the flag reads just as
  // the mute left it, so only the notification of the change tells that the session is no longer
  // the mute's to restore.
  if (c.during != During::nothing) subject->setMuted(false);
  if (c.during == During::unmutedAndMutedAgain) subject->setMuted(true);
  // The change has to be delivered before the next pass; otherwise that pass could run on the old
  // state.
  ASSERT_TRUE(system->waitForSessionNotifications(bound));
  // Added only now, so its mute can only come from a pass after the change. That pass must not
  // mute the subject again: for "UnmutedByItsApplication" the count stays at 1.
  auto later = play(*speakers, u"later");
  ASSERT_TRUE(passesUntil(*later, true)) << "a pass ran after the change";

  mute->releaseSession(muteSession(1), std::nullopt);
  ASSERT_TRUE(witness->waitForMute(false, bound));
  mute.reset();  // the restoring pass has surely finished
  EXPECT_EQ(subject->muted(), c.mutedAfter);
  EXPECT_EQ(subject->setMuteCalls(), c.muteCalls);
  // The registration has to be taken back in every case, also for a session that someone else
  // changed and that is therefore not restored.
  EXPECT_EQ(subject->registeredSinks(), 0);
}

// The values follow the order of the fields. "UnmutedByItsApplication" reads: playing at first,
// muted by the first pass (call 1), unmuted by its application, and still unmuted at the end
// without a second call. The names become part of the test names, so they hold only letters.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputMuteSession,
    ::testing::Values(
        SessionCase{"Playing", false, false, false, During::nothing, true, false, 2},
        SessionCase{"AlreadyMuted", true, false, false, During::nothing, true, true, 0},
        SessionCase{"AlreadyMutedThenUnmutedByTheUser", true, false, false, During::unmutedByItsApplication, true,
                    false, 0},
        SessionCase{"UnmutedByItsApplication", false, false, false, During::unmutedByItsApplication, true, false, 1},
        SessionCase{"UnmutedAndMutedAgainByTheUser", false, false, false, During::unmutedAndMutedAgain, true, true, 1},
        SessionCase{"NotificationCannotBeRegistered", false, false, true, During::nothing, false, false, 0},
        SessionCase{"OwnProcess", false, true, false, During::nothing, false, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Both the endpoint and its session are new here, so a pass has to list the endpoints again and
// not just the sessions of those it knows. The period ends through `clearSession`, which also ends
// a muting that is already in effect.
TEST_F(OutputMute, SessionStartingDuringTheRecordingIsMutedAtTheNextPassAndRestored) {
  auto speakers = addSpeaker(u"{spk-a}");
  auto first = play(*speakers, u"first");
  auto mute = std::make_unique<RecordingOutputMute>();
  mute->setSession(muteSession(1), true, "");
  ASSERT_TRUE(first->waitForMute(true, bound));
  auto second = addSpeaker(u"{spk-b}");
  auto newcomer = play(*second, u"newcomer");
  ASSERT_TRUE(passesUntil(*newcomer, true));
  mute->clearSession(muteSession(1));
  ASSERT_TRUE(newcomer->waitForMute(false, bound));
  ASSERT_TRUE(first->waitForMute(false, bound));
  // One mute and one restore, although further passes went over the session in between: a pass
  // does not mute again what is already muted.
  EXPECT_EQ(first->setMuteCalls(), 2);
  EXPECT_EQ(newcomer->setMuteCalls(), 2);
}

// The worker's steps run in the order of the calls, and its destruction with steps still queued
// (the mute asked for, the pass it arms) runs them and then restores: nothing stays muted, no
// state file is left, and no pass runs after it.
TEST_F(OutputMute, DestroyedWithItsStepsQueuedRunsThemInOrderAndRestoresEverything) {
  struct Case {
    const char* name;
    bool clearedFirst;  // the mute asked for and taken back before the worker ran anything
  };
  for (const Case& c : {Case{"mute queued", false}, Case{"mute and its clearing queued", true}}) {
    SCOPED_TRACE(c.name);
    // Both rounds share one fixture and its audio system, so the second round needs an endpoint id
    // of its own.
    auto speakers = addSpeaker(c.clearedFirst ? u"{spk-c}" : u"{spk-d}");
    auto music = play(*speakers, u"music");
    auto mute = std::make_unique<RecordingOutputMute>(stateFile);
    mute->setSession(muteSession(1), true, "{mic}");
    if (c.clearedFirst) mute->clearSession(muteSession(1));
    // Follows without any wait, so the worker may not have begun its first step when the
    // destruction starts.
    mute.reset();
    EXPECT_FALSE(music->muted()) << "left muted by a worker destroyed with its steps queued";
    // How far the worker got is open, so the count may be 0 (the mute was never carried out) or 2
    // (muted and restored). An odd count is a mute that was not given back.
    EXPECT_EQ(music->setMuteCalls() % 2, 0) << "a mute without its restore";
    EXPECT_FALSE(std::filesystem::exists(stateFile)) << "the state file outlived the restore";
    const int calls = music->setMuteCalls();
    // About ten pass intervals, so a pass still armed would be due by now.
    clock.advance(1s);
    // What is checked is that no pass came, which no event can tell.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(music->setMuteCalls(), calls) << "a pass ran after the destruction";
  }
}

// ---- When the pool has no thread for the worker ----

// The calls only set what is asked and wake the worker; a wake the pool refuses is made by the
// next call, whatever it changes, so the second release of a dictation (its capture's end, after
// its stop) still gives the other applications their sound back.
TEST_F(OutputMute, AWakeThePoolRefusesIsMadeByTheNextCall) {
  auto speakers = addSpeaker(u"{spk-a}");
  auto music = play(*speakers, u"music");
  // Created before the pool is taken, because the constructor throws when the worker cannot start.
  RecordingOutputMute mute;
  {
    BusySerialPool busy;
    // Without this the pool might still serve the worker, and the refused wake would not be
    // exercised.
    ASSERT_TRUE(busy.holding());
    EXPECT_NO_THROW(mute.setSession(muteSession(1), true, "{mic}"));
  }
  // The pool is free again here, yet nothing happens by itself: an owed wake waits for a call.
  EXPECT_FALSE(music->waitForMute(true, 100ms)) << "a refused wake ran a pass after all";
  mute.releaseSession(muteSession(7), std::nullopt);  // not the muting session: changes nothing
  // The clock has not moved, so this mute comes from the owed wake and not from a timed pass.
  ASSERT_TRUE(music->waitForMute(true, bound)) << "the owed wake was not made";

  {
    BusySerialPool busy;
    ASSERT_TRUE(busy.holding());
    EXPECT_NO_THROW(mute.releaseSession(muteSession(1), std::nullopt));
  }
  // The release has only changed what is asked; no step has run to carry it out.
  EXPECT_TRUE(music->muted());
  // Session 1 stopped being the muting session with the refused release, so this call changes
  // nothing either. Its whole effect is the owed wake, which restores.
  mute.releaseSession(muteSession(1), std::nullopt);  // the capture's end, once the pool serves
  EXPECT_TRUE(music->waitForMute(false, bound)) << "left muted after the dictation ended";
}

// Without a thread to restore on, the destruction restores on its own thread: nothing stays
// muted and no state file is left behind.
TEST_F(OutputMute, DestroyedWhileThePoolRefusesRestoresEverything) {
  auto speakers = addSpeaker(u"{spk-a}");
  auto music = play(*speakers, u"music");
  auto mute = std::make_unique<RecordingOutputMute>(stateFile);
  mute->setSession(muteSession(1), true, "{mic}");
  // Something has to be muted before the pool is taken, or the destruction would have nothing to
  // restore.
  ASSERT_TRUE(music->waitForMute(true, bound));
  {
    BusySerialPool busy;
    ASSERT_TRUE(busy.holding());
    // Has to happen while the pool is still held, so that the restore runs on this thread. It is
    // finished when `reset` returns, which is why the checks below need no wait.
    mute.reset();
  }
  EXPECT_FALSE(music->muted());
  EXPECT_FALSE(std::filesystem::exists(stateFile));
}

// ---- Which endpoints a virtual microphone leaves alone ----

struct ParentCase {
  std::string_view name;
  // Given to the microphone and to the speaker "{spk-own}" alike, so in each case the two belong
  // to the same driver.
  std::u16string microphoneParent;
  bool sameParentMuted;
};

void PrintTo(const ParentCase& c, std::ostream* os) { *os << c.name; }

class OutputMuteParent : public OutputMute, public ::testing::WithParamInterface<ParentCase> {};

// Three speakers face one microphone: one of the same driver, one of another root-enumerated
// driver and one of ordinary hardware. Only the first may be spared, and only when the shared
// parent is a root-enumerated media device.
TEST_P(OutputMuteParent, OnlyARootMediaMicrophoneSparesTheEndpointsOfItsOwnDriver) {
  const ParentCase& c = GetParam();
  addMicrophone(u"{mic}", c.microphoneParent);
  auto own = addSpeaker(u"{spk-own}", c.microphoneParent);
  // Differs from the first case's microphone, `ROOT\MEDIA\0001`, only in its last digit. It is
  // muted all the same, so the whole parent has to match and not just the prefix.
  auto otherVirtual = addSpeaker(u"{spk-virtual}", u"ROOT\\MEDIA\\0002");
  auto plain = addSpeaker(u"{spk-plain}", u"HDAUDIO\\FUNC_01\\4&1");
  auto ownSession = play(*own, u"own");
  auto virtualSession = play(*otherVirtual, u"virtual");
  auto plainSession = play(*plain, u"plain");

  RecordingOutputMute mute;
  mute.setSession(muteSession(1), true, "{mic}");
  ASSERT_TRUE(plainSession->waitForMute(true, bound));
  ASSERT_TRUE(virtualSession->waitForMute(true, bound)) << "another root-enumerated driver is muted";
  EXPECT_EQ(ownSession->muted(), c.sameParentMuted);
}

// Sharing a parent is not enough: the USB headset's own speaker is muted. The prefix is compared
// with its case, so `root\media\0001` does not count as a root-enumerated media device and spares
// nothing.
INSTANTIATE_TEST_SUITE_P(Cases, OutputMuteParent,
                         ::testing::Values(ParentCase{"VirtualDriver", u"ROOT\\MEDIA\\0001", false},
                                           ParentCase{"UsbHeadset", u"USB\\VID_1234&PID_0001\\5", true},
                                           ParentCase{"LowerCaseRootMedia", u"root\\media\\0001", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OutputMute, MovingToAVirtualMicrophoneRestoresItsDriversEndpoints) {
  addMicrophone(u"{mic-usb}");
  addMicrophone(u"{mic-virtual}", u"ROOT\\MEDIA\\0001");
  auto own = addSpeaker(u"{spk-own}", u"ROOT\\MEDIA\\0001");
  auto ownSession = play(*own, u"own");
  RecordingOutputMute mute;
  mute.setSession(muteSession(1), true, "{mic-usb}");
  ASSERT_TRUE(ownSession->waitForMute(true, bound));
  // The same session with another microphone goes on muting, but the choice of spared endpoints
  // changes. The speaker muted under the USB microphone now belongs to the microphone's driver and
  // has to play again in the middle of the recording.
  mute.setSession(muteSession(1), true, "{mic-virtual}");
  EXPECT_TRUE(passesUntil(*ownSession, false));
}

// ---- Hand-over to the next dictation ----

TEST_F(OutputMute, HandOverKeepsTheMutingUntilTheNextSessionEnds) {
  auto speakers = addSpeaker(u"{spk-a}");
  auto music = play(*speakers, u"music");
  RecordingOutputMute mute;
  mute.setSession(muteSession(1), true, "");
  ASSERT_TRUE(music->waitForMute(true, bound));
  // Session 2 becomes the muting session without a `setSession` of its own.
  mute.releaseSession(muteSession(1), muteSession(2));
  mute.releaseSession(muteSession(1), std::nullopt);  // no longer the muting session: ignored
  auto later = play(*speakers, u"later");
  ASSERT_TRUE(passesUntil(*later, true)) << "the muting period goes on";
  EXPECT_TRUE(music->muted());
  // Still the one call from the start: the hand-over did not restore the session and mute it
  // again, which would have been heard as a burst of sound.
  EXPECT_EQ(music->setMuteCalls(), 1);
  mute.clearSession(muteSession(2));
  ASSERT_TRUE(music->waitForMute(false, bound));
  EXPECT_TRUE(later->waitForMute(false, bound));
}

// ---- A process that ended while others were muted ----

TEST_F(OutputMute, NextStartRestoresWhatAKilledProcessLeftMuted) {
  // A killed process is imitated: a mute runs normally, its list is copied while it is in effect,
  // and after its clean end the list and the mute flags are put back by hand. A second mute over
  // the same file then has to recover from them.
  auto speakers = addSpeaker(u"{spk-a}");
  auto music = play(*speakers, u"music");
  auto call = play(*speakers, u"call");
  auto silenced = play(*speakers, u"silenced", true);
  std::string leftBehind;
  {
    RecordingOutputMute mute(stateFile);
    mute.setSession(muteSession(1), true, "");
    ASSERT_TRUE(music->waitForMute(true, bound));
    ASSERT_TRUE(call->waitForMute(true, bound));
    const auto listed = readRecordingOutputMuteState(stateFile);
    // The entries come sorted by identifier, "call" before "music", although "music" was added
    // first. "silenced" was muted beforehand and so is not listed.
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{{"{spk-a}", "call"}, {"{spk-a}", "music"}}))
        << "only what it muted itself";
    std::ifstream in(stateFile, std::ios::binary);
    leftBehind.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_FALSE(std::filesystem::exists(stateFile)) << "a clean end leaves no list";

  // The state a killed process leaves: its sessions still muted, the list still on disk.
  music->setMuted(true);
  call->setMuted(true);
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the next mute reads it.
  std::ofstream(stateFile, std::ios::binary) << leftBehind;
  // Leaves an entry in the list whose session is gone. It must not keep "music" from being
  // restored.
  call->end();

  // No `setSession` follows: the recovery starts with the construction alone.
  RecordingOutputMute next(stateFile);
  ASSERT_TRUE(music->waitForMute(false, bound));
  EXPECT_TRUE(silenced->muted()) << "a session it did not mute stays as it is";
  EXPECT_EQ(silenced->setMuteCalls(), 0);
}

TEST_F(OutputMute, UnreadableStateFileRestoresNothingAndIsReplaced) {
  auto speakers = addSpeaker(u"{spk-a}");
  // Muted beforehand, so a recovery that unmuted on a guess would show here.
  auto music = play(*speakers, u"music", true);
  std::ofstream(stateFile, std::ios::binary) << "{not json";
  // Installed before the mute is created, because the worker may log the damaged file as soon as
  // it starts.
  testing::ScopedDiagnosticLines diagnostics;
  RecordingOutputMute mute(stateFile);
  auto other = play(*speakers, u"other");
  mute.setSession(muteSession(1), true, "");
  // The worker deals with the state file before it mutes anything, so once this holds, the log
  // line and the state of "music" are settled too.
  ASSERT_TRUE(other->waitForMute(true, bound));
  EXPECT_TRUE(music->muted());
  EXPECT_EQ(readRecordingOutputMuteState(stateFile),
            (std::vector<std::pair<std::string, std::string>>{{"{spk-a}", "other"}}));
  EXPECT_TRUE(diagnostics.sink->contains("stage=output_mute_state_unreadable file=output-mute-state.json"))
      << "the damaged file is named in the log";
}

// ---- Driven by the capture service ----

class CaptureOutputMute : public OutputMute {
 protected:
  // The outcome is shared between the test and the callback that the service owns, so it stays
  // readable after the service has let go of the callback.
  std::shared_ptr<testing::CaptureOutcome> dictate(WasapiAudioCapture& capture, std::uint8_t n) {
    auto outcome = std::make_shared<testing::CaptureOutcome>();
    AudioCaptureRequest request;
    request.sessionId = muteSession(n);
    request.confirmed = true;
    capture.start(std::move(request), std::make_unique<testing::RecordingCallback>(outcome));
    return outcome;
  }
  // The scripted audio moves only when told to, so it is advanced 10 ms after each wait without a
  // start, up to 500 times or 5 s of audio. Giving up is not reported here; the caller's next
  // check fails instead.
  void feedUntilStarted(testing::CaptureOutcome& outcome) {
    for (int i = 0; i < 500 && !outcome.waitForStarted(10ms); ++i) system->advance(10ms);
  }
  // Atomic because the service reads it through the preference callback, which may run on another
  // thread than the one changing it here.
  std::atomic<bool> muteWhileDictating{true};
  testing::ScopedDiagnosticLines diagnostics;
};

TEST_F(CaptureOutputMute, PreferenceIsReadAtEachStartAndDestructionRestores) {
  addMicrophone(u"{mic}");
  auto speakers = addSpeaker(u"{spk-a}");
  auto music = play(*speakers, u"music");
  {
    WasapiAudioCapture capture(nullptr, nullptr, {[this] { return muteWhileDictating.load(); }, stateFile, nullptr});
    auto first = dictate(capture, 1);
    feedUntilStarted(*first);
    ASSERT_TRUE(music->waitForMute(true, bound));
    capture.stop(muteSession(1));
    ASSERT_TRUE(first->waitForEnd());
    ASSERT_TRUE(music->waitForMute(false, bound));

    // Changed between two dictations on the same service, so the second one shows that the
    // preference is not kept from the first start.
    muteWhileDictating = false;
    auto second = dictate(capture, 2);
    feedUntilStarted(*second);
    capture.stop(muteSession(2));
    ASSERT_TRUE(second->waitForEnd());
    // Both calls belong to the first dictation, its mute and its restore.
    EXPECT_EQ(music->setMuteCalls(), 2) << "the second dictation muted nothing";

    muteWhileDictating = true;
    auto third = dictate(capture, 3);
    feedUntilStarted(*third);
    // The block ends right after this with the third dictation still recording, so the restore has
    // to come from the service's destruction.
    ASSERT_TRUE(music->waitForMute(true, bound));
  }
  EXPECT_FALSE(music->muted()) << "destroying the service while recording restores";
  EXPECT_FALSE(std::filesystem::exists(stateFile));
}

struct MuteHandOverCase {
  std::string_view name;
  bool nextMutes;
};

void PrintTo(const MuteHandOverCase& c, std::ostream* os) { *os << c.name; }

class CaptureOutputMuteHandOver : public CaptureOutputMute, public ::testing::WithParamInterface<MuteHandOverCase> {};

// The second dictation names the first as its predecessor and takes over while that one is still
// recording. Depending on the preference at its start, the muting either passes to it without a
// gap or ends.
TEST_P(CaptureOutputMuteHandOver, NextDictationKeepsOthersMutedOnlyWhenItMutesToo) {
  const MuteHandOverCase& c = GetParam();
  addMicrophone(u"{mic}");
  auto speakers = addSpeaker(u"{spk-a}");
  auto music = play(*speakers, u"music");
  WasapiAudioCapture capture(nullptr, nullptr, {[this] { return muteWhileDictating.load(); }, {}, nullptr});
  auto first = dictate(capture, 1);
  feedUntilStarted(*first);
  ASSERT_TRUE(music->waitForMute(true, bound));

  // Set while the first dictation is still muting, so it counts only for the start that follows.
  muteWhileDictating = c.nextMutes;
  auto second = std::make_shared<testing::CaptureOutcome>();
  AudioCaptureRequest request;
  request.sessionId = muteSession(2);
  request.confirmed = true;
  request.hasPreviousSession = true;
  request.previousSessionId = muteSession(1);
  capture.start(std::move(request), std::make_unique<testing::RecordingCallback>(second));
  ASSERT_TRUE(first->waitForEnd()) << "the next dictation takes over";
  feedUntilStarted(*second);
  if (c.nextMutes) {
    auto later = play(*speakers, u"later");
    ASSERT_TRUE(passesUntil(*later, true)) << "the muting period goes on into the next dictation";
    EXPECT_TRUE(music->muted());
    EXPECT_EQ(music->setMuteCalls(), 1) << "never restored in between";
  } else {
    // Comes before any `stop`: the take-over itself has to end the muting when the next dictation
    // does not ask for it.
    EXPECT_TRUE(music->waitForMute(false, bound));
  }
  capture.stop(muteSession(2));
  ASSERT_TRUE(second->waitForEnd());
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureOutputMuteHandOver,
                         ::testing::Values(MuteHandOverCase{"NextMutes", true},
                                           MuteHandOverCase{"NextDoesNotMute", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureOutputMute, WithoutAPreferenceSourceNothingIsMuted) {
  addMicrophone(u"{mic}");
  auto speakers = addSpeaker(u"{spk-a}");
  auto music = play(*speakers, u"music");
  // The preference source is an empty function. Calling it would throw, so the service has to take
  // its absence as "do not mute".
  WasapiAudioCapture capture(nullptr, nullptr, {{}, stateFile, nullptr});
  auto first = dictate(capture, 1);
  feedUntilStarted(*first);
  capture.stop(muteSession(1));
  ASSERT_TRUE(first->waitForEnd());
  EXPECT_EQ(music->setMuteCalls(), 0);
}

// A refused wake of the mute on the capture thread must not end the recording without its one
// final callback: the service would stay busy and refuse every later start ("capture_busy").
TEST_F(CaptureOutputMute, ARecordingWhoseMuteCannotBeWokenStillEndsAndTheNextStarts) {
  addMicrophone(u"{mic}");
  auto speakers = addSpeaker(u"{spk-a}");
  auto music = play(*speakers, u"music");
  WasapiAudioCapture capture(nullptr, nullptr, {[this] { return muteWhileDictating.load(); }, stateFile, nullptr});
  {
    // Taken after the service exists and held through the whole first dictation, so the wakes for
    // its start and for its end are both refused.
    BusySerialPool busy;
    ASSERT_TRUE(busy.holding());
    auto first = dictate(capture, 1);
    feedUntilStarted(*first);
    capture.stop(muteSession(1));
    ASSERT_TRUE(first->waitForEnd()) << "the recording never got its final callback";
    EXPECT_TRUE(first->audio.has_value()) << "a stopped recording ends with its audio";
  }
  // The pool serves again, so this start both makes the owed wake and asks for a mute of its own.
  // That it records at all shows the service was not left busy by the first dictation.
  auto second = dictate(capture, 2);
  feedUntilStarted(*second);
  ASSERT_TRUE(music->waitForMute(true, bound));
  capture.stop(muteSession(2));
  ASSERT_TRUE(second->waitForEnd());
  EXPECT_TRUE(second->audio.has_value()) << "the next start was refused";
  EXPECT_TRUE(music->waitForMute(false, bound));
}

}  // namespace
}  // namespace murmurquill
