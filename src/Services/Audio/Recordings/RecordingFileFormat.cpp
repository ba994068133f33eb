/*
 * Builds and checks the 44-byte header and the file names of recordings, working on memory alone
 * and opening no files. One function lays out the header with both sizes 0, and the committed
 * header is that same layout with the sizes filled in, so the two cannot drift apart. The strict
 * acceptance check and the looser repair check read the fields back at the same fixed offsets. All
 * functions are free of shared state and can be called in any order.
 */
#include "Services/Audio/Recordings/RecordingFileFormat.h"

#include "Services/Foundation/Text/Identifiers.h"

#include <cstring>

namespace murmurquill {

namespace {

constexpr std::uint32_t fileSampleRate = 16000;
constexpr std::uint16_t fileChannels = 1;
constexpr std::uint16_t fileBitsPerSample = 16;
constexpr std::uint16_t pcmFormatTag = 1;
constexpr std::uint32_t formatChunkSize = 16;

// The bytes are placed one by one, low byte first as WAV requires, so the result does not depend
// on the machine's byte order or on alignment. 16000 (0x3E80) becomes 80 3E.
void putU16(std::uint8_t* p, std::uint16_t v) noexcept {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void putU32(std::uint8_t* p, std::uint32_t v) noexcept {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}
std::uint16_t getU16(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift: shifting a promoted `int` left by 24 could run into the
// sign bit.
std::uint32_t getU32(const std::uint8_t* p) noexcept {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// Compares without a length check, so `p` must have at least `text.size()` readable bytes.
bool hasText(const std::uint8_t* p, std::string_view text) noexcept {
  return std::memcmp(p, text.data(), text.size()) == 0;
}

bool endsWith(std::string_view text, std::string_view suffix) noexcept {
  // The length test must come first; for a shorter text the subtraction would wrap and `substr`
  // would throw inside a noexcept function.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

bool isValidArtifactId(std::string_view id) noexcept { return isLowerCaseUuidText(id); }

std::string recordingFileName(std::string_view artifactId) {
  std::string name(artifactId);
  name += recordingFileExtension;
  return name;
}

std::string partialRecordingFileName(std::string_view artifactId) {
  std::string name = recordingFileName(artifactId);
  name += partialRecordingSuffix;
  return name;
}

RecordingFileNameParts classifyRecordingFileName(std::string_view fileName) {
  RecordingFileNameKind kind = RecordingFileNameKind::finished;
  std::string_view stem = fileName;
  // Suffixes come off in the reverse of the order they were added. "<id>.partial" therefore loses
  // ".partial", fails the ".wav" test and counts as `other`.
  if (endsWith(stem, partialRecordingSuffix)) {
    kind = RecordingFileNameKind::partial;
    stem.remove_suffix(partialRecordingSuffix.size());
  }
  if (!endsWith(stem, recordingFileExtension)) return {};
  stem.remove_suffix(recordingFileExtension.size());
  if (!isValidArtifactId(stem)) return {};
  return {kind, std::string(stem)};
}

RecordingFileHeader recordingHeaderWhileWriting() noexcept {
  RecordingFileHeader h{};
  std::uint8_t* p = h.data();
  std::memcpy(p, "RIFF", 4);
  putU32(p + 4, 0);
  std::memcpy(p + 8, "WAVEfmt ", 8);
  putU32(p + 16, formatChunkSize);
  putU16(p + 20, pcmFormatTag);
  putU16(p + 22, fileChannels);
  putU32(p + 24, fileSampleRate);
  // 16 * 1 / 8 = 2 bytes per sample frame, which gives the byte rate 2 * 16000 = 32000 below.
  const auto blockAlign = static_cast<std::uint16_t>((fileBitsPerSample * fileChannels) / 8);
  putU32(p + 28, static_cast<std::uint32_t>(blockAlign) * fileSampleRate);
  putU16(p + 32, blockAlign);
  putU16(p + 34, fileBitsPerSample);
  std::memcpy(p + 36, "data", 4);
  putU32(p + 40, 0);
  return h;
}

bool fitsCommittedRecording(std::uint64_t sampleCount) noexcept {
  return sampleCount > 0 && sampleCount <= largestCommittedDataBytes / 2;
}

std::optional<RecordingFileHeader> committedRecordingHeader(std::uint64_t sampleCount) noexcept {
  if (!fitsCommittedRecording(sampleCount)) return std::nullopt;
  RecordingFileHeader h = recordingHeaderWhileWriting();
  // The bound check above keeps both sums within 32 bits: at most 4,294,967,250 and, with 36
  // added, 4,294,967,286. For 16000 samples they are 32000 and 32036.
  const auto dataBytes = static_cast<std::uint32_t>(sampleCount * 2);
  writeRecordingSizeFields(h, dataBytes + 36, dataBytes);
  return h;
}

void writeRecordingSizeFields(std::span<std::uint8_t, recordingHeaderSize> header, std::uint32_t riffSize,
                              std::uint32_t dataSize) noexcept {
  putU32(header.data() + 4, riffSize);
  putU32(header.data() + 40, dataSize);
}

bool acceptsRecordingFileSize(std::uint64_t fileSize) noexcept {
  // One unsigned comparison covers both bounds, as a size below 46 wraps to a huge number: 45 - 46
  // gives 2^64 - 1. The upper bound is odd, so the largest size that passes is 4,294,967,294.
  return fileSize - smallestRecordingFileSize <= largestRecordingFileSize - smallestRecordingFileSize &&
         fileSize % 2 == 0;
}

RecordingHeaderFault checkRecordingFileHeader(std::span<const std::uint8_t, recordingHeaderSize> header,
                                              std::uint64_t fileSize) noexcept {
  const std::uint8_t* h = header.data();
  // Has to stay first: it guarantees at least 46 bytes, so `fileSize - 8` and `fileSize - 44`
  // below cannot wrap.
  if (!acceptsRecordingFileSize(fileSize)) return RecordingHeaderFault::fileSize;
  if (!hasText(h, "RIFF")) return RecordingHeaderFault::riffId;
  if (getU32(h + 4) != fileSize - 8) return RecordingHeaderFault::riffSize;
  if (!hasText(h + 8, "WAVEfmt ") || !hasText(h + 36, "data")) return RecordingHeaderFault::chunkIds;
  if (getU32(h + 16) != formatChunkSize || getU16(h + 20) != pcmFormatTag || getU16(h + 22) != fileChannels ||
      getU32(h + 24) != fileSampleRate || getU32(h + 28) != 32000 || getU16(h + 32) != 2 ||
      getU16(h + 34) != fileBitsPerSample) {
    return RecordingHeaderFault::format;
  }
  if (getU32(h + 40) != fileSize - 44) return RecordingHeaderFault::dataSize;
  return RecordingHeaderFault::none;
}

// Leaves both size fields out, since an interrupted file still has 0 there and the repair sets
// them from the file's length.
bool looksLikeInterruptedRecording(std::span<const std::uint8_t, recordingHeaderSize> header) noexcept {
  const std::uint8_t* h = header.data();
  return hasText(h, "RIFF") && hasText(h + 8, "WAVEfmt ") && hasText(h + 36, "data") &&
         getU16(h + 22) == fileChannels && getU32(h + 24) == fileSampleRate && getU16(h + 34) == fileBitsPerSample;
}

}  // namespace murmurquill
