/*
 * Captures the thread stacks and loaded modules of another process, and offers a scripted
 * inspector that answers from prepared data instead. The system inspector lists threads and
 * modules from /proc, then stops, walks and releases one thread at a time with ptrace and
 * libunwind, so the stacks are not from one single instant. Modules get their build id from the
 * ELF notes in the first bytes of their file. Failures are returned as error codes in the result,
 * next to whatever was captured before them.
 */
#include "platform/crash/ThreadStacks.h"

#include <elf.h>
#include <libunwind-ptrace.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace murmurquill::platform::crash {

namespace {

namespace fs = std::filesystem;

// How much of an image file is read for its build id.
constexpr std::size_t buildIdReadBytes = 65536;

// Subtracts only after checking the offset, so a huge offset from a damaged file cannot wrap
// around. With 64 bytes, offset 60 and an 8-byte T, 4 bytes are left and the read is refused. The
// copy also makes unaligned offsets fine.
template <typename T>
bool readAt(std::string_view bytes, std::uint64_t offset, T& out) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
  std::memcpy(&out, bytes.data() + offset, sizeof(T));
  return true;
}

std::string hex(std::string_view raw) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // The bytes must be unsigned: a negative char shifted right would index outside `digits`. 0xAB
  // gives "ab".
  for (unsigned char c : raw) {
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

std::string buildIdInNotes(std::string_view notes) {
  std::uint64_t at = 0;
  while (at + sizeof(Elf64_Nhdr) <= notes.size()) {
    Elf64_Nhdr header{};
    std::memcpy(&header, notes.data() + at, sizeof header);
    at += sizeof header;
    // Name and descriptor are each padded to 4 bytes, so a size of 5 takes up 8. Widening to 64
    // bits first keeps a size near the 32-bit maximum from wrapping to a small one and passing the
    // check below.
    const std::uint64_t nameSize = (std::uint64_t{header.n_namesz} + 3) & ~std::uint64_t{3};
    const std::uint64_t descSize = (std::uint64_t{header.n_descsz} + 3) & ~std::uint64_t{3};
    if (nameSize > notes.size() - at || descSize > notes.size() - at - nameSize) return {};
    const std::string_view name = notes.substr(at, header.n_namesz);
    const std::string_view desc = notes.substr(at + nameSize, header.n_descsz);
    // The name's size includes its terminating zero, hence the explicit length of 4; a plain "GNU"
    // literal would compare as 3 characters and never match.
    if (header.n_type == NT_GNU_BUILD_ID && name == std::string_view("GNU\0", 4) && !desc.empty()) return hex(desc);
    at += nameSize + descSize;
  }
  return {};
}

std::string readFilePrefix(const fs::path& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string bytes(limit, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(limit));
  // A file shorter than the limit is cut to what was read, so no padding zeros are parsed as
  // content.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

std::vector<InspectedModule> readModules(std::uint32_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::vector<InspectedModule> modules;
  std::map<std::string, std::size_t> byPath;
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, path;
    fields >> range >> perms >> offset >> device >> inode;
    // Takes the rest of the line, as a path may contain spaces. Anonymous mappings have no path
    // and entries such as [stack] do not start with a slash, so the next check drops both.
    std::getline(fields >> std::ws, path);
    if (path.empty() || path.front() != '/') continue;
    const auto dash = range.find('-');
    if (dash == std::string::npos) continue;
    const std::uint64_t start = std::stoull(range.substr(0, dash), nullptr, 16);
    const std::uint64_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    // Remembers an index, not a pointer, because `modules` may move its elements as it grows.
    auto [it, added] = byPath.try_emplace(path, modules.size());
    if (added) {
      InspectedModule module;
      module.path = path;
      module.base = start;
      module.size = end - start;
      modules.push_back(std::move(module));
      continue;
    }
    auto& module = modules[it->second];
    // A file is usually mapped in several pieces, which become one range: 0x1000-0x2000 and
    // 0x3000-0x5000 give base 0x1000 and size 0x4000, gaps included. The end must be computed
    // before `base` changes, since `size` is relative to the old base.
    const std::uint64_t top = std::max(module.base + module.size, end);
    module.base = std::min(module.base, start);
    module.size = top - module.base;
  }
  for (auto& module : modules) module.buildId = elfBuildId(readFilePrefix(module.path, buildIdReadBytes));
  return modules;
}

std::vector<std::uint32_t> threadIds(std::uint32_t pid) {
  std::vector<std::uint32_t> ids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
      ids.push_back(static_cast<std::uint32_t>(std::stoul(name)));
    }
  }
  // Directory order is not guaranteed; sorted, a `maxThreads` cut in `inspect` favours the lowest
  // ids.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Stops one thread, walks its stack with libunwind's remote unwinder and lets it go again.
