// B3: from the key release to the end of the stream at the speech-to-text service. The client's
// real capture service records a scripted 48 kHz stereo microphone that delivers 1024-frame blocks
// on real time; its chunks stream through the real speech-to-text client to the stand-in of the
// service on loopback. At a random moment of the recording the key is "released": the capture is
// stopped as the dictation controller stops it, the recording is handed to the stream from the
// controller's own executor, and the time runs until the stand-in's server has read the
// stream's "audio_end".
//
// Beside it, the same harness measures the loopback round trip (one byte there and back over a TCP
// connection on 127.0.0.1), so the reference is one capture period plus that round trip.
//
//   mq_bench_release [--trials N] [--wav PATH]
// Prints one JSON object: the release-to-end distribution, its two halves (release to the
// recording, recording to "audio_end"), the loopback round trip, and the failed trials.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "StreamEndWatch.h"
#include "Services/Audio/AudioCaptureService.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Text/Identifiers.h"
#include "Services/Foundation/Threading/ThreadSerialExecutor.h"
#include "Services/Transcription/SttV2WebSocketTranscriber.h"
#include "platform/audio/AudioDevices.h"
#include "standins/stt/SpeechToTextStandin.h"

#include "platform/core/ProgramArguments.h"

namespace murmurquill::bench {
namespace {

using namespace std::chrono_literals;

constexpr double blockFrames = 1024;
constexpr double captureRate = 48000;
constexpr auto blockPeriod = std::chrono::duration<double>(blockFrames / captureRate);
constexpr auto bound = 20s;

class QuietDiagnostics final : public IRecordingDiagnosticSink {
 public:
  void write(std::string) override {}
};

class Tokens final : public IAccessTokenProvider {
 public:
  std::optional<AccessToken> getToken() override { return AccessToken{SensitiveString(std::string_view("bench")), 1}; }
  RejectedTokenResult recoverRejectedToken(std::uint64_t) override { return {}; }
  RejectedTokenResult confirmRejectedToken(std::uint64_t) override { return {}; }
};

// A latch for one trial's outcomes, filled on the capture and client threads.
struct Trial {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<CapturedAudio> audio;
  std::optional<BenchClock::time_point> audioAt;
  bool captureFailed = false;
  bool transcribed = false;
  bool transcriptionFailed = false;

  template <typename Predicate>
  bool waitFor(Predicate done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, bound, done);
  }
};

// What the controller does with a finished recording: it hears of it on the capture thread,
// re-posts to its own executor and hands the recording to the dictation's stream there.
class ControllerCapture final : public IAudioCaptureCallback {
 public:
  ControllerCapture(std::shared_ptr<Trial> trial, ISerialExecutor& controller,
                    std::shared_ptr<IStreamingTranscription> stream)
      : trial_(std::move(trial)), controller_(controller), stream_(std::move(stream)) {}
  void onCaptureStarted(SessionId, const StageFailure&) override {}
  void onCapturedAudio(CapturedAudio audio) override {
    const auto at = BenchClock::now();
    {
      std::lock_guard lock(trial_->mutex);
      trial_->audioAt = at;
      trial_->audio = audio;
    }
    trial_->changed.notify_all();
    struct Finish final : ISerialWorkItem {
      std::shared_ptr<IStreamingTranscription> stream;
      CapturedAudio audio;
      void run() override { stream->finish(std::move(audio), false); }
    };
    auto item = std::make_unique<Finish>();
    item->stream = stream_;
    item->audio = std::move(audio);
    controller_.post(std::move(item));
  }
  void onCaptureFailed(AudioCaptureFailure) override {
    {
      std::lock_guard lock(trial_->mutex);
      trial_->captureFailed = true;
    }
    trial_->changed.notify_all();
  }

 private:
  std::shared_ptr<Trial> trial_;
  ISerialExecutor& controller_;
  std::shared_ptr<IStreamingTranscription> stream_;
};

class TranscriptCallback final : public ITranscriptionCallback {
 public:
  explicit TranscriptCallback(std::shared_ptr<Trial> trial) : trial_(std::move(trial)) {}
  void onProgress(TranscriptionProgress) override {}
  void onResult(TranscriptionResult) override { note(false); }
  void onFailure(TranscriptionFailure) override { note(true); }

 private:
  void note(bool failed) {
    {
      std::lock_guard lock(trial_->mutex);
      trial_->transcribed = true;
      trial_->transcriptionFailed = failed;
    }
    trial_->changed.notify_all();
  }
  std::shared_ptr<Trial> trial_;
};

// One byte to an echoing thread on 127.0.0.1 and back, `count` times; answers the round trips.
std::vector<double> loopbackRoundTrips(int count) {
  std::vector<double> trips;
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener >= 0) ::close(listener);
    return trips;
  }
  std::thread echo([listener] {
    const int peer = ::accept(listener, nullptr, nullptr);
    if (peer < 0) return;
    const int on = 1;
    ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    char byte = 0;
    while (::recv(peer, &byte, 1, 0) == 1 && ::send(peer, &byte, 1, 0) == 1) {
    }
    ::close(peer);
  });
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    for (int i = 0; i < count; ++i) {
      char byte = static_cast<char>(i);
      const auto start = BenchClock::now();
      if (::send(client, &byte, 1, 0) != 1 || ::recv(client, &byte, 1, 0) != 1) break;
      trips.push_back(elapsedMs(start, BenchClock::now()));
    }
  }
  ::close(client);
  echo.join();
  ::close(listener);
  return trips;
}

