// Capture-to-Ogg throughput: the client's path (capture format conversion, then the streaming
// Ogg Opus encoder, pages collected as the socket writer would take them) over one long speech
// recording, beside a bare libopusenc loop with the same encoder settings. Prints the figures
// and the bit rate and complexity the encoder used, so the script can run opusenc alike.
//
// Usage: mq_bench_ogg --pcm16 <raw s16le 16 kHz mono> [--capture48 <raw f32le 48 kHz stereo>]

#include <opus/opusenc.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Services/Audio/CaptureFormatConverter.h"
#include "Services/Transcription/OggOpusStreamEncoder.h"
#include "platform/audio/AudioWaveFormat.h"

#include "platform/core/ProgramArguments.h"

using namespace murmurquill;
using namespace murmurquill::bench;

namespace {

template <typename T>
std::vector<T> samplesOf(const std::vector<std::uint8_t>& bytes) {
  std::vector<T> samples(bytes.size() / sizeof(T));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(T));
  return samples;
}

struct PipelineRun {
  double totalMs = 0;
  std::vector<double> blockMs;
  std::size_t bytes = 0;
  // Streaming lag on the capture clock: blocks arrive when their last frame was captured and
  // are processed at once; a page's lag runs from its last sample's capture to its leaving the
  // encoder.
  std::vector<double> pageLagMs;
  double firstPageMs = -1;
  double drainMs = 0;
  std::size_t pageHeaderBytes = 0;
  int preSkip = -1;
};

std::uint64_t readLe(const std::uint8_t* p, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

// Walks the whole pages in `bytes` (the encoder hands out only whole pages) and records, for each
// audio page, its lag behind the capture of its last sample, given the moment it left.
void notePages(PipelineRun& run, const std::vector<std::uint8_t>& bytes, double leftAtMs) {
  std::size_t at = 0;
  while (at + 27 <= bytes.size() && std::memcmp(bytes.data() + at, "OggS", 4) == 0) {
    const std::uint8_t* page = bytes.data() + at;
    const int segments = page[26];
    std::size_t body = 0;
    for (int i = 0; i < segments; ++i) body += page[27 + i];
    const std::size_t header = 27 + static_cast<std::size_t>(segments);
    run.pageHeaderBytes += header;
    if (run.preSkip < 0 && body >= 12 && std::memcmp(page + header, "OpusHead", 8) == 0) {
      run.preSkip = static_cast<int>(readLe(page + header + 10, 2));
    }
    const auto granule = static_cast<std::int64_t>(readLe(page + 6, 8));
    if (granule > 0 && run.preSkip >= 0) {
      const double audioEndMs = static_cast<double>(granule - run.preSkip) / 48.0;
      run.pageLagMs.push_back(leftAtMs - audioEndMs);
      if (run.firstPageMs < 0) run.firstPageMs = leftAtMs;
    }
    at += header + body;
  }
}

// Blocks of `blockFrames` capture frames through the converter and the encoder, as the capture
// thread delivers them; every returned page byte is counted as handed to the writer.
PipelineRun runPipeline(const std::uint8_t* data, std::size_t frames, std::size_t blockFrames,
                        const platform::audio::WaveFormat& format) {
  const double framesPerMs = format.samplesPerSec / 1000.0;
  PipelineRun run;
  run.blockMs.reserve(frames / blockFrames + 1);
  CaptureFormatConverter converter;
  if (converter.configure(format).result != platform::hr::ok) throw std::runtime_error("converter refused format");
  const auto start = BenchClock::now();
  auto encoder = OggOpusStreamEncoder::create();
  const auto headers = encoder.encode(nullptr, 0);
  run.bytes += headers.size();
  notePages(run, headers, 0.0);
  for (std::size_t at = 0; at < frames; at += blockFrames) {
    const auto count = static_cast<std::uint32_t>(std::min(blockFrames, frames - at));
    const auto blockStart = BenchClock::now();
    const auto samples = converter.convert(data + at * format.blockAlign, count, false);
    const auto pages = encoder.encode(samples.data(), samples.size());
    const double blockMs = elapsedMs(blockStart, BenchClock::now());
    run.blockMs.push_back(blockMs);
    run.bytes += pages.size();
    notePages(run, pages, static_cast<double>(at + count) / framesPerMs + blockMs);
  }
  // Key release: the resampler's tail and the encoder's drain, timed as one.
  const auto drainStart = BenchClock::now();
  const auto tail = converter.flush();
  auto pages = encoder.encode(tail.data(), tail.size());
  const auto last = encoder.finish();
  run.drainMs = elapsedMs(drainStart, BenchClock::now());
  run.totalMs = elapsedMs(start, BenchClock::now());
  pages.insert(pages.end(), last.begin(), last.end());
  run.bytes += pages.size();
  notePages(run, pages, static_cast<double>(frames) / framesPerMs + run.drainMs);

  return run;
}

struct BareRun {
  double totalMs = 0;
  std::size_t bytes = 0;
  opus_int32 bitrate = 0;
  opus_int32 complexity = 0;
};

int countBytes(void* user, const unsigned char*, opus_int32 len) {
  *static_cast<std::size_t*>(user) += static_cast<std::size_t>(len);
  return 0;
}
int closeNothing(void*) { return 0; }

// The floor of the same work: libopusenc fed 20 ms at a time, pages only counted.
BareRun runBare(const std::vector<std::int16_t>& pcm) {
  BareRun run;
  const auto start = BenchClock::now();
  OggOpusComments* comments = ope_comments_create();
  static const OpusEncCallbacks callbacks = {&countBytes, &closeNothing};
  int error = OPE_OK;
  OggOpusEnc* enc = ope_encoder_create_callbacks(&callbacks, &run.bytes, comments, 16000, 1, 0, &error);
  if (!enc) throw std::runtime_error("ope_encoder_create_callbacks failed");
  ope_encoder_ctl(enc, OPUS_SET_APPLICATION(OPUS_APPLICATION_VOIP));
  ope_encoder_ctl(enc, OPE_SET_MUXING_DELAY(960));
  ope_encoder_ctl(enc, OPE_SET_DECISION_DELAY(0));
  for (std::size_t at = 0; at < pcm.size(); at += 320) {
    ope_encoder_write(enc, pcm.data() + at, static_cast<int>(std::min<std::size_t>(320, pcm.size() - at)));
  }
  ope_encoder_drain(enc);
  run.totalMs = elapsedMs(start, BenchClock::now());
  ope_encoder_ctl(enc, OPUS_GET_BITRATE(&run.bitrate));
  ope_encoder_ctl(enc, OPUS_GET_COMPLEXITY(&run.complexity));
  ope_encoder_destroy(enc);
  ope_comments_destroy(comments);
  return run;
}

}  // namespace

