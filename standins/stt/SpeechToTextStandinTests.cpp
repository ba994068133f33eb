#include "standins/stt/SpeechToTextStandin.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "Services/Audio/AudioCaptureService.h"
#include "Services/Audio/AudioCaptureTestSupport.h"
#include "Services/Audio/RecordingOutputMuteControl.h"
#include "Services/Transcription/OggOpusStreamEncoder.h"
#include "Services/Transcription/SttV2WebSocketTranscriber.h"
#include "platform/audio/AudioDevices.h"
#include "platform/core/Clock.h"
#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "platform/core/Environment.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/process/ChildProcess.h"
#include "platform/http/WebSocket.h"
#include "standins/backend/BackendRestStandin.h"

namespace murmurquill::standins {
namespace {

using namespace std::chrono_literals;
namespace http = platform::http;

// The longest real time a wait on another thread or process may take. A wait that succeeds returns
// earlier, so a large value costs time only when something fails.
constexpr auto bound = 20s;

// A plain WebSocket client of the stand-in, for sending what the real client never would.
class RawClient {
 public:
  // Runs the whole upgrade before it returns, so a test can look at `status` at once. Nothing is
  // thrown for a refusal: `status` then holds the server's answer and no WebSocket is opened.
  explicit RawClient(const std::string& url, const std::string& token = "token") {
    http::UrlComponents parts;
    const std::string httpUrl = "http://" + url.substr(5);
    // Widens byte by byte, which is right for ASCII text only; the header below is widened the
    // same way.
    http::crackUrl(std::u16string(httpUrl.begin(), httpUrl.end()), parts);
    session_ = http::openSession(u"stand-in test", http::accessType::noProxy);
    connection_ = http::connect(session_, parts.host, parts.port);
    request_ = http::openRequest(connection_, u"GET", parts.path, 0);
    // Has to come before the request is sent, since it is what turns the plain GET into a
    // WebSocket upgrade.
    http::setOption(request_, http::option::upgradeToWebSocket, nullptr, 0);
    const std::string header = "Authorization: Bearer " + token + "\r\n";
    http::addRequestHeaders(request_, std::u16string(header.begin(), header.end()), http::addHeaderFlag::add);
    http::sendRequest(request_, {}, nullptr, 0, 0, 0);
    http::receiveResponse(request_);
    // Passed by address: it goes in as the size of `status`, and the number flag asks for the code
    // as an integer rather than as text.
    std::uint32_t length = sizeof status;
    http::queryHeaders(request_, http::query::statusCode | http::query::flagNumber, {}, &status, &length);
    // With any status but 101 the handle stays null, and such a client is good for reading
    // `status` and nothing else. Tests that go on to send assert the 101 first.
    if (status == 101) webSocket_ = http::webSocketCompleteUpgrade(request_, 0);
  }
  ~RawClient() {
    // Closes from the innermost handle outwards, the reverse of how they were opened, and skips
    // those a refused upgrade left null.
    for (http::Handle h : {webSocket_, request_, connection_, session_})
      if (h) http::closeHandle(h);
  }
  // The result of the send is not looked at; a message that did not get through shows up as a
  // missing or different answer in `receive`.
  void text(const std::string& message) {
    http::webSocketSend(webSocket_, http::webSocketBufferType::utf8Message, message.data(),
                        static_cast<std::uint32_t>(message.size()));
  }
  // One call is one binary message, so the bursts keep the borders the encoder gave them.
  void binary(const std::vector<std::uint8_t>& bytes) {
    http::webSocketSend(webSocket_, http::webSocketBufferType::binaryMessage, bytes.data(),
                        static_cast<std::uint32_t>(bytes.size()));
  }
  // The next whole message.
  std::string receive() {
    std::string message;
    std::vector<char> buffer(65536);
    // Each pass takes at most 65536 bytes. A fragment is appended and the loop goes on; the two
    // message types mark the last piece and end it.
    for (;;) {
      std::uint32_t read = 0;
      std::uint32_t type = 0;
      if (http::webSocketReceive(webSocket_, buffer.data(), static_cast<std::uint32_t>(buffer.size()), &read, &type) !=
          0) {
        // Reached when receiving fails, for instance on a dropped connection. The result is then
        // whatever had been gathered, normally an empty string, which callers take as "no answer".
        return message;
      }
      message.append(buffer.data(), read);
      if (type == http::webSocketBufferType::utf8Message || type == http::webSocketBufferType::binaryMessage)
        return message;
    }
  }

  // Stays 0 when no response came at all, so it differs from every status a test expects.
  std::uint32_t status = 0;

