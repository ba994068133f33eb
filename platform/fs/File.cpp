#include "platform/fs/File.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs/FileErrors.h"
#include "platform/fs/FileFaults.h"
#include "platform/fs/LocalPath.h"

namespace murmurquill::platform::fs {

struct FileHandle::Disposition {
  std::mutex mutex;
  int openHandles = 1;
  bool deleteWhenClosed = false;
};

namespace {

// Descriptors this layer opened, so that a raw handle value can be duplicated with its disposition.
struct OpenHandleInfo {
  std::weak_ptr<FileHandle::Disposition> disposition;
  std::filesystem::path path;
  unsigned access = 0;
  bool refuseLinks = false;
};
// One slot for each descriptor number, indexed by it: the kernel hands out the lowest free number,
// so the table stays as small as the process's descriptors, and a number opened again takes its
// old slot over. Assigning a path into a slot reuses the storage the slot's last path had, where a
// node or entry made anew for every open would allocate each time. `open` says whether the slot
// describes a descriptor that is open now (the rest of a closed one's entry is left to be reused).
struct HandleSlot {
  bool open = false;
  OpenHandleInfo info;
};
std::mutex gOpenHandlesMutex;
std::vector<HandleSlot> gOpenHandles;

void registerHandle(int fd, const std::shared_ptr<FileHandle::Disposition>& disposition,
                    const std::filesystem::path& path, unsigned access, bool refuseLinks) {
  std::lock_guard lock(gOpenHandlesMutex);
  const auto index = static_cast<std::size_t>(fd);
  if (index >= gOpenHandles.size()) gOpenHandles.resize(index + 1);
  HandleSlot& slot = gOpenHandles[index];
  slot.open = true;
  slot.info.disposition = disposition;
  slot.info.path = path;
  slot.info.access = access;
  slot.info.refuseLinks = refuseLinks;
}

void unregisterHandle(int fd) {
  std::lock_guard lock(gOpenHandlesMutex);
  if (const auto index = static_cast<std::size_t>(fd); index < gOpenHandles.size()) {
    gOpenHandles[index].open = false;
    gOpenHandles[index].info.disposition.reset();
  }
}

// The entry of an open descriptor of this layer, or nothing.
std::optional<OpenHandleInfo> registeredHandle(int fd) {
  std::lock_guard lock(gOpenHandlesMutex);
  const auto index = static_cast<std::size_t>(fd);
  if (index >= gOpenHandles.size() || !gOpenHandles[index].open) return std::nullopt;
  return gOpenHandles[index].info;
}

}  // namespace

struct FileHandleAccess {
  static void set(FileHandle& h, int fd, std::filesystem::path path, unsigned access, bool deleteOnClose,
                  bool refuseLinks) {
    h.fd = fd;
    h.filePath = std::move(path);
    h.accessMask = access;
    h.disposition = std::make_shared<FileHandle::Disposition>();
    h.disposition->deleteWhenClosed = deleteOnClose;
    h.refuseLinks = refuseLinks;
    registerHandle(fd, h.disposition, h.filePath, access, refuseLinks);
  }
  static FileHandle duplicate(const FileHandle& h, int fd) {
    FileHandle copy;
    copy.fd = fd;
    copy.filePath = h.filePath;
    copy.accessMask = h.accessMask;
    copy.refuseLinks = h.refuseLinks;
    copy.disposition = h.disposition;
    {
      std::lock_guard lock(copy.disposition->mutex);
      ++copy.disposition->openHandles;
    }
    registerHandle(fd, copy.disposition, copy.filePath, copy.accessMask, copy.refuseLinks);
    return copy;
  }
  static FileHandle duplicateRegistered(int fd, const OpenHandleInfo& info,
                                        std::shared_ptr<FileHandle::Disposition> disposition) {
    FileHandle copy;
    copy.fd = fd;
    copy.filePath = info.path;
    copy.accessMask = info.access;
    copy.refuseLinks = info.refuseLinks;
    copy.disposition = std::move(disposition);
    {
      std::lock_guard lock(copy.disposition->mutex);
      ++copy.disposition->openHandles;
    }
    registerHandle(fd, copy.disposition, copy.filePath, copy.accessMask, copy.refuseLinks);
    return copy;
  }
  static unsigned access(const FileHandle& h) { return h.accessMask; }
  static void markDelete(FileHandle& h) {
    std::lock_guard lock(h.disposition->mutex);
    h.disposition->deleteWhenClosed = true;
  }
};

namespace {

bool sameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `path` names the file whose status is `byFd` (not a replacement or nothing at all). A
// descriptor's device and inode never change, so a status taken from it earlier still answers.
bool pathStillNames(const std::filesystem::path& path, const struct stat& byFd, bool refuseLinks) {
  struct stat byPath {};
  const int r = refuseLinks ? ::lstat(path.c_str(), &byPath) : ::stat(path.c_str(), &byPath);
  return r == 0 && sameInode(byPath, byFd);
}

// Whether `path` names the file open as `fd`.
bool pathStillNames(const std::filesystem::path& path, int fd, bool refuseLinks) {
  struct stat byFd {};
  return ::fstat(fd, &byFd) == 0 && pathStillNames(path, byFd, refuseLinks);
}

// Whether opens that refuse links may ask the kernel's lookup to refuse them: false once the
// kernel answered that it has no openat2, and while a test wants the element-wise checks.
std::atomic<bool> gLookupRefusesLinks{true};
std::atomic<int> gElementwiseLinkChecks{0};

// open(2) of `path`, failing with ELOOP where an element of it is a symbolic link (O_CREAT|O_EXCL
// answers a link at the name itself with EEXIST, as it does without this).
int openRefusingLinks(const std::filesystem::path& path, int flags, mode_t mode) {
  if (gLookupRefusesLinks.load(std::memory_order_relaxed) &&
      gElementwiseLinkChecks.load(std::memory_order_relaxed) == 0) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;  // openat2 refuses a mode it would not use
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // A kernel without the call answers ENOSYS; a filter that does not know it may answer EPERM,
    // which the open below then gives again where it is the file's own answer.
    if (errno == ENOSYS) gLookupRefusesLinks.store(false, std::memory_order_relaxed);
    if (errno != ENOSYS && errno != EPERM) return -1;
  }
  if (!isFreeOfReparsePoints(path.parent_path())) {
    errno = ELOOP;
    return -1;
  }
  return ::open(path.c_str(), flags | O_NOFOLLOW, mode);
}

int openPath(const std::filesystem::path& path, int flags, bool refuseLinks) {
  if (refuseLinks) return openRefusingLinks(path, flags, privateFileMode);
  return ::open(path.c_str(), flags, privateFileMode);
}

}  // namespace

