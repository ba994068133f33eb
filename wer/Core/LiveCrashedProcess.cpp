#include "wer/Core/LiveCrashedProcess.h"

#include <fcntl.h>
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

LiveCrashedProcess::LiveCrashedProcess(std::uint32_t pid) : pid_(pid) {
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
  // x86-64 frame record: [fp] the caller's frame pointer, [fp + 8] the return address.
  if (frame.fp == 0 || frame.fp < frame.sp || frame.fp - frame.sp > kLargestFrame) return std::nullopt;
  std::uint64_t callerFp = 0, returnAddress = 0;
  if (!readWord(frame.fp, callerFp) || !readWord(frame.fp + 8, returnAddress)) return std::nullopt;
  CrashRegisters next{returnAddress, frame.fp + 16, callerFp};
  if (callerFp != 0 && callerFp <= frame.fp) next.fp = 0;  // the next step ends the walk
  return next;
}

}  // namespace murmurquill::wer