SessionId sessionNumber(int n) {
  SessionId id;
  id.bytes[0] = 0xB3;
  id.bytes[1] = static_cast<std::uint8_t>(n);
  id.bytes[2] = static_cast<std::uint8_t>(n >> 8);
  id.bytes[6] = 0x40;
  return id;
}

int run(int trials, const std::string& wav) {
  recordingDiagnosticSink.store(std::make_shared<QuietDiagnostics>());
  std::optional<platform::audio::AudioSignal> spoken;
  double spokenSeconds = 0;
  if (!wav.empty()) {
    spoken = platform::audio::wavFileSignal(wav);
    if (!spoken) {
      std::fprintf(stderr, "cannot read %s\n", wav.c_str());
      return 2;
    }
    spokenSeconds = 5;  // the signal is read in a loop of its first seconds
  }

  auto system = std::make_shared<platform::audio::AudioSystem>();
  platform::audio::ScopedAudioSystem systemOverride{system};
  platform::audio::ScriptedEndpointDescription microphone;
  microphone.id = u"{bench-microphone}";
  microphone.name = u"Microphone";
  microphone.mixFormat = platform::audio::makeWaveFormat(48000, 2, 32, true, true);
  if (spoken) {
    microphone.signal = [signal = *spoken, spokenSeconds](double t) { return signal(std::fmod(t, spokenSeconds)); };
  } else {
    microphone.signal = platform::audio::sineSignal(440, 0.3);
  }
  auto endpoint = system->addEndpoint(microphone);
  for (auto role : {platform::audio::AudioRole::console, platform::audio::AudioRole::multimedia,
                    platform::audio::AudioRole::communications}) {
    system->setDefault(platform::audio::AudioDataFlow::capture, role, microphone.id);
  }

  // The microphone: one block of 1024 frames per block period, on real time.
  std::atomic<bool> playing{true};
  std::thread clock([&] {
    auto next = BenchClock::now();
    const auto period = std::chrono::duration_cast<BenchClock::duration>(blockPeriod);
    while (playing) {
      next += period;
      std::this_thread::sleep_until(next);
      system->advance(std::chrono::duration_cast<std::chrono::nanoseconds>(blockPeriod));
    }
  });

  std::mt19937 random(24);
  std::uniform_real_distribution<double> holdMs(800, 1200);
  std::vector<double> releaseToEndMs, releaseToAudioMs, audioToEndMs;
  int failed = 0;
  {
    ThreadSerialExecutor controller;
    WasapiAudioCapture capture(nullptr, nullptr);
    for (int trial = 0; trial < trials; ++trial) {
      // A fresh service per trial: each stream's messages are counted from an empty record.
      standins::SpeechToTextStandin standin;
      StreamEndWatch watch(standin.server());
      SttV2WebSocketTranscriber transcriber(std::make_shared<Tokens>(), nullptr);
      const SessionId id = sessionNumber(trial + 1);
      auto outcome = std::make_shared<Trial>();
      auto stream = transcriber.createStream(id);
      TranscriptionRequest request;
      request.sessionId = id;
      request.sttUrl = standin.url();
      request.language = "en";
      request.scenario = "dictation";
      stream->start(request, std::make_unique<TranscriptCallback>(outcome));
      AudioCaptureRequest captureRequest;
      captureRequest.sessionId = id;
      captureRequest.audioSink = stream;
      capture.start(captureRequest, std::make_unique<ControllerCapture>(outcome, controller, stream));
      if (!endpoint->waitForStarts(trial + 1, bound)) {
        ++failed;
        capture.cancel(id);
        continue;
      }
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(holdMs(random)));

      const auto released = BenchClock::now();
      capture.stop(id);
      const auto ended = watch.waitForEnd(1, bound);
      const bool got = outcome->waitFor([&] { return outcome->transcribed || outcome->captureFailed; });
      std::lock_guard lock(outcome->mutex);
      if (!ended || !got || outcome->captureFailed || outcome->transcriptionFailed || !outcome->audioAt) {
        ++failed;
        continue;
      }
      releaseToEndMs.push_back(elapsedMs(released, *ended));
      releaseToAudioMs.push_back(elapsedMs(released, *outcome->audioAt));
      audioToEndMs.push_back(elapsedMs(*outcome->audioAt, *ended));
    }
  }
  playing = false;
  clock.join();

  const auto trips = loopbackRoundTrips(2000);
  Figures figures;
  figures.add("trials", trials);
  figures.add("failed", failed);
  figures.add("capture_period_ms", blockFrames / captureRate * 1000);
  figures.addDistribution("release_to_end_ms", releaseToEndMs);
  figures.addDistribution("release_to_recording_ms", releaseToAudioMs);
  figures.addDistribution("recording_to_end_ms", audioToEndMs);
  figures.addDistribution("loopback_rtt_ms", trips);
  figures.print();
  recordingDiagnosticSink.store(nullptr);
  return 0;
}

}  // namespace
}  // namespace murmurquill::bench

int main(int argc, char** argv) {
  static constexpr murmurquill::platform::ProgramOption known[] = {{"--trials", true}, {"--wav", true}};
  const auto arguments =
      murmurquill::platform::parseProgramArguments(argc, argv,
                                                   {.program = "mq_bench_release",
                                                    .usage = "usage: mq_bench_release [--trials N] [--wav FILE]\n",
                                                    .options = known});
  if (arguments.exitCode) return *arguments.exitCode;
  const int trials = std::atoi(arguments.value("--trials").value_or("100").c_str());
  return murmurquill::bench::run(trials, arguments.value("--wav").value_or(""));
}
