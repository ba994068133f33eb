/*
 * Runs the writer, the full reader, the presence check and the repair against real files in a
 * temporary folder. The writer tests create a writer for the ".wav" name, append to its ".partial"
 * file, end it by commit, abort or destruction, and then look at what lies on disk. Table-driven
 * tests hand damaged bytes to the readers and to the repair. The last two tests work as a pair
 * across processes: a child dies with its writer open, and the parent repairs and reads what is
 * left.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Services/Audio/Recordings/RecordingFileAccess.h"
#include "Services/Audio/Recordings/RecordingFileFormat.h"
#include "Services/Audio/Recordings/RecordingFileTestSupport.h"
#include "platform/fs/FileFaults.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill {
namespace {

using platform::testing::readFileBytes;
using platform::testing::TempFolder;
using platform::testing::writeFileBytes;
using testing::headerBytes;
using testing::recordingBytes;
using testing::sampleBytes;
using testing::samplePattern;
namespace fs = std::filesystem;

constexpr std::string_view id = "0123abcd-4567-89ef-a0b1-c2d3e4f5a6b7";

// Both paths are built from `folder` by member initializers, which run in declaration order, so
// `folder` has to stay the first member.
class AudioRecordingFiles : public ::testing::Test {
 protected:
  TempFolder folder;
  fs::path wav = folder / recordingFileName(id);
  fs::path partial = folder / partialRecordingFileName(id);
};

TEST_F(AudioRecordingFiles, CommittedRecordingReadsBackByteForByte) {
  const std::vector<std::int16_t> samples{0, 1, -1, 32767, -32768, 1234};
  auto writer = RecordingFileWriter::create(wav);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(writer->partialPath(), partial);
  // The six samples arrive as 2, 0 and 4, so the count returned by commit has to add up across
  // calls, and an empty view must neither fail nor change it.
  EXPECT_TRUE(writer->append(std::span(samples).first(2)));
  EXPECT_TRUE(writer->append({}));
  EXPECT_TRUE(writer->append(std::span(samples).subspan(2)));
  EXPECT_EQ(writer->commit(), std::optional<std::uint64_t>(6));

  EXPECT_FALSE(fs::exists(partial));
  // Comparing raw bytes pins the header and the sample byte order. The reader alone could not show
  // this, since a matching mistake in writer and reader would cancel out.
  EXPECT_EQ(readFileBytes(wav), recordingBytes(samples));
  const auto contents = readRecordingFile(wav);
  EXPECT_EQ(contents.status, RecordingArtifactLoadStatus::loaded);
  EXPECT_EQ(contents.samples, samples);
  EXPECT_EQ(probeRecordingFile(wav), std::optional<std::uint64_t>(6));

  EXPECT_FALSE(writer->append(samples)) << "a committed writer does nothing more";
  EXPECT_FALSE(writer->commit().has_value());
  writer.reset();
  EXPECT_TRUE(fs::exists(wav)) << "destroying a committed writer keeps its recording";
}

TEST_F(AudioRecordingFiles, WriterPastItsLimitKeepsWhatFits) {
  const auto samples = samplePattern(10);
  // With a limit of 6, the first append stores 4 samples, the second stores 2 of its 6 and the
  // third stores none of its 10. All three still return true, because reaching the limit is not a
  // write failure.
  auto writer = RecordingFileWriter::create(wav, 6);
  ASSERT_NE(writer, nullptr);
  EXPECT_TRUE(writer->append(std::span(samples).first(4)));
  EXPECT_TRUE(writer->append(std::span(samples).subspan(4))) << "the recording goes on, without its end";
  EXPECT_TRUE(writer->append(samples));
  EXPECT_EQ(writer->commit(), std::optional<std::uint64_t>(6));
  EXPECT_EQ(readRecordingFile(wav).samples, std::vector<std::int16_t>(samples.begin(), samples.begin() + 6));
}

TEST_F(AudioRecordingFiles, LargestCommittedRecordingReadsBack) {
  const auto header = committedRecordingHeader(largestCommittedSampleCount);
  ASSERT_TRUE(header.has_value());
  writeFileBytes(wav, std::string(header->begin(), header->end()));
  // The file grows to 44 + 4,294,967,250 = 4,294,967,294 bytes, the largest even size accepted.
  // Only the presence check is run on it, as the full reader would have to load about 4 GB of
  // samples.
  fs::resize_file(wav, recordingHeaderSize + largestCommittedDataBytes);  // sparse: no 4 GB written
  EXPECT_EQ(probeRecordingFile(wav), std::optional<std::uint64_t>(largestCommittedSampleCount));
  EXPECT_FALSE(committedRecordingHeader(largestCommittedSampleCount + 1).has_value());
}

TEST_F(AudioRecordingFiles, SingleSampleRecordingIs46BytesAndAccepted) {
  auto writer = RecordingFileWriter::create(wav);
  ASSERT_NE(writer, nullptr);
  const std::int16_t one = -2;
  ASSERT_TRUE(writer->append(std::span(&one, 1)));
  ASSERT_TRUE(writer->commit().has_value());
  // 44 header bytes plus one 2-byte sample: the smallest size that passes the acceptance check.
  EXPECT_EQ(fs::file_size(wav), 46u);
  EXPECT_EQ(readRecordingFile(wav).samples, std::vector<std::int16_t>{-2});
  EXPECT_EQ(probeRecordingFile(wav), std::optional<std::uint64_t>(1));
}

TEST_F(AudioRecordingFiles, WhileWritingThePartialHasAHeaderWithZeroSizes) {
  auto writer = RecordingFileWriter::create(wav);
  ASSERT_NE(writer, nullptr);
  // The writer is still open here, so the header must have reached the file during `create` and
  // not only at commit. Just the first 44 bytes are compared.
  EXPECT_EQ(readFileBytes(partial).substr(0, 44), headerBytes(recordingHeaderWhileWriting()));
  EXPECT_FALSE(fs::exists(wav));
}

TEST_F(AudioRecordingFiles, OneSecondOfAudioReachesTheFileBeforeCommit) {
  auto writer = RecordingFileWriter::create(wav);
  ASSERT_NE(writer, nullptr);
  const auto samples = samplePattern(16000);
  // 15,999 samples are one short of a second and the next append adds the last one. The flush
  // therefore has to count samples across calls: counting each call by itself would never reach
  // 16,000.
  ASSERT_TRUE(writer->append(std::span(samples).first(15999)));
  ASSERT_TRUE(writer->append(std::span(samples).subspan(15999)));
  // What a crash now would leave: the whole second, behind the zero-size header.
  EXPECT_EQ(readFileBytes(partial), headerBytes(recordingHeaderWhileWriting()) + sampleBytes(samples));
}

// Covers three ways to end without a recording: commit with no samples, destruction without
// commit, and an explicit abort. Each writer lives in its own block so that its destructor has run
// before the folder is checked.
TEST_F(AudioRecordingFiles, DiscardedRecordingsLeaveNoFile) {
  {
    auto writer = RecordingFileWriter::create(wav);
    ASSERT_NE(writer, nullptr);
    EXPECT_FALSE(writer->commit().has_value()) << "a recording without samples is not committed";
  }
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(wav));
  {
    auto writer = RecordingFileWriter::create(wav);
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(writer->append(samplePattern(100)));
  }
  EXPECT_FALSE(fs::exists(partial)) << "a writer destroyed without commit aborts";
  EXPECT_FALSE(fs::exists(wav));
  {
    auto writer = RecordingFileWriter::create(wav);
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(writer->append(samplePattern(100)));
    writer->abort();
    // After the abort both calls must fail without bringing the file back; the checks below the
    // block would find a ".partial" or ".wav" created by either of them.
    EXPECT_FALSE(writer->append(samplePattern(1)));
    EXPECT_FALSE(writer->commit().has_value());
  }
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(wav));
}

TEST_F(AudioRecordingFiles, CommitReplacesAnOlderRecordingOfTheSameId) {
  // The older file is longer, 64 bytes against 50 for the new one, so any bytes left over from it
  // would show in the comparison.
  writeFileBytes(wav, recordingBytes(samplePattern(10)));
  auto writer = RecordingFileWriter::create(wav);
  ASSERT_NE(writer, nullptr);
  ASSERT_TRUE(writer->append(samplePattern(3)));
  ASSERT_TRUE(writer->commit().has_value());
  EXPECT_EQ(readFileBytes(wav), recordingBytes(samplePattern(3)));
}

TEST_F(AudioRecordingFiles, FailedMoveDeletesThePartialAndKeepsTheOlderRecording) {
  const auto older = recordingBytes(samplePattern(10));
  writeFileBytes(wav, older);
  auto writer = RecordingFileWriter::create(wav);
  ASSERT_NE(writer, nullptr);
  ASSERT_TRUE(writer->append(samplePattern(3)));
  // The fault is armed only after create and append have succeeded, so the move at commit is the
  // step that fails. `onlyUnder` limits it to this test's folder.
  platform::fs::ScopedFileFault fault(
      platform::fs::FileFault(platform::fs::FileOperation::rename, platform::win32::accessDenied)
          .onlyUnder(folder.path()));
  EXPECT_FALSE(writer->commit().has_value());
  // Shows that the failure came from the injected fault, and that commit met it once and did not
  // try the move again.
  EXPECT_EQ(fault.hits(), 1u);
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_EQ(readFileBytes(wav), older);
}

// The writer does not create parent folders; a missing one makes `create` return null.
TEST_F(AudioRecordingFiles, WriterInAMissingFolderIsRefused) {
  EXPECT_EQ(RecordingFileWriter::create(folder / "missing" / recordingFileName(id)), nullptr);
  EXPECT_FALSE(fs::exists(folder / "missing"));
}

TEST_F(AudioRecordingFiles, ReadingRefusesMissingShortAndInconsistentFiles) {
  struct Case {
    std::string_view name;
    std::string bytes;  // empty: no file at all
    RecordingArtifactLoadStatus status;
  };
  const auto good = recordingBytes(samplePattern(20));
  auto stereo = good;
  // Offset 22 holds the low byte of the channel count.
  stereo[22] = 2;
  // The well-formed file is 84 bytes: 44 of header and 20 samples. Cut to 80 bytes, its RIFF size
  // still says 76 where 80 - 8 = 72 is required; with two bytes added, 86 - 8 = 78 no longer
  // matches either. The header-only, 30-byte, 45-byte and odd-length files already fail on size.
  const Case cases[] = {
      {"no file", "", RecordingArtifactLoadStatus::unavailable},
      {"header only", headerBytes(recordingHeaderWhileWriting()), RecordingArtifactLoadStatus::invalidFormat},
      {"shorter than a header", good.substr(0, 30), RecordingArtifactLoadStatus::invalidFormat},
      {"45 bytes", good.substr(0, 45), RecordingArtifactLoadStatus::invalidFormat},
      {"odd length", good + "x", RecordingArtifactLoadStatus::invalidFormat},
      {"truncated: header claims more than follows", good.substr(0, good.size() - 4),
       RecordingArtifactLoadStatus::invalidFormat},
      {"trailing bytes after the data", good + "xy", RecordingArtifactLoadStatus::invalidFormat},
      {"stereo header", stereo, RecordingArtifactLoadStatus::invalidFormat},
      {"well-formed", good, RecordingArtifactLoadStatus::loaded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's file, without which the "no file" case would depend on its place
    // in the table.
    fs::remove(wav);
    if (!c.bytes.empty()) writeFileBytes(wav, c.bytes);
    const auto contents = readRecordingFile(wav);
    EXPECT_EQ(contents.status, c.status);
    const bool loaded = c.status == RecordingArtifactLoadStatus::loaded;
    // The good file holds 20 samples, so an empty vector means exactly "not loaded" here.
    EXPECT_EQ(contents.samples.empty(), !loaded);
    EXPECT_EQ(probeRecordingFile(wav).has_value(), loaded) << "the presence check agrees with the reader";
  }
}

TEST_F(AudioRecordingFiles, ReadingAFolderNamedLikeARecordingIsNoRecording) {
  fs::create_directory(wav);
  // The exact status is left open, since whether a folder fails at opening or at a later step can
  // depend on the platform. Only `loaded` would be wrong.
  EXPECT_NE(readRecordingFile(wav).status, RecordingArtifactLoadStatus::loaded);
  EXPECT_FALSE(probeRecordingFile(wav).has_value());
}

struct RepairCase {
  std::string_view name;
  std::string bytes;
  bool finalExists;
  RecordingRepairOutcome outcome;
  // After the repair: the bytes under the ".wav" name (empty: no such file) and whether the
  // ".partial" file is still there, unchanged.
  std::string expectedWav;
  // False does not mean that the file is gone: with `finalNameTaken` it stays, but with its size
  // fields filled in.
  bool partialUntouched;
};

TEST_F(AudioRecordingFiles, RepairCompletesWhatAnInterruptedRunLeft) {
  const auto samples = samplePattern(30);
  // 44 + 60 = 104 bytes with both size fields 0. With the extra byte the file is 105 bytes long,
  // and the repair has to cut it back to 104 before it derives RIFF size 96 and data size 60.
  const auto unfinished = headerBytes(recordingHeaderWhileWriting()) + sampleBytes(samples);
  auto wrongTag = unfinished;
  // Offset 20 is the format tag, which the repair does not check. It fills in only the size
  // fields, so the wrong tag must reappear in the ".wav" file.
  wrongTag[20] = 3;
  auto repairedWrongTag = recordingBytes(samples);
  repairedWrongTag[20] = 3;
  auto stereo = unfinished;
  stereo[22] = 2;
  auto notRiff = unfinished;
  notRiff[0] = 'X';
  const auto existing = recordingBytes(samplePattern(5));
  // Lengths 44 to 47 mark the lower bound. 44 and 45 hold no whole sample and are left alone,
  // while 47 loses its odd byte and becomes a 46-byte recording of the first sample.
  const RepairCase cases[] = {
      {"zero sizes, odd length: last byte dropped and renamed", unfinished + "\x7f", false,
       RecordingRepairOutcome::renamed, recordingBytes(samples), false},
      {"even length", unfinished, false, RecordingRepairOutcome::renamed, recordingBytes(samples), false},
      {"47 bytes become a one-sample recording", unfinished.substr(0, 47), false, RecordingRepairOutcome::renamed,
       recordingBytes({samples[0]}), false},
      {"final name taken: neither renamed nor deleted", unfinished, true, RecordingRepairOutcome::finalNameTaken,
       existing, false},
      {"wrong format tag is renamed, then refused by readers", wrongTag, false, RecordingRepairOutcome::renamed,
       repairedWrongTag, false},
      {"header only is left alone", unfinished.substr(0, 44), false, RecordingRepairOutcome::sizeOutOfBounds, "", true},
      {"45 bytes are left alone", unfinished.substr(0, 45), false, RecordingRepairOutcome::sizeOutOfBounds, "", true},
      {"stereo is not a recording", stereo, false, RecordingRepairOutcome::notARecording, "", true},
      {"not RIFF", notRiff, false, RecordingRepairOutcome::notARecording, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both names have to be cleared: a renamed case leaves a ".wav", a refused one leaves a
    // ".partial", and `finalNameTaken` leaves both.
    fs::remove(wav);
    fs::remove(partial);
    writeFileBytes(partial, c.bytes);
    if (c.finalExists) writeFileBytes(wav, existing);

    EXPECT_EQ(repairPartialRecording(partial), c.outcome);
    // A missing ".wav" is compared as an empty string, which is how the table writes "no such
    // file".
    EXPECT_EQ(fs::exists(wav) ? readFileBytes(wav) : std::string(), c.expectedWav);
    if (c.partialUntouched) {
      EXPECT_EQ(readFileBytes(partial), c.bytes);
    } else if (c.outcome == RecordingRepairOutcome::renamed) {
      EXPECT_FALSE(fs::exists(partial));
    } else {
      // Reached for `finalNameTaken`. The bytes are not compared with the input because the size
      // fields have been completed by then.
      EXPECT_TRUE(fs::exists(partial));
    }
  }
  // The renamed file with the wrong tag stays refused.
  fs::remove(wav);
  // The last table case is a refused one, so its ".partial" file is still there.
  fs::remove(partial);
  writeFileBytes(partial, wrongTag);
  ASSERT_EQ(repairPartialRecording(partial), RecordingRepairOutcome::renamed);
  EXPECT_EQ(readRecordingFile(wav).status, RecordingArtifactLoadStatus::invalidFormat);
}

TEST_F(AudioRecordingFiles, RepairOfAMissingFileDoesNothing) {
  // With no file there is no length to read, and the repair ends at its first step without
  // creating anything.
  EXPECT_EQ(repairPartialRecording(partial), RecordingRepairOutcome::sizeUnreadable);
  EXPECT_FALSE(fs::exists(wav));
}

// Environment variable through which the parent tells the child process where to record.
constexpr const char* recordingFolderVariable = "MQ_AUDIO_TEST_RECORDING_FOLDER";

// Run as a child: records a little more than a second and ends abruptly, as in a crash, with
// the writer still open.
TEST(AudioRecordingFileCrash, DISABLED_ChildRecordsAndDies) {
  // The DISABLED_ prefix keeps GoogleTest from running this test by default. The check also covers
  // a run that includes disabled tests, where `std::_Exit` would end the whole test program.
  if (!platform::testing::isTestChild()) GTEST_SKIP() << "runs only as the child of RecoveredAfterTheWriterDied";
  const fs::path folder = std::getenv(recordingFolderVariable);
  auto writer = RecordingFileWriter::create(folder / recordingFileName(id));
  // Exit codes 2 and 3 tell a failed create from a failed append; the parent expects 0.
  if (!writer) std::_Exit(2);
  // One full second, which must be flushed, plus 7 samples that may still sit in the stream's
  // buffer when the process ends.
  const auto samples = samplePattern(16007);
  if (!writer->append(std::span(samples).first(16000)) || !writer->append(std::span(samples).subspan(16000))) {
    std::_Exit(3);
  }
  platform::testing::signalParentReady();
  // `std::_Exit` runs no destructors for local objects. A normal return would destroy the writer,
  // which aborts and deletes the very ".partial" file the parent wants to recover.
  std::_Exit(0);
}

TEST(AudioRecordingFileCrash, RecoveredAfterTheWriterDied) {
  TempFolder folder;
  platform::testing::ChildProcess child("AudioRecordingFileCrash.DISABLED_ChildRecordsAndDies",
                                        {{recordingFolderVariable, folder.path().string()}});
  ASSERT_TRUE(child.waitReady(std::chrono::seconds(30)));
  // The child must have ended before the repair, so that its handle on the file is closed and
  // nothing more is written.
  ASSERT_EQ(child.wait(), 0);
  const auto partial = folder / partialRecordingFileName(id);
  const auto wav = folder / recordingFileName(id);
  ASSERT_TRUE(fs::exists(partial));
  // The size fields are still 0, so the acceptance check refuses the file although its samples are
  // there.
  EXPECT_FALSE(readRecordingFile(partial).status == RecordingArtifactLoadStatus::loaded)
      << "an unfinished file is not a recording until repaired";

  ASSERT_EQ(repairPartialRecording(partial), RecordingRepairOutcome::renamed);
  const auto contents = readRecordingFile(wav);
  ASSERT_EQ(contents.status, RecordingArtifactLoadStatus::loaded);
  ASSERT_GE(contents.samples.size(), 16000u) << "at most the audio since the last second's flush is lost";
  // The recovered length may vary with what was flushed, so the expected pattern is built to
  // match. This relies on a shorter pattern being the beginning of a longer one.
  const auto expected = samplePattern(contents.samples.size());
  EXPECT_EQ(contents.samples, expected);
}

}  // namespace
}  // namespace murmurquill