 private:
  http::Handle session_ = nullptr;
  http::Handle connection_ = nullptr;
  http::Handle request_ = nullptr;
  http::Handle webSocket_ = nullptr;
};

const std::string config =
    R"({"type":"config","scenario":"","languages":["en"],"model":"","use_dictionary":true,"source":"windows"})";
// A dictation with the id "a1" and no tone. The rate has to be 16000; the violation cases show
// 48000 being refused.
const std::string audioStart =
    R"({"type":"audio_start","format":"ogg","sample_rate":16000,"audio_id":"a1","mode":"dictate"})";

// A sine of 0.09 radians per sample, about 229 Hz at 16 kHz (0.09 * 16000 / 2π). Its peak of 6000
// stays far below the 16-bit limit, so nothing clips.
std::vector<std::int16_t> tone(std::size_t samples) {
  std::vector<std::int16_t> out(samples);
  for (std::size_t i = 0; i < samples; ++i) out[i] = static_cast<std::int16_t>(6000 * std::sin(i * 0.09));
  return out;
}

// A whole Ogg Opus stream of `samples` samples, in the bursts the encoder handed out.
std::vector<std::vector<std::uint8_t>> encodedStream(std::size_t samples) {
  auto encoder = OggOpusStreamEncoder::create();
  std::vector<std::vector<std::uint8_t>> bursts;
  const auto audio = tone(samples);
  // Feeds 320 samples at a time, 20 ms at 16 kHz, with a shorter last piece when the count does
  // not divide: 8000 samples make 25 full pieces. The encoder may hand out nothing for a piece,
  // and such empty results are left out so that no empty message is sent.
  for (std::size_t at = 0; at < audio.size(); at += 320) {
    auto bytes = encoder.encode(audio.data() + at, std::min<std::size_t>(320, audio.size() - at));
    if (!bytes.empty()) bursts.push_back(std::move(bytes));
  }
  // The last burst carries the end of the stream. The "no end of stream" case relies on this by
  // leaving out exactly this element.
  bursts.push_back(encoder.finish());
  return bursts;
}

TEST(SpeechToTextStandin, AWellFormedStreamIsDecodedAndAnswered) {
  SpeechToTextStandin standin;
  RawClient client(standin.url());
  ASSERT_EQ(client.status, 101u);
  client.text(config);
  client.text(audioStart);
  // Has to be read before the final answer is looked for, because `receive` returns messages in
  // the order they came.
  EXPECT_EQ(client.receive(), R"({"type":"audio_started","audio_id":"a1"})");
  for (const auto& burst : encodedStream(8000)) client.binary(burst);
  client.text(R"({"type":"audio_end"})");
  EXPECT_EQ(client.receive(),
            R"({"type":"processed","audio_id":"a1","text":"Hello from the stand-in.","mode":"dictate"})");
  // Waits for the server's thread to count the stream as ended before its record is read.
  ASSERT_TRUE(standin.waitForStreams(1, bound));
  EXPECT_TRUE(standin.violations().empty());
  // Half a second of audio: 8000 samples at 16 kHz are 8000 * 3 = 24000 at 48 kHz. The count is
  // exact, so neither the encoder's pre-skip nor padding of the last packet may leak into it; the
  // 16 kHz copy below is allowed two samples of difference.
  EXPECT_EQ(standin.streams()[0].decodedSamples48k, 24000);
  EXPECT_NEAR(static_cast<double>(standin.streams()[0].audio16k.size()), 8000, 2);
}

TEST(SpeechToTextStandin, WhatBreaksTheProtocolOrTheContainerIsAViolation) {
  struct Case {
    std::string_view name;
    std::function<void(RawClient&)> send;
    std::string_view violation;
  };
  // Encoded once and shared by the cases below, which therefore must not change it.
  const auto bursts = encodedStream(6400);
  // Sends the stream with at most one fault: `skip` is the index of a burst to leave out, and
  // `flipByte` damages the third one. An index that no burst has leaves nothing out.
  auto sendAll = [&](RawClient& c, std::size_t skip, bool flipByte) {
    for (std::size_t i = 0; i < bursts.size(); ++i) {
      if (i == skip) continue;
      auto burst = bursts[i];
      // Flips a single bit in the middle of a copy, so the page keeps its length and the shared
      // bursts stay whole for the next case.
      if (flipByte && i == 2) burst[burst.size() / 2] ^= 0x20;
      c.binary(burst);
    }
  };
  // Each case is correct up to its one fault, because the test compares the first violation; an
  // earlier slip would be reported in its place.
  const Case cases[] = {
      {"audio_start before config", [](RawClient& c) { c.text(audioStart); }, "audio_start without config"},
      {"config members out of order",
       [](RawClient& c) {
         // The same members and values as `config`, with "scenario" moved ahead of "type", so the
         // order is the one thing wrong.
         c.text(
             R"({"scenario":"","type":"config","languages":["en"],"model":"","use_dictionary":true,"source":"windows"})");
       },
       "config members"},
      {"config with blanks", [](RawClient& c) { c.text(R"({"type": "config"})"); }, "compactly"},
      {"a sample rate the client does not record at",
       [](RawClient& c) {
         c.text(config);
         c.text(R"({"type":"audio_start","format":"ogg","sample_rate":48000,"audio_id":"a1","mode":"dictate"})");
       },
       "sample rate"},
      {"an edit whose selected text is no text",
       [](RawClient& c) {
         c.text(config);
         c.text(
             R"({"type":"audio_start","format":"ogg","sample_rate":16000,"audio_id":"a1","mode":"edit","context":{"selected_text":7}})");
       },
       "selected text is not a text"},
      {"a page with a damaged checksum",
       [&](RawClient& c) {
         c.text(config);
         c.text(audioStart);
         // SIZE_MAX matches no index, so every burst is sent and the flipped bit is the only
         // fault.
         sendAll(c, SIZE_MAX, true);
         c.text(R"({"type":"audio_end"})");
       },
       "checksum"},
      {"a missing page",
       [&](RawClient& c) {
         c.text(config);
         c.text(audioStart);
         // Leaves out the fourth burst. The bursts around it are intact, so their checksums hold
         // and it is the gap in page numbers that is noticed.
         sendAll(c, 3, false);
         c.text(R"({"type":"audio_end"})");
       },
       "sequence"},
      {"no end of stream",
       [&](RawClient& c) {
         c.text(config);
         c.text(audioStart);
         // Leaves out what `finish` returned, so audio_end arrives while the Ogg stream is still
         // open.
         sendAll(c, bursts.size() - 1, false);
         c.text(R"({"type":"audio_end"})");
       },
       "end-of-stream"},
      {"audio without a stream", [&](RawClient& c) { c.binary(bursts[0]); }, "audio outside a stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpeechToTextStandin standin;
    RawClient client(standin.url());
    ASSERT_EQ(client.status, 101u);
    c.send(client);
    std::string answer;
    // Passes over answers such as "audio_started" that come before the error. The check for an
    // empty answer ends the loop when the connection is gone, and the assertion after it turns
    // that into a failure.
    do {
      answer = client.receive();
    } while (answer.find(R"("type":"error")") == std::string::npos && !answer.empty());
    ASSERT_FALSE(answer.empty());
    const auto violations = standin.violations();
    // The first one names the fault; what follows a broken stream is refused as well.
    ASSERT_FALSE(violations.empty());
    EXPECT_NE(violations[0].find(c.violation), std::string::npos) << violations[0];
  }
}

TEST(SpeechToTextStandin, UpgradesNeedTheServicePathAndABearerToken) {
  SpeechToTextStandin standin;
  // From here the token must match; without this call any non-empty token would do, and "bad"
  // would be let in.
  standin.acceptToken("good");
  EXPECT_EQ(RawClient(standin.url(), "good").status, 101u);
  EXPECT_EQ(RawClient(standin.url(), "bad").status, 401u);
  // Uses the good token, so the 404 can only come from the path.
  EXPECT_EQ(RawClient(standin.server().url("/other"), "good").status, 404u);
  // Taken one per upgrade: the next gets 403, the one after it 500, and the third is judged
  // normally again, although all three send the good token.
  standin.refuseNextUpgrades({403, 500});
  EXPECT_EQ(RawClient(standin.url(), "good").status, 403u);
  EXPECT_EQ(RawClient(standin.url(), "good").status, 500u);
  EXPECT_EQ(RawClient(standin.url(), "good").status, 101u);
}

// Hears the same words in any audio.
class HearsWords final : public SttRecogniser {
 public:
  // Makes the recognised words a fixed input, so the test below depends on how the answer is built
  // and not on speech recognition. The audio sent must still be a valid stream, since it is
  // checked and decoded all the same.
  explicit HearsWords(std::string words) : words_(std::move(words)) {}
  std::string recognise(const std::vector<std::int16_t>&) override { return words_; }

 private:
  std::string words_;
};

TEST(SpeechToTextStandin, ASpokenCommandOverAnEditsSelectionAnswersWithTheEditedSelection) {
  struct Case {
    std::string_view heard;
    std::string_view mode;      // of audio_start
    std::string_view selected;  // the edit's selected text
    std::string_view answer;    // the rest of "processed" after its audio id
  };
  for (const Case& c : {
           Case{"make it upper case", "edit", "replace me 2",
                R"("text":"REPLACE ME 2","mode":"edit","edit_action":"apply_edit")"},
           Case{"make it lower case", "edit", "Keep This",
                R"("text":"keep this","mode":"edit","edit_action":"apply_edit")"},
           Case{"delete it", "edit", "replace me", R"("text":"","mode":"edit","edit_action":"apply_edit")"},
           // A command that changes nothing is no edit to apply.
           Case{"make it upper case", "edit", "ABC 1", R"("text":"ABC 1","mode":"edit","edit_action":"no_op")"},
           // Words that are no command replace the selection as they were heard.
           Case{"open the window", "edit", "replace me",
                R"("text":"open the window","mode":"edit","edit_action":"apply_edit")"},
           // A dictation is never read as a command.
           Case{"delete it", "dictate", "", R"("text":"delete it","mode":"dictate")"},
       }) {
    SCOPED_TRACE(std::string(c.heard) + " / " + std::string(c.selected));
    SpeechToTextStandin standin;
    standin.setRecogniser(std::make_unique<HearsWords>(std::string(c.heard)));
    RawClient client(standin.url());
    ASSERT_EQ(client.status, 101u);
    client.text(config);
    // Puts the message together as plain text, so mode and selection must hold nothing that needs
    // escaping in JSON. The object is left open here and closed when it is sent, after an edit has
    // added its context.
    std::string start = R"({"type":"audio_start","format":"ogg","sample_rate":16000,"audio_id":"a1","mode":")" +
                        std::string(c.mode) + "\"";
    if (c.mode == "edit") start += R"(,"context":{"selected_text":")" + std::string(c.selected) + "\"}";
    client.text(start + "}");
    EXPECT_EQ(client.receive(), R"({"type":"audio_started","audio_id":"a1"})");
    for (const auto& burst : encodedStream(8000)) client.binary(burst);
    client.text(R"({"type":"audio_end"})");
    // Compares the whole message, so it also proves what is absent: the dictation's answer has no
    // "edit_action".
    EXPECT_EQ(client.receive(), R"({"type":"processed","audio_id":"a1",)" + std::string(c.answer) + "}");
    EXPECT_TRUE(standin.violations().empty());
  }
}

// ---- Listening for real: a spoken phrase through the microphone, the client and the service ----

class Tokens final : public IAccessTokenProvider {
 public:
  std::optional<AccessToken> getToken() override { return AccessToken{SensitiveString(std::string_view("t")), 1}; }
  RejectedTokenResult recoverRejectedToken(std::uint64_t) override { return {}; }
  RejectedTokenResult confirmRejectedToken(std::uint64_t) override { return {}; }
};

class Outcome final : public ITranscriptionCallback {
 public:
  void onProgress(TranscriptionProgress) override {}
  // A result without text becomes an empty string. The promise can be fulfilled once, so a second
  // result or failure would throw std::future_error.
  void onResult(TranscriptionResult result) override { done.set_value(result.text.value_or("")); }
  void onFailure(TranscriptionFailure failure) override {
    // Puts a failure into the same future as a text, so the waiting test ends at once and its
    // message shows the kind of failure as a number.
    done.set_value("failure " + std::to_string(static_cast<int>(failure.kind)));
  }
  std::promise<std::string> done;
};

// The recogniser can answer with one of these five phrases or with nothing, so hearing the right
// one means telling it from four others.
const std::string grammar = R"(#JSGF V1.0;
grammar phrases;
public <phrase> = open the window | close the door | turn on the light | call my mother | delete this file;
)";

