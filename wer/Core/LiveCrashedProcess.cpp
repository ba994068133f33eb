#include "wer/Core/LiveCrashedProcess.h"

#include <fcntl.h>
#include <libunwind-ptrace.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/core/Clock.h"
#include "platform/crash/ThreadStacks.h"

namespace murmurquill::wer {
namespace {

// The linkers put the build-id note within the image's first pages.
constexpr std::size_t kImageHeadBytes = 65536;
// A frame record lies above the frame below it and not absurdly far: a bound on a walk over a
// corrupted stack.
constexpr std::uint64_t kLargestFrame = 16ull << 20;

std::optional<std::string> readText(const std::string& file, std::size_t limit) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(limit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(limit));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// The unwinder reads the stopped thread's memory and registers through ptrace, except the three
// registers of the failure, which come from the failing thread's own report: the thread itself
// waits in its fatal-signal handler, far from where it failed. The unwinder hands every accessor
// the ptrace context, so the failure's registers are kept beside it for the one walk under way.
thread_local CrashRegisters unwindFailure;

int accessMem(unw_addr_space_t as, unw_word_t address, unw_word_t* value, int write, void* arg) {
  if (write) return -UNW_EINVAL;  // the crashed process is only read
  return _UPT_accessors.access_mem(as, address, value, 0, arg);
}
int accessReg(unw_addr_space_t as, unw_regnum_t reg, unw_word_t* value, int write, void* arg) {
  if (write) return -UNW_EINVAL;
  if (reg == UNW_X86_64_RIP) {
    *value = unwindFailure.pc;
    return 0;
  }
  if (reg == UNW_X86_64_RSP) {
    *value = unwindFailure.sp;
    return 0;
  }
  if (reg == UNW_X86_64_RBP) {
    *value = unwindFailure.fp;
    return 0;
  }
  return _UPT_accessors.access_reg(as, reg, value, 0, arg);
}
int resume(unw_addr_space_t, unw_cursor_t*, void*) { return -UNW_EINVAL; }

// Stops the thread, unwinds from the failure's registers and lets the thread go on; empty when the
// thread cannot be stopped.
std::vector<std::uint64_t> unwindFrom(std::uint32_t tid, const CrashRegisters& failure, std::size_t maxFrames) {
  std::vector<std::uint64_t> frames;
  const auto t = static_cast<pid_t>(tid);
  if (::ptrace(PTRACE_SEIZE, t, nullptr, nullptr) != 0) return frames;
  int status = 0;
  if (::ptrace(PTRACE_INTERRUPT, t, nullptr, nullptr) == 0 && ::waitpid(t, &status, __WALL) == t) {
    unw_accessors_t accessors = _UPT_accessors;
    accessors.access_mem = accessMem;
    accessors.access_reg = accessReg;
    accessors.resume = resume;
    unwindFailure = failure;
    unw_addr_space_t space = unw_create_addr_space(&accessors, 0);
    void* upt = space ? _UPT_create(t) : nullptr;
    unw_cursor_t cursor;
    if (upt && unw_init_remote(&cursor, space, upt) == 0) {
      while (frames.size() < maxFrames) {
        unw_word_t ip = 0;
        if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0) break;
        frames.push_back(ip);
        if (unw_step(&cursor) <= 0) break;
      }
    }
    if (upt) _UPT_destroy(upt);
    if (space) unw_destroy_addr_space(space);
  }
  ::ptrace(PTRACE_DETACH, t, nullptr, nullptr);
  return frames;
}

}  // namespace

