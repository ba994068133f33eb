#include "platform/process/WorkingSet.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace murmurquill::platform::process {
namespace {

struct FileMapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  bool writable = false;
  bool image = false;
  std::size_t residentKb = 0;
  std::size_t anonymousKb = 0;
  std::size_t swapKb = 0;
};

std::size_t fieldKb(const char* line, const char* name) {
  const std::size_t n = std::strlen(name);
  if (std::strncmp(line, name, n) != 0) return SIZE_MAX;
  return static_cast<std::size_t>(std::strtoull(line + n, nullptr, 10));
}

// The process's mappings with the figures the trim decides on, from its smaps.
std::vector<FileMapping> readMappings() {
  std::vector<FileMapping> mappings;
  std::error_code error;
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error || exe.empty()) return mappings;
  std::FILE* f = std::fopen("/proc/self/smaps", "re");
  if (!f) return mappings;
  char* line = nullptr;
  std::size_t capacity = 0;
  while (::getline(&line, &capacity, f) > 0) {
    unsigned long long start = 0;
    unsigned long long end = 0;
    char perms[8] = {};
    int pathAt = 0;
    if (std::sscanf(line, "%llx-%llx %7s %*s %*s %*s %n", &start, &end, perms, &pathAt) >= 3 && pathAt > 0) {
      FileMapping m;
      m.start = static_cast<std::uintptr_t>(start);
      m.end = static_cast<std::uintptr_t>(end);
      m.writable = perms[1] == 'w';
      std::string path(line + pathAt);
      while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
      m.image = path == exe;
      mappings.push_back(m);
      continue;
    }
    if (mappings.empty()) continue;
    FileMapping& m = mappings.back();
    if (const std::size_t v = fieldKb(line, "Rss:"); v != SIZE_MAX) m.residentKb = v;
    if (const std::size_t v = fieldKb(line, "Anonymous:"); v != SIZE_MAX) m.anonymousKb = v;
    if (const std::size_t v = fieldKb(line, "Swap:"); v != SIZE_MAX) m.swapKb = v;
  }
  std::free(line);
  std::fclose(f);
  return mappings;
}

}  // namespace

std::size_t processResidentBytes() noexcept {
  std::FILE* f = std::fopen("/proc/self/statm", "re");
  if (!f) return 0;
  unsigned long long size = 0;
  unsigned long long resident = 0;
  const int read = std::fscanf(f, "%llu %llu", &size, &resident);
  std::fclose(f);
  return read == 2 ? static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

WorkingSetTrim trimWorkingSet() noexcept {
  WorkingSetTrim trim;
  try {
    trim.residentBeforeBytes = processResidentBytes();
    const std::vector<FileMapping> before = readMappings();
    for (const FileMapping& m : before) {
      if (!m.image) continue;
      trim.imageResidentBytes += m.residentKb * 1024;
      // Only a mapping whose every page is still the file's own: dropping a page the process
      // wrote (relocations, a debugger's breakpoint) would bring back the file's bytes instead.
      // Such a page is anonymous, or in swap once the system needed the room; a dirty one that
      // is neither is the file's page in the cache, not yet written back (a program just linked).
      if (m.writable || m.anonymousKb != 0 || m.swapKb != 0 || m.residentKb == 0) continue;
      if (::madvise(reinterpret_cast<void*>(m.start), m.end - m.start, MADV_DONTNEED) == 0) {
        trim.imageReleasedBytes += m.residentKb * 1024;
      }
    }
    trim.residentAfterImageBytes = processResidentBytes();
    ::malloc_trim(0);
    trim.residentAfterBytes = processResidentBytes();
  } catch (...) {
    // Out of memory while reading the map: nothing is given back, which only costs memory.
  }
  return trim;
}

}  // namespace murmurquill::platform::process
