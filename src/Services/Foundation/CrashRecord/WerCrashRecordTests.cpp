#include "Services/Foundation/CrashRecord/WerCrashRecord.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace murmurquill {
namespace {
using namespace werRecord;

std::uint32_t u32At(const std::vector<std::uint8_t>& b, std::size_t o) {
  return static_cast<std::uint32_t>(b[o]) | static_cast<std::uint32_t>(b[o + 1]) << 8 |
         static_cast<std::uint32_t>(b[o + 2]) << 16 | static_cast<std::uint32_t>(b[o + 3]) << 24;
}

WerCrashRecord sampleRecord() {
  WerCrashRecord r;
  r.magic = magic;
  r.ready = 1;
  r.exceptionCode = stackBufferOverrun;
  r.threadId = 0x1234;
  r.frameCount = 2;
  r.moduleCount = 1;
  r.hasFastFailCode = 1;
  r.fastFailCode = 7;
  r.crashTimeUnixSeconds = 0x0102030405060708ull;
  r.frames[0] = 0x7ff612340000ull;
  r.frames[1] = 0x7ff612340100ull;
  r.modules[0].baseAddress = 0x7ff600000000ull;
  r.modules[0].imageSize = 0x20000;
  r.modules[0].pdbAge = 3;
  for (std::uint8_t i = 0; i < 16; ++i) r.modules[0].pdbSignature[i] = i;
  std::strcpy(r.modules[0].imageName.data(), "MurmurQuill.exe");
  std::strcpy(r.modules[0].pdbName.data(), "MurmurQuill.pdb");
  return r;
}

std::vector<std::uint8_t> completeSection() {
  std::vector<std::uint8_t> section(sectionSize, 0);
  encodeWerCrashRecord(sampleRecord(), std::span<std::uint8_t, recordSize>(section.data(), recordSize));
  return section;
}

TEST(WerCrashRecordLayout, FieldsSitAtTheirOffsetsLittleEndian) {
  const auto s = completeSection();
  EXPECT_EQ(s[0], 0x31) << "magic is MQW1 with the most significant byte first in the text";
  EXPECT_EQ(s[3], 0x4D);
  EXPECT_EQ(u32At(s, 4), 1u);
  EXPECT_EQ(u32At(s, 8), 0xC0000409u);
  EXPECT_EQ(u32At(s, 12), 0x1234u);
  EXPECT_EQ(u32At(s, 16), 2u);
  EXPECT_EQ(u32At(s, 20), 1u);
  EXPECT_EQ(u32At(s, 24), 1u);
  EXPECT_EQ(u32At(s, 28), 7u);
  EXPECT_EQ(s[32], 0x08);
  EXPECT_EQ(s[39], 0x01);
  EXPECT_EQ(u32At(s, 40), 0x12340000u);
  EXPECT_EQ(u32At(s, 44), 0x7ff6u);
  EXPECT_EQ(u32At(s, 48), 0x12340100u);
  EXPECT_EQ(u32At(s, 1064 + 4), 0x7ff6u);
  EXPECT_EQ(u32At(s, 1064 + 8), 0x20000u);
  EXPECT_EQ(u32At(s, 1064 + 12), 3u);
  EXPECT_EQ(s[1064 + 16], 0);
  EXPECT_EQ(s[1064 + 31], 15);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&s[1064 + 32])), "MurmurQuill.exe");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&s[1064 + 160])), "MurmurQuill.pdb");
  EXPECT_EQ(s[1064 + 288], 0) << "second module entry untouched";
}

TEST(WerCrashRecordLayout, DecodeReadsBackWhatEncodeWrote) {
  const auto s = completeSection();
  const WerCrashRecord r = decodeWerCrashRecord(std::span<const std::uint8_t, recordSize>(s.data(), recordSize));
  const WerCrashRecord expected = sampleRecord();
  EXPECT_EQ(r.crashTimeUnixSeconds, expected.crashTimeUnixSeconds);
  EXPECT_EQ(r.frames, expected.frames);
  EXPECT_EQ(r.modules[0].pdbSignature, expected.modules[0].pdbSignature);
  EXPECT_EQ(werModuleText(r.modules[0].imageName), "MurmurQuill.exe");
  EXPECT_EQ(r.fastFailCode, 7u);
}

