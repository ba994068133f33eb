#include "Services/Transcription/SttV2WebSocketTranscriber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnosticTestSupport.h"
#include "Services/Foundation/Threading/SerialPoolTestSupport.h"
#include "Services/Transcription/SttTestSupport.h"
#include "Services/Transcription/SttTranscriberState.h"
#include "platform/core/Clock.h"
#include "platform/core/ThreadStart.h"
#include "standins/stt/SpeechToTextStandin.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using standins::SpeechToTextStandin;
using standins::SttStreamScript;
using Kind = TranscriptionFailureKind;
using Ending = SttStreamScript::Ending;

// Upper bound, in real time, of the waits for an event. A wait returns as soon as its condition
// holds, so a passing test does not spend it, and a manual platform clock does not stretch the
// waits on an `Outcome`, which use the standard library's clock.
constexpr auto v2Bound = 20s;

// Hands out `token-1` for ordinary requests and `token-2` after a rejection, so the token in a
// handshake tells which path supplied it. The counters show whether a dictation asked for a token
// at all or reused an open connection.
class Tokens final : public IAccessTokenProvider {
 public:
  // The gate is copied under the lock but waited for outside it, so a fetch that hangs does not
  // keep other calls from the mutex. The call is counted before the wait, so a hung fetch counts
  // too.
  std::optional<AccessToken> getToken() override {
    std::shared_future<void> gate;
    {
      std::lock_guard lock(mutex);
      ++gets;
      gate = hold;
    }
    if (gate.valid()) gate.wait();
    return AccessToken{SensitiveString(std::string_view("token-1")), 1};
  }
  // Recovery succeeds each time, but `getToken` goes on returning `token-1`. A handshake with
  // `token-2` can therefore come only from the recovered token, not from a second ordinary fetch.
  RejectedTokenResult recoverRejectedToken(std::uint64_t) override {
    std::lock_guard lock(mutex);
    ++recoveries;
    return {RejectedTokenStatus::refreshed, AccessToken{SensitiveString(std::string_view("token-2")), 2}};
  }
  RejectedTokenResult confirmRejectedToken(std::uint64_t) override { return {}; }

  std::mutex mutex;
  std::shared_future<void> hold;  // a token fetch that hangs until the test lets it go
  int gets = 0;
  int recoveries = 0;
};

// What one dictation's callback received.
struct Outcome {
  // Guards the members below, which the client's threads write and the test reads. Test and
  // callback share the `Outcome`, so it can still be read after the client has destroyed the
  // callback.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<TranscriptionResult> results;
  std::vector<TranscriptionFailure> failures;
  // Set when the callback is destroyed. Together with a call count of 0 it proves that the
  // callback was dropped uncalled, rather than still held somewhere and able to report later.
  bool destroyed = false;

  // Adds results and failures, so 1 means a single report of either kind. A failure that followed
  // a result would show as 2.
  std::size_t calls() {
    std::lock_guard lock(mutex);
    return results.size() + failures.size();
  }
  // The predicate is tested before sleeping, so a report that came before this call is not missed.
  // After a true return the tests read the vectors without the lock, which rests on a stream
  // reporting only once.
  bool waitForCall() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, v2Bound, [&] { return !results.empty() || !failures.empty(); });
  }
};

class Callback final : public ITranscriptionCallback {
 public:
  explicit Callback(std::shared_ptr<Outcome> outcome) : outcome_(std::move(outcome)) {}
  // Wakes nobody: the tests that look at `destroyed` do so right after a call that must have
  // dropped the callback before returning, such as `cancel`, a refused `start` or the
  // transcriber's destruction.
  ~Callback() override {
    std::lock_guard lock(outcome_->mutex);
    outcome_->destroyed = true;
  }
  void onProgress(TranscriptionProgress) override {}
  void onResult(TranscriptionResult result) override {
    std::lock_guard lock(outcome_->mutex);
    outcome_->results.push_back(std::move(result));
    outcome_->changed.notify_all();
  }
  void onFailure(TranscriptionFailure failure) override {
    std::lock_guard lock(outcome_->mutex);
    outcome_->failures.push_back(std::move(failure));
    outcome_->changed.notify_all();
  }

 private:
  std::shared_ptr<Outcome> outcome_;
};

// Collects the client's diagnostic lines so a test can wait for a stage.
class Diagnostics final : public testing::CollectedDiagnosticLines {
 public:
  // The global sink wants a shared pointer, but this object lives on the test's stack, hence the
  // deleter that does nothing. It has to be declared before the fixture: the fixture then goes
  // first and joins the threads that may still be writing lines here.
  Diagnostics() {
    recordingDiagnosticSink.store(std::shared_ptr<IRecordingDiagnosticSink>(this, [](auto*) {}));
  }
  ~Diagnostics() override { recordingDiagnosticSink.store(nullptr); }
  bool waitFor(std::string_view text) { return CollectedDiagnosticLines::waitFor(text, 1, v2Bound); }
};

SessionId sessionNumber(std::uint8_t n) {
  SessionId id;
  id.bytes[0] = n;
  id.bytes[15] = 0x5a;
  return id;
}

// A tone with a rising pitch: audio an encoder cannot reduce to silence.
std::vector<std::int16_t> tone(std::size_t samples, double startHz = 300) {
  std::vector<std::int16_t> out(samples);
  double phase = 0;
  for (std::size_t i = 0; i < samples; ++i) {
    // The phase is accumulated instead of computed from the time, so the pitch can change without
    // a jump in the wave. It rises 1 Hz every 40 samples, which is 400 Hz per second at 16 kHz:
    // 16000 samples starting at 300 Hz end near 700 Hz.
    phase += 2 * M_PI * (startHz + static_cast<double>(i) / 40.0) / 16000.0;
    // The amplitude of 8000 stays well inside the 16-bit range, so the cast cannot overflow.
    out[i] = static_cast<std::int16_t>(8000 * std::sin(phase));
  }
  return out;
}

struct V2Fixture {
  SpeechToTextStandin standin;
  std::shared_ptr<Tokens> tokens = std::make_shared<Tokens>();
  std::shared_ptr<stttest::RecordingHistorySink> history = std::make_shared<stttest::RecordingHistorySink>();
  std::unique_ptr<SttV2WebSocketTranscriber> transcriber = std::make_unique<SttV2WebSocketTranscriber>(tokens, history);

  // Leaves the limits and the audio at the defaults of the type. A test that needs a short limit
  // or a stored recording sets it on the returned copy.
  TranscriptionRequest request(SessionId id) const {
    TranscriptionRequest r;
    r.sessionId = id;
    r.sttUrl = standin.url();
    r.language = "en";
    r.scenario = "dictation";
    return r;
  }
};

// One live dictation: audio pushed before and after start, then finish with the whole recording.
struct Dictation {
  SessionId id;
  std::shared_ptr<IStreamingTranscription> stream;
  std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
  std::vector<std::int16_t> recording;

  Dictation(V2Fixture& f, std::uint8_t n) : id(sessionNumber(n)) { stream = f.transcriber->createStream(id); }