ScopedElementwiseLinkChecks::ScopedElementwiseLinkChecks() { gElementwiseLinkChecks.fetch_add(1); }
ScopedElementwiseLinkChecks::~ScopedElementwiseLinkChecks() { gElementwiseLinkChecks.fetch_sub(1); }

FileHandle::~FileHandle() { close(); }

FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd(std::exchange(other.fd, -1)),
      filePath(std::move(other.filePath)),
      accessMask(other.accessMask),
      disposition(std::move(other.disposition)),
      refuseLinks(other.refuseLinks) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    close();
    fd = std::exchange(other.fd, -1);
    filePath = std::move(other.filePath);
    accessMask = other.accessMask;
    disposition = std::move(other.disposition);
    refuseLinks = other.refuseLinks;
  }
  return *this;
}

void FileHandle::close() noexcept {
  if (fd < 0) return;
  // Unlink before the lock goes with the descriptor, so no second owner can take a file that is
  // about to vanish; and only the file we hold, never a replacement placed at the path since.
  if (disposition) {
    std::lock_guard lock(disposition->mutex);
    if (--disposition->openHandles == 0 && disposition->deleteWhenClosed && pathStillNames(filePath, fd, refuseLinks)) {
      ::unlink(filePath.c_str());
    }
  }
  unregisterHandle(fd);
  ::close(fd);
  fd = -1;
  disposition.reset();
}