TEST(WerCrashRecordLayout, TextsAreCutTo79BytesAndTerminated) {
  std::vector<std::uint8_t> s(sectionSize, 0xEE);
  auto field = std::span<std::uint8_t, textSize>(s.data() + releaseTextOffset, textSize);
  writeRecordText(field, std::string(200, 'r'));
  EXPECT_EQ(s[releaseTextOffset + 78], 'r');
  EXPECT_EQ(s[releaseTextOffset + 79], 0);
  EXPECT_EQ(readRecordText(field), std::string(79, 'r'));
  EXPECT_EQ(s[runtimeJobTextOffset], 0xEE) << "the neighbouring text is not touched";
  writeRecordText(field, "1.2.3");
  EXPECT_EQ(readRecordText(field), "1.2.3");
  EXPECT_EQ(s[releaseTextOffset + 6], 0) << "the rest of the field is cleared";
}

TEST(WerCrashRecordLayout, ReaderRefusesIncompleteOrMalformedSections) {
  struct Case {
    std::string_view name;
    void (*mutate)(std::vector<std::uint8_t>&);
    WerRecordCheck expected;
  };
  const Case cases[] = {
      {"complete record", [](std::vector<std::uint8_t>&) {}, WerRecordCheck::accepted},
      {"one byte short", [](std::vector<std::uint8_t>& s) { s.pop_back(); }, WerRecordCheck::wrongSize},
      {"wrong magic", [](std::vector<std::uint8_t>& s) { s[0] = 0; }, WerRecordCheck::badMagic},
      {"ready flag 0", [](std::vector<std::uint8_t>& s) { s[4] = 0; }, WerRecordCheck::notReady},
      {"frame count 0", [](std::vector<std::uint8_t>& s) { s[16] = 0; }, WerRecordCheck::badFrameCount},
      {"frame count 129", [](std::vector<std::uint8_t>& s) { s[16] = 129; }, WerRecordCheck::badFrameCount},
      {"frame count 128", [](std::vector<std::uint8_t>& s) { s[16] = 128; }, WerRecordCheck::accepted},
      {"module count 65", [](std::vector<std::uint8_t>& s) { s[20] = 65; }, WerRecordCheck::badModuleCount},
      {"module count 64", [](std::vector<std::uint8_t>& s) { s[20] = 64; }, WerRecordCheck::accepted},
      {"release text of 79 characters",
       [](std::vector<std::uint8_t>& s) { std::memset(&s[releaseTextOffset], 'r', 79); }, WerRecordCheck::accepted},
      {"release text without terminator", [](std::vector<std::uint8_t>& s) { s[releaseTextOffset + 79] = 'r'; },
       WerRecordCheck::unterminatedText},
      {"run job text without terminator", [](std::vector<std::uint8_t>& s) { s[sectionSize - 1] = 'j'; },
       WerRecordCheck::unterminatedText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = completeSection();
    c.mutate(s);
    EXPECT_EQ(checkWerSection(s), c.expected);
  }
}

TEST(WerCrashRecordLayout, ModuleWithFullNameWithoutTerminatorIsUnusable) {
  WerCrashModule m;
  EXPECT_TRUE(werModuleNamesTerminated(m));
  m.imageName.fill('a');
  EXPECT_FALSE(werModuleNamesTerminated(m));
  m.imageName.back() = '\0';
  m.pdbName.fill('p');
  EXPECT_FALSE(werModuleNamesTerminated(m));
}

TEST(WerCrashRecordNames, SectionNameCarriesPidAndCreationTimeHalves) {
  EXPECT_EQ(werSectionName(4242, 0x01DC6F2A89ABCDEFull), "Local\\MurmurQuill.Wer.v1.4242.01dc6f2a89abcdef");
  EXPECT_EQ(werSectionName(1, 0x5ull), "Local\\MurmurQuill.Wer.v1.1.0000000000000005");
}

TEST(WerCrashRecordNames, RunJobNameNeedsExactly32LowercaseHexDigits) {
  const std::string good = "Local\\MurmurQuill.Runtime." + std::string(32, 'a');
  struct Case {
    std::string_view name;
    std::string value;
    bool expected;
  };
  const Case cases[] = {
      {"valid", good, true},
      {"uppercase digit", "Local\\MurmurQuill.Runtime.A" + std::string(31, 'a'), false},
      {"other prefix", "Local\\MurmurQuill.Runtimx." + std::string(32, 'a'), false},
      {"57 characters", good.substr(0, 57), false},
      {"59 characters", good + "0", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isRunJobName(c.value), c.expected);
  }
}

}  // namespace
}  // namespace murmurquill
