#pragma once
// Looking into another process of the user: its threads with the program counters of their
// stacks, and the modules mapped into it with their debug identity, as a crash sampler needs
// them from a process that is slow to start.
//
// 1. `inspect` returns at most `maxThreads` threads with at most `maxFrames` program counters
//    each, innermost first. A failure of the whole inspection is an error code in the capture
//    (`captureError`, `symbolsError`); a failure part of the way (`walkError`) keeps the threads
//    walked so far. A thread whose walk fails at its first step still gives its program counter.
// 2. A point-in-time copy of the process (`cloned`) is not available on this desktop: the real
//    inspector reports `cloneError` (notSupported) and reads the running process, stopping one
//    thread at a time, only while its stack is walked (ptrace and libunwind's remote unwinder).
// 3. Modules come from the process's memory map, each with its lowest address, its extent and,
//    when the file carries one, its ELF build id (in place of a program-database identity).
// 4. Wait chains are answered by the scripted model only; the real inspector reports them
//    unavailable (notSupported).
// 5. The process being inspected must allow it: on a system with Yama's ptrace restrictions the
//    application names its launcher as its tracer (prctl PR_SET_PTRACER).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmurquill::platform::crash {

inline constexpr std::uint32_t inspectNotSupported = 50;  // ERROR_NOT_SUPPORTED

struct InspectedModule {
  std::string path;  // the image's full path as the process maps it
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  // Lower-case hex of the ELF build id; empty when the file has none (no debug identity).
  std::string buildId;
  // The separate debug file's name, when the module has one.
  std::string debugFile;
};

struct InspectedThread {
  std::uint32_t tid = 0;
  std::vector<std::uint64_t> frames;  // program counters, innermost first
};

struct ProcessCapture {
  bool cloned = false;
  std::optional<std::uint32_t> cloneError;
  std::optional<std::uint32_t> captureError;
  std::optional<std::uint32_t> symbolsError;
  std::optional<std::uint32_t> walkError;
  std::vector<InspectedThread> threads;
  std::vector<InspectedModule> modules;
};

struct WaitChainNode {
  std::uint32_t type = 0;
  std::uint32_t status = 0;
  std::optional<std::uint32_t> tid;
};
struct WaitChain {
  std::optional<std::uint32_t> error;
  bool cycle = false;
  std::vector<WaitChainNode> nodes;
};

class IProcessInspector {
 public:
  virtual ~IProcessInspector() = default;
  virtual ProcessCapture inspect(std::uint32_t pid, std::size_t maxThreads, std::size_t maxFrames) = 0;
  virtual WaitChain waitChain(std::uint32_t pid, std::uint32_t tid, std::size_t maxNodes) = 0;
};

// The inspector over this system's processes.
std::shared_ptr<IProcessInspector> systemProcessInspector();

// A synthetic process model for exact tests: per process id the capture to report (the limits
// are applied to it as the real inspector applies them while walking) and wait chains per thread.
class ScriptedProcessInspector final : public IProcessInspector {
 public:
  struct Process {
    ProcessCapture capture;
    // A walk error after this many threads (the threads walked so far stay).
    std::optional<std::size_t> walkFailsAfter;
    std::uint32_t walkErrorCode = 0;
    std::map<std::uint32_t, WaitChain> waitChains;
  };
  std::map<std::uint32_t, Process> processes;
  std::size_t inspections = 0;

  ProcessCapture inspect(std::uint32_t pid, std::size_t maxThreads, std::size_t maxFrames) override;
  WaitChain waitChain(std::uint32_t pid, std::uint32_t tid, std::size_t maxNodes) override;
};

// The build id of the 64-bit little-endian ELF image whose first bytes are `bytes` (the GNU
// build-id note of a PT_NOTE segment that lies within them), lower-case hex; empty when there is
// none or the image is malformed. The linkers put the note within the first page.
std::string elfBuildId(std::string_view bytes);

}  // namespace murmurquill::platform::crash
