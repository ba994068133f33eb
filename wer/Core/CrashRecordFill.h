#pragma once
// Filling the crash record a crashed process prepared, from outside that process, after a failure
// its own crash handling cannot report: heap corruption the allocator detected, a stack-protector
// or fortify failure, a fail-fast abort. The reporting side hands over one input per crash (the
// crashed thread, why it failed, its registers) and a model of the stopped process to read.
//
// 1. Nothing is written unless the input reaches the fatal flag (at least 1,420 bytes), is fatal,
//    carries one of the three handled codes, the crashed process's record name can be built, the
//    user's consent holds and the process prepared its section. Whatever happens, the crash is
//    never claimed: the process dies as it would have.
// 2. The record is built in private memory, copied into the section's first 19,496 bytes with
//    `ready` 0 (the two texts behind it stay as their creator wrote them), and `ready` is set to 1
//    last with an atomic exchange, only when `publish` (if given) agrees: the process may have given
//    up waiting and reported the crash itself, and a crash is reported once.
// 3. The walk records at most 128 program counters, innermost first, and at most 64 modules in the
//    order met, one per base address. Without a module list it keeps the faulting counter alone.
//    A first step that returns the starting frame again is stepped once more; any later step that
//    moves neither the counter nor the stack pointer ends the walk.
// 4. A module's identity is its ELF build id: the first 16 bytes as the signature, age 0, and the
//    image's file name (after the last "/" or "\") as both names, cut to 127 characters.
// 5. Privacy: the record holds program counters, module names and identities only, never the
//    contents of the process's memory.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Services/Foundation/CrashRecord/WerCrashRecord.h"

namespace murmurquill::wer {

inline constexpr std::uint32_t kMinimumInputSize = 1420;

struct CrashRegisters {
  std::uint64_t pc = 0;
  std::uint64_t sp = 0;
  std::uint64_t fp = 0;
  friend bool operator==(const CrashRegisters&, const CrashRegisters&) = default;
};

// The fields of one crash that the reporting side passes.
struct CrashInput {
  std::uint32_t size = kMinimumInputSize;
  std::uint32_t threadId = 0;
  std::uint32_t exceptionCode = 0;
  std::uint32_t parameterCount = 0;
  std::uint64_t firstParameter = 0;
  CrashRegisters context;
  bool fatal = true;
};

struct CrashedModule {
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  std::string imagePath;
  std::string buildId;  // lower-case hex; empty: none
};

// The stopped process as the walk reads it.
class ICrashedProcess {
 public:
  virtual ~ICrashedProcess() = default;
  virtual std::uint32_t processId() const = 0;
  // On the file-time scale; nullopt when it cannot be read.
  virtual std::optional<std::uint64_t> creationFileTime() const = 0;
  // Makes the module list available; false: the walk keeps the faulting counter only.
  virtual bool openModules() = 0;
  virtual std::optional<CrashedModule> moduleAt(std::uint64_t pc) = 0;
  // The frame one step out from `frame`; nullopt when the walk cannot go on.
  virtual std::optional<CrashRegisters> step(const CrashRegisters& frame) = 0;
};

bool isHandledCrashCode(std::uint32_t code) noexcept;
// The text after the last "/" or "\".
std::string_view lastPathComponent(std::string_view path) noexcept;
WerCrashModule crashModuleEntry(const CrashedModule& module);

// Fills every field but `magic` and `ready`.
void captureCrashStack(const CrashInput& input, ICrashedProcess& process, WerCrashRecord& record,
                       std::uint64_t nowUnixSeconds);

enum class CrashFillOutcome { noInput, notFatal, otherCode, noName, noConsent, noSection, withdrawn, written };

// A writable view of the named section; `owner` keeps it mapped.
struct CrashSectionView {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::shared_ptr<void> owner;
};
// The section of that name, or nullopt when there is none (the process prepared no record).
using CrashSectionOpener = std::function<std::optional<CrashSectionView>(const std::string& name)>;
CrashSectionOpener namedCrashSectionOpener();

// What the callback does for one crash; `consent` is asked only once the crash qualifies.
// `publish` is asked once the record is written, just before it is published.
CrashFillOutcome fillCrashRecord(const CrashInput* input, ICrashedProcess& process,
                                 const std::function<bool()>& consent, const CrashSectionOpener& openSection,
                                 const std::function<bool()>& publish = {});

}  // namespace murmurquill::wer
