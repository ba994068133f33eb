/*
 * Builds wave formats whose derived fields agree with one another, and writes the 16 bytes of a
 * sub-format as registry text.
 */
#include "platform/audio/AudioWaveFormat.h"

namespace murmurquill::platform::audio {

WaveFormat makeWaveFormat(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits, bool isFloat,
                          bool extensible) {
  WaveFormat format;
  format.channels = channels;
  format.samplesPerSec = rate;
  format.bitsPerSample = bits;
  // Bytes per frame: 2 channels of 16 bits give 2 * 2 = 4, and at 48000 Hz that makes 192000 bytes
  // per second.
  format.blockAlign = static_cast<std::uint16_t>(channels * (bits / 8));
  format.avgBytesPerSec = rate * format.blockAlign;
  if (extensible) {
    format.formatTag = waveFormatTag::extensible;
    format.extraSize = waveFormatExtensionSize;
    format.validBitsPerSample = bits;
    // One channel is front centre, two are front left and right; any other count gets 0, which
    // assigns no speaker positions.
    format.channelMask = channels == 1 ? 0x4u : (channels == 2 ? 0x3u : 0u);
    format.subFormat = isFloat ? waveSubFormatIeeeFloat : waveSubFormatPcm;
  } else {
    format.formatTag = isFloat ? waveFormatTag::ieeeFloat : waveFormatTag::pcm;
  }
  return format;
}

// Needs 39 characters: 32 digits, 4 hyphens, 2 braces and the closing zero.
std::array<char, 39> formatSubFormatText(const WaveSubFormat& g) noexcept {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::array<char, 39> text{};
  std::size_t at = 0;
  auto put = [&](std::uint8_t byte) {
    text[at++] = digits[byte >> 4];
    text[at++] = digits[byte & 0x0F];
  };
  text[at++] = '{';
  // The first three fields are stored little-endian.
  put(g[3]);
  put(g[2]);
  put(g[1]);
  put(g[0]);
  text[at++] = '-';
  put(g[5]);
  put(g[4]);
  text[at++] = '-';
  put(g[7]);
  put(g[6]);
  text[at++] = '-';
  put(g[8]);
  put(g[9]);
  text[at++] = '-';
  for (std::size_t i = 10; i < 16; ++i) put(g[i]);
  text[at++] = '}';
  text[at] = '\0';
  return text;
}

}  // namespace murmurquill::platform::audio
