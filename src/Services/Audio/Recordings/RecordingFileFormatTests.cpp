/*
 * Checks names, header bytes and size rules purely in memory, without touching a file. The header
 * is first compared with literal bytes, and the later tests then start from a header the code has
 * built and change a few bytes or the stated file size. That keeps each refusal tied to one cause,
 * and the expected fault also pins the order in which the acceptance check looks at things.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "Services/Audio/Recordings/RecordingFileFormat.h"

namespace murmurquill {
namespace {

constexpr std::string_view validId = "0123abcd-4567-89ef-a0b1-c2d3e4f5a6b7";

TEST(AudioRecordingFileFormat, ArtifactIdIsTheLowercaseUuidText) {
  struct Case {
    std::string_view name;
    std::string id;
    bool valid;
  };
  // The brace, moved-hyphen, hyphen-for-digit, letter and separator cases all keep 36 characters,
  // so a length check alone would let them through. A separator matters most, since the id becomes
  // part of a file name.
  const Case cases[] = {
      {"lowercase uuid", std::string(validId), true},
      {"uppercase hex digit", "0123ABCD-4567-89ef-a0b1-c2d3e4f5a6b7", false},
      {"35 characters", std::string(validId.substr(1)), false},
      {"37 characters", std::string(validId) + "0", false},
      {"braces", "{123abcd-4567-89ef-a0b1-c2d3e4f5a6b}", false},
      {"hyphen moved", "0123abc-d4567-89ef-a0b1-c2d3e4f5a6b7", false},
      {"hyphen in place of a digit", "0123abcd-4567-89ef-a0b1-c2d3e4f5a6-7", false},
      {"letter beyond f", "0123abcg-4567-89ef-a0b1-c2d3e4f5a6b7", false},
      {"path separator", "0123abcd-4567-89ef-a0b1-c2d3e4f5a/b7", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isValidArtifactId(c.id), c.valid);
  }
}

TEST(AudioRecordingFileFormat, FileNamesCompareTheirSuffixesExactly) {
  const std::string id(validId);
  EXPECT_EQ(recordingFileName(id), id + ".wav");
  EXPECT_EQ(partialRecordingFileName(id), id + ".wav.partial");
  struct Case {
    std::string_view name;
    std::string fileName;
    RecordingFileNameKind kind;
  };
  // The bare ".wav" has the right suffix but leaves an empty id, which is refused. The temporary
  // sibling contains ".wav" in the middle and fails because only the end of the name counts.
  const Case cases[] = {
      {"finished", id + ".wav", RecordingFileNameKind::finished},
      {"partial", id + ".wav.partial", RecordingFileNameKind::partial},
      {"upper-case WAV", id + ".WAV", RecordingFileNameKind::other},
      {"upper-case PARTIAL", id + ".wav.PARTIAL", RecordingFileNameKind::other},
      {"partial without wav", id + ".partial", RecordingFileNameKind::other},
      {"other extension", id + ".ogg", RecordingFileNameKind::other},
      {"invalid id", "0123ABCD-4567-89ef-a0b1-c2d3e4f5a6b7.wav", RecordingFileNameKind::other},
      {"bare suffix", ".wav", RecordingFileNameKind::other},
      {"temporary sibling", "." + id + ".wav.1.2.tmp", RecordingFileNameKind::other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parts = classifyRecordingFileName(c.fileName);
    EXPECT_EQ(parts.kind, c.kind);
    // A name that is not a recording must return no id at all, even where its stem is a valid one,
    // as in "<id>.ogg".
    EXPECT_EQ(parts.artifactId, c.kind == RecordingFileNameKind::other ? std::string() : id);
  }
}

std::string bytesOf(const RecordingFileHeader& h) {
  // The length is passed explicitly because the header contains zero bytes, at which a plain C
  // string would end.
  return std::string(reinterpret_cast<const char*>(h.data()), h.size());
}

TEST(AudioRecordingFileFormat, HeaderBytesWhileWritingAndAtCommit) {
  using namespace std::string_literals;
  // The 32 bytes from offset 8 to 39, which are the same in every header. The `s` suffix keeps the
  // embedded zeros. Low byte first, 80 3e is 16000 Hz and 00 7d is 32000 bytes per second.
  const std::string fixed = "WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data"s;
  EXPECT_EQ(bytesOf(recordingHeaderWhileWriting()), "RIFF\0\0\0\0"s + fixed + "\0\0\0\0"s);
  const auto one = committedRecordingHeader(1);
  ASSERT_TRUE(one.has_value());
  // One sample is 2 data bytes, so the RIFF size is 2 + 36 = 38 (0x26).
  EXPECT_EQ(bytesOf(*one), "RIFF\x26\0\0\0"s + fixed + "\x02\0\0\0"s);
  const auto second = committedRecordingHeader(16000);
  ASSERT_TRUE(second.has_value());
  // 16000 samples are 32000 data bytes (0x7d00), and the RIFF size is 32036 (0x7d24).
  EXPECT_EQ(bytesOf(*second), "RIFF\x24\x7d\0\0"s + fixed + "\0\x7d\0\0"s);
}

TEST(AudioRecordingFileFormat, EveryCommittableRecordingPassesTheReadersCheck) {
  EXPECT_FALSE(committedRecordingHeader(0).has_value()) << "a recording without samples is never committed";
  const std::uint64_t largest = largestCommittedSampleCount;
  const auto top = committedRecordingHeader(largest);
  ASSERT_TRUE(top.has_value());
  // 2,147,483,625 samples give 44 + 4,294,967,250 = 4,294,967,294 bytes. This ties the writer's
  // bound to the reader's: raising only the first would allow commits that no reader accepts.
  EXPECT_EQ(checkRecordingFileHeader(*top, 44 + 2 * largest), RecordingHeaderFault::none);
  EXPECT_EQ(44 + 2 * largest, largestRecordingFileSize - 1) << "the largest even size readers accept";
  EXPECT_EQ((*top)[4], 0xF6);  // RIFF size 0xFFFFFFF6
  EXPECT_EQ((*top)[7], 0xFF);
  // One more sample would make the file 4,294,967,296 bytes long, beyond the accepted size.
  EXPECT_FALSE(committedRecordingHeader(largest + 1).has_value());
}

TEST(AudioRecordingFileFormat, AcceptanceRefusesEveryOtherShapeOfFile) {
  struct Case {
    std::string_view name;
    std::size_t offset;
    std::string_view replacement;  // bytes written over the committed header at `offset`
    std::int64_t sizeChange;       // file size relative to the header's own
    RecordingHeaderFault fault;
  };
  using namespace std::string_view_literals;
  // Where several checks would fail, the expected fault is the first. A trailing sample makes the
  // file 598 bytes, so the RIFF size should be 590 and is reported before the data size, which is
  // wrong too. The wrong data sizes, 554 and 550 instead of 552, are reached only because the RIFF
  // size still matches.
  const Case cases[] = {
      {"well-formed", 0, ""sv, 0, RecordingHeaderFault::none},
      {"odd length", 0, ""sv, 1, RecordingHeaderFault::fileSize},
      {"not RIFF", 0, "RIFX"sv, 0, RecordingHeaderFault::riffId},
      {"RIFF size one sample short", 4, "\x4a\x02\0\0"sv, 0, RecordingHeaderFault::riffSize},
      {"trailing sample after the data", 0, ""sv, 2, RecordingHeaderFault::riffSize},
      {"not WAVE", 8, "AVI "sv, 0, RecordingHeaderFault::chunkIds},
      {"another chunk where data should be", 36, "LIST"sv, 0, RecordingHeaderFault::chunkIds},
      {"18-byte format chunk", 16, "\x12"sv, 0, RecordingHeaderFault::format},
      {"float tag", 20, "\x03"sv, 0, RecordingHeaderFault::format},
      {"extensible tag", 20, "\xfe\xff"sv, 0, RecordingHeaderFault::format},
      {"stereo", 22, "\x02"sv, 0, RecordingHeaderFault::format},
      {"44.1 kHz", 24, "\x44\xac"sv, 0, RecordingHeaderFault::format},
      {"48 kHz", 24, "\x80\xbb"sv, 0, RecordingHeaderFault::format},
      {"byte rate", 28, "\x01"sv, 0, RecordingHeaderFault::format},
      {"block align", 32, "\x04"sv, 0, RecordingHeaderFault::format},
      {"8-bit", 34, "\x08"sv, 0, RecordingHeaderFault::format},
      {"data size one sample larger", 40, "\x2a\x02\0\0"sv, 0, RecordingHeaderFault::dataSize},
      {"data size one sample smaller", 40, "\x26\x02\0\0"sv, 0, RecordingHeaderFault::dataSize},
  };
  // 276 samples: RIFF size 588 (0x24c), data size 552 (0x228), file size 596.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case so that one case's patch does not carry over into the next.
    auto header = *committedRecordingHeader(276);
    for (std::size_t i = 0; i < c.replacement.size(); ++i)
      header[c.offset + i] = static_cast<std::uint8_t>(c.replacement[i]);
    const auto size = static_cast<std::uint64_t>(596 + c.sizeChange);
    EXPECT_EQ(checkRecordingFileHeader(header, size), c.fault);
  }
}

TEST(AudioRecordingFileFormat, RepairChecksOnlyWhatItNeedsToFillInTheSizes) {
  struct Case {
    std::string_view name;
    std::size_t offset;
    std::uint8_t value;
    bool repairable;
  };
  // Each case overwrites a single byte. For 48 kHz the byte at 25 is enough: 16000 is 0x3E80 and
  // 48000 is 0xBB80, so the low byte at 24 is the same. The "unchanged" case writes the 'R' that
  // is already there.
  const Case cases[] = {
      {"unchanged", 0, 'R', true}, {"format tag", 20, 3, true},  {"format chunk size", 16, 18, true},
      {"byte rate", 28, 1, true},  {"block align", 32, 4, true}, {"not RIFF", 0, 'X', false},
      {"not WAVE", 8, 'X', false}, {"not data", 36, 'X', false}, {"stereo", 22, 2, false},
      {"48 kHz", 25, 0xBB, false}, {"8-bit", 34, 8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from the header with both sizes 0, the state an interrupted writer leaves behind, so
    // the "unchanged" case also shows that zero sizes do not stop a repair.
    auto header = recordingHeaderWhileWriting();
    header[c.offset] = c.value;
    EXPECT_EQ(looksLikeInterruptedRecording(header), c.repairable);
  }
}

TEST(AudioRecordingFileFormat, FileSizeBounds) {
  struct Case {
    std::string_view name;
    std::uint64_t size;
    bool accepted;
  };
  // Sizes below 46 test the wrap-around in the range check. At the top the two rules are told
  // apart: 4,294,967,295 is in range but odd, while 4,294,967,296 is even but out of range.
  const Case cases[] = {
      {"empty", 0, false},
      {"header only", 44, false},
      {"45 bytes", 45, false},
      {"one sample", 46, true},
      {"odd", 47, false},
      {"largest even", 4'294'967'294, true},
      {"largest, odd", 4'294'967'295, false},
      {"beyond 32 bits", 4'294'967'296, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(acceptsRecordingFileSize(c.size), c.accepted);
  }
}

}  // namespace
}  // namespace murmurquill
