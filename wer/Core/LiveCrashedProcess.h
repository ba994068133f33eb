#pragma once
// The crashed process as this system shows it to a helper allowed to inspect it: its creation
// time, its modules from "/proc/<pid>/maps" (each image's lowest address and extent, the ELF build
// id read from the image file), and a frame-pointer walk over "/proc/<pid>/mem" from the failing
// thread's registers. Reads return exactly what was asked or fail; nothing of the memory read is
// kept beyond the next frame's three registers.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "wer/Core/CrashRecordFill.h"

namespace murmurquill::wer {

// When the failing thread `tid` is given, its stack is first unwound remotely (ptrace and the
// unwinder, through the signal frame of a thread that waits in its fatal-signal handler) and the
// walk starts at the frame whose counter is the failure's; without such a frame it falls back to
// frame pointers.
class LiveCrashedProcess final : public ICrashedProcess {
 public:
  explicit LiveCrashedProcess(std::uint32_t pid, std::uint32_t tid = 0);
  ~LiveCrashedProcess() override;
  LiveCrashedProcess(const LiveCrashedProcess&) = delete;
  LiveCrashedProcess& operator=(const LiveCrashedProcess&) = delete;

  std::uint32_t processId() const override { return pid_; }
  std::optional<std::uint64_t> creationFileTime() const override;
  bool openModules() override;
  std::optional<CrashedModule> moduleAt(std::uint64_t pc) override;
  std::optional<CrashRegisters> step(const CrashRegisters& frame) override;

 private:
  bool readWord(std::uint64_t address, std::uint64_t& value) const;

  std::uint32_t pid_;
  std::uint32_t tid_;
  int memory_ = -1;
  bool unwound_ = false;
  std::vector<std::uint64_t> chain_;  // the callers of the failing frame, from the unwinder
  std::size_t chainAt_ = 0;
  std::vector<CrashedModule> modules_;
  std::map<std::string, std::string> buildIds_;
};

// The modules of a "/proc/<pid>/maps" text: one per file-backed image, lowest address first.
std::vector<CrashedModule> modulesOfMaps(std::string_view maps);

}  // namespace murmurquill::wer