struct SpokenCase {
  std::string_view name;
  double playback;  // 1: as spoken; 0.5: the samples read at half their rate
  bool recognised;
};

class SpokenPhrase : public ::testing::TestWithParam<SpokenCase> {};

// Runs one phrase through the microphone, capture, encoder, network, decoder and recogniser. The
// half-rate case is the counter-check: it takes the same way with slowed speech and must not come
// back as the phrase, which shows that the recogniser does not give that answer to any audio.
TEST_P(SpokenPhrase, ComesBackAsItsWordsOnlyWhenTheAudioSurvivedTheWay) {
  const SpokenCase& c = GetParam();
  platform::testing::TempFolder folder;
  const auto wav = folder.path() / "phrase.wav";
  // Needs espeak-ng on the PATH. The file name stands in single quotes for the shell.
  const std::string command = "espeak-ng -v en-us -s 130 -w '" + wav.string() + "' 'open the window'";
  ASSERT_EQ(std::system(command.c_str()), 0) << "espeak-ng speaks the phrase";
  auto spoken = platform::audio::wavFileSignal(wav.string());
  ASSERT_TRUE(spoken);

  SpeechToTextStandin standin;
  standin.setRecogniser(makeGrammarRecogniser(grammar));

  // The override is in place before the audio system, the capture and the transcriber are built,
  // and time then moves only where the loop below advances it.
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  auto system = std::make_shared<platform::audio::AudioSystem>();
  platform::audio::ScopedAudioSystem systemOverride{system};
  platform::audio::ScriptedEndpointDescription microphone;
  microphone.id = u"{spoken}";
  microphone.name = u"Microphone";
  // The device runs at 48 kHz while the stream is sent at 16 kHz, so the capture's conversion is
  // part of what is tested.
  microphone.mixFormat = platform::audio::makeWaveFormat(48000, 2, 32, true, true);
  const double rate = c.playback;
  // Gives the level at time t in seconds, after 0.3 s of silence. At t = 1.3 the normal case reads
  // the phrase at 1.0 s and the half-rate case at 0.5 s. The signal is copied into the function,
  // which the microphone keeps.
  microphone.signal = [signal = *spoken, rate](double t) { return t < 0.3 ? 0.0 : signal((t - 0.3) * rate); };
  auto endpoint = system->addEndpoint(microphone);
  system->setDefault(platform::audio::AudioDataFlow::capture, platform::audio::AudioRole::communications, u"{spoken}");

  SttV2WebSocketTranscriber transcriber(std::make_shared<Tokens>(), nullptr);
  SessionId id;
  // The same id goes into the stream, the capture request and the transcription request, and ties
  // the three to one session.
  id.bytes[0] = 1;
  auto stream = transcriber.createStream(id);
  auto outcome = std::make_shared<testing::CaptureOutcome>();
  WasapiAudioCapture capture(nullptr, nullptr);
  AudioCaptureRequest request;
  request.sessionId = id;
  // The capture delivers its audio straight to the transcriber's stream, so speech is sent while
  // it is still being recorded.
  request.audioSink = stream;
  capture.start(request, std::make_unique<testing::RecordingCallback>(outcome));
  ASSERT_TRUE(endpoint->waitForStarts(1, bound));
  TranscriptionRequest transcription;
  transcription.sessionId = id;
  transcription.sttUrl = standin.url();
  auto callback = std::make_unique<Outcome>();
  // Has to be taken before the callback is moved into `start`, after which the test no longer owns
  // the promise.
  auto text = callback->done.get_future();
  stream->start(transcription, std::move(callback));
  // 2500 ms at normal speed and 2500 / 0.5 = 5000 ms at half rate, so the slowed phrase is given
  // twice the time to play.
  const auto length = std::chrono::milliseconds(static_cast<int>(2500 / rate));
  // Moves the audio and the clock by the same 10 ms per step. On every tenth step (90 ms, 190 ms
  // and so on) it waits until the capture has read what was played, as scripted time would
  // otherwise run ahead of the real capture thread.
  for (auto done = 0ms; done < length; done += 10ms) {
    system->advance(10ms);
    clock.advance(10ms);
    // However loaded the machine, the capture must not fall behind by the endpoint's buffer.
    if ((done / 10ms) % 10 == 9) {
      ASSERT_TRUE(endpoint->waitUntilRead(bound));
    }
  }
  capture.stop(id);
  // The recorded audio is there only once the capture has ended, so this wait must come before
  // `finish`.
  ASSERT_TRUE(outcome->waitForEnd());
  {
    // The outcome is filled in by the capture's callback on another thread, so it is read under
    // its mutex.
    std::lock_guard lock(outcome->mutex);
    ASSERT_TRUE(outcome->audio);
    stream->finish(*outcome->audio, true);
  }
  // Waiting with a limit first makes a lost answer a failed test; `get` alone would block for
  // good.
  ASSERT_EQ(text.wait_for(bound), std::future_status::ready);
  const std::string heard = text.get();
  if (c.recognised) {
    EXPECT_EQ(heard, "open the window");
  } else {
    // Silence, another phrase or a reported failure would all do here. The next check still
    // demands a clean stream, since slowed speech is correct Ogg Opus like any other.
    EXPECT_NE(heard, "open the window");
  }
  EXPECT_TRUE(standin.violations().empty());
}