int main(int argc, char** argv) try {
  static constexpr platform::ProgramOption known[] = {{"--pcm16", true, true}, {"--capture48", true}};
  const auto arguments = platform::parseProgramArguments(
      argc, argv,
      {.program = "mq_bench_ogg", .usage = "usage: mq_bench_ogg --pcm16 FILE [--capture48 FILE]\n", .options = known});
  if (arguments.exitCode) return *arguments.exitCode;
  const std::string pcm16Path = *arguments.value("--pcm16");
  const std::string capture48Path = arguments.value("--capture48").value_or("");
  const auto pcmBytes = readFileBytes(pcm16Path);
  const auto pcm = samplesOf<std::int16_t>(pcmBytes);
  const double audioSeconds = static_cast<double>(pcm.size()) / 16000.0;

  Figures figures;
  figures.add("audio_s", audioSeconds);

  const auto ours =
      runPipeline(pcmBytes.data(), pcm.size(), 320, platform::audio::makeWaveFormat(16000, 1, 16, false, false));
  figures.add("ours_ms", ours.totalMs);
  figures.add("ours_realtime_x", audioSeconds * 1000.0 / ours.totalMs);
  figures.addDistribution("ours_frame_ms", ours.blockMs);
  figures.add("ogg_kbps", static_cast<double>(ours.bytes) * 8.0 / audioSeconds / 1000.0);

  const auto bare = runBare(pcm);
  figures.add("bare_ms", bare.totalMs);
  figures.add("bare_realtime_x", audioSeconds * 1000.0 / bare.totalMs);
  figures.add("bare_kbps", static_cast<double>(bare.bytes) * 8.0 / audioSeconds / 1000.0);
  figures.add("encoder_bitrate_bps", bare.bitrate);
  figures.add("encoder_complexity", bare.complexity);

  if (!capture48Path.empty()) {
    const auto captureBytes = readFileBytes(capture48Path);
    const std::size_t frames = captureBytes.size() / (2 * sizeof(float));
    // 1024 frames of the 48 kHz stereo float mix format: one shared-mode capture period.
    const auto capture =
        runPipeline(captureBytes.data(), frames, 1024, platform::audio::makeWaveFormat(48000, 2, 32, true, true));
    figures.add("capture48_ms", capture.totalMs);
    figures.add("capture48_realtime_x", static_cast<double>(frames) / 48.0 / capture.totalMs);
    figures.addDistribution("capture48_block_ms", capture.blockMs);
    figures.add("stream_first_page_ms", capture.firstPageMs);
    figures.addDistribution("stream_page_lag_ms", capture.pageLagMs);
    figures.add("stream_drain_ms", capture.drainMs);
    figures.add("stream_ogg_overhead_kbps",
                static_cast<double>(capture.pageHeaderBytes) * 8.0 / (static_cast<double>(frames) / 48.0));
  }
  figures.print();
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "mq_bench_ogg: %s\n", e.what());
  return 1;
}
