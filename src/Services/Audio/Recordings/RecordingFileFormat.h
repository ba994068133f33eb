#pragma once
// The recording file: one WAV file per confirmed recording, 16 kHz mono 16-bit PCM behind a
// fixed 44-byte header with exactly a "fmt " and a "data" chunk and nothing else.
//
//  1. A recording is named by its artifact id (the 36-character lowercase UUID text) plus
//     ".wav"; while written, or when an interrupted run left it unfinished, ".wav.partial".
//     Suffixes compare exactly, letter case included.
//  2. Both size fields read 0 while a recording is written; they are filled at commit.
//  3. Every reader refuses a file that fails `checkRecordingFileHeader`: no extra chunk, no
//     extensible tag, no trailing byte, no odd length is tolerated.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace murmurquill {

inline constexpr std::size_t recordingHeaderSize = 44;
// A header and one sample.
inline constexpr std::uint64_t smallestRecordingFileSize = 46;
inline constexpr std::uint64_t largestRecordingFileSize = 4'294'967'295;
// The largest even file size readers accept, less the header: every committed recording reads
// back, and the RIFF size (data size + 36) stays within 32 bits.
inline constexpr std::uint64_t largestCommittedDataBytes = 4'294'967'250;
inline constexpr std::uint64_t largestCommittedSampleCount = largestCommittedDataBytes / 2;

inline constexpr std::string_view recordingFileExtension = ".wav";
inline constexpr std::string_view partialRecordingSuffix = ".partial";

// 36 characters; hyphens at 8, 13, 18 and 23; digits and lowercase a-f elsewhere.
bool isValidArtifactId(std::string_view artifactId) noexcept;

// "<id>.wav" and "<id>.wav.partial". The id is not checked.
std::string recordingFileName(std::string_view artifactId);
std::string partialRecordingFileName(std::string_view artifactId);

enum class RecordingFileNameKind { other, finished, partial };
struct RecordingFileNameParts {
  RecordingFileNameKind kind = RecordingFileNameKind::other;
  std::string artifactId;  // empty for other names
};
// Which recording, if any, a directory entry's file name stands for.
RecordingFileNameParts classifyRecordingFileName(std::string_view fileName);

using RecordingFileHeader = std::array<std::uint8_t, recordingHeaderSize>;

// The header a recording starts with: both size fields 0.
RecordingFileHeader recordingHeaderWhileWriting() noexcept;
// True when a recording of this many samples may be committed: at least one sample and at most
// largestCommittedDataBytes of data.
bool fitsCommittedRecording(std::uint64_t sampleCount) noexcept;
// The complete header of a committed recording; empty outside the commit bounds.
std::optional<RecordingFileHeader> committedRecordingHeader(std::uint64_t sampleCount) noexcept;
// The two size fields of a header: RIFF size at offset 4, data size at offset 40.
void writeRecordingSizeFields(std::span<std::uint8_t, recordingHeaderSize> header, std::uint32_t riffSize,
                              std::uint32_t dataSize) noexcept;

// The first check a header fails, in the order readers apply them.
enum class RecordingHeaderFault {
  none,
  fileSize,  // odd, or outside 46 ... 4,294,967,295 bytes
  riffId,    // not "RIFF"
  riffSize,  // RIFF size is not file size - 8
  chunkIds,  // not "WAVEfmt " at 8 or not "data" at 36
  format,    // any format field other than 16-byte PCM, 1 channel, 16000 Hz, 16 bits
  dataSize,  // data size is not file size - 44
};
// The acceptance check of a file of `fileSize` bytes that starts with `header`.
RecordingHeaderFault checkRecordingFileHeader(std::span<const std::uint8_t, recordingHeaderSize> header,
                                              std::uint64_t fileSize) noexcept;
// The looser check the repair of an interrupted file applies before it fills in the size
// fields: the chunk ids, one channel, 16000 Hz and 16 bits. The format chunk size, tag, byte rate
// and block align are left to the acceptance check of later readers.
bool looksLikeInterruptedRecording(std::span<const std::uint8_t, recordingHeaderSize> header) noexcept;
// Step one of the check alone: 46 <= size <= 4,294,967,295 and even.
bool acceptsRecordingFileSize(std::uint64_t fileSize) noexcept;

}  // namespace murmurquill