// What one stream is heard as depends on its own audio alone: a recogniser that carried its
// normalisation over from the streams before heard a clearly spoken command as nothing after a
// silent recording, so a test's verdict hung on which recordings a run happened to make before.
struct EarlierStreams {
  std::string_view name;
  std::vector<std::string_view> before;  // "" for 2.6 s of silence, else a phrase spoken
};

// Silence as it comes back from a lossy codec or a dithered device: a sample in eight off zero by
// one step, the same every run.
std::vector<std::int16_t> faintSilence(std::size_t count) {
  // A generator with a fixed seed on 32-bit unsigned numbers, which wrap by definition, so every
  // run gets the same samples.
  std::vector<std::int16_t> samples(count, 0);
  std::uint32_t state = 12345;
  for (auto& sample : samples) {
    state = state * 1664525u + 1013904223u;
    // Keeps the top three bits, a number from 0 to 7: 0 becomes +1, 1 becomes -1 and the other six
    // become 0.
    const std::uint32_t draw = state >> 29;
    sample = draw == 0 ? std::int16_t{1} : draw == 1 ? std::int16_t{-1} : std::int16_t{0};
  }
  return samples;
}

// GoogleTest finds this by its name and argument type and then shows the case's name instead of
// the raw bytes of the struct.
void PrintTo(const EarlierStreams& streams, std::ostream* out) { *out << streams.name; }

