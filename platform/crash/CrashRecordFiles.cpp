/*
 * Shares a block of memory between processes by mapping one file, found through a symbolic link
 * that stands for the section's name. Creating makes the link first, then grows the file and maps
 * it; opening follows the link and maps the same bytes. Both report through the error argument and
 * return null on failure. The object owns its mapping and, if it published the name, the link, but
 * not the caller's file handle.
 */
#include "platform/crash/CrashRecordFiles.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/FileErrors.h"
#include "platform/sync/ObjectNames.h"

namespace murmurquill::platform::crash {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view objectKind = "section";
}

NamedFileSection::~NamedFileSection() {
  // Also runs for a section that create abandoned halfway, where the link exists but the map is
  // still null. An opened section has an empty nameLink_ and leaves the name in place.
  if (map_ != nullptr) ::munmap(map_, size_);
  if (!nameLink_.empty()) ::unlink(nameLink_.c_str());
}

std::unique_ptr<NamedFileSection> NamedFileSection::create(const FileHandle& file, std::string_view name,
                                                           std::size_t size, win32Error& error) {
  if (!file.valid() || size == 0) {
    error = win32::invalidHandle;
    return nullptr;
  }
  const ObjectPath where = objectPath(objectKind, name);
  if (where.error != win32::success) {
    error = where.error;
    return nullptr;
  }
  std::error_code ec;
  // A relative link target would be resolved from the link's own folder, not from the working
  // directory.
  const fs::path target = fs::absolute(file.path(), ec);
  // symlink fails with EEXIST if anything has the name, even a dangling link, so checking and
  // claiming the name are one step.
  if (ec || ::symlink(target.c_str(), where.path.c_str()) != 0) {
    error = (!ec && errno == EEXIST) ? win32::alreadyExists : win32ErrorFromErrno(ec ? ec.value() : errno, true);
    return nullptr;
  }
  std::unique_ptr<NamedFileSection> section(new NamedFileSection());
  // Set before the remaining steps, so that each failure return below withdraws the name through
  // the destructor.
  section->nameLink_ = where.path;
  struct stat st {};
  // The file only grows: one already longer than size keeps its length.
  if (::fstat(file.nativeHandle(), &st) != 0 ||
      (static_cast<std::size_t>(st.st_size) < size && ::ftruncate(file.nativeHandle(), static_cast<off_t>(size)) != 0)) {
    error = win32ErrorFromErrno(errno);
    return nullptr;
  }
  void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file.nativeHandle(), 0);
  if (map == MAP_FAILED) {
    error = win32ErrorFromErrno(errno);
    return nullptr;
  }
  section->map_ = map;
  section->size_ = size;
  error = win32::success;
  return section;
}

std::unique_ptr<NamedFileSection> NamedFileSection::open(std::string_view name, std::size_t size, win32Error& error) {
  const ObjectPath where = objectPath(objectKind, name);
  if (where.error != win32::success) {
    error = where.error;
    return nullptr;
  }
  // Follows the published link to the backing file.
  const int fd = ::open(where.path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error = win32ErrorFromErrno(errno);
    return nullptr;
  }
  struct stat st {};
  // Touching mapped pages beyond the end of the file would raise SIGBUS. A short file can also be
  // one whose creator has published the link but not yet extended it.
  if (::fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) < size) {
    error = win32::invalidData;
    ::close(fd);
    return nullptr;
  }
  // The mapping keeps its own reference to the file, so the descriptor is not needed afterwards.
  void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) {
    error = win32ErrorFromErrno(errno);
    return nullptr;
  }
  std::unique_ptr<NamedFileSection> section(new NamedFileSection());
  section->map_ = map;
  section->size_ = size;
  error = win32::success;
  return section;
}

std::span<std::uint8_t> NamedFileSection::view() noexcept { return {static_cast<std::uint8_t*>(map_), size_}; }

}  // namespace murmurquill::platform::crash
