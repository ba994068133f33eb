#pragma once
// The crash record: the one layout that the application, the launcher and the crash record plug-in
// share. Everything here is byte-exact and little-endian whatever the host order; encode and
// decode go through these functions only, never through a cast of the buffer.
//
// Section (and file) of 19,656 bytes:
//   0      u32 magic 0x4D515731 ("MQW1")      24  u32 hasFastFailCode
//   4      u32 ready (written last, 1)        28  u32 fastFailCode
//   8      u32 exceptionCode                  32  u64 crashTimeUnixSeconds
//   12     u32 threadId                       40  u64 frames[128], innermost first
//   16     u32 frameCount (1..128 accepted)   1064 WerCrashModule modules[64] (288 bytes each)
//   20     u32 moduleCount (0..64)
//   19496  char releaseText[80]     written by the creator, never by the plug-in
//   19576  char runtimeJobText[80]  written by the creator, never by the plug-in
// Module entry: 0 u64 baseAddress, 8 u32 imageSize, 12 u32 pdbAge, 16 u8 pdbSignature[16]
// (GUID in Windows layout), 32 char imageName[128], 160 char pdbName[128].

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace murmurquill {

namespace werRecord {
inline constexpr std::uint32_t magic = 0x4D515731u;
inline constexpr std::size_t maxFrames = 128;
inline constexpr std::size_t maxModules = 64;
inline constexpr std::size_t moduleEntrySize = 288;
inline constexpr std::size_t nameSize = 128;
inline constexpr std::size_t textSize = 80;

inline constexpr std::size_t magicOffset = 0;
inline constexpr std::size_t readyOffset = 4;
inline constexpr std::size_t exceptionCodeOffset = 8;
inline constexpr std::size_t threadIdOffset = 12;
inline constexpr std::size_t frameCountOffset = 16;
inline constexpr std::size_t moduleCountOffset = 20;
inline constexpr std::size_t hasFastFailCodeOffset = 24;
inline constexpr std::size_t fastFailCodeOffset = 28;
inline constexpr std::size_t crashTimeOffset = 32;
inline constexpr std::size_t framesOffset = 40;
inline constexpr std::size_t modulesOffset = framesOffset + maxFrames * 8;
inline constexpr std::size_t recordSize = modulesOffset + maxModules * moduleEntrySize;
inline constexpr std::size_t releaseTextOffset = recordSize;
inline constexpr std::size_t runtimeJobTextOffset = releaseTextOffset + textSize;
inline constexpr std::size_t sectionSize = runtimeJobTextOffset + textSize;

inline constexpr std::size_t moduleBaseOffset = 0;
inline constexpr std::size_t moduleImageSizeOffset = 8;
inline constexpr std::size_t modulePdbAgeOffset = 12;
inline constexpr std::size_t modulePdbSignatureOffset = 16;
inline constexpr std::size_t moduleImageNameOffset = 32;
inline constexpr std::size_t modulePdbNameOffset = 160;

static_assert(modulesOffset == 1064);
static_assert(recordSize == 19496);
static_assert(sectionSize == 19656);
static_assert(modulePdbNameOffset + nameSize == moduleEntrySize);

// Exception codes the plug-in handles.
inline constexpr std::uint32_t heapCorruption = 0xC0000374u;
inline constexpr std::uint32_t stackBufferOverrun = 0xC0000409u;
inline constexpr std::uint32_t failFast = 0xC0000602u;
}  // namespace werRecord

struct WerCrashModule {
  std::uint64_t baseAddress = 0;
  std::uint32_t imageSize = 0;
  std::uint32_t pdbAge = 0;
  std::array<std::uint8_t, 16> pdbSignature{};
  std::array<char, werRecord::nameSize> imageName{};
  std::array<char, werRecord::nameSize> pdbName{};
};

struct WerCrashRecord {
  std::uint32_t magic = 0;
  std::uint32_t ready = 0;
  std::uint32_t exceptionCode = 0;
  std::uint32_t threadId = 0;
  std::uint32_t frameCount = 0;
  std::uint32_t moduleCount = 0;
  std::uint32_t hasFastFailCode = 0;
  std::uint32_t fastFailCode = 0;
  std::uint64_t crashTimeUnixSeconds = 0;
  std::array<std::uint64_t, werRecord::maxFrames> frames{};
  std::array<WerCrashModule, werRecord::maxModules> modules{};
};

// Writes the first recordSize bytes of a section (everything but the two texts). `ready` is
// written as given; the plug-in writes it 0 here and sets it afterwards with an atomic exchange.
void encodeWerCrashRecord(const WerCrashRecord& record, std::span<std::uint8_t, werRecord::recordSize> out);
WerCrashRecord decodeWerCrashRecord(std::span<const std::uint8_t, werRecord::recordSize> in);

// Copies `text` into an 80-byte text field, cut to 79 bytes, NUL-padded.
void writeRecordText(std::span<std::uint8_t, werRecord::textSize> field, std::string_view text);
// The text up to its first NUL (the whole field when there is none).
std::string readRecordText(std::span<const std::uint8_t, werRecord::textSize> field);

// Why a reader refuses a section; `accepted` when it holds a complete record.
enum class WerRecordCheck {
  accepted,
  wrongSize,
  badMagic,
  notReady,
  badFrameCount,
  badModuleCount,
  unterminatedText,
};
// `section` is what a read of sectionSize bytes returned (possibly fewer).
WerRecordCheck checkWerSection(std::span<const std::uint8_t> section);

// A module entry is used only when both of its names end inside their 128 bytes.
bool werModuleNamesTerminated(const WerCrashModule& module);
// The name up to its NUL (callers check termination first).
std::string werModuleText(const std::array<char, werRecord::nameSize>& name);

// "Local\MurmurQuill.Wer.v1.<pid>.<high 8 hex><low 8 hex>" from the process id and its creation
// time on the FILETIME scale.
std::string werSectionName(std::uint32_t processId, std::uint64_t creationFileTime);

// The value of MURMURQUILL_RUNTIME_JOB is a run job name when it is "Local\MurmurQuill.Runtime."
// followed by exactly 32 lowercase hexadecimal digits.
bool isRunJobName(std::string_view value);

}  // namespace murmurquill
