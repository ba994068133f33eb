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

class LiveCrashedProcess final : public ICrashedProcess {
 public:
  explicit LiveCrashedProcess(std::uint32_t pid);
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
  int memory_ = -1;
  std::vector<CrashedModule> modules_;
  std::map<std::string, std::string> buildIds_;
};

// The modules of a "/proc/<pid>/maps" text: one per file-backed image, lowest address first.
std::vector<CrashedModule> modulesOfMaps(std::string_view maps);

}  // namespace murmurquill::wer