class HeardAfter : public ::testing::TestWithParam<EarlierStreams> {};

// One recogniser hears the earlier streams and then the command, so any state it carried over
// would change the last result. The samples of the command are identical in every case.
TEST_P(HeardAfter, EarlierStreamsLeaveWhatAStreamIsHeardAsUnchanged) {
  platform::testing::TempFolder folder;
  // A phrase at 16 kHz as the stand-in decodes it: 0.3 s of silence first, 2.6 s in all.
  const auto samples16k = [&](std::string_view phrase) {
    // Multiplies before dividing to stay in whole numbers: 16000 * 26 / 10 = 41600 samples, where
    // 26 / 10 alone would be cut to 2.
    std::vector<std::int16_t> samples = faintSilence(16000 * 26 / 10);
    if (phrase.empty()) return samples;
    const auto wav = folder.path() / "phrase.wav";
    // Each phrase overwrites the same file, which is fine because its samples are all taken before
    // the function returns. A phrase must not contain a single quote, as it is quoted that way for
    // the shell.
    const std::string command = "espeak-ng -v en-us -s 130 -w '" + wav.string() + "' '" + std::string(phrase) + "'";
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns
    // samples. The test is marked as failed and goes on with the faint silence.
    EXPECT_EQ(std::system(command.c_str()), 0) << "espeak-ng speaks " << phrase;
    const auto spoken = platform::audio::wavFileSignal(wav.string());
    EXPECT_TRUE(spoken);
    if (!spoken) return samples;
    // Speech replaces the silence from sample 4800 (0.3 s) on; sample 20800, at 1.3 s, takes the
    // phrase at 1.0 s. Levels are scaled by 32767 and clamped, so a peak beyond full scale cannot
    // wrap to the other sign.
    for (std::size_t i = 16000 * 3 / 10; i < samples.size(); ++i)
      samples[i] = static_cast<std::int16_t>(
          std::clamp<long>(std::lround((*spoken)(static_cast<double>(i) / 16000 - 0.3) * 32767), -32768, 32767));
    return samples;
  };
  // Holds close neighbours such as "make it lower case", so a slightly wrong hearing has somewhere
  // to go and would be noticed.
  const std::string commands = R"(#JSGF V1.0;
grammar commands;
public <phrase> = open the window | close the door | turn on the light | call my mother | delete this file |
                  make it upper case | make it lower case | delete it;
)";
  const auto command = samples16k("make it upper case");
  auto recogniser = makeGrammarRecogniser(commands);
  // What is heard here does not matter and is dropped; the calls are made for their effect on the
  // recogniser.
  for (const auto earlier : GetParam().before) recogniser->recognise(samples16k(earlier));
  EXPECT_EQ(recogniser->recognise(command), "make it upper case");
}