// Nullopt when the thread cannot be stopped; an empty list when the walk found no frame.
std::optional<std::vector<std::uint64_t>> walkThread(pid_t tid, std::size_t maxFrames) {
  // Seizing attaches without stopping the thread; the interrupt below asks for the stop and
  // `waitpid` waits until it has happened. On failure `inspect` reads the errno of this call, so
  // nothing that could change it may come before the return.
  if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) return std::nullopt;
  std::vector<std::uint64_t> frames;
  if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) == 0) {
    int status = 0;
    if (::waitpid(tid, &status, __WALL) == tid) {
      unw_addr_space_t space = unw_create_addr_space(&_UPT_accessors, 0);
      void* context = space ? _UPT_create(tid) : nullptr;
      unw_cursor_t cursor;
      if (context && unw_init_remote(&cursor, space, context) == 0) {
        while (frames.size() < maxFrames) {
          unw_word_t ip = 0;
          // The address is stored before stepping, so the innermost frame comes first. A zero
          // address, the last frame or an unwind error ends the walk and keeps the frames found so
          // far.
          if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0) break;
          frames.push_back(ip);
          if (unw_step(&cursor) <= 0) break;
        }
      }
      if (context) _UPT_destroy(context);
      if (space) unw_destroy_addr_space(space);
    }
  }
  ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
  return frames;
}

class SystemProcessInspector final : public IProcessInspector {
 public:
  ProcessCapture inspect(std::uint32_t pid, std::size_t maxThreads, std::size_t maxFrames) override {
    ProcessCapture capture;
    capture.cloneError = inspectNotSupported;
    const auto ids = threadIds(pid);
    if (ids.empty()) {
      capture.captureError = static_cast<std::uint32_t>(errno == 0 ? ESRCH : errno);
      return capture;
    }
    capture.modules = readModules(pid);
    for (const auto tid : ids) {
      // Counts captured threads, not listed ones, so threads that ended in the meantime use up
      // none of the limit.
      if (capture.threads.size() >= maxThreads) break;
      auto frames = walkThread(static_cast<pid_t>(tid), maxFrames);
      // A thread that ended since the listing is passed over; any other refusal ends the walk.
      if (!frames) {
        if (errno == ESRCH) continue;
        capture.walkError = static_cast<std::uint32_t>(errno);
        break;
      }
      capture.threads.push_back({tid, std::move(*frames)});
    }
    return capture;
  }

  WaitChain waitChain(std::uint32_t, std::uint32_t, std::size_t) override {
    WaitChain chain;
    chain.error = inspectNotSupported;
    return chain;
  }
};

}  // namespace

std::shared_ptr<IProcessInspector> systemProcessInspector() { return std::make_shared<SystemProcessInspector>(); }

ProcessCapture ScriptedProcessInspector::inspect(std::uint32_t pid, std::size_t maxThreads, std::size_t maxFrames) {
  ++inspections;
  const auto found = processes.find(pid);
  if (found == processes.end()) {
    ProcessCapture gone;
    gone.captureError = 87;
    return gone;
  }
  // Works on a copy, so the cuts below leave the script intact for the next call.
  ProcessCapture capture = found->second.capture;
  // The walk fails only when there are more threads than the given number: with 3 threads, 2 keeps
  // two and sets the error, while 3 reports none. This comes before the `maxThreads` cut, so the
  // error is set even if that cut would have hidden the failing thread.
  if (found->second.walkFailsAfter && capture.threads.size() > *found->second.walkFailsAfter) {
    capture.threads.resize(*found->second.walkFailsAfter);
    capture.walkError = found->second.walkErrorCode;
  }
  if (capture.threads.size() > maxThreads) capture.threads.resize(maxThreads);
  for (auto& thread : capture.threads) {
    if (thread.frames.size() > maxFrames) thread.frames.resize(maxFrames);
  }
  return capture;
}

WaitChain ScriptedProcessInspector::waitChain(std::uint32_t pid, std::uint32_t tid, std::size_t maxNodes) {
  WaitChain chain;
  const auto process = processes.find(pid);
  if (process == processes.end()) {
    chain.error = 87;
    return chain;
  }
  const auto found = process->second.waitChains.find(tid);
  // An unscripted thread gets a default chain, without the error an unscripted process gets.
  if (found == process->second.waitChains.end()) return chain;
  chain = found->second;
  if (chain.nodes.size() > maxNodes) chain.nodes.resize(maxNodes);
  return chain;
}

std::string elfBuildId(std::string_view bytes) {
  Elf64_Ehdr header{};
  if (!readAt(bytes, 0, header)) return {};
  // Only 64-bit little-endian files pass, as the structs are copied straight from the bytes. The
  // entry size must match because the loop steps by `sizeof(Elf64_Phdr)`.
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_phentsize != sizeof(Elf64_Phdr) ||
      header.e_phoff > bytes.size()) {
    return {};
  }
  for (std::uint64_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    if (i > (bytes.size() / sizeof(Elf64_Phdr)) || !readAt(bytes, header.e_phoff + i * sizeof(Elf64_Phdr), segment)) {
      return {};
    }
    if (segment.p_type != PT_NOTE) continue;
    // `bytes` may be just the start of a file. A note segment reaching past it is skipped rather
    // than ending the search, because a later one may still lie inside and hold the id.
    if (segment.p_offset > bytes.size() || segment.p_filesz > bytes.size() - segment.p_offset) continue;
    auto id = buildIdInNotes(bytes.substr(segment.p_offset, segment.p_filesz));
    if (!id.empty()) return id;
  }
  return {};
}

}  // namespace murmurquill::platform::crash