  void speak(std::size_t samples) {
    // Each chunk starts at a pitch that depends on what was recorded before, so chunks differ:
    // after 4800 samples the next one starts at 300 + 10 * 4800 / 16000 = 303 Hz. The samples go
    // into `recording` before the chunk is moved into the stream, since the move gives them away.
    auto chunk = tone(samples, 300 + 10.0 * recording.size() / 16000);
    recording.insert(recording.end(), chunk.begin(), chunk.end());
    stream->push(id, std::move(chunk));
  }
  void start(const TranscriptionRequest& request) { stream->start(request, std::make_unique<Callback>(outcome)); }
  // Hands over a copy of the whole recording, including samples that never went through `push`.
  // With `replayAllowed` the client may send that copy again when the live stream failed.
  void finish(bool replayAllowed = true) {
    CapturedAudio audio;
    audio.sessionId = id;
    audio.samples = recording;
    stream->finish(std::move(audio), replayAllowed);
  }
  // Pushes 4800 samples before the start, so audio buffered ahead of the stream is covered, then
  // ten chunks of 1600: 20800 samples, or 1.3 s at 16 kHz. Nothing is paced; the calls follow each
  // other as fast as they return, and the result is not awaited.
  void run(V2Fixture&, const TranscriptionRequest& request) {
    speak(4800);
    start(request);
    for (int i = 0; i < 10; ++i) speak(1600);
    finish();
  }
};

TEST(SttTranscriber, CapabilitiesAreAllOffered) {
  SttV2WebSocketTranscriber transcriber(std::make_shared<Tokens>(), nullptr);
  const TranscriptionCapabilities c = transcriber.capabilities();
  EXPECT_TRUE(c.streaming && c.oneShot && c.voiceEdit);
}

TEST(SttTranscriber, ADictationStreamedWhileSpeakingReturnsItsTextOnceAndTheAudioArrivesWhole) {
  V2Fixture f;
  Dictation d(f, 1);
  d.run(f, f.request(d.id));
  ASSERT_TRUE(d.outcome->waitForCall());
  ASSERT_EQ(d.outcome->results.size(), 1u);
  EXPECT_TRUE(d.outcome->failures.empty());
  const TranscriptionResult& r = d.outcome->results[0];
  EXPECT_EQ(r.text, "Hello from the stand-in.");
  EXPECT_EQ(r.sessionId, d.id);
  EXPECT_EQ(r.audioId, formatUuid(d.id));
  EXPECT_EQ(r.engine, "remote");
  EXPECT_FALSE(r.replayReason);
  EXPECT_TRUE(r.audioEndToProcessedMs);
  ASSERT_TRUE(r.streamTiming);

  ASSERT_TRUE(f.standin.waitForStreams(1, v2Bound));
  // The message after `<<` is evaluated only when the check fails, so indexing the first violation
  // is harmless when the list is empty.
  EXPECT_TRUE(f.standin.violations().empty()) << f.standin.violations()[0];
  const auto streams = f.standin.streams();
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].audioId, formatUuid(d.id));
  // Every pushed sample, at the decoder's 48 kHz.
  EXPECT_EQ(streams[0].decodedSamples48k, static_cast<std::int64_t>(d.recording.size()) * 3);
  // Destroying the transcriber joins its threads. Only after that does a count of 1 prove that no
  // second report was still on its way.
  f.transcriber.reset();
  EXPECT_EQ(d.outcome->calls(), 1u);
}

TEST(SttTranscriber, TheLastTranscriptionBeforeTheFinalMessageIsTheRawText) {
  V2Fixture f;
  Dictation d(f, 47);
  SttStreamScript drafts;
  // Two interim transcriptions precede the final message. The later one replaces the earlier, so
  // `rawText` ends as `draft two` while `text` comes from the final message.
  drafts.transcriptions = {"draft one", "draft two"};
  drafts.text = "Final text.";
  f.standin.addScript(formatUuid(d.id), drafts);
  d.run(f, f.request(d.id));
  ASSERT_TRUE(d.outcome->waitForCall());
  ASSERT_EQ(d.outcome->results.size(), 1u);
  EXPECT_EQ(d.outcome->results[0].text, "Final text.");
  EXPECT_EQ(d.outcome->results[0].rawText, "draft two");
}

TEST(SttTranscriber, TwoDictationsShareOneConnectionAndAStaleErrorFailsNeither) {
  V2Fixture f;
  Dictation first(f, 1);
  // A late error for the first dictation arrives after its result and stays queued on the
  // connection; the second one also sees an error naming a dictation of someone else.
  SttStreamScript firstScript;
  // In a script, `{audio_id}` stands for the dictation being served. A message about another
  // dictation has to spell out its id, as the history test below does.
  firstScript.afterFinal = {R"({"type":"error","audio_id":"{audio_id}","text":"late failure"})"};
  f.standin.addScript(formatUuid(first.id), firstScript);
  first.run(f, f.request(first.id));
  ASSERT_TRUE(first.outcome->waitForCall());
  ASSERT_EQ(first.outcome->results.size(), 1u);
  ASSERT_TRUE(f.standin.server().waitForMessages(1, v2Bound));

  Dictation second(f, 2);
  SttStreamScript secondScript;
  secondScript.text = "Second.";
  // The text alone would count as an authentication failure, as the case table of a later test
  // shows. It must be ignored here because the audio id is not that of the running dictation.
  secondScript.onStart = {R"({"type":"error","audio_id":"another-dictation","text":"token expired"})"};
  f.standin.addScript(formatUuid(second.id), secondScript);
  second.run(f, f.request(second.id));
  ASSERT_TRUE(second.outcome->waitForCall());
  ASSERT_EQ(second.outcome->results.size(), 1u) << static_cast<int>(second.outcome->failures[0].kind);
  EXPECT_EQ(second.outcome->results[0].text, "Second.");
  // One connection and one token fetch for two dictations: the second took the cached connection,
  // and neither foreign error made the client give it up.
  EXPECT_EQ(f.standin.server().acceptedConnections(), 1u);
  EXPECT_EQ(f.tokens->gets, 1);
}

TEST(SttTranscriber, TheHistoryEntryOfADictationIsAnnouncedOnceAndNotForACancelledOne) {
  V2Fixture f;
  Dictation d(f, 32);
  SttStreamScript announced;
  // Four announcements, of which only the one with 42 may reach the sink. The others carry the id
  // 0, an id that is a string instead of a number, and an audio id that no dictation is waiting
  // for.
  announced.afterFinal = {R"({"type":"history_entry_created","audio_id":"{audio_id}","id":0})",
                          R"({"type":"history_entry_created","audio_id":"{audio_id}","id":42})",
                          R"({"type":"history_entry_created","audio_id":"{audio_id}","id":"42"})",
                          R"({"type":"history_entry_created","audio_id":"not-pending","id":7})"};
  f.standin.addScript(formatUuid(d.id), announced);
  d.run(f, f.request(d.id));
  ASSERT_TRUE(d.outcome->waitForCall());

  // A cancelled dictation's entry arrives on the same connection before the next one's result.
  SttStreamScript held;
  held.ending = Ending::hold;
  Dictation cancelled(f, 33);
  f.standin.addScript(formatUuid(cancelled.id), held);
  cancelled.run(f, f.request(cancelled.id));
  ASSERT_TRUE(f.standin.waitForStreams(2, v2Bound));
  cancelled.stream->close();
  SttStreamScript late;
  late.onStart = {R"({"type":"history_entry_created","audio_id":")" + formatUuid(cancelled.id) + R"(","id":43})"};
  Dictation next(f, 34);
  f.standin.addScript(formatUuid(next.id), late);
  next.run(f, f.request(next.id));
  ASSERT_TRUE(next.outcome->waitForCall());

  // Needs no further wait. The late entry was sent at the start of `next`, so it came before that
  // dictation's final message on the same connection and had been read when the result arrived.
  const auto calls = f.history->snapshot();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, formatUuid(d.id));
  EXPECT_EQ(calls[0].second, 42);
}

