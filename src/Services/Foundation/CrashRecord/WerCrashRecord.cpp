#include "Services/Foundation/CrashRecord/WerCrashRecord.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace murmurquill {
namespace {

template <typename T>
void put(std::span<std::uint8_t> out, std::size_t offset, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out[offset + i] = static_cast<std::uint8_t>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF);
  }
}

template <typename T>
T get(std::span<const std::uint8_t> in, std::size_t offset) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::uint64_t>(in[offset + i]) << (8 * i);
  return static_cast<T>(v);
}

}  // namespace

void encodeWerCrashRecord(const WerCrashRecord& r, std::span<std::uint8_t, werRecord::recordSize> out) {
  using namespace werRecord;
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  put(out, magicOffset, r.magic);
  put(out, readyOffset, r.ready);
  put(out, exceptionCodeOffset, r.exceptionCode);
  put(out, threadIdOffset, r.threadId);
  put(out, frameCountOffset, r.frameCount);
  put(out, moduleCountOffset, r.moduleCount);
  put(out, hasFastFailCodeOffset, r.hasFastFailCode);
  put(out, fastFailCodeOffset, r.fastFailCode);
  put(out, crashTimeOffset, r.crashTimeUnixSeconds);
  for (std::size_t i = 0; i < maxFrames; ++i) put(out, framesOffset + i * 8, r.frames[i]);
  for (std::size_t i = 0; i < maxModules; ++i) {
    const WerCrashModule& m = r.modules[i];
    const std::size_t base = modulesOffset + i * moduleEntrySize;
    put(out, base + moduleBaseOffset, m.baseAddress);
    put(out, base + moduleImageSizeOffset, m.imageSize);
    put(out, base + modulePdbAgeOffset, m.pdbAge);
    std::copy(m.pdbSignature.begin(), m.pdbSignature.end(),
              out.begin() + static_cast<std::ptrdiff_t>(base + modulePdbSignatureOffset));
    std::memcpy(out.data() + base + moduleImageNameOffset, m.imageName.data(), nameSize);
    std::memcpy(out.data() + base + modulePdbNameOffset, m.pdbName.data(), nameSize);
  }
}

WerCrashRecord decodeWerCrashRecord(std::span<const std::uint8_t, werRecord::recordSize> in) {
  using namespace werRecord;
  WerCrashRecord r;
  r.magic = get<std::uint32_t>(in, magicOffset);
  r.ready = get<std::uint32_t>(in, readyOffset);
  r.exceptionCode = get<std::uint32_t>(in, exceptionCodeOffset);
  r.threadId = get<std::uint32_t>(in, threadIdOffset);
  r.frameCount = get<std::uint32_t>(in, frameCountOffset);
  r.moduleCount = get<std::uint32_t>(in, moduleCountOffset);
  r.hasFastFailCode = get<std::uint32_t>(in, hasFastFailCodeOffset);
  r.fastFailCode = get<std::uint32_t>(in, fastFailCodeOffset);
  r.crashTimeUnixSeconds = get<std::uint64_t>(in, crashTimeOffset);
  for (std::size_t i = 0; i < maxFrames; ++i) r.frames[i] = get<std::uint64_t>(in, framesOffset + i * 8);
  for (std::size_t i = 0; i < maxModules; ++i) {
    WerCrashModule& m = r.modules[i];
    const std::size_t base = modulesOffset + i * moduleEntrySize;
    m.baseAddress = get<std::uint64_t>(in, base + moduleBaseOffset);
    m.imageSize = get<std::uint32_t>(in, base + moduleImageSizeOffset);
    m.pdbAge = get<std::uint32_t>(in, base + modulePdbAgeOffset);
    std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(base + modulePdbSignatureOffset), 16, m.pdbSignature.begin());
    std::memcpy(m.imageName.data(), in.data() + base + moduleImageNameOffset, nameSize);
    std::memcpy(m.pdbName.data(), in.data() + base + modulePdbNameOffset, nameSize);
  }
  return r;
}

void writeRecordText(std::span<std::uint8_t, werRecord::textSize> field, std::string_view text) {
  std::fill(field.begin(), field.end(), std::uint8_t{0});
  const std::size_t n = std::min(text.size(), werRecord::textSize - 1);
  std::memcpy(field.data(), text.data(), n);
}

std::string readRecordText(std::span<const std::uint8_t, werRecord::textSize> field) {
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return std::string(field.begin(), end);
}

WerRecordCheck checkWerSection(std::span<const std::uint8_t> section) {
  using namespace werRecord;
  if (section.size() != sectionSize) return WerRecordCheck::wrongSize;
  if (get<std::uint32_t>(section, magicOffset) != magic) return WerRecordCheck::badMagic;
  if (get<std::uint32_t>(section, readyOffset) == 0) return WerRecordCheck::notReady;
  const auto frames = get<std::uint32_t>(section, frameCountOffset);
  if (frames < 1 || frames > maxFrames) return WerRecordCheck::badFrameCount;
  if (get<std::uint32_t>(section, moduleCountOffset) > maxModules) return WerRecordCheck::badModuleCount;
  if (section[releaseTextOffset + textSize - 1] != 0 || section[runtimeJobTextOffset + textSize - 1] != 0) {
    return WerRecordCheck::unterminatedText;
  }
  return WerRecordCheck::accepted;
}

bool werModuleNamesTerminated(const WerCrashModule& module) {
  return module.imageName.back() == '\0' && module.pdbName.back() == '\0';
}

std::string werModuleText(const std::array<char, werRecord::nameSize>& name) {
  const auto end = std::find(name.begin(), name.end(), '\0');
  return std::string(name.begin(), end);
}

std::string werSectionName(std::uint32_t processId, std::uint64_t creationFileTime) {
  return fmt::format("Local\\MurmurQuill.Wer.v1.{}.{:08x}{:08x}", processId,
                     static_cast<std::uint32_t>(creationFileTime >> 32),
                     static_cast<std::uint32_t>(creationFileTime & 0xFFFFFFFFu));
}

bool isRunJobName(std::string_view value) {
  constexpr std::string_view prefix = "Local\\MurmurQuill.Runtime.";
  static_assert(prefix.size() == 26);
  if (value.size() != prefix.size() + 32 || value.substr(0, prefix.size()) != prefix) return false;
  return std::all_of(value.begin() + static_cast<std::ptrdiff_t>(prefix.size()), value.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace murmurquill