FileOpenResult openFile(const std::filesystem::path& path, const FileOpenOptions& options) {
  FileOpenResult result;
  if (auto fault = detail::injectedFault(FileOperation::open, path)) {
    result.error = fault->error;
    return result;
  }
  if (path.empty()) {
    result.error = win32::pathNotFound;
    return result;
  }
  int base = O_CLOEXEC;
  const bool wantsRead = (options.access & fileAccess::read) != 0;
  const bool wantsWrite = (options.access & fileAccess::write) != 0;
  base |= wantsWrite ? (wantsRead ? O_RDWR : O_WRONLY) : O_RDONLY;
  if (options.append) base |= O_APPEND;
  if (options.openReparsePoint) base |= O_NOFOLLOW;
  if (options.noWaitOnOpen) base |= O_NONBLOCK;
  const bool exclusive = (options.share & (fileShare::read | fileShare::write)) != (fileShare::read | fileShare::write);
  const bool creating = options.disposition != CreateDisposition::openExisting;
  const bool refuseLinks = options.refuseLinksOnPath;
  // Whether the path must still name the opened file without following a link at its end.
  const bool noLinkAtName = options.openReparsePoint || options.refuseLinksOnPath;

  // A race with another opener that deletes or replaces the file is retried a few times.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = -1;
    bool existed = false;
    switch (options.disposition) {
      case CreateDisposition::createNew:
        fd = openPath(path, base | O_CREAT | O_EXCL, refuseLinks);
        break;
      case CreateDisposition::openExisting:
        fd = openPath(path, base, refuseLinks);
        existed = fd >= 0;
        break;
      case CreateDisposition::createAlways:
      case CreateDisposition::openAlways:
        fd = openPath(path, base | O_CREAT | O_EXCL, refuseLinks);
        if (fd < 0 && errno == EEXIST) {
          fd = openPath(path, base, refuseLinks);
          if (fd < 0 && errno == ENOENT) continue;  // deleted in between: create again
          existed = fd >= 0;
        }
        break;
    }
    if (fd < 0) {
      const int error = errno;
      if (options.openReparsePoint && error == ELOOP) {
        result.error = win32::cantAccessFile;
      } else if (error == ENOTDIR && options.openReparsePoint) {
        result.error = win32::pathNotFound;
      } else {
        result.error = win32ErrorFromErrno(error, creating);
      }
      return result;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
      ::close(fd);
      result.error = win32::accessDenied;
      return result;
    }
    if (options.noWaitOnOpen) {
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        result.error = win32::accessDenied;
        return result;
      }
    }
    if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      result.error = error == EWOULDBLOCK ? win32::sharingViolation : win32ErrorFromErrno(error);
      return result;
    }
    if (!pathStillNames(path, info, noLinkAtName)) {
      ::close(fd);  // we locked a file that was unlinked or replaced meanwhile
      continue;
    }
    if (options.disposition == CreateDisposition::createAlways && existed && ::ftruncate(fd, 0) != 0) {
      const int error = errno;
      ::close(fd);
      result.error = win32ErrorFromErrno(error);
      return result;
    }
    FileHandleAccess::set(result.handle, fd, path, options.access, options.deleteOnClose, noLinkAtName);
    result.existed = existed && options.disposition != CreateDisposition::openExisting;
    result.error = win32::success;
    return result;
  }
  result.error = win32::sharingViolation;
  return result;
}

FileOpenResult duplicateFile(const FileHandle& file) {
  FileOpenResult result;
  if (!file.valid()) {
    result.error = win32::invalidHandle;
    return result;
  }
  const int fd = ::fcntl(file.nativeHandle(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    result.error = win32ErrorFromErrno(errno);
    return result;
  }
  result.handle = FileHandleAccess::duplicate(file, fd);
  return result;
}

FileOpenResult duplicateNativeHandle(int handle) {
  FileOpenResult result;
  if (handle < 0 || ::fcntl(handle, F_GETFD) < 0) {
    result.error = win32::invalidHandle;
    return result;
  }
  OpenHandleInfo info;
  std::shared_ptr<FileHandle::Disposition> disposition;
  if (auto registered = registeredHandle(handle)) {
    info = std::move(*registered);
    disposition = info.disposition.lock();
  }
  const int fd = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    result.error = win32ErrorFromErrno(errno);
    return result;
  }
  if (disposition) {
    result.handle = FileHandleAccess::duplicateRegistered(fd, info, std::move(disposition));
    return result;
  }
  std::error_code error;
  std::filesystem::path target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(handle), error);
  if (error) target.clear();
  FileHandleAccess::set(result.handle, fd, std::move(target), fileAccess::read | fileAccess::write, false, false);
  return result;
}