// "Nothing" has no earlier streams and is the baseline: if it fails too, the cause is not state
// left over from other streams. The names become part of the test names, so they must be letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    Recogniser, HeardAfter,
    ::testing::Values(EarlierStreams{"Nothing", {}}, EarlierStreams{"ASilentStream", {""}},
                      EarlierStreams{"SilentStreams", {"", "", ""}},
                      EarlierStreams{"APhraseThenSilence", {"open the window", ""}},
                      EarlierStreams{"OtherPhrases", {"close the door", "open the window"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- What the service records of its dictations ----

// Unsigned JWT-shaped tokens of two accounts ("sub" user_ann and user_bob).
const std::string annToken = "h.eyJzdWIiOiJ1c2VyX2FubiJ9.s";
const std::string bobToken = "h.eyJzdWIiOiJ1c2VyX2JvYiJ9.s";

// One stream through a fresh connection: config, `start`, a second of audio, audio_end; the
// final answer's text (empty when none came).
std::string dictate(SpeechToTextStandin& standin, const std::string& token, const std::string& start) {
  RawClient client(standin.url(), token);
  EXPECT_EQ(client.status, 101u);
  client.text(config);
  client.text(start);
  // Takes "audio_started" off the connection, so that the `receive` at the end returns the final
  // answer.
  EXPECT_NE(client.receive().find("audio_started"), std::string::npos);
  for (const auto& burst : encodedStream(16000)) client.binary(burst);
  client.text(R"({"type":"audio_end"})");
  // Hands back the whole JSON message, which callers compare or search for "processed". An error
  // message comes back the same way, and the connection closes on return.
  return client.receive();
}

// A plain HTTP GET with the account's token. Its checks are EXPECTs because it has to return a
// value, so a failed request is reported and the caller still gets whatever was parsed.
nlohmann::json backendGet(std::uint16_t port, const std::string& path, const std::string& token) {
  http::Handle session = http::openSession(u"stand-in test", http::accessType::noProxy);
  http::Handle connection = http::connect(session, u"127.0.0.1", port);
  http::Handle request = http::openRequest(connection, u"GET", std::u16string(path.begin(), path.end()));
  const std::string header = "Authorization: Bearer " + token + "\r\n";
  EXPECT_TRUE(http::sendRequest(request, std::u16string(header.begin(), header.end()), nullptr, 0, 0, 0));
  EXPECT_TRUE(http::receiveResponse(request));
  std::uint32_t status = 0;
  std::uint32_t size = sizeof status;
  http::queryHeaders(request, http::query::statusCode | http::query::flagNumber, {}, &status, &size);
  std::string body;
  char chunk[4096];
  // A successful read of 0 bytes marks the end of the body.
  for (std::uint32_t read = 0; http::readData(request, chunk, sizeof chunk, &read) && read > 0;) body.append(chunk, read);
  for (http::Handle h : {request, connection, session}) http::closeHandle(h);
  EXPECT_EQ(status, 200u) << path << ": " << body;
  // Parses without exceptions: a body that is not JSON gives a discarded value, which is why
  // callers can test `is_object` on it.
  return nlohmann::json::parse(body, nullptr, false);
}

nlohmann::json backendGet(BackendRestStandin& backend, const std::string& path, const std::string& token) {
  return backendGet(backend.server().port(), path, token);
}

// Joins the ids in as they are, so they must need no escaping. Empty ids still send both tone
// members, with empty strings.
std::string startWithTone(const std::string& audioId, const std::string& toneAppId, const std::string& toneId) {
  return R"({"type":"audio_start","format":"ogg","sample_rate":16000,"audio_id":")" + audioId +
         R"(","mode":"dictate","tone_app_id":")" + toneAppId + R"(","tone_id":")" + toneId + R"("})";
}

// The two stand-ins in one process, as the tests compose them: one set of records between them.
struct OneService {
  OneService() {
    stt.recordDictationsIn(records);
    backend.countDictationsFrom(records);
  }
  platform::ManualClock clock;  // 2025-12-16T08:00:00.123Z
  platform::ScopedClockOverride useClock{clock};
  std::shared_ptr<DictationRecords> records = std::make_shared<DictationRecords>();
  SpeechToTextStandin stt;
  BackendRestStandin backend;
};

