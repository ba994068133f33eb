/*
 * Checks the converter from outside, through packets of bytes and the samples that come back. The
 * helpers build self-consistent wave formats and little-endian packets, so a test can spoil one
 * field or choose exact sample values. Formats at 16000 Hz bypass the resampler and are compared
 * sample by sample; other rates are judged by length, level and period, because filtered samples
 * are not exact. The last tests cover what the resampler holds between calls, and how `flush` and
 * `reset` deal with it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <ostream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "Services/Audio/CaptureFormatConverter.h"

namespace murmurquill {
namespace {

// Derives block alignment and byte rate from the other arguments, so those two checks pass unless
// a test alters them: 16-bit stereo at 48000 Hz gives 4 and 192000.
WaveFormat plainFormat(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  WaveFormat f;
  f.formatTag = tag;
  f.channels = channels;
  f.samplesPerSec = rate;
  f.bitsPerSample = bits;
  // The division drops a remainder, so 12 bits count as one byte; the 12-bit row is rejected for
  // its width before alignment is looked at.
  f.blockAlign = static_cast<std::uint16_t>(bits / 8 * channels);
  f.avgBytesPerSec = rate * f.blockAlign;
  return f;
}

// The valid bits are a separate argument, so that a row can put them below or above the container
// width.
WaveFormat extensibleFormat(const WaveSubFormat& sub, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                            std::uint16_t validBits) {
  WaveFormat f = plainFormat(waveFormatTag::extensible, channels, rate, bits);
  f.extraSize = waveFormatExtensionSize;
  f.validBitsPerSample = validBits;
  // The same mask is used for any channel count, even eight; the converter does not read it.
  f.channelMask = 0x3;
  f.subFormat = sub;
  return f;
}

// Packet bytes, little-endian, from per-sample values of the given container width.
std::vector<std::uint8_t> intBytes(const std::vector<std::int64_t>& values, int bytesPerSample) {
  std::vector<std::uint8_t> out;
  for (const auto v : values) {
    // Conversion to unsigned wraps modulo 2^64, so the low bytes are the two's complement form: -1
    // in two bytes becomes FF FF.
    const auto u = static_cast<std::uint64_t>(v);
    for (int b = 0; b < bytesPerSample; ++b) out.push_back(static_cast<std::uint8_t>((u >> (8 * b)) & 0xFF));
  }
  return out;
}

std::vector<std::uint8_t> floatBytes(const std::vector<float>& values) {
  std::vector<std::uint8_t> out(values.size() * 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Takes the bit pattern and emits it low byte first by shifting, so the packet is
    // little-endian on any host.
    std::uint32_t bits = 0;
    std::memcpy(&bits, &values[i], 4);
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>((bits >> (8 * b)) & 0xFF);
  }
  return out;
}

TEST(AudioCaptureFormatConverter, ConfigureRejectsTheFirstFailedFieldAndKeepsTheOldState) {
  struct Case {
    std::string_view name;
    WaveFormat format;
    platform::hresult result;
    std::string_view field;
  };
  // Breaks the channel count, rate, width and byte rate as well, so the row passes only if the
  // extension size is checked before all of them.
  auto shortExtension = plainFormat(waveFormatTag::extensible, 0, 0, 12);
  // One byte below the required 22.
  shortExtension.extraSize = 21;
  shortExtension.avgBytesPerSec = 1;
  auto unknownSub = extensibleFormat(waveSubFormatPcm, 2, 48000, 16, 16);
  // Changes one byte of the PCM identifier, after which it matches neither known sub-format.
  unknownSub.subFormat[0] = 0x06;
  auto badAlign = plainFormat(waveFormatTag::pcm, 2, 48000, 16);
  badAlign.blockAlign = 3;
  // Keeps the byte rate in step with the wrong alignment, leaving the alignment as the single
  // fault.
  badAlign.avgBytesPerSec = 48000 * 3;
  auto badByteRate = plainFormat(waveFormatTag::ieeeFloat, 2, 48000, 32);
  // 384000 would be right for 48000 Hz stereo float; one more must already be refused.
  badByteRate.avgBytesPerSec += 1;
  const Case cases[] = {
      {"extension shorter than 22 bytes, everything else wrong too", shortExtension, platform::hr::invalidArg,
       "short_extension"},
      {"valid bits above the container", extensibleFormat(waveSubFormatPcm, 2, 48000, 16, 24), platform::hr::invalidArg,
       "valid_bits"},
      {"A-law tag", plainFormat(6, 1, 8000, 8), platform::hr::invalidArg, "encoding"},
      {"unknown sub-format", unknownSub, platform::hr::invalidArg, "encoding"},
      {"64-bit float", plainFormat(waveFormatTag::ieeeFloat, 1, 48000, 64), platform::hr::invalidArg, "float_bits"},
      {"12-bit PCM", plainFormat(waveFormatTag::pcm, 1, 48000, 12), platform::hr::invalidArg, "pcm_bits"},
      {"no channels", plainFormat(waveFormatTag::pcm, 0, 48000, 16), platform::hr::invalidArg, "channels"},
      {"nine channels", plainFormat(waveFormatTag::pcm, 9, 48000, 16), platform::hr::invalidArg, "channels"},
      {"7999 Hz", plainFormat(waveFormatTag::pcm, 1, 7999, 16), platform::hr::invalidArg, "sample_rate"},
      {"192001 Hz", plainFormat(waveFormatTag::pcm, 1, 192001, 16), platform::hr::invalidArg, "sample_rate"},
      {"block align 3 for 16-bit stereo", badAlign, platform::hr::invalidArg, "block_align"},
      {"byte rate off by one", badByteRate, platform::hr::invalidArg, "byte_rate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureFormatConverter converter;
    // The first format differs from the defaults in rate, channels and encoding. The checks at the
    // end can therefore tell a kept state from one that was reset to defaults as well as from one
    // half overwritten.
    ASSERT_EQ(converter.configure(plainFormat(waveFormatTag::ieeeFloat, 2, 44100, 32)).result, platform::hr::ok);
    const auto r = converter.configure(c.format);
    EXPECT_EQ(r.result, c.result);
    // ASSERT, since building a string_view from a null pointer is undefined.
    ASSERT_NE(r.failedField, nullptr);
    EXPECT_EQ(std::string_view(r.failedField), c.field);
    const auto kept = converter.format();
    EXPECT_EQ(kept.inputRate, 44100u);
    EXPECT_EQ(kept.channels, 2u);
    EXPECT_TRUE(kept.isFloat);
    EXPECT_TRUE(kept.resampling);
  }
}

// The accepting side of the limits: both ends of the rate range, eight channels, and valid bits
// below the container width.
TEST(AudioCaptureFormatConverter, ConfigureAcceptsEveryFormatAClientMayDeliver) {
  struct Case {
    std::string_view name;
    WaveFormat format;
    bool isFloat;
    bool resampling;
  };
  // The two flags of each row are the expected encoding and whether a resampler must exist, which
  // depends on the rate alone: 16000 Hz has none in either a plain or an extensible format.
  const Case cases[] = {
      {"8000 Hz is the lowest rate", plainFormat(waveFormatTag::pcm, 1, 8000, 16), false, true},
      {"192000 Hz is the highest rate", plainFormat(waveFormatTag::pcm, 1, 192000, 16), false, true},
      {"16 kHz needs no resampler", plainFormat(waveFormatTag::pcm, 1, 16000, 16), false, false},
      {"8-bit", plainFormat(waveFormatTag::pcm, 2, 44100, 8), false, true},
      {"24-bit", plainFormat(waveFormatTag::pcm, 2, 48000, 24), false, true},
      {"extensible float 7.1", extensibleFormat(waveSubFormatIeeeFloat, 8, 48000, 32, 32), true, true},
      {"extensible PCM with 24 valid bits of 32", extensibleFormat(waveSubFormatPcm, 2, 16000, 32, 24), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureFormatConverter converter;
    const auto r = converter.configure(c.format);
    EXPECT_EQ(r.result, platform::hr::ok);
    EXPECT_EQ(r.failedField, nullptr);
    EXPECT_EQ(converter.format().isFloat, c.isFloat);
    EXPECT_EQ(converter.format().resampling, c.resampling);
    EXPECT_EQ(converter.format().inputRate, c.format.samplesPerSec);
  }
}

// All rows use 16000 Hz, so no filter touches the values and the results can be compared exactly.
TEST(AudioCaptureFormatConverter, ReadsEachEncodingToExactSamplesAt16kHz) {
  struct Case {
    std::string_view name;
    WaveFormat format;
    std::vector<std::uint8_t> packet;
    std::vector<std::int16_t> expected;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Some results traced: 8-bit 0xFF is 127/128, times 32768 is 32512. 24-bit 0x7FFFFF scales to
  // just under 32768, rounds up to it and is clamped to 32767. In the 32-bit container 0x100 is
  // 1/256 of an output step and rounds to 0. The three channels sum to 6001, whose third rounds to
  // 2000. In the 7.1 row 0.8 / 8 gives 3276.8, hence 3277.
  const Case cases[] = {
      {"16-bit mono passes through",
       plainFormat(waveFormatTag::pcm, 1, 16000, 16),
       intBytes({0, 1, -1, 32767, -32768, 12345}, 2),
       {0, 1, -1, 32767, -32768, 12345}},
      {"8-bit is unsigned around 128",
       plainFormat(waveFormatTag::pcm, 1, 16000, 8),
       {0x80, 0x00, 0xFF},
       {0, -32768, 32512}},
      {"24-bit takes its sign from bit 23",
       plainFormat(waveFormatTag::pcm, 1, 16000, 24),
       intBytes({0x800000, 0x7FFFFF, 0x400000, 0}, 3),
       {-32768, 32767, 16384, 0}},
      {"32-bit integer",
       plainFormat(waveFormatTag::pcm, 1, 16000, 32),
       intBytes({0x40000000, -2147483648LL, 0x7FFFFFFF}, 4),
       {16384, -32768, 32767}},
      {"24 valid bits are still scaled by the 32-bit container",
       extensibleFormat(waveSubFormatPcm, 1, 16000, 32, 24),
       intBytes({0x40000000, 0x00000100}, 4),
       {16384, 0}},
      {"float clamps and rounds half away from zero",
       plainFormat(waveFormatTag::ieeeFloat, 1, 16000, 32),
       floatBytes({1.5f, -1.5f, 1.0f, -1.0f, 0.5f, 0.5f / 32768.0f, -0.5f / 32768.0f}),
       {32767, -32768, 32767, -32768, 16384, 1, -1}},
      {"float infinity and NaN carry no signal",
       plainFormat(waveFormatTag::ieeeFloat, 1, 16000, 32),
       floatBytes({inf, -inf, nan, 0.25f}),
       {0, 0, 0, 8192}},
      {"stereo opposite channels cancel",
       plainFormat(waveFormatTag::ieeeFloat, 2, 16000, 32),
       floatBytes({1.0f, -1.0f, 0.5f, 0.25f}),
       {0, 12288}},
      {"three channels are a plain mean, none weighted or dropped",
       plainFormat(waveFormatTag::pcm, 3, 16000, 16),
       intBytes({1000, 2000, 3001, -300, 0, 0}, 2),
       {2000, -100}},
      {"7.1 frame averages all eight channels",
       extensibleFormat(waveSubFormatIeeeFloat, 8, 16000, 32, 32),
       floatBytes({0.8f, 0, 0, 0, 0, 0, 0, 0}),
       {3277}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureFormatConverter converter;
    ASSERT_EQ(converter.configure(c.format).result, platform::hr::ok);
    // Packet bytes over block alignment: 12 bytes of 16-bit mono are 6 frames, 32 bytes of
    // eight-channel float are one.
    const auto frames = static_cast<std::uint32_t>(c.packet.size() / c.format.blockAlign);
    EXPECT_EQ(converter.convert(c.packet.data(), frames, false), c.expected);
    EXPECT_TRUE(converter.flush().empty()) << "nothing is held back without a resampler";
  }
}

// No `configure` here: the default state must be usable, and `reset` and `flush` must do nothing
// rather than fail.
TEST(AudioCaptureFormatConverter, UnconfiguredConverterPassesCaptureSamplesThrough) {
  CaptureFormatConverter converter;
  const auto packet = intBytes({5, -7, 32767}, 2);
  EXPECT_EQ(converter.convert(packet.data(), 3, false), (std::vector<std::int16_t>{5, -7, 32767}));
  EXPECT_NO_THROW(converter.reset());
  EXPECT_TRUE(converter.flush().empty());
}

TEST(AudioCaptureFormatConverter, SilentPacketsAreZerosAndTheirBytesAreNotRead) {
  CaptureFormatConverter converter;
  ASSERT_EQ(converter.configure(plainFormat(waveFormatTag::pcm, 2, 16000, 16)).result, platform::hr::ok);
  // 480 stereo frames become 480 samples, not 960: the count follows frames, even with no data to
  // read.
  EXPECT_EQ(converter.convert(nullptr, 480, true), std::vector<std::int16_t>(480, 0));
  const auto loud = intBytes({30000, 30000}, 2);
  // The bytes are present and loud; had they been read, the sample would be 30000.
  EXPECT_EQ(converter.convert(loud.data(), 1, true), (std::vector<std::int16_t>{0}));
  // Null data is refused only when there are frames to read, so an empty packet is fine without
  // the silent flag.
  EXPECT_TRUE(converter.convert(nullptr, 0, false).empty());
}

TEST(AudioCaptureFormatConverter, RefusesMissingDataAndPacketsLongerThanTenSeconds) {
  // The limit is in seconds, so the frame count must scale with the rate: 160000 frames at 16000
  // Hz, 480000 at 48000 Hz.
  for (const std::uint32_t rate : {16000u, 48000u}) {
    SCOPED_TRACE(rate);
    CaptureFormatConverter converter;
    ASSERT_EQ(converter.configure(plainFormat(waveFormatTag::pcm, 1, rate, 16)).result, platform::hr::ok);
    // Holds one frame more than the limit, so the refused call below has all its data and can fail
    // for its length alone.
    std::vector<std::uint8_t> packet((10 * rate + 1) * 2, 0);
    EXPECT_NO_THROW(converter.convert(packet.data(), 10 * rate, false));
    // A try block instead of EXPECT_THROW, because the message is part of the contract and is
    // compared too.
    try {
      converter.convert(packet.data(), 10 * rate + 1, false);
      ADD_FAILURE() << "an eleven-second packet was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Invalid capture packet");
    }
    EXPECT_THROW(converter.convert(nullptr, 1, false), std::invalid_argument);
    // The silent flag excuses missing data but not excess length.
    EXPECT_THROW(converter.convert(nullptr, 10 * rate + 1, true), std::invalid_argument);
  }
}

// One client format for the tone test; its rate must differ from 16000 Hz, which the test asserts.
struct ResampleCase {
  std::string_view name;
  WaveFormat format;
};

// Lets GoogleTest show the row's name where it would otherwise dump the struct's bytes.
void PrintTo(const ResampleCase& c, std::ostream* os) { *os << c.name; }

class AudioCaptureFormatResampling : public ::testing::TestWithParam<ResampleCase> {};

// One second of a 1 kHz tone at amplitude 0.5, in the case's format, split into 10 ms packets.
std::vector<std::vector<std::uint8_t>> tonePackets(const WaveFormat& f) {
  std::vector<std::vector<std::uint8_t>> packets;
  // Divides evenly for the rates in the table, 44100 Hz giving 441, so 100 packets make exactly
  // one second.
  const std::uint32_t perPacket = f.samplesPerSec / 100;
  for (std::uint32_t p = 0; p < 100; ++p) {
    std::vector<float> values;
    std::vector<std::int64_t> ints;
    for (std::uint32_t i = 0; i < perPacket; ++i) {
      // Time counts on across packets. Restarting at zero in each packet could break the phase at
      // the seams and spoil the period check.
      const double t = static_cast<double>(p * perPacket + i) / f.samplesPerSec;
      const double v = 0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * t);
      // All channels carry the same value, so their mean is the tone itself at full amplitude.
      for (std::uint16_t ch = 0; ch < f.channels; ++ch) {
        values.push_back(static_cast<float>(v));
        ints.push_back(static_cast<std::int64_t>(std::lround(v * 32767.0)));
      }
    }
    // Anything other than the plain float tag is written as 16-bit, so an integer row of another
    // width would get a wrong packet.
    packets.push_back(f.formatTag == waveFormatTag::ieeeFloat ? floatBytes(values) : intBytes(ints, 2));
  }
  return packets;
}

TEST_P(AudioCaptureFormatResampling, OneSecondBecomes16000SamplesOfTheSameTone) {
  const auto& c = GetParam();
  CaptureFormatConverter converter;
  ASSERT_EQ(converter.configure(c.format).result, platform::hr::ok);
  ASSERT_TRUE(converter.format().resampling);
  // A reset before the first packet must leave a configured converter fully working.
  converter.reset();
  std::vector<std::int16_t> out;
  for (const auto& packet : tonePackets(c.format)) {
    const auto chunk = converter.convert(packet.data(), c.format.samplesPerSec / 100, false);
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  // Without the flushed tail the total would fall short by the filter's delay.
  const auto tail = converter.flush();
  out.insert(out.end(), tail.begin(), tail.end());
  // The filter may gain or lose a few samples at the ends; 16 of them are one millisecond.
  EXPECT_NEAR(static_cast<double>(out.size()), 16000.0, 16.0);

  // The middle of the output is the tone at 16 kHz: RMS of a 0.5 sine and a 16-sample period.
  double sum = 0.0;
  // Leaves out 4000 samples at the start and about as many at the end, where the filter fades in
  // and out. The sum is reused below as the reference for the correlation.
  for (std::size_t i = 4000; i < 12000; ++i) sum += static_cast<double>(out[i]) * out[i];
  // A sine of amplitude 0.5 has an RMS of 0.5 / √2, about 0.354; a wrong gain or down-mix would
  // shift it.
  EXPECT_NEAR(std::sqrt(sum / 8000.0) / 32768.0, 0.5 / std::sqrt(2.0), 0.01);
  double correlation = 0.0;
  // 16000 / 1000 gives a period of 16 samples. Comparing each sample with the one 16 later yields
  // nearly the same sum for the right pitch and clearly less for a wrong one. The highest index,
  // 12015, is well inside the output.
  for (std::size_t i = 4000; i < 12000; ++i) correlation += static_cast<double>(out[i]) * out[i + 16];
  EXPECT_GT(correlation / sum, 0.99) << "the output repeats every 16 samples, as a 1 kHz tone at 16 kHz does";
}

// Covers lowering the rate by 3, by 6 and by the uneven 441/160, as well as doubling it from 8000
// Hz.
INSTANTIATE_TEST_SUITE_P(
    AudioClientFormats, AudioCaptureFormatResampling,
    ::testing::Values(ResampleCase{"Float48kStereo", plainFormat(waveFormatTag::ieeeFloat, 2, 48000, 32)},
                      ResampleCase{"Pcm44k1Mono", plainFormat(waveFormatTag::pcm, 1, 44100, 16)},
                      ResampleCase{"Float96kSixChannels", plainFormat(waveFormatTag::ieeeFloat, 6, 96000, 32)},
                      ResampleCase{"Pcm8kMono", plainFormat(waveFormatTag::pcm, 1, 8000, 16)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AudioCaptureFormatConverter, ResetKeepsTheLastRecordingOutOfTheNextOne) {
  const auto format = plainFormat(waveFormatTag::ieeeFloat, 1, 48000, 32);
  // 480 frames are 10 ms at 48000 Hz, and ten such packets fill the filter with a steady level
  // before the silence.
  const std::vector<std::uint8_t> loud = floatBytes(std::vector<float>(480, 0.9f));
  const std::vector<std::uint8_t> silence = floatBytes(std::vector<float>(480, 0.0f));

  // Builds a new converter for each run, so the two runs differ in the reset alone, and returns
  // the largest magnitude heard in what should be silence.
  auto nextRecording = [&](bool resetBetween) {
    CaptureFormatConverter converter;
    EXPECT_EQ(converter.configure(format).result, platform::hr::ok);
    for (int i = 0; i < 10; ++i) converter.convert(loud.data(), 480, false);
    if (resetBetween) converter.reset();
    std::vector<std::int16_t> out = converter.convert(silence.data(), 480, false);
    // The flush is included because leftovers of the loud signal could also surface in the tail.
    const auto tail = converter.flush();
    out.insert(out.end(), tail.begin(), tail.end());
    int largest = 0;
    for (const auto s : out) largest = std::max(largest, std::abs(static_cast<int>(s)));
    return largest;
  };
  EXPECT_GT(nextRecording(false), 1000) << "without a reset the filter still holds the loud signal";
  // Exactly zero, not merely quiet: a filter with cleared history that is fed zeros has nothing
  // else to give.
  EXPECT_EQ(nextRecording(true), 0);
}

TEST(AudioCaptureFormatConverter, ResamplerTailComesOutOnlyThroughFlush) {
  CaptureFormatConverter converter;
  ASSERT_EQ(converter.configure(plainFormat(waveFormatTag::ieeeFloat, 1, 48000, 32)).result, platform::hr::ok);
  // 4800 frames are 0.1 s and correspond to 1600 output samples, the total that both parts must
  // reach together.
  const auto packet = floatBytes(std::vector<float>(4800, 0.25f));
  const auto first = converter.convert(packet.data(), 4800, false);
  EXPECT_LT(first.size(), 1600u) << "the filter's latency holds samples back";
  const auto tail = converter.flush();
  EXPECT_FALSE(tail.empty());
  // A few samples of tolerance for rounding at the ends; a lost or doubled tail would miss by
  // more.
  EXPECT_NEAR(static_cast<double>(first.size() + tail.size()), 1600.0, 4.0);
}

}  // namespace
}  // namespace murmurquill
