#pragma once
// The one place where a capture client's packet becomes capture samples: signed 16-bit mono
// samples at 16000 Hz.
//
//  1. `configure` validates the client's format once and builds a complete new state; on any
//     failure the previous state stays. A new (or never configured) converter describes the
//     output format itself and passes 16-bit mono 16000 Hz packets through unchanged.
//  2. Each frame is read in the client's format, down-mixed to the plain mean of its channels,
//     resampled to 16000 Hz (libsamplerate, fastest sinc converter) when the client's rate
//     differs, and quantised to 16 bits.
//  3. The resampler keeps filter history from packet to packet, so the packets of a recording
//     form one signal; its tail comes out only through `flush`, and `reset` forgets it.
//  4. Not thread-safe: the capture thread of the client makes every call.

#include <cstdint>
#include <memory>
#include <vector>

#include "Services/Audio/CaptureWaveFormat.h"
#include "platform/core/Errors.h"

namespace murmurquill {

struct CaptureConverterConfigureResult {
  platform::hresult result = platform::hr::ok;
  // The rejected format field ("short_extension", "valid_bits", "encoding", "float_bits",
  // "pcm_bits", "channels", "sample_rate", "block_align", "byte_rate", "resampler_create");
  // null on success. A static text.
  const char* failedField = nullptr;
};

// The state a converter works with.
struct CaptureConverterFormat {
  std::uint16_t channels = 1;
  std::uint16_t bitsPerSample = 16;
  std::uint16_t blockAlign = 2;
  std::uint32_t inputRate = 16000;
  bool isFloat = false;
  bool resampling = false;  // a resampler exists (inputRate is not 16000)
};

class CaptureFormatConverter {
 public:
  CaptureFormatConverter();
  ~CaptureFormatConverter();
  CaptureFormatConverter(const CaptureFormatConverter&) = delete;
  CaptureFormatConverter& operator=(const CaptureFormatConverter&) = delete;

  // S_OK; E_INVALIDARG with the first failed check's field; E_OUTOFMEMORY with
  // "resampler_create". Only the channel count, container width, block alignment, rate and
  // encoding are kept: the channel mask is never read and the valid-bits field only checked,
  // so samples are always scaled by their container width.
  CaptureConverterConfigureResult configure(const WaveFormat& format);

  // Converts one packet of `frameCount` frames as the client delivered it; `data` must hold
  // frameCount × blockAlign bytes unless `silent` is set (then it is not read and may be null).
  // Returns the capture samples this packet completes (with a resampler the count follows the
  // filter's latency). Throws std::invalid_argument "Invalid capture packet" for a packet longer
  // than ten seconds or missing data, std::runtime_error "Capture resampling failed" or
  // "Incomplete capture conversion". After a resampling error the resampler stays as it was left.
  std::vector<std::int16_t> convert(const std::uint8_t* data, std::uint32_t frameCount, bool silent);

  // The samples the resampler still holds (end of input); empty without a resampler. Throws as
  // `convert` does, apart from the invalid packet.
  std::vector<std::int16_t> flush();

  // Forgets the resampler's history; std::runtime_error "Capture converter reset failed" when
  // the resampler reports an error. Nothing happens without a resampler.
  void reset();

  CaptureConverterFormat format() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace murmurquill