TEST(SpeechToTextStandinRecords, FinishedDictationsCountInTheirAccountsHomeSummaryAndToneCounts) {
  OneService service;
  // The account registers the application it dictates into; one dictation the day before today,
  // two today (4 words each: "Hello from the stand-in.").
  backendGet(service.backend, "/api/tone-apps", annToken);
  // Starts the catalog with counts above zero, so the checks below can tell adding to a count from
  // replacing it.
  service.backend.tones().setApps(
      R"([{"id":"slack","name":"Slack","stats":{"messages_sent":3},"tones":[
           {"id":"default","name":"Default","is_in_use":true,"stats":{"messages_sent":3}},
           {"id":"default_formal","name":"Formal","stats":{"messages_sent":0}}]}])",
      "user_ann");
  EXPECT_NE(dictate(service.stt, annToken, startWithTone("d1", "slack", "default")).find("processed"),
            std::string::npos);
  // Moves the shared clock to the same time on 2025-12-17, which puts the first dictation on the
  // day before the other two.
  service.clock.advance(std::chrono::hours(24));
  EXPECT_NE(dictate(service.stt, annToken, startWithTone("d2", "slack", "default_formal")).find("processed"),
            std::string::npos);
  // "mail" is not in the catalog set above, so this dictation has no application or tone to count
  // for.
  EXPECT_NE(dictate(service.stt, annToken, startWithTone("d3", "mail", "default")).find("processed"),
            std::string::npos);

  const auto summary = backendGet(service.backend, "/api/dashboard/home-summary?days=7&recent_limit=10", annToken);
  // Stops here when the answer was no JSON object, since looking up members in it would not work.
  ASSERT_TRUE(summary.is_object());
  EXPECT_EQ(summary["window_days"], 7);
  EXPECT_EQ(summary["totals"]["dictation_count"], 3);
  EXPECT_EQ(summary["totals"]["total_words"], 12);
  // Three streams of 16000 samples at 16 kHz, one second each; the tolerance leaves room for
  // rounding.
  EXPECT_NEAR(summary["totals"]["total_duration_sec"].get<double>(), 3.0, 0.05) << "a second of audio each";
  EXPECT_GT(summary["totals"]["time_saved_sec"].get<double>(), 0);
  EXPECT_EQ(summary["streak"]["current_days"], 2);
  EXPECT_EQ(summary["source_breakdown"][0]["words"], 12);
  // The start time plus the 24 hours, to the millisecond, because nothing else moves the clock.
  EXPECT_EQ(summary["stats_updated_at"], "2025-12-17T08:00:00.123Z");
  ASSERT_EQ(summary["heatmap"].size(), 7u);
  // Seven days with the oldest first, so index 6 is today and index 5 the day before.
  EXPECT_EQ(summary["heatmap"][5], (nlohmann::json{{"date", "2025-12-16"}, {"count", 1}}));
  EXPECT_EQ(summary["heatmap"][6], (nlohmann::json{{"date", "2025-12-17"}, {"count", 2}}));

  // Each counts once for the account, for the application it named and for its tone there, on
  // top of what the catalog held; an application the catalog does not have counts for the
  // account alone.
  const auto catalog = backendGet(service.backend, "/api/tone-apps", annToken);
  // The account's own count is the three dictations. For "slack" it is 3 + 2 = 5 (d1 and d2), for
  // its default tone 3 + 1 = 4 and for the formal one 0 + 1 = 1; d3 appears in the account's count
  // alone.
  EXPECT_EQ(catalog["stats"]["messages_sent"], 3);
  EXPECT_EQ(catalog["apps"][0]["stats"]["messages_sent"], 5);
  EXPECT_EQ(catalog["apps"][0]["tones"][0]["stats"]["messages_sent"], 4);
  EXPECT_EQ(catalog["apps"][0]["tones"][1]["stats"]["messages_sent"], 1);
  // The catalog read directly and the one served over HTTP must agree, so the counts are in both.
  EXPECT_EQ(nlohmann::json::parse(service.backend.tones().catalog("user_ann")), catalog);

  // Another account's totals stay its own.
  const auto other = backendGet(service.backend, "/api/dashboard/home-summary?days=7&recent_limit=10", bobToken);
  EXPECT_EQ(other["totals"]["dictation_count"], 0);
  EXPECT_EQ(backendGet(service.backend, "/api/tone-apps", bobToken)["stats"]["messages_sent"], 0);
}

