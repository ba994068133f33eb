/*
 * Writes the record of a crash into the section that the crashed process prepared. fillCrashRecord
 * runs the checks in order, lets captureCrashStack walk the stopped process through
 * ICrashedProcess, encodes the result and copies it into the section. The ready flag goes from 0
 * to 1 only after that copy and after the publish callback, if there is one, has agreed.
 */
#include "wer/Core/CrashRecordFill.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/core/Clock.h"
#include "platform/sync/SharedSection.h"

namespace murmurquill::wer {
namespace {

// Clearing the whole field first keeps the text terminated and leaves no stale bytes behind a
// short name.
void copyName(std::array<char, werRecord::nameSize>& field, std::string_view text) {
  field.fill('\0');
  const auto n = std::min(text.size(), werRecord::nameSize - 1);
  std::memcpy(field.data(), text.data(), n);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool isHandledCrashCode(std::uint32_t code) noexcept {
  return code == werRecord::heapCorruption || code == werRecord::stackBufferOverrun || code == werRecord::failFast;
}

// The result points into `path` and must not outlive it. "/usr/lib/libm.so" gives "libm.so", a
// path without a separator comes back whole, and one that ends in a separator gives an empty view.
std::string_view lastPathComponent(std::string_view path) noexcept {
  const auto at = path.find_last_of("/\\");
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

WerCrashModule crashModuleEntry(const CrashedModule& module) {
  WerCrashModule entry;
  entry.baseAddress = module.base;
  // Clamped because a plain cast would wrap: a size of 0x100000010 would be recorded as 16.
  entry.imageSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(module.size, UINT32_MAX));
  entry.pdbAge = 0;
  // Two digits make one byte: "7f0a" gives 0x7f, 0x0a. A short id, an odd last digit or a
  // character that is not hex ends the loop, and the remaining bytes keep their initial value.
  for (std::size_t i = 0; i < entry.pdbSignature.size() && 2 * i + 1 < module.buildId.size(); ++i) {
    const int high = hexValue(module.buildId[2 * i]);
    const int low = hexValue(module.buildId[2 * i + 1]);
    if (high < 0 || low < 0) break;
    entry.pdbSignature[i] = static_cast<std::uint8_t>((high << 4) | low);
  }
  const auto name = lastPathComponent(module.imagePath);
  copyName(entry.imageName, name);
  copyName(entry.pdbName, name);
  return entry;
}

// Appends at frameCount and moduleCount, so the record must arrive with both at zero, as the fresh
// one in fillCrashRecord does.
void captureCrashStack(const CrashInput& input, ICrashedProcess& process, WerCrashRecord& record,
                       std::uint64_t nowUnixSeconds) {
  record.crashTimeUnixSeconds = nowUnixSeconds;
  record.exceptionCode = input.exceptionCode;
  if (input.exceptionCode == werRecord::stackBufferOverrun && input.parameterCount >= 1) {
    record.hasFastFailCode = 1;
    // Only the low 32 bits are kept: 0x1122334455667702 is recorded as 0x55667702.
    record.fastFailCode = static_cast<std::uint32_t>(input.firstParameter);
  }
  record.threadId = input.threadId;
  const bool modules = process.openModules();
  CrashRegisters frame = input.context;
  std::uint64_t pc = frame.pc;
  // A counter of 0 marks the end of the stack; if the crash's own counter is 0, no frame is
  // recorded.
  while (pc != 0) {
    if (record.frameCount == werRecord::maxFrames) break;
    record.frames[record.frameCount++] = pc;
    if (!modules) return;
    if (const auto module = process.moduleAt(pc)) {
      const auto end = record.modules.begin() + record.moduleCount;
      const bool known = std::any_of(record.modules.begin(), end,
                                     [&](const WerCrashModule& m) { return m.baseAddress == module->base; });
      // A full module table does not stop the walk: later counters are still recorded, just
      // without a module entry. The same holds for a counter that moduleAt finds no module for.
      if (!known && record.moduleCount < werRecord::maxModules) {
        record.modules[record.moduleCount++] = crashModuleEntry(*module);
      }
    }
    auto next = process.step(frame);
    if (!next) break;
    // Progress means a new counter or stack pointer; a change of fp alone does not count. Without
    // this test a stuck unwinder would fill the remaining frames with one repeated counter.
    if (next->pc != frame.pc || next->sp != frame.sp) {
      frame = *next;
      pc = frame.pc;
      continue;
    }
    // frameCount is 1 only while the starting frame alone is recorded. If A steps to A and then to
    // B, the frames are A, B; a repeat at any later frame ends the walk.
    if (record.frameCount != 1) break;
    // The first step may hand back the starting frame; the callers lie one step further.
    next = process.step(*next);
    if (!next) break;
    frame = *next;
    pc = frame.pc;
  }
}

CrashSectionOpener namedCrashSectionOpener() {
  return [](const std::string& name) -> std::optional<CrashSectionView> {
    auto opened = platform::sync::SharedSection::open(name);
    if (!opened.section.valid() || opened.section.size() < werRecord::sectionSize) return std::nullopt;
    // The view keeps the memory mapped after the section handle closes.
    auto view = std::make_shared<platform::sync::MappedView>(opened.section.map());
    if (!view->valid() || view->size() < werRecord::sectionSize) return std::nullopt;
    // `view` also becomes the owner, so `data` stays valid for as long as the returned struct or a
    // copy of it lives.
    return CrashSectionView{static_cast<std::uint8_t*>(view->data()), view->size(), view};
  };
}

CrashFillOutcome fillCrashRecord(const CrashInput* input, ICrashedProcess& process,
                                 const std::function<bool()>& consent, const CrashSectionOpener& openSection,
                                 const std::function<bool()>& publish) {
  // The size is tested before the other fields, since a shorter input may end before them.
  if (input == nullptr || input->size < kMinimumInputSize) return CrashFillOutcome::noInput;
  if (!input->fatal) return CrashFillOutcome::notFatal;
  if (!isHandledCrashCode(input->exceptionCode)) return CrashFillOutcome::otherCode;
  // Process ids are reused, so the creation time is part of the name to tell this process from
  // another with the same id.
  const auto created = process.creationFileTime();
  if (!created) return CrashFillOutcome::noName;
  const std::string name = werSectionName(process.processId(), *created);
  // A missing consent callback counts as a refusal, whereas a missing `publish` below counts as
  // agreement.
  if (!consent || !consent()) return CrashFillOutcome::noConsent;
  const auto view = openSection ? openSection(name) : std::nullopt;
  if (!view || view->data == nullptr || view->size < werRecord::sectionSize) return CrashFillOutcome::noSection;

  WerCrashRecord record;
  record.magic = werRecord::magic;
  captureCrashStack(*input, process, record, static_cast<std::uint64_t>(platform::systemTimeMs() / 1000));
  record.ready = 0;
  std::array<std::uint8_t, werRecord::recordSize> bytes{};
  encodeWerCrashRecord(record, bytes);
  std::uint8_t* section = view->data;
  std::memcpy(section, bytes.data(), bytes.size());
  // On withdrawal the copied record stays in the section with ready still 0, so a reader that
  // honours the flag ignores it.
  if (publish && !publish()) return CrashFillOutcome::withdrawn;
  // Published last: a reader that sees the flag sees the whole record.
  (void)__atomic_exchange_n(reinterpret_cast<std::uint32_t*>(section + werRecord::readyOffset), 1u, __ATOMIC_SEQ_CST);
  return CrashFillOutcome::written;
}

}  // namespace murmurquill::wer