TEST(SttTranscriber, AnErrorForTheDictationItselfOrForNoneEndsIt) {
  struct Case {
    std::string_view name;
    SttStreamScript script;
    Kind failure;
  };
  SttStreamScript authentication;
  authentication.ending = Ending::error;
  authentication.errorText = "Token expired";
  SttStreamScript unnamed;
  unnamed.ending = Ending::error;
  // An error that names no dictation is taken as meant for the one on the wire. Without this rule
  // the dictation would wait until its result limit.
  unnamed.errorWithoutAudioId = true;
  SttStreamScript malformed;
  malformed.ending = Ending::malformed;
  SttStreamScript refusedAccount;
  refusedAccount.ending = Ending::close;
  refusedAccount.closeStatus = 4001;
  SttStreamScript dropped;
  // This drop comes after the audio end and is reported as it is, although `run` allows a replay.
  // A drop while the user is still speaking is replayed instead, as a later test shows.
  dropped.ending = Ending::drop;
  const Case cases[] = {
      {"authentication error for its audio id", authentication, Kind::authenticationFailed},
      {"error naming no audio id", unnamed, Kind::serverFailed},
      {"final message that is not JSON", malformed, Kind::invalidResponse},
      {"close status 4001 after audio_end", refusedAccount, Kind::authenticationFailed},
      {"connection dropped after audio_end", dropped, Kind::networkFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case: several of these endings finish the connection, and a shared
    // one would let a case depend on the case before it.
    V2Fixture f;
    Dictation d(f, 3);
    f.standin.addScript(formatUuid(d.id), c.script);
    d.run(f, f.request(d.id));
    ASSERT_TRUE(d.outcome->waitForCall());
    ASSERT_EQ(d.outcome->failures.size(), 1u);
    EXPECT_EQ(d.outcome->failures[0].kind, c.failure);
    EXPECT_EQ(d.outcome->failures[0].sessionId, d.id);
  }
}

TEST(SttTranscriber, ADictationRecordedWhileThePreviousWaitsForItsResultKeepsAllItsAudio) {
  V2Fixture f;
  Dictation waiting(f, 45);
  SttStreamScript held;
  held.ending = Ending::hold;
  held.text = "First.";
  f.standin.addScript(formatUuid(waiting.id), held);
  waiting.run(f, f.request(waiting.id));
  ASSERT_TRUE(f.standin.waitForStreams(1, v2Bound));

  // The whole second dictation happens while the first one holds the wire.
  Dictation queued(f, 46);
  SttStreamScript second;
  second.text = "Second.";
  f.standin.addScript(formatUuid(queued.id), second);
  // Returns although the stream cannot get on the wire yet: `push`, `start` and `finish` do not
  // wait for it. All 20800 samples have to be kept by the stream until the first dictation lets
  // go.
  queued.run(f, f.request(queued.id));
  EXPECT_EQ(f.standin.streams().size(), 1u) << "one dictation on the wire at a time";
  EXPECT_EQ(queued.outcome->calls(), 0u);

  // The first dictation's final message frees the wire, and the queued one streams without another
  // call from the test.
  ASSERT_TRUE(f.standin.releaseHeld(formatUuid(waiting.id)));
  ASSERT_TRUE(waiting.outcome->waitForCall());
  ASSERT_TRUE(queued.outcome->waitForCall());
  ASSERT_EQ(waiting.outcome->results.size(), 1u);
  EXPECT_EQ(waiting.outcome->results[0].text, "First.");
  ASSERT_EQ(queued.outcome->results.size(), 1u);
  EXPECT_EQ(queued.outcome->results[0].text, "Second.");
  EXPECT_FALSE(queued.outcome->results[0].replayReason) << "streamed as queued, not replayed";
  const auto streams = f.standin.streams();
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[1].audioId, formatUuid(queued.id));
  EXPECT_EQ(streams[1].decodedSamples48k, static_cast<std::int64_t>(queued.recording.size()) * 3)
      << "the audio queued while waiting reached the service whole";
  EXPECT_EQ(f.standin.server().acceptedConnections(), 1u);
  for (const auto& v : f.standin.violations()) ADD_FAILURE() << v;
}

TEST(SttTranscriber, AfterAFailedDictationTheNextOneGoesThroughOnAFreshConnection) {
  V2Fixture f;
  Dictation failed(f, 43);
  SttStreamScript error;
  error.ending = Ending::error;
  f.standin.addScript(formatUuid(failed.id), error);
  failed.run(f, f.request(failed.id));
  ASSERT_TRUE(failed.outcome->waitForCall());
  ASSERT_EQ(failed.outcome->failures.size(), 1u);
  EXPECT_EQ(failed.outcome->failures[0].kind, Kind::serverFailed);

  Dictation next(f, 44);
  next.run(f, f.request(next.id));
  ASSERT_TRUE(next.outcome->waitForCall());
  ASSERT_EQ(next.outcome->results.size(), 1u) << "the closed connection is not handed out again";
  // An error for the running dictation costs the connection, so the next one opens a second. This
  // differs from a stale error for an earlier dictation, which leaves the connection in use.
  EXPECT_EQ(f.standin.server().acceptedConnections(), 2u);
}

TEST(SttTranscriber, AnErrorWhileTheUserStillSpeaksIsReportedOnlyOnceTheRecordingEnds) {
  V2Fixture f;
  Dictation d(f, 48);
  SttStreamScript expired;
  // Sent in answer to the start of the stream, so the failure is known long before the recording
  // ends. The client has to keep it until `finish`.
  expired.onStart = {R"({"type":"error","audio_id":"{audio_id}","text":"token expired"})"};
  f.standin.addScript(formatUuid(d.id), expired);
  d.start(f.request(d.id));
  d.speak(3200);
  // The session has ended its connection over the error, while the user goes on speaking.
  ASSERT_TRUE(f.standin.server().waitForConnectionEnd(0, v2Bound));
  d.speak(3200);
  EXPECT_EQ(d.outcome->calls(), 0u) << "nothing is reported while the user still records";
  // This finish allows a replay, so the single connection counted below follows from the kind of
  // the failure and not from a missing permission.
  d.finish();
  ASSERT_TRUE(d.outcome->waitForCall());
  ASSERT_EQ(d.outcome->failures.size(), 1u);
  EXPECT_EQ(d.outcome->failures[0].kind, Kind::authenticationFailed);
  EXPECT_EQ(f.standin.server().acceptedConnections(), 1u) << "an authentication failure is not replayed";
}

