#pragma once
// Test helpers that play the crash record plug-in: they fill a record the way it does (all but
// the two texts in one copy with ready 0, then ready = 1 with an atomic exchange).

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Services/Foundation/CrashRecord/WerCrashRecord.h"
#include "platform/sync/SharedSection.h"

namespace murmurquill::testing {

inline WerCrashRecord sampleCrashRecord(std::uint64_t crashTimeUnixSeconds) {
  WerCrashRecord r;
  r.magic = werRecord::magic;
  r.ready = 1;
  r.exceptionCode = werRecord::stackBufferOverrun;
  r.threadId = 4242;
  r.frameCount = 3;
  r.moduleCount = 2;
  r.hasFastFailCode = 1;
  r.fastFailCode = 2;
  r.crashTimeUnixSeconds = crashTimeUnixSeconds;
  r.frames[0] = 0x7ff600001010;  // innermost
  r.frames[1] = 0x7ff600002020;
  r.frames[2] = 0x7ff600003030;
  r.modules[0].baseAddress = 0x7ff600000000;
  r.modules[0].imageSize = 0x50000;
  r.modules[0].pdbAge = 1;
  for (std::uint8_t i = 0; i < 16; ++i) r.modules[0].pdbSignature[i] = static_cast<std::uint8_t>(0xA0 + i);
  std::strcpy(r.modules[0].imageName.data(), "MurmurQuill.exe");
  std::strcpy(r.modules[0].pdbName.data(), "MurmurQuill.pdb");
  r.modules[1].baseAddress = 0x7ffb00000000;
  r.modules[1].imageSize = 0x1000;
  std::strcpy(r.modules[1].imageName.data(), "ntdll.dll");
  return r;
}

// The section bytes of a complete record with its two texts.
inline std::vector<std::uint8_t> recordSection(const WerCrashRecord& record, std::string_view release,
                                               std::string_view runJob) {
  std::vector<std::uint8_t> section(werRecord::sectionSize, 0);
  encodeWerCrashRecord(record, std::span<std::uint8_t, werRecord::recordSize>(section.data(), werRecord::recordSize));
  writeRecordText(
      std::span<std::uint8_t, werRecord::textSize>(section.data() + werRecord::releaseTextOffset, werRecord::textSize),
      release);
  writeRecordText(std::span<std::uint8_t, werRecord::textSize>(section.data() + werRecord::runtimeJobTextOffset,
                                                               werRecord::textSize),
                  runJob);
  return section;
}

inline void writeFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Opens the section by name and fills it as the plug-in does. False when it cannot be opened.
inline bool fillRecordAsPlugin(std::string_view sectionName, WerCrashRecord record) {
  auto opened = platform::sync::SharedSection::open(sectionName);
  if (opened.error != platform::win32::success) return false;
  platform::sync::MappedView view = opened.section.map();
  if (!view.valid() || view.size() < werRecord::sectionSize) return false;
  auto* bytes = static_cast<std::uint8_t*>(view.data());
  record.ready = 0;
  encodeWerCrashRecord(record, std::span<std::uint8_t, werRecord::recordSize>(bytes, werRecord::recordSize));
  std::atomic_ref<std::uint32_t> ready(*reinterpret_cast<std::uint32_t*>(bytes + werRecord::readyOffset));
  ready.exchange(1);
  return true;
}

}  // namespace murmurquill::testing