TEST(SpeechToTextStandinRecords, OnlyADictationTheServiceAnsweredIsRecorded) {
  struct Case {
    std::string_view name;
    SttStreamScript::Ending ending;
    std::string start;
    std::size_t recorded;
  };
  const std::string edit =
      R"({"type":"audio_start","format":"ogg","sample_rate":16000,"audio_id":"e1","mode":"edit",)"
      R"("context":{"selected_text":"some words"}})";
  // The edit is answered with "processed" just like the first case, so its 0 shows that the mode
  // decides as well as the ending.
  const Case cases[] = {
      {"processed", SttStreamScript::Ending::processed, startWithTone("a1", "slack", "default"), 1},
      {"error", SttStreamScript::Ending::error, startWithTone("a1", "slack", "default"), 0},
      {"dropped", SttStreamScript::Ending::drop, startWithTone("a1", "slack", "default"), 0},
      {"an edit", SttStreamScript::Ending::processed, edit, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OneService service;
    SttStreamScript script;
    script.ending = c.ending;
    service.stt.setDefaultScript(script);
    dictate(service.stt, annToken, c.start);
    // Counts streams that ended with audio_end whatever their answer was, so it also works for the
    // dropped connection, where `dictate` returns nothing useful.
    ASSERT_TRUE(service.stt.waitForStreams(1, bound));
    EXPECT_EQ(service.records->all().size(), c.recorded);
  }

  // A held answer is recorded when it goes out; the same audio id sent again is the same dictation.
  OneService service;
  SttStreamScript held;
  held.ending = SttStreamScript::Ending::hold;
  // The script belongs to one stream of "h1". The second "h1" further down finds none left and
  // gets the default answer at once.
  service.stt.addScript("h1", held);
  {
    // The client must stay connected until the held answer is released, so it lives in a block of
    // its own.
    RawClient client(service.stt.url(), annToken);
    client.text(config);
    client.text(startWithTone("h1", "", ""));
    client.receive();
    for (const auto& burst : encodedStream(16000)) client.binary(burst);
    client.text(R"({"type":"audio_end"})");
    ASSERT_TRUE(service.stt.waitForStreams(1, bound));
    // The audio is complete and decoded by now, yet nothing is recorded, because the answer has
    // not gone out.
    EXPECT_TRUE(service.records->all().empty());
    ASSERT_TRUE(service.stt.releaseHeld("h1"));
    EXPECT_NE(client.receive().find("processed"), std::string::npos);
  }
  dictate(service.stt, annToken, startWithTone("h1", "", ""));
  const auto records = service.records->all();
  // Two answered streams with the id "h1" and one account leave a single record.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].account, "user_ann");
  EXPECT_EQ(records[0].audioId, "h1");
  EXPECT_EQ(records[0].words, 4);
  EXPECT_EQ(records[0].date, "2025-12-16");
}

TEST(SpeechToTextStandinRecords, ARecordThatCannotBeWrittenLeavesTheAnswerAndIsTold) {
  platform::testing::TempFolder folder;
  SpeechToTextStandin standin;
  // The folder "gone" is never created, so the file cannot be written there.
  standin.recordDictationsIn(std::make_shared<DictationRecords>(folder.path() / "gone" / "dictations.json"));
  EXPECT_EQ(dictate(standin, annToken, audioStart),
            R"({"type":"processed","audio_id":"a1","text":"Hello from the stand-in.","mode":"dictate"})");
  EXPECT_EQ(standin.unrecordedDictations(), std::vector<std::string>{"a1"});
}

// ---- The program, reached through the application's configured URL ----

// A stand-in program until it wrote its "port" (last, once it serves) or ended.
struct Program {
  // Expects the state folder as the second argument, right after "--state-dir"; `at` throws when
  // there are fewer than two.
  explicit Program(platform::process::ChildProcessOptions options) {
    const auto folder = std::filesystem::path(options.arguments.at(1));
    process = platform::process::ChildProcess::start(options);
    if (!process) return;
    const auto portFile = folder / "port";
    // The wait for the process doubles as the 20 ms pause between looks. It gives a value once the
    // program has ended, even for exit code 0, so a program that dies early ends the loop at once;
    // otherwise it gives up after `bound`. In both cases `port` stays 0 and `started` is false.
    for (auto waited = 0ms; !std::filesystem::exists(portFile); waited += 20ms) {
      if (process->waitFor(20ms) || waited >= bound) return;
    }
    std::ifstream(portFile) >> port;
  }
  bool started() const { return process && port != 0; }
  std::unique_ptr<platform::process::ChildProcess> process;
  std::uint16_t port = 0;
};

TEST(SpeechToTextStandinProgram, AnswersADictationAtTheConfiguredHostAndTheBackendProgramCountsIt) {
  platform::testing::TempFolder folder;
  platform::process::ChildProcessOptions options;
  options.program = MQ_STT_STANDIN_PROGRAM;
  const auto recordsFile = folder.path() / "dictations.json";
  options.arguments = {"--state-dir", folder.path().string(), "--tls", "--text", "Dictated by the program.",
                       "--dictation-records", recordsFile.string()};
  // Ends the program when the test leaves early through a failed assertion.
  options.killOnDestroy = true;
  Program sttProgram(std::move(options));
  ASSERT_TRUE(sttProgram.started()) << "the stand-in started";
  auto& program = sttProgram.process;
  const std::string port = std::to_string(sttProgram.port);
  // The backend stand-in beside it, as scripts/run starts the two, counting the same records.
  platform::testing::TempFolder backendFolder;
  // A state folder of its own, as each program writes a file named "port" into its folder; the
  // records file is the one thing they share.
  platform::process::ChildProcessOptions backendOptions;
  backendOptions.program = MQ_BACKEND_STANDIN_PROGRAM;
  backendOptions.arguments = {"--state-dir", backendFolder.path().string(), "--dictation-records", recordsFile.string()};
  backendOptions.killOnDestroy = true;
  Program backendProgram(std::move(backendOptions));
  ASSERT_TRUE(backendProgram.started()) << "the backend stand-in started";

  platform::ScopedEnvironmentVariable sttHost("MURMURQUILL_STT_HOST", "127.0.0.1:" + port);
  platform::ScopedEnvironmentVariable trust("MURMURQUILL_HTTP_EXTRA_CA", (folder.path() / "ca.pem").string());
  const std::string url = DefaultConfigurationProvider("test").configuration().sttWebSocketUrl;
  EXPECT_EQ(url, "wss://127.0.0.1:" + port + "/stt-v2");
  ASSERT_TRUE(http::applyNetworkOverridesFromEnvironment());

  SttV2WebSocketTranscriber transcriber(std::make_shared<Tokens>(), nullptr);
  TranscriptionRequest request;
  request.sessionId.bytes[0] = 9;
  request.sttUrl = url;
  request.audio.sessionId = request.sessionId;
  // One second of audio, handed over as a finished recording in a single call, unlike the live
  // stream in the spoken-phrase test.
  request.audio.samples = tone(16000);
  auto callback = std::make_unique<Outcome>();
  auto text = callback->done.get_future();
  transcriber.transcribe(request, std::move(callback));
  ASSERT_EQ(text.wait_for(bound), std::future_status::ready);
  EXPECT_EQ(text.get(), "Dictated by the program.");
  // Takes back the extra trust, which would otherwise still be set for tests that run later in
  // this process.
  http::setNetworkOverrides({});
  // The dictation is in the file before its answer went out, where the backend program counts it.
  const auto summary =
      backendGet(backendProgram.port, "/api/dashboard/home-summary?days=1&recent_limit=10", "t");
  EXPECT_EQ(summary["totals"]["dictation_count"], 1);
  // "Dictated by the program." has four words.
  EXPECT_EQ(summary["totals"]["total_words"], 4);

  program->terminate();
  // After the request to terminate, the program has to end within the limit and with exit code 0,
  // so an orderly shutdown is part of the test.
  EXPECT_EQ(program->waitFor(bound), 0);
}

INSTANTIATE_TEST_SUITE_P(Playback, SpokenPhrase,
                         ::testing::Values(SpokenCase{"AsSpoken", 1.0, true}, SpokenCase{"HalfRate", 0.5, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace murmurquill::standins