TEST(SttTranscriber, AFinalTextIsRefusedOnlyWhenItIsAServerPlaceholder) {
  struct Case {
    std::string_view text;
    bool delivered;
  };
  // Beginning with the word "error" is not enough to refuse a text. "Error: file not found" is
  // something a user may dictate and is delivered, while "error:timeout" and "Forbidden" end in
  // `invalidResponse`.
  const Case cases[] = {{"Error: file not found", true}, {"error:timeout", false}, {"Forbidden", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    V2Fixture f;
    SttStreamScript script;
    script.text = std::string(c.text);
    f.standin.setDefaultScript(script);
    Dictation d(f, 4);
    d.run(f, f.request(d.id));
    ASSERT_TRUE(d.outcome->waitForCall());
    if (c.delivered) {
      ASSERT_EQ(d.outcome->results.size(), 1u);
      EXPECT_EQ(d.outcome->results[0].text, c.text);
    } else {
      ASSERT_EQ(d.outcome->failures.size(), 1u);
      EXPECT_EQ(d.outcome->failures[0].kind, Kind::invalidResponse);
    }
  }
}

TEST(SttTranscriber, WithoutLiveSamplesTheRecordingIsSentAgainOnce) {
  Diagnostics diagnostics;  // outlives the client's threads
  V2Fixture f;
  Dictation d(f, 5);
  d.recording = tone(16000);
  d.start(f.request(d.id));
  d.finish();
  ASSERT_TRUE(d.outcome->waitForCall());
  ASSERT_EQ(d.outcome->results.size(), 1u);
  EXPECT_EQ(d.outcome->results[0].replayReason, "no_live_samples");
  ASSERT_TRUE(f.standin.waitForStreams(2, v2Bound));
  const auto streams = f.standin.streams();
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_TRUE(streams[0].cancelled) << "the empty live stream is cancelled on the wire";
  EXPECT_EQ(streams[1].audioId, streams[0].audioId);
  EXPECT_EQ(streams[1].decodedSamples48k, 48000);
  EXPECT_EQ(diagnostics.count(" replay=1"), 1u);
  for (const auto& v : f.standin.violations()) ADD_FAILURE() << v;
}

TEST(SttTranscriber, WithoutLiveSamplesAndNothingToReplayTheFailureSaysWhy) {
  struct Case {
    std::string_view name;
    std::size_t recorded;
    bool replayAllowed;
    Kind failure;
  };
  // The two conditions of a replay, each missing once. With 1600 samples but no permission the
  // failure is `networkFailed`; with permission but nothing recorded there is nothing valid to
  // send, which gives `invalidRequest`.
  const Case cases[] = {{"replay not allowed", 1600, false, Kind::networkFailed},
                        {"empty recording", 0, true, Kind::invalidRequest}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    V2Fixture f;
    Dictation d(f, 6);
    d.recording = tone(c.recorded);
    d.start(f.request(d.id));
    d.finish(c.replayAllowed);
    ASSERT_TRUE(d.outcome->waitForCall());
    ASSERT_EQ(d.outcome->failures.size(), 1u);
    EXPECT_EQ(d.outcome->failures[0].kind, c.failure);
  }
}

TEST(SttTranscriber, ANetworkDropWhileSpeakingFallsBackAndReplaysOnANewConnection) {
  Diagnostics diagnostics;  // outlives the client's threads
  V2Fixture f;
  Dictation d(f, 7);
  SttStreamScript drop;
  drop.dropOnFirstAudio = true;
  f.standin.addScript(formatUuid(d.id), drop);
  d.start(f.request(d.id));
  d.speak(16000);
  // The client must have noticed the drop before the recording ends. Otherwise the finish could
  // overtake it, and the test would no longer show the fallback during speech.
  ASSERT_TRUE(diagnostics.waitFor("stage=stream_local_only"));
  EXPECT_EQ(diagnostics.count(" failure=3"), 1u);
  d.speak(3200);  // still recorded, no longer streamed
  d.finish();
  ASSERT_TRUE(d.outcome->waitForCall());
  ASSERT_EQ(d.outcome->results.size(), 1u);
  EXPECT_EQ(d.outcome->results[0].replayReason, "network");
  const auto streams = f.standin.streams();
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[1].audioId, formatUuid(d.id));
  // 16000 samples spoken before the fallback and 3200 after it make 19200, or 57600 at the
  // decoder's rate. Had the client replayed only what it streamed live, the last 9600 would be
  // missing.
  EXPECT_EQ(streams[1].decodedSamples48k, 19200 * 3) << "the whole recording, not only what was live";
  EXPECT_EQ(f.standin.server().acceptedConnections(), 2u);
}

TEST(SttTranscriber, ADropAfterTheReplayIsReportedWithTheReplayReason) {
  Diagnostics diagnostics;  // outlives the client's threads
  V2Fixture f;
  Dictation d(f, 8);
  SttStreamScript drop;
  drop.dropOnFirstAudio = true;
  f.standin.addScript(formatUuid(d.id), drop);
  // Registered twice on purpose: one script serves one stream of this id. The first drops the live
  // stream and the second drops the replay, which would otherwise meet the default script and
  // succeed.
  f.standin.addScript(formatUuid(d.id), drop);
  d.start(f.request(d.id));
  d.speak(16000);
  ASSERT_TRUE(diagnostics.waitFor("stage=stream_local_only"));
  d.finish();
  ASSERT_TRUE(d.outcome->waitForCall());
  ASSERT_EQ(d.outcome->failures.size(), 1u);
  EXPECT_EQ(d.outcome->failures[0].kind, Kind::networkFailed);
  // After a replay the detail names what caused the replay. The second drop does not lead to a
  // third attempt.
  EXPECT_EQ(d.outcome->failures[0].detail, "network");
}

