#pragma once
// Fault injection for file operations, so callers can show what survives a full disk, a denied
// folder or a rename that fails. Test control only: production code never installs a fault.
//
// Contract:
// 1. While a `ScopedFileFault` lives, the named operation fails with its error for paths at or
//    under `under` (every path when `under` is empty), after `skip` matching calls succeeded,
//    at most `times` times (unlimited when 0).
// 2. A write fault with `bytesBeforeFailure` writes that many bytes of the data first and then
//    fails: a write cut half-way, as on a disk that fills up during the write. A read fault with
//    it delivers that many bytes and then fails: a read cut short by a failing device.
// 3. Faults apply to every thread. Several faults may be active; the newest matching one wins.

#include <cstddef>
#include <filesystem>
#include <optional>

#include "platform/core/Errors.h"

namespace murmurquill::platform::fs {

enum class FileOperation { open, write, flush, rename, remove, syncFolder, createFolder, read };

struct FileFault {
  FileFault(FileOperation operation_, win32Error error_) : operation(operation_), error(error_) {}
  FileFault& onlyUnder(std::filesystem::path folder) {
    under = std::move(folder);
    return *this;
  }
  FileFault& afterSucceeding(std::size_t calls) {
    skip = calls;
    return *this;
  }
  FileFault& atMost(std::size_t failures) {
    times = failures;
    return *this;
  }
  FileFault& cutAfter(std::size_t bytes) {
    bytesBeforeFailure = bytes;
    return *this;
  }

  FileOperation operation;
  win32Error error;
  std::filesystem::path under;
  std::size_t skip = 0;
  std::size_t times = 0;
  std::optional<std::size_t> bytesBeforeFailure;
};

class ScopedFileFault {
 public:
  explicit ScopedFileFault(FileFault fault);
  ~ScopedFileFault();
  ScopedFileFault(const ScopedFileFault&) = delete;
  ScopedFileFault& operator=(const ScopedFileFault&) = delete;

  // How many calls this fault failed so far.
  std::size_t hits() const;

 private:
  std::size_t id;
};

namespace detail {
struct InjectedFault {
  win32Error error;
  std::optional<std::size_t> bytesBeforeFailure;
};
// Consulted by the file functions before each operation; empty when the operation may proceed.
std::optional<InjectedFault> injectedFault(FileOperation operation, const std::filesystem::path& path);
}  // namespace detail

}  // namespace murmurquill::platform::fs
