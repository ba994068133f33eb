/*
 * Checks a client's wave format, then decodes, down-mixes, resamples and quantises its packets.
 * `configure` fills a State that the later calls share; `convert` turns a packet into mono floats
 * of nominal range -1 to 1 and passes them to `resampleAndQuantize`, which `flush` also uses, with
 * no input and the end flag set. For one recording the calls run `convert` in packet order, then
 * `flush`, then `reset` before the next recording.
 */
#include "Services/Audio/CaptureFormatConverter.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace murmurquill {

namespace {

// Must agree with the default `inputRate` of CaptureConverterFormat: an unconfigured converter has
// no resampler and passes its samples on at that rate.
constexpr std::uint32_t outputRate = 16000;
// Size of the stack buffer for one resampler pass; larger results are collected over several
// passes.
constexpr long resamplerChunkFrames = 4096;
constexpr std::uint32_t longestPacketSeconds = 10;

struct ResamplerDeleter {
  void operator()(SRC_STATE* state) const noexcept { src_delete(state); }
};
using Resampler = std::unique_ptr<SRC_STATE, ResamplerDeleter>;

// Replaced as a whole by `configure`. `resampler` is non-null exactly when `format.resampling` is
// true, and `ratio` matters only then.
struct State {
  CaptureConverterFormat format;
  Resampler resampler;
  double ratio = 1.0;
};

// `field` is stored as a bare pointer, so pass string literals.
CaptureConverterConfigureResult rejected(const char* field) { return {platform::hr::invalidArg, field}; }

enum class Encoding { pcm, ieeeFloat, other };

// An extensible format carries its encoding in `subFormat`; its tag says nothing about the
// samples.
Encoding encodingOf(const WaveFormat& f) {
  if (f.formatTag == waveFormatTag::extensible) {
    if (f.subFormat == waveSubFormatPcm) return Encoding::pcm;
    if (f.subFormat == waveSubFormatIeeeFloat) return Encoding::ieeeFloat;
    return Encoding::other;
  }
  if (f.formatTag == waveFormatTag::pcm) return Encoding::pcm;
  if (f.formatTag == waveFormatTag::ieeeFloat) return Encoding::ieeeFloat;
  return Encoding::other;
}

// Little-endian reads composed byte by byte, so the result does not depend on the host.
std::uint32_t readU32(const std::uint8_t* p) {
  // The bytes are widened before shifting; as a plain int, a high `p[3]` would be shifted into the
  // sign bit.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Scales integers to -1 up to just below 1 and returns finite floats unscaled, so these may lie
// outside that range. `configure` has limited integer widths to 8, 16, 24 and 32, which is why the
// default case can stand for 32.
double readSample(const std::uint8_t* p, const CaptureConverterFormat& f) {
  if (f.isFloat) {
    const std::uint32_t bits = readU32(p);
    // Infinity and NaN carry no signal; a glitching driver must not poison the filter.
    if (((bits >> 23) & 0xFFu) == 0xFFu) return 0.0;
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return static_cast<double>(value);
  }
  switch (f.bitsPerSample) {
    case 8:
      // 8-bit PCM is unsigned with its zero at 128: 0 gives -1.0 and 255 gives 127/128.
      return (static_cast<double>(p[0]) - 128.0) * 0.0078125;
    case 16: {
      const auto raw = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
      return static_cast<double>(static_cast<std::int16_t>(raw)) * 0x1p-15;
    }
    case 24: {
      std::int32_t raw = static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
      // Extends the sign from bit 23: 0x800000 becomes -0x800000 and thus -1.0.
      if ((raw & 0x800000) != 0) raw -= 0x1000000;
      return static_cast<double>(raw) * 0x1p-23;
    }
    default:
      return static_cast<double>(static_cast<std::int32_t>(readU32(p))) * 0x1p-31;
  }
}

std::int16_t quantize(float x) {
  // A value that is not a number cannot come from the reader (which zeroes NaN) but could from
  // a filter overflowing on absurd float input; it must not reach the integer conversion.
  if (std::isnan(x)) return 0;
  float y = std::roundf(std::clamp(x, -1.0f, 1.0f) * 32768.0f);
  // 1.0 scales to 32768, one more than a 16-bit sample holds, so the upper end needs this second
  // clamp.
  y = std::clamp(y, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(y);
}

}  // namespace

struct CaptureFormatConverter::Impl {
  State state;

  // Without a resampler the block is quantised directly. With one, passes repeat until the input
  // is consumed and no output waits.
  std::vector<std::int16_t> resampleAndQuantize(const std::vector<float>& block, bool endOfInput) {
    const std::vector<float>* source = &block;
    std::vector<float> collected;
    if (state.resampler) {
      float output[resamplerChunkFrames];
      const float zero = 0.0f;
      std::size_t consumed = 0;
      for (;;) {
        SRC_DATA data{};
        // An empty vector may have a null data pointer, so `flush` offers a valid address together
        // with a frame count of zero.
        data.data_in = block.empty() ? &zero : block.data() + consumed;
        data.input_frames = static_cast<long>(block.size() - consumed);
        data.data_out = output;
        data.output_frames = resamplerChunkFrames;
        data.end_of_input = endOfInput ? 1 : 0;
        data.src_ratio = state.ratio;
        if (src_process(state.resampler.get(), &data) != 0) throw std::runtime_error("Capture resampling failed");
        collected.insert(collected.end(), output, output + data.output_frames_gen);
        consumed += static_cast<std::size_t>(data.input_frames_used);
        // No progress in either direction: leaving here prevents an endless loop.
        if (data.input_frames_used == 0 && data.output_frames_gen == 0) break;
        // A completely filled buffer may mean that more output is waiting, so the loop goes round
        // again even when the input is used up.
        if (consumed >= block.size() && data.output_frames_gen < resamplerChunkFrames) break;
      }
      // Unread input would be a gap in the signal, so this fails instead of returning a shortened
      // packet.
      if (consumed < block.size()) throw std::runtime_error("Incomplete capture conversion");
      source = &collected;
    }
    std::vector<std::int16_t> samples;
    samples.reserve(source->size());
    for (const float x : *source) samples.push_back(quantize(x));
    return samples;
  }
};

CaptureFormatConverter::CaptureFormatConverter() : impl(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
CaptureFormatConverter::~CaptureFormatConverter() = default;

CaptureConverterConfigureResult CaptureFormatConverter::configure(const WaveFormat& f) {
  const bool extensible = f.formatTag == waveFormatTag::extensible;
  // The extension size comes first, since the valid bits and sub-format checked next lie in that
  // extension.
  if (extensible && f.extraSize < waveFormatExtensionSize) return rejected("short_extension");
  if (extensible && f.validBitsPerSample > f.bitsPerSample) return rejected("valid_bits");
  const Encoding encoding = encodingOf(f);
  if (encoding == Encoding::other) return rejected("encoding");
  if (encoding == Encoding::ieeeFloat && f.bitsPerSample != 32) return rejected("float_bits");
  if (encoding == Encoding::pcm && f.bitsPerSample != 8 && f.bitsPerSample != 16 && f.bitsPerSample != 24 &&
      f.bitsPerSample != 32) {
    return rejected("pcm_bits");
  }
  if (f.channels == 0 || f.channels > 8) return rejected("channels");
  if (f.samplesPerSec < 8000 || f.samplesPerSec > 192000) return rejected("sample_rate");
  // 16-bit stereo must give 2 × 2 = 4 bytes; `convert` steps through the packet by this value.
  if (static_cast<std::uint32_t>(f.blockAlign) != static_cast<std::uint32_t>(f.bitsPerSample / 8) * f.channels) {
    return rejected("block_align");
  }
  if (static_cast<std::uint64_t>(f.avgBytesPerSec) != static_cast<std::uint64_t>(f.samplesPerSec) * f.blockAlign) {
    return rejected("byte_rate");
  }

  // Built apart from the live state, so a failure to create the resampler leaves the old one
  // working.
  State next;
  next.format.channels = f.channels;
  next.format.bitsPerSample = f.bitsPerSample;
  next.format.blockAlign = f.blockAlign;
  next.format.inputRate = f.samplesPerSec;
  next.format.isFloat = encoding == Encoding::ieeeFloat;
  if (f.samplesPerSec != outputRate) {
    int error = 0;
    // One channel, because the down-mix comes before resampling.
    next.resampler.reset(src_new(SRC_SINC_FASTEST, 1, &error));
    if (!next.resampler) return {platform::hr::outOfMemory, "resampler_create"};
    // Output over input: 48000 Hz gives 1/3, 8000 Hz gives 2.
    next.ratio = static_cast<double>(outputRate) / static_cast<double>(f.samplesPerSec);
    next.format.resampling = true;
  }
  // Frees the previous resampler, including any tail not yet flushed.
  impl->state = std::move(next);
  return {};
}

std::vector<std::int16_t> CaptureFormatConverter::convert(const std::uint8_t* data, std::uint32_t frameCount,
                                                          bool silent) {
  const CaptureConverterFormat& f = impl->state.format;
  // Checked before the block is allocated, and for silent packets too. At 48000 Hz the limit is
  // 480000 frames; null data with zero frames is accepted.
  if (static_cast<std::uint64_t>(frameCount) > static_cast<std::uint64_t>(longestPacketSeconds) * f.inputRate ||
      (data == nullptr && frameCount > 0 && !silent)) {
    throw std::invalid_argument("Invalid capture packet");
  }
  // A silent packet stays all zeros but still goes through the resampler, so it keeps its place in
  // time.
  std::vector<float> block(frameCount, 0.0f);
  if (!silent) {
    const std::size_t sampleBytes = f.bitsPerSample / 8u;
    for (std::uint32_t i = 0; i < frameCount; ++i) {
      const std::uint8_t* frame = data + static_cast<std::size_t>(i) * f.blockAlign;
      double sum = 0.0;
      for (std::uint16_t j = 0; j < f.channels; ++j) sum += readSample(frame + sampleBytes * j, f);
      block[i] = static_cast<float>(sum / f.channels);
    }
  }
  return impl->resampleAndQuantize(block, false);
}

std::vector<std::int16_t> CaptureFormatConverter::flush() { return impl->resampleAndQuantize({}, true); }

// Format and ratio remain, so the next recording can start without another `configure`.
void CaptureFormatConverter::reset() {
  if (!impl->state.resampler) return;
  if (src_reset(impl->state.resampler.get()) != 0) throw std::runtime_error("Capture converter reset failed");
}

CaptureConverterFormat CaptureFormatConverter::format() const noexcept { return impl->state.format; }

}  // namespace murmurquill