std::vector<CrashedModule> modulesOfMaps(std::string_view maps) {
  std::vector<CrashedModule> modules;
  std::istringstream lines{std::string(maps)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, path;
    if (!(fields >> range >> perms >> offset >> device >> inode)) continue;
    std::getline(fields >> std::ws, path);
    if (path.empty() || path.front() != '/') continue;  // anonymous, [stack], [vdso] and the like
    const auto dash = range.find('-');
    if (dash == std::string::npos) continue;
    std::uint64_t start = 0, end = 0;
    try {
      start = std::stoull(range.substr(0, dash), nullptr, 16);
      end = std::stoull(range.substr(dash + 1), nullptr, 16);
    } catch (...) {
      // A maps line whose range does not read names no module; it is skipped.
      continue;
    }
    if (end <= start) continue;
    auto found =
        std::find_if(modules.begin(), modules.end(), [&](const CrashedModule& m) { return m.imagePath == path; });
    if (found == modules.end()) {
      modules.push_back({start, end - start, path, ""});
    } else {
      const auto top = std::max(found->base + found->size, end);
      found->base = std::min(found->base, start);
      found->size = top - found->base;
    }
  }
  std::sort(modules.begin(), modules.end(), [](const auto& a, const auto& b) { return a.base < b.base; });
  return modules;
}

LiveCrashedProcess::LiveCrashedProcess(std::uint32_t pid, std::uint32_t tid) : pid_(pid), tid_(tid) {
  memory_ = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
}

LiveCrashedProcess::~LiveCrashedProcess() {
  if (memory_ >= 0) ::close(memory_);
}

std::optional<std::uint64_t> LiveCrashedProcess::creationFileTime() const {
  return platform::processCreationFileTime(pid_);
}

bool LiveCrashedProcess::openModules() {
  const auto maps = readText("/proc/" + std::to_string(pid_) + "/maps", 4u << 20);
  if (!maps) return false;
  modules_ = modulesOfMaps(*maps);
  return !modules_.empty();
}

std::optional<CrashedModule> LiveCrashedProcess::moduleAt(std::uint64_t pc) {
  for (auto& m : modules_) {
    if (pc < m.base || pc - m.base >= m.size) continue;
    if (!buildIds_.contains(m.imagePath)) {
      const auto head = readText(m.imagePath, kImageHeadBytes);
      buildIds_[m.imagePath] = head ? platform::crash::elfBuildId(*head) : std::string();
    }
    CrashedModule found = m;
    found.buildId = buildIds_[m.imagePath];
    return found;
  }
  return std::nullopt;
}

bool LiveCrashedProcess::readWord(std::uint64_t address, std::uint64_t& value) const {
  if (memory_ < 0 || address % 8 != 0) return false;
  std::uint8_t bytes[8];
  if (::pread(memory_, bytes, sizeof bytes, static_cast<off_t>(address)) != static_cast<ssize_t>(sizeof bytes)) {
    return false;
  }
  value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return true;
}

std::optional<CrashRegisters> LiveCrashedProcess::step(const CrashRegisters& frame) {
  if (!unwound_ && tid_ != 0) {
    unwound_ = true;
    const auto frames = unwindFrom(tid_, frame, werRecord::maxFrames);
    if (frames.size() > 1 && frames.front() == frame.pc) chain_.assign(frames.begin() + 1, frames.end());
  }
  if (!chain_.empty()) {
    // Frames of the unwinder: each step moves one caller out (the stack pointer only marks it).
    if (chainAt_ >= chain_.size()) return CrashRegisters{};
    const auto pc = chain_[chainAt_++];
    return CrashRegisters{pc, frame.sp + 16, 0};
  }
  // x86-64 frame record: [fp] the caller's frame pointer, [fp + 8] the return address.
  if (frame.fp == 0 || frame.fp < frame.sp || frame.fp - frame.sp > kLargestFrame) return std::nullopt;
  std::uint64_t callerFp = 0, returnAddress = 0;
  if (!readWord(frame.fp, callerFp) || !readWord(frame.fp + 8, returnAddress)) return std::nullopt;
  CrashRegisters next{returnAddress, frame.fp + 16, callerFp};
  if (callerFp != 0 && callerFp <= frame.fp) next.fp = 0;  // the next step ends the walk
  return next;
}

}  // namespace murmurquill::wer