TEST(SttTranscriber, ARefusedTokenIsRenewedOnceAndTheDictationGoesThrough) {
  V2Fixture f;
  // The first handshake still carries `token-1` and is refused. One recovery then yields
  // `token-2`, and the dictation goes on by itself with a second upgrade.
  f.standin.acceptToken("token-2");
  Dictation d(f, 9);
  d.run(f, f.request(d.id));
  ASSERT_TRUE(d.outcome->waitForCall());
  ASSERT_EQ(d.outcome->results.size(), 1u);
  EXPECT_EQ(f.tokens->recoveries, 1);
  const auto upgrades = f.standin.server().upgrades();
  ASSERT_EQ(upgrades.size(), 2u);
  EXPECT_EQ(upgrades[0].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(upgrades[1].header("Authorization"), "Bearer token-2");
}

TEST(SttTranscriber, HandshakeRefusalsEndTheDictationWithTheirKind) {
  struct Case {
    std::string_view name;
    std::vector<unsigned> statuses;
    Kind failure;
  };
  // A 401 earns one more attempt with a renewed token, so it takes two of them to fail. For 403
  // and 500 only one refusal is scripted: a retry would have been accepted and given a result, so
  // the failure proves that none was made.
  const Case cases[] = {{"401 twice", {401, 401}, Kind::authenticationFailed},
                        {"403", {403}, Kind::authenticationFailed},
                        {"500", {500}, Kind::serverFailed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    V2Fixture f;
    f.standin.refuseNextUpgrades(c.statuses);
    Dictation d(f, 10);
    d.run(f, f.request(d.id));
    ASSERT_TRUE(d.outcome->waitForCall());
    ASSERT_EQ(d.outcome->failures.size(), 1u);
    EXPECT_EQ(d.outcome->failures[0].kind, c.failure);
  }
}

// The client's "audio_cancel" reached the stand-in.
bool waitForCancel(SpeechToTextStandin& standin) {
  for (;;) {
    for (const auto& m : standin.server().messages()) {
      if (m.data == R"({"type":"audio_cancel"})") return true;
    }
    // Waits for one message more than there are now, then scans the list again. Each new message
    // renews the bound, so the function gives up only after `v2Bound` without traffic.
    if (!standin.server().waitForMessages(standin.server().messages().size() + 1, v2Bound)) return false;
  }
}

// Moves the clock until the stand-in saw `count` upgrades; the time it took. The client first gets
// time to take its failure and begin to wait; the clock then jumps to just before `earliest` (no
// attempt may come) and goes on in 100 ms steps, each leaving the client time to connect.
std::chrono::milliseconds advanceUntilUpgrades(platform::ManualClock& clock, SpeechToTextStandin& standin,
                                               std::size_t count, std::chrono::milliseconds earliest) {
  // Real time granted to the client's threads after each step of the clock. The manual clock does
  // not move by itself, so this wait does not count toward the delay being measured.
  constexpr auto settle = 300ms;
  // An upgrade that is already there gives 0 ms, which fails the caller's lower limit: the client
  // did not back off at all.
  if (standin.server().waitForUpgrades(count, settle)) return 0ms;
  // With `earliest` at 1000 ms the clock first jumps 900 ms, and an attempt at that point returns
  // 900 and fails the lower limit. A delay of 1.25 s is then met by the steps 1000, 1100, 1200 and
  // 1300, so 1300 ms is returned.
  std::chrono::milliseconds moved = earliest - 100ms;
  clock.advance(moved);
  if (standin.server().waitForUpgrades(count, settle)) return moved;
  // Ends the search when no attempt comes. The value returned then is far above the callers' upper
  // limits, so they fail instead of hanging.
  while (moved < 120s) {
    clock.advance(100ms);
    moved += 100ms;
    if (standin.server().waitForUpgrades(count, settle)) break;
  }
  return moved;
}

// The limits run on the platform clock; the test moves it.
class SttTranscriberLimits : public ::testing::Test {
 protected:
  // Declared before the override, so the override is taken back while the clock still exists. Both
  // outlive the objects in a test's body, whose threads are joined before the clock goes.
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
};

TEST_F(SttTranscriberLimits, NoFinalMessageInTimeIsAResultTimeout) {
  Diagnostics diagnostics;  // outlives the client's threads
  V2Fixture f;
  SttStreamScript held;
  held.ending = Ending::hold;
  f.standin.setDefaultScript(held);
  Dictation d(f, 11);
  TranscriptionRequest request = f.request(d.id);
  request.audioEndToResultTimeoutMs = 300;
  d.run(f, request);
  // The result limit runs from the audio end, so the clock may move only after that stage. Then
  // 299 ms leave the dictation waiting, and the 300th ends it.
  ASSERT_TRUE(diagnostics.waitFor("stage=audio_end_sent"));
  clock.advance(299ms);
  ASSERT_TRUE(f.standin.waitForStreams(1, v2Bound));
  EXPECT_EQ(d.outcome->calls(), 0u);
  clock.advance(1ms);
  ASSERT_TRUE(d.outcome->waitForCall());
  ASSERT_EQ(d.outcome->failures.size(), 1u);
  EXPECT_EQ(d.outcome->failures[0].kind, Kind::resultTimeout);
  // The answer that comes after the limit changes nothing.
  f.standin.releaseHeld(formatUuid(d.id));
  // The answer released above may still be in transit. Joining the client's threads first makes
  // the count final.
  f.transcriber.reset();
  EXPECT_EQ(d.outcome->calls(), 1u);
}

TEST_F(SttTranscriberLimits, AHungTokenFetchStillEndsInAResultTimeout) {
  V2Fixture f;
  std::promise<void> release;
  f.tokens->hold = release.get_future().share();
  Dictation d(f, 12);
  TranscriptionRequest request = f.request(d.id);
  request.stopToAudioEndTimeoutMs = 500;
  d.run(f, request);
  // No connection exists yet, as the session still waits for its token. What ends the dictation is
  // the limit armed by `finish`, which does not depend on the stream having reached the wire.
  clock.advance(500ms);
  ASSERT_TRUE(d.outcome->waitForCall());
  ASSERT_EQ(d.outcome->failures.size(), 1u);
  EXPECT_EQ(d.outcome->failures[0].kind, Kind::resultTimeout);
  // Has to come before the destruction: the destructor joins the session's thread, which is still
  // blocked in `getToken` and would never return.
  release.set_value();
  f.transcriber.reset();
  EXPECT_EQ(d.outcome->calls(), 1u);
}

TEST_F(SttTranscriberLimits, AStoredRecordingWhoseTokenFetchHangsStillGetsAnAnswer) {
  V2Fixture f;
  std::promise<void> release;
  f.tokens->hold = release.get_future().share();
  auto outcome = std::make_shared<Outcome>();
  TranscriptionRequest request = f.request(sessionNumber(13));
  request.audio.sessionId = request.sessionId;
  request.audio.samples = tone(8000);
  // A stored recording has no user who stops speaking, yet the same limit bounds it. Without it a
  // hung token fetch would leave `transcribe` unanswered.
  request.stopToAudioEndTimeoutMs = 400;
  f.transcriber->transcribe(request, std::make_unique<Callback>(outcome));
  clock.advance(400ms);
  ASSERT_TRUE(outcome->waitForCall());
  ASSERT_EQ(outcome->failures.size(), 1u);
  EXPECT_EQ(outcome->failures[0].kind, Kind::resultTimeout);
  // Frees the blocked token fetch before the fixture is destroyed, since the transcriber's
  // destructor joins that thread.
  release.set_value();
}

TEST_F(SttTranscriberLimits, ClosingDuringTheFinalWaitCancelsOnTheWireAndKeepsAnAcknowledgedConnection) {
  struct Case {
    std::string_view name;
    bool acknowledged;
    std::size_t connectionsAfterNextDictation;
  };
  // The acknowledgement decides whether the connection can be kept. Once it arrived, the next
  // dictation finds the connection free of the old stream and reuses it; when it is withheld, the
  // old connection is cut and a second one is opened.
  const Case cases[] = {{"audio_canceled arrives", true, 1}, {"audio_canceled withheld", false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Diagnostics diagnostics;  // outlives the client's threads
    V2Fixture f;
    SttStreamScript held;
    held.ending = Ending::hold;
    held.withholdCanceled = !c.acknowledged;
    Dictation d(f, 14);
    f.standin.addScript(formatUuid(d.id), held);
    d.run(f, f.request(d.id));
    ASSERT_TRUE(diagnostics.waitFor("stage=audio_end_sent"));
    f.transcriber->cancel(d.id);
    if (!c.acknowledged) {
      // The clock moves only after the cancel message has arrived. Moved earlier, it could cut the
      // connection before the session had sent it.
      ASSERT_TRUE(waitForCancel(f.standin));
      // The close gave the session the connect limit to end its stream; then the watchdog cuts.
      clock.advance(5000ms);
    }
    ASSERT_TRUE(diagnostics.waitFor("stage=stream_terminal"));
    EXPECT_EQ(diagnostics.count(" cancelled=1"), 1u);

    Dictation next(f, 15);
    next.run(f, f.request(next.id));
    ASSERT_TRUE(next.outcome->waitForCall());
    ASSERT_EQ(next.outcome->results.size(), 1u);
    EXPECT_EQ(f.standin.server().acceptedConnections(), c.connectionsAfterNextDictation);
    EXPECT_EQ(d.outcome->calls(), 0u);
    EXPECT_TRUE(waitForCancel(f.standin));
  }
}

TEST_F(SttTranscriberLimits, AWarmUpBacksOffUntilTheServiceAnswersAndLeavesTheConnectionWarm) {
  V2Fixture f;
  // The first two handshakes fail and the third is accepted. That gives two delays to measure and
  // one warm connection.
  f.standin.refuseNextUpgrades({500, 500});
  f.transcriber->openPreparedStream(f.request(sessionNumber(16)));
  ASSERT_TRUE(f.standin.server().waitForUpgrades(1, v2Bound));
  // After the first failure 1 to 1.3 s, after the second 2 to 2.6 s (one step more when the
  // client had not begun to wait when the clock first moved).
  const auto first = advanceUntilUpgrades(clock, f.standin, 2, 1000ms);
  EXPECT_GE(first, 1000ms);
  EXPECT_LE(first, 1400ms);
  const auto second = advanceUntilUpgrades(clock, f.standin, 3, 2000ms);
  EXPECT_GE(second, 2000ms);
  EXPECT_LE(second, 2700ms);
  ASSERT_TRUE(f.standin.server().waitForMessages(1, v2Bound));
  // A match at position 0 means that the message begins with the config type; its other fields are
  // left open. It is the first message of the connection, sent before any dictation exists.
  EXPECT_EQ(f.standin.server().messages()[0].data.find(R"({"type":"config")"), 0u);

  Dictation d(f, 17);
  d.run(f, f.request(d.id));
  ASSERT_TRUE(d.outcome->waitForCall());
  ASSERT_EQ(d.outcome->results.size(), 1u);
  EXPECT_EQ(f.standin.server().upgrades().size(), 3u) << "the dictation used the warm connection";
}

TEST(SttTranscriber, DroppingPreparedStreamsClosesTheWarmConnection) {
  V2Fixture f;
  f.transcriber->openPreparedStream(f.request(sessionNumber(28)));
  ASSERT_TRUE(f.standin.server().waitForMessages(1, v2Bound)) << "the warm-up sent its config";
  f.transcriber->closePreparedStreams();
  ASSERT_TRUE(f.standin.server().waitForConnectionEnd(0, v2Bound));
  Dictation d(f, 29);
  d.run(f, f.request(d.id));
  ASSERT_TRUE(d.outcome->waitForCall());
  ASSERT_EQ(d.outcome->results.size(), 1u);
  // One connection for the warm-up and one for the dictation: the dropped connection was not
  // handed out again.
  EXPECT_EQ(f.standin.server().acceptedConnections(), 2u);
}

TEST(SttTranscriber, DroppingPreparedStreamsUnderALiveDictationMakesItReplay) {
  Diagnostics diagnostics;  // outlives the client's threads
  V2Fixture f;
  Dictation d(f, 37);
  d.start(f.request(d.id));
  d.speak(8000);
  // The stream has to be on the wire first, so that dropping the prepared connections takes one
  // that is in use. The dictation then treats the loss like a network failure and finishes from
  // its recording.
  ASSERT_TRUE(diagnostics.waitFor("stage=stream_started"));
  f.transcriber->closePreparedStreams();
  ASSERT_TRUE(diagnostics.waitFor("stage=stream_local_only"));
  d.speak(1600);
  d.finish();
  ASSERT_TRUE(d.outcome->waitForCall());
  ASSERT_EQ(d.outcome->results.size(), 1u);
  EXPECT_EQ(d.outcome->results[0].replayReason, "network");
  // `back()` is the replay, since the stream that was cut off comes before it. It carries all 8000
  // + 1600 = 9600 samples, so 28800 at the decoder.
  EXPECT_EQ(f.standin.streams().back().decodedSamples48k, 9600 * 3);
}

TEST(SttTranscriber, CancelClosesEveryStreamOfTheDictationAndNoOther) {
  V2Fixture f;
  SttStreamScript held;
  held.ending = Ending::hold;
  f.standin.setDefaultScript(held);
  const SessionId shared = sessionNumber(30);
  auto first = f.transcriber->createStream(shared);
  auto second = f.transcriber->createStream(shared);
  // Created before the cancel, so its later result shows that the cancel passed over a stream with
  // another id.
  Dictation other(f, 31);
  auto firstOutcome = std::make_shared<Outcome>();
  auto secondOutcome = std::make_shared<Outcome>();
  first->start(f.request(shared), std::make_unique<Callback>(firstOutcome));
  second->start(f.request(shared), std::make_unique<Callback>(secondOutcome));
  f.transcriber->cancel(shared);
  {
    std::lock_guard lock(firstOutcome->mutex);
    EXPECT_TRUE(firstOutcome->destroyed) << "a cancelled stream drops its callback at once";
  }
  {
    std::lock_guard lock(secondOutcome->mutex);
    EXPECT_TRUE(secondOutcome->destroyed);
  }
  // Gives up holding before the last dictation runs. Under the held script it would never get its
  // final message.
  f.standin.setDefaultScript({});
  other.run(f, f.request(other.id));
  ASSERT_TRUE(other.outcome->waitForCall());
  EXPECT_EQ(other.outcome->results.size(), 1u);
  EXPECT_EQ(firstOutcome->calls() + secondOutcome->calls(), 0u);
}

TEST_F(SttTranscriberLimits, ASecondWarmUpReplacesTheFirstAtOnce) {
  V2Fixture f;
  f.standin.refuseNextUpgrades({500, 500, 500});
  f.transcriber->openPreparedStream(f.request(sessionNumber(35)));
  ASSERT_TRUE(f.standin.server().waitForUpgrades(1, v2Bound));
  // The first warm-up now waits for a clock that does not move; the second one does not wait for
  // it.
  f.transcriber->openPreparedStream(f.request(sessionNumber(36)));
  EXPECT_TRUE(f.standin.server().waitForUpgrades(2, v2Bound));
}

TEST(SttTranscriber, WarmUpDelaysGrowToAMinuteAndStayThere) {
  struct Case {
    unsigned failures;
    double low;
    double high;
  };
  // Up to 5 failures the range runs from 2^n to 1.3 * 2^n seconds: 5 gives 32 to 41.6. At 6, 64
  // would pass the limit, so the range becomes 42 to 60, still with room to vary. The entry for 40
  // checks that a large count neither overflows nor leaves that range.
  const Case cases[] = {{0, 1, 1.3},   {1, 2, 2.6},   {2, 4, 5.2}, {3, 8, 10.4},
                        {4, 16, 20.8}, {5, 32, 41.6}, {6, 42, 60}, {40, 42, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    const SttBackoffRange range = sttWarmUpBackoff(c.failures);
    EXPECT_DOUBLE_EQ(range.low, c.low);
    EXPECT_NEAR(range.high, c.high, 1e-9);
  }
}

TEST(SttTranscriber, AStoredRecordingIsTranscribedInOneGo) {
  V2Fixture f;
  auto outcome = std::make_shared<Outcome>();
  TranscriptionRequest request = f.request(sessionNumber(18));
  request.audio.sessionId = request.sessionId;
  request.audio.samples = tone(24000);
  f.transcriber->transcribe(request, std::make_unique<Callback>(outcome));
  ASSERT_TRUE(outcome->waitForCall());
  ASSERT_EQ(outcome->results.size(), 1u);
  EXPECT_EQ(outcome->results[0].text, "Hello from the stand-in.");
  // Sending a stored recording is the first transmission, not a replay, so no reason is given.
  EXPECT_FALSE(outcome->results[0].replayReason);
  const auto streams = f.standin.streams();
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].decodedSamples48k, 72000);
}

TEST(SttTranscriber, CloseAllTellsARunningStoredTranscriptionOnlyAndNothingElse) {
  V2Fixture f;
  SttStreamScript held;
  held.ending = Ending::hold;
  f.standin.setDefaultScript(held);
  auto stored = std::make_shared<Outcome>();
  TranscriptionRequest request = f.request(sessionNumber(19));
  request.audio.sessionId = request.sessionId;
  request.audio.samples = tone(8000);
  f.transcriber->transcribe(request, std::make_unique<Callback>(stored));
  // The stored transcription is on the wire before the live one starts, so `closeAll` meets one
  // stream of each kind.
  ASSERT_TRUE(f.standin.waitForStreams(1, v2Bound));
  Dictation live(f, 20);
  live.start(f.request(live.id));
  live.speak(3200);
  f.transcriber->closeAll();
  ASSERT_TRUE(stored->waitForCall());
  ASSERT_EQ(stored->failures.size(), 1u);
  EXPECT_EQ(stored->failures[0].kind, Kind::cancelled);
  EXPECT_FALSE(stored->failures[0].detail);
  // Joins the live stream's threads as well, so the zero below is final and not merely early.
  f.transcriber.reset();
  EXPECT_EQ(live.outcome->calls(), 0u);
  EXPECT_EQ(stored->calls(), 1u);
}

TEST(SttTranscriber, RefusalsOnceTheServiceStopped) {
  auto tokens = std::make_shared<Tokens>();
  auto transcriber = std::make_unique<SttV2WebSocketTranscriber>(tokens, nullptr);
  auto stream = transcriber->createStream(sessionNumber(21));
  ASSERT_TRUE(stream);
  // The test still holds the stream when the service is gone. Both calls below must return
  // normally and report nothing.
  transcriber.reset();
  auto outcome = std::make_shared<Outcome>();
  stream->start(TranscriptionRequest{}, std::make_unique<Callback>(outcome));
  stream->finish(CapturedAudio{}, true);
  EXPECT_TRUE(outcome->destroyed) << "a start on a stopped service drops its callback";
  EXPECT_EQ(outcome->calls(), 0u);
}

// Two dictations in flight: `waiting` for a final message the stand-in holds back, `speaking`
// started behind it and still streaming.
void holdOneAndSpeakBehindIt(V2Fixture& f, Dictation& waiting, Dictation& speaking) {
  SttStreamScript held;
  held.ending = Ending::hold;
  // Applies to both dictations, since neither has a script of its own. None of them can finish
  // until the test releases it or closes it.
  f.standin.setDefaultScript(held);
  waiting.run(f, f.request(waiting.id));
  // Sessions take the wire in no fixed order: the second starts once the first holds it.
  ASSERT_TRUE(f.standin.waitForStreams(1, v2Bound));
  speaking.start(f.request(speaking.id));
  speaking.speak(1600);
}

TEST(SttTranscriber, DestructionWithADictationInProgressJoinsEverythingAndCallsNothing) {
  V2Fixture f;
  Dictation waiting(f, 22);
  Dictation speaking(f, 23);
  holdOneAndSpeakBehindIt(f, waiting, speaking);
  f.transcriber.reset();
  // Comes after the destruction on purpose: an answer set free now must find nobody left to tell.
  f.standin.releaseHeld(formatUuid(waiting.id));
  EXPECT_EQ(waiting.outcome->calls(), 0u);
  EXPECT_EQ(speaking.outcome->calls(), 0u);
  {
    std::lock_guard lock(waiting.outcome->mutex);
    EXPECT_TRUE(waiting.outcome->destroyed);
  }
  // The client said goodbye properly.
  ASSERT_TRUE(f.standin.server().waitForClientClose(0, v2Bound));
  EXPECT_EQ(f.standin.server().clientClose(0)->status, 1000);
}

// ---- When no thread can be had ----

// The watchdog is what bounds the wait for the answer. When no thread can wait for its deadline
// the dictation fails at once instead of waiting on a server that may never answer, the call
// itself throws nothing, and the next dictation goes through.
TEST_F(SttTranscriberLimits, AWatchdogThatCannotBeArmedAtTheFinishFailsTheDictationAtOnce) {
  V2Fixture f;
  SttStreamScript held;
  held.ending = Ending::hold;
  f.standin.setDefaultScript(held);
  Dictation d(f, 31);
  d.speak(4800);
  d.start(f.request(d.id));
  d.speak(1600);
  {
    // Kept around the finish alone. The stream started normally, and the next dictation below gets
    // its threads again.
    BusySerialPool busy;
    ASSERT_TRUE(busy.holding());
    EXPECT_NO_THROW(d.finish());
    // Awaited while the pool is still busy, and the manual clock is not moved. The report can
    // therefore come neither from a thread that became free later nor from a limit that passed.
    ASSERT_TRUE(d.outcome->waitForCall()) << "no answer without the watchdog";
  }
  ASSERT_EQ(d.outcome->failures.size(), 1u);
  EXPECT_EQ(d.outcome->failures[0].kind, Kind::internalFailure);
  EXPECT_TRUE(d.outcome->results.empty());

  f.standin.setDefaultScript(SttStreamScript{});
  Dictation next(f, 32);
  next.run(f, f.request(next.id));
  ASSERT_TRUE(next.outcome->waitForCall());
  EXPECT_EQ(next.outcome->results.size(), 1u);
  f.transcriber.reset();
  EXPECT_EQ(d.outcome->calls(), 1u);
}

// The watchdog's callback arms itself again when the limit moved later meanwhile; without a
// thread to wait for it, the finished dictation is told at once instead of never.
TEST_F(SttTranscriberLimits, AWatchdogThatCannotArmItselfAgainTellsTheFinishedDictation) {
  using Operation = SttV2WebSocketTranscriber::Impl::Operation;
  // Built without a transcriber, so the test sets by hand the state of a dictation that has
  // started and finished and is waiting for its limit.
  auto operation = std::make_shared<Operation>(std::weak_ptr<SttV2WebSocketTranscriber::Impl>(), sessionNumber(36));
  operation->self = operation;
  auto outcome = std::make_shared<Outcome>();
  {
    std::lock_guard lock(operation->mutex);
    operation->started = true;
    operation->finishRequested = true;
    operation->callback = std::make_unique<Callback>(outcome);
    // The limit lies 1000 ms ahead of a clock that stands still. The watchdog's function, called
    // directly below, therefore finds it not yet reached and has to arm itself again instead of
    // reporting `resultTimeout`.
    operation->deadline = deadlineAfterMs(platform::steadyNowNs(), 1000);
  }
  {
    BusySerialPool busy;
    ASSERT_TRUE(busy.holding());
    onOperationDeadline(*operation);
  }
  // Checked without a wait, because the report must have been made on this thread before
  // `onOperationDeadline` returned.
  ASSERT_EQ(outcome->calls(), 1u);
  EXPECT_EQ(outcome->failures.at(0).kind, Kind::internalFailure);
  operation.reset();
  EXPECT_EQ(outcome->calls(), 1u);
}

// Closing a running stream and shutting the service down arm the limit the session gets to end
// its stream; without a thread for it they neither throw nor end the process, and every stream
// ends without a call.
TEST(SttTranscriber, ClosingAndShuttingDownWithoutAThreadForTheWatchdogEndEveryStreamQuietly) {
  V2Fixture f;
  Dictation waiting(f, 33);
  Dictation speaking(f, 34);
  holdOneAndSpeakBehindIt(f, waiting, speaking);
  {
    // Covers both ways of ending: `close` for the dictation that waits for its answer, and the
    // transcriber's destructor for the one still streaming.
    BusySerialPool busy;
    ASSERT_TRUE(busy.holding());
    EXPECT_NO_THROW(waiting.stream->close());
    f.transcriber.reset();
  }
  for (Dictation* d : {&waiting, &speaking}) {
    EXPECT_EQ(d->outcome->calls(), 0u);
    std::lock_guard lock(d->outcome->mutex);
    EXPECT_TRUE(d->outcome->destroyed);
  }
}

// A stream's session thread, or its connection's receive thread, that the system refuses to
// start ends the dictation in an internal failure, told at its finish (at once when the finish
// came first) and never before the recording ends.
TEST(SttTranscriber, AThreadTheSystemRefusesEndsTheDictationInAnInternalFailureAtItsFinish) {
  struct Case {
    std::string_view name;
    // In the cases below, `worker` refuses the stream's session thread and `transfer` the receive
    // thread of its connection.
    platform::ThreadRole refused;
    bool finishFirst;
  };
  for (const Case& c : {Case{"session thread, start first", platform::ThreadRole::worker, false},
                        Case{"session thread, finish first", platform::ThreadRole::worker, true},
                        Case{"receive thread", platform::ThreadRole::transfer, false}}) {
    SCOPED_TRACE(c.name);
    V2Fixture f;
    Dictation d(f, 35);
    {
      platform::ScopedThreadStartRefusals refusals({0, c.refused});
      d.speak(4800);
      if (c.finishFirst) {
        d.finish();
        // With the finish already given, nothing is left to wait for. The start finds the refusal
        // and reports it before returning, which is why the next check does not wait.
        d.start(f.request(d.id));
        EXPECT_EQ(d.outcome->calls(), 1u) << "told at once";
      } else {
        d.start(f.request(d.id));
        d.speak(1600);
        if (c.refused == platform::ThreadRole::worker) EXPECT_EQ(d.outcome->calls(), 0u) << "told before the finish";
        d.finish();
        ASSERT_TRUE(d.outcome->waitForCall());
      }
    }
    ASSERT_EQ(d.outcome->failures.size(), 1u);
    EXPECT_EQ(d.outcome->failures[0].kind, Kind::internalFailure);
    // Destruction must add nothing to a dictation that has already been told of its failure.
    f.transcriber.reset();
    EXPECT_EQ(d.outcome->calls(), 1u);
  }
}

// Holds the session thread that writes a stream's terminal line, the moment after the stream
// counts as terminated and before the thread has let go of the transcriber, until released.
class TerminalLineGate final : public IRecordingDiagnosticSink {
 public:
  void write(std::string line) override {
    // Other lines pass without touching the lock, so only the thread that writes a terminal line
    // is held.
    if (line.find("stage=stream_terminal") == std::string::npos) return;
    std::unique_lock lock(mutex_);
    reached_ = true;
    changed_.notify_all();
    // Waits without a limit, so the gate has to be released before anything joins this thread.
    // `released_` stays true, so later terminal lines pass at once.
    changed_.wait(lock, [&] { return released_; });
  }
  // Tells the test that a session thread is now parked inside `write`. False means that no
  // terminal line came within the bound.
  bool waitReached() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, v2Bound, [&] { return reached_; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool released_ = false;
};

// A new stream prunes a terminated one from the transcriber's list while the client still holds
// it; the transcriber may then go before that stream's thread has finished with it.
TEST(SttTranscriber, AFinishedStreamTheClientHoldsMayOutliveTheTranscriber) {
  auto gate = std::make_shared<TerminalLineGate>();
  recordingDiagnosticSink.store(gate);
  {
    V2Fixture f;
    Dictation finished(f, 31);
    finished.run(f, f.request(finished.id));
    ASSERT_TRUE(gate->waitReached());
    // Making a stream is what prunes the finished one from the transcriber's list. From here on
    // the test's own reference keeps that stream alive.
    auto next = f.transcriber->createStream(sessionNumber(32));
    ASSERT_TRUE(next);
    next.reset();
    f.transcriber.reset();
    // The transcriber's state (its token source among it) must outlive the thread that still
    // holds its session lock: a lock released in freed memory goes unseen by the sanitizers.
    EXPECT_GT(f.tokens.use_count(), 1) << "the state went while the stream's thread still held its lock";
    // Must come before the stream is let go: its destruction joins the thread parked in the gate.
    gate->release();
    finished.stream.reset();  // joins the stream's threads
    EXPECT_EQ(f.tokens.use_count(), 1) << "and goes with that thread";
    ASSERT_EQ(finished.outcome->calls(), 1u);
    EXPECT_EQ(finished.outcome->results.size(), 1u);
  }
  recordingDiagnosticSink.store(nullptr);
}

TEST(SttTranscriber, OperationRulesOfStartFinishAndPush) {
  V2Fixture f;
  // A second start is ignored and its callback dropped uncalled.
  Dictation d(f, 24);
  d.speak(3200);
  d.start(f.request(d.id));
  auto second = std::make_shared<Outcome>();
  d.stream->start(f.request(d.id), std::make_unique<Callback>(second));
  EXPECT_TRUE(second->destroyed);
  // Audio of another dictation is not this one's.
  d.stream->push(sessionNumber(99), tone(16000));
  d.speak(3200);
  d.finish();
  d.stream->push(d.id, tone(16000));  // after finish: dropped
  ASSERT_TRUE(d.outcome->waitForCall());
  ASSERT_EQ(d.outcome->results.size(), 1u);
  // Only the two chunks of 3200 samples count, one pushed before the start and one after it. If
  // the foreign or the late 16000 samples had been accepted, the decoded count would be higher
  // than 19200.
  EXPECT_EQ(f.standin.streams()[0].decodedSamples48k, 6400 * 3);
}

TEST(SttTranscriber, ASecondFinishKeepsTheFirstRecordingAndItsPermissionToReplay) {
  V2Fixture f;
  Dictation d(f, 40);
  d.recording = tone(16000);
  d.start(f.request(d.id));
  d.finish(true);
  // Taken instead of the first, this one would end the dictation without a replay
  // (networkFailed) or as a recording of the wrong shape (invalidRequest).
  CapturedAudio late;
  late.sessionId = d.id;
  late.sampleRate = 48000;
  d.stream->finish(std::move(late), false);
  ASSERT_TRUE(d.outcome->waitForCall());
  ASSERT_EQ(d.outcome->results.size(), 1u);
  EXPECT_EQ(d.outcome->results[0].replayReason, "no_live_samples");
  ASSERT_TRUE(f.standin.waitForStreams(2, v2Bound));
  EXPECT_EQ(f.standin.streams()[1].decodedSamples48k, 48000) << "the first recording was sent again";
}

TEST(SttTranscriber, AStreamClosedBeforeItsStartNeverReachesTheWire) {
  V2Fixture f;
  Dictation closed(f, 41);
  closed.speak(3200);
  closed.stream->close();
  closed.start(f.request(closed.id));
  {
    std::lock_guard lock(closed.outcome->mutex);
    EXPECT_TRUE(closed.outcome->destroyed) << "a start after close drops its callback uncalled";
  }
  // A finish on the closed stream has no effect either. The next dictation then shows that neither
  // the discarded samples nor a stream for them went out ahead of it.
  closed.finish();
  Dictation next(f, 42);
  next.run(f, f.request(next.id));
  ASSERT_TRUE(next.outcome->waitForCall());
  ASSERT_EQ(next.outcome->results.size(), 1u);
  const auto streams = f.standin.streams();
  ASSERT_EQ(streams.size(), 1u) << "only the next dictation was streamed";
  EXPECT_EQ(streams[0].audioId, formatUuid(next.id));
  EXPECT_EQ(closed.outcome->calls(), 0u);
}

TEST(SttTranscriber, ARecordingOfAnotherFormatIsAnInvalidRequestEvenWithATranscript) {
  V2Fixture f;
  Dictation d(f, 25);
  d.speak(3200);
  d.start(f.request(d.id));
  CapturedAudio audio;
  audio.sessionId = d.id;
  // The 3200 samples streamed live were valid and could have produced a text. The format of the
  // recording handed to `finish` still decides, and permission to replay does not help.
  audio.sampleRate = 48000;
  audio.samples = d.recording;
  d.stream->finish(std::move(audio), true);
  ASSERT_TRUE(d.outcome->waitForCall());
  ASSERT_EQ(d.outcome->failures.size(), 1u);
  EXPECT_EQ(d.outcome->failures[0].kind, Kind::invalidRequest);
}

TEST(SttTranscriber, InvalidatedConnectionsAreReplacedByTheNextDictation) {
  V2Fixture f;
  Dictation first(f, 26);
  first.run(f, f.request(first.id));
  ASSERT_TRUE(first.outcome->waitForCall());
  // Called while no dictation is running, so the connection kept from the first one is idle. The
  // second dictation must not take it, which gives two accepted connections.
  f.transcriber->invalidateConnections();
  Dictation second(f, 27);
  second.run(f, f.request(second.id));
  ASSERT_TRUE(second.outcome->waitForCall());
  ASSERT_EQ(second.outcome->results.size(), 1u);
  EXPECT_EQ(f.standin.server().acceptedConnections(), 2u);
}

}  // namespace
}  // namespace murmurquill
