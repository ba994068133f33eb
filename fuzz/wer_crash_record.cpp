// The crash record a previous run left in its shared section, read back at the next start.

#include <cstddef>
#include <cstdint>
#include <span>

#include "Services/Foundation/CrashRecord/WerCrashRecord.h"

// Puts arbitrary bytes through the section check and, once it accepts them, decodes the fixed-size
// record, its two text fields and its module names. The fixed-extent spans need a section long
// enough for them, so the check has to come first.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace murmurquill;
  const std::span<const std::uint8_t> section(data, size);
  if (checkWerSection(section) != WerRecordCheck::accepted) return 0;
  const auto record = decodeWerCrashRecord(section.first<werRecord::recordSize>());
  (void)readRecordText(section.subspan<werRecord::releaseTextOffset, werRecord::textSize>());
  (void)isRunJobName(readRecordText(section.subspan<werRecord::runtimeJobTextOffset, werRecord::textSize>()));
  // The second bound keeps the index inside the modules array whatever count the record carries.
  for (std::uint32_t i = 0; i < record.moduleCount && i < werRecord::maxModules; ++i) {
    const auto& module = record.modules[i];
    if (!werModuleNamesTerminated(module)) continue;
    (void)werModuleText(module.imageName);
    (void)werModuleText(module.pdbName);
  }
  return 0;
}
