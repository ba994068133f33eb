#pragma once
// The format description an audio client reports for the packets it delivers: the common WAVE
// format fields, and the extension that an extensible format tag adds.
//
// The extension fields mean something only when `formatTag` is `waveFormatTag::extensible`
// and `extraSize` is at least `waveFormatExtensionSize`; readers check both before use.

#include <array>
#include <cstdint>

namespace murmurquill::platform::audio {

namespace waveFormatTag {
inline constexpr std::uint16_t pcm = 0x0001;
inline constexpr std::uint16_t ieeeFloat = 0x0003;
inline constexpr std::uint16_t extensible = 0xFFFE;
}  // namespace waveFormatTag

// Bytes that an extensible format appends after the common fields.
inline constexpr std::uint16_t waveFormatExtensionSize = 22;

// A sub-format identifier in its 16 stored bytes (first field little-endian, as in the file).
using WaveSubFormat = std::array<std::uint8_t, 16>;

// 00000001-0000-0010-8000-00aa00389b71 and 00000003-0000-0010-8000-00aa00389b71.
inline constexpr WaveSubFormat waveSubFormatPcm{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
inline constexpr WaveSubFormat waveSubFormatIeeeFloat{0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                      0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

struct WaveFormat {
  std::uint16_t formatTag = waveFormatTag::pcm;
  std::uint16_t channels = 1;
  std::uint32_t samplesPerSec = 16000;
  std::uint32_t avgBytesPerSec = 32000;
  std::uint16_t blockAlign = 2;
  std::uint16_t bitsPerSample = 16;
  std::uint16_t extraSize = 0;  // bytes of extension that follow the common fields
  // Extension of an extensible format.
  std::uint16_t validBitsPerSample = 0;
  std::uint32_t channelMask = 0;
  WaveSubFormat subFormat{};

  friend bool operator==(const WaveFormat&, const WaveFormat&) = default;
};

// A consistent PCM or float format: extensible with the matching sub-format when `extensible`,
// otherwise the plain tag.
WaveFormat makeWaveFormat(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits, bool isFloat,
                          bool extensible);

// The sub-format's text in registry form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::array<char, 39> formatSubFormatText(const WaveSubFormat& subFormat) noexcept;

}  // namespace murmurquill::platform::audio