win32Error writeFile(FileHandle& file, std::string_view bytes) {
  if (!file.valid()) return win32::invalidHandle;
  std::size_t limit = bytes.size();
  std::optional<win32Error> injected;
  if (auto fault = detail::injectedFault(FileOperation::write, file.path())) {
    injected = fault->error;
    limit = std::min(limit, fault->bytesBeforeFailure.value_or(0));
  }
  std::size_t done = 0;
  while (done < limit) {
    const ssize_t n = ::write(file.nativeHandle(), bytes.data() + done, limit - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EBADF ? win32::accessDenied : win32ErrorFromErrno(errno);
    }
    if (n == 0) return win32::diskFull;
    done += static_cast<std::size_t>(n);
  }
  if (injected) return *injected;
  return win32::success;
}

win32Error readFile(FileHandle& file, std::size_t count, std::string& out, std::optional<std::size_t> expectedSize) {
  out.clear();
  if (!file.valid()) return win32::invalidHandle;
  std::optional<win32Error> injected;
  if (auto fault = detail::injectedFault(FileOperation::read, file.path())) {
    injected = fault->error;
    count = std::min(count, fault->bytesBeforeFailure.value_or(0));
  }
  // `count` is a bound, often megabytes for a file of a few hundred bytes: the buffer grows with
  // what the file holds instead of being made (and zeroed) at the bound on every read. A regular
  // file's size (and a byte more, where its end shows) is the first guess; the loop grows the
  // buffer when the file holds more by then.
  std::size_t firstChunk = 4096;
  // The kernel's files report a size of 0 and still hold content: they start at the default.
  if (expectedSize) {
    if (*expectedSize > 0) firstChunk = std::max(*expectedSize, *expectedSize + 1);
  } else if (struct stat info{};
             ::fstat(file.nativeHandle(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    firstChunk = static_cast<std::size_t>(info.st_size) + 1;
  }
  out.resize(std::min(count, firstChunk));
  std::size_t done = 0;
  while (done < count) {
    if (done == out.size()) out.resize(std::min(count, out.size() * 2));
    const ssize_t n = ::read(file.nativeHandle(), out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      out.resize(done);
      return win32ErrorFromErrno(error);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  if (injected) return *injected;
  return win32::success;
}

win32Error flushFile(FileHandle& file) {
  if (!file.valid()) return win32::invalidHandle;
  if (auto fault = detail::injectedFault(FileOperation::flush, file.path())) return fault->error;
  if (::fsync(file.nativeHandle()) != 0) return win32ErrorFromErrno(errno);
  return win32::success;
}

win32Error setFileSize(FileHandle& file, std::uint64_t size) {
  if (!file.valid()) return win32::invalidHandle;
  if (auto fault = detail::injectedFault(FileOperation::write, file.path())) return fault->error;
  if (::ftruncate(file.nativeHandle(), static_cast<off_t>(size)) != 0) return win32ErrorFromErrno(errno);
  return win32::success;
}

bool isDiskFile(const FileHandle& file) {
  struct stat info {};
  return file.valid() && ::fstat(file.nativeHandle(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<std::uint64_t> fileSize(const FileHandle& file) {
  struct stat info {};
  if (!file.valid() || ::fstat(file.nativeHandle(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

win32Error markForDeletion(FileHandle& file) {
  if (!file.valid()) return win32::invalidHandle;
  if ((FileHandleAccess::access(file) & fileAccess::remove) == 0) return win32::accessDenied;
  if (auto fault = detail::injectedFault(FileOperation::remove, file.path())) return fault->error;
  FileHandleAccess::markDelete(file);
  return win32::success;
}

win32Error appendToFile(const std::filesystem::path& path, std::string_view bytes) {
  FileOpenOptions options;
  options.access = fileAccess::write;
  options.share = fileShare::read | fileShare::write;
  options.disposition = CreateDisposition::openAlways;
  options.append = true;
  auto opened = openFile(path, options);
  if (opened.error != win32::success) return opened.error;
  return writeFile(opened.handle, bytes);
}

bool fileEndsInsideLine(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in || in.tellg() <= 0) return false;
  in.seekg(-1, std::ios::end);
  char last = '\n';
  return in.get(last) && last != '\n';
}

win32Error renameFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (auto fault = detail::injectedFault(FileOperation::rename, to)) return fault->error;
  if (::rename(from.c_str(), to.c_str()) != 0) return win32ErrorFromErrno(errno);
  return win32::success;
}

win32Error removeFile(const std::filesystem::path& path) {
  if (auto fault = detail::injectedFault(FileOperation::remove, path)) return fault->error;
  if (::unlink(path.c_str()) != 0) return win32ErrorFromErrno(errno);
  return win32::success;
}

win32Error createFolders(const std::filesystem::path& folder) {
  if (auto fault = detail::injectedFault(FileOperation::createFolder, folder)) return fault->error;
  // Most calls find the folder there (a store asks at every open): one look instead of a refused
  // mkdir for each component.
  std::error_code absent;
  if (std::filesystem::is_directory(folder, absent)) return win32::success;
  // Component by component, so every folder made here is the user's alone whatever the umask.
  std::filesystem::path partial;
  for (const auto& part : folder.lexically_normal()) {
    partial /= part;
    if (part.empty() || part == partial.root_path()) continue;
    if (::mkdir(partial.c_str(), privateFolderMode) == 0) continue;
    if (errno != EEXIST) return win32ErrorFromErrno(errno, true);
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec))
    return ec ? win32ErrorFromErrno(ec.value(), true) : win32::pathNotFound;
  return win32::success;
}

win32Error createPrivateFileIfMissing(const std::filesystem::path& path) {
  if (auto fault = detail::injectedFault(FileOperation::open, path)) return fault->error;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, privateFileMode);
  if (fd < 0) return errno == EEXIST ? win32::success : win32ErrorFromErrno(errno, true);
  ::close(fd);
  return win32::success;
}

bool isReparsePoint(const std::filesystem::path& path) noexcept {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  return S_ISLNK(info.st_mode);
}

std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::optional<FileIdentity> fileIdentity(const FileHandle& file) {
  struct stat info {};
  if (!file.valid() || ::fstat(file.nativeHandle(), &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::optional<std::string> readBoundedFile(const std::filesystem::path& file, std::size_t limit) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // Read in blocks rather than into a buffer of the limit's size: limits are set for the largest
  // file a writer may leave (megabytes), and zeroing that much for every read of a small state
  // file cost more than the read itself.
  std::string bytes;
  if (const auto size = std::filesystem::file_size(file, ec); !ec) {
    bytes.reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(size, limit)) + 1);
  }
  std::array<char, 16384> block{};
  while (bytes.size() <= limit) {
    const std::size_t want = std::min<std::size_t>(block.size(), limit - bytes.size() + 1);
    in.read(block.data(), static_cast<std::streamsize>(want));
    const auto got = static_cast<std::size_t>(in.gcount());
    bytes.append(block.data(), got);
    if (got < want) break;
  }
  if (in.bad() || bytes.size() > limit) return std::nullopt;
  return bytes;
}

std::optional<std::string> readWholeFile(const std::filesystem::path& file) {
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  if (const auto size = std::filesystem::file_size(file, ec); !ec) bytes.reserve(static_cast<std::size_t>(size));
  std::string block(std::size_t{1} << 16, '\0');
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
    bytes.append(block.data(), static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace murmurquill::platform::fs
