#include "platform/fs/FileReplace.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/fs/File.h"
#include "platform/fs/FileErrors.h"
#include "platform/fs/FileFaults.h"

namespace murmurquill::platform::fs {
namespace {

win32Error syncFolder(const std::filesystem::path& folder) {
  if (auto fault = detail::injectedFault(FileOperation::syncFolder, folder)) return fault->error;
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return win32ErrorFromErrno(errno);
  const int r = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  return r == 0 ? win32::success : win32ErrorFromErrno(error);
}

win32Error syncPath(const std::filesystem::path& path) {
  if (auto fault = detail::injectedFault(FileOperation::flush, path)) return fault->error;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return win32ErrorFromErrno(errno);
  const int r = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  return r == 0 ? win32::success : win32ErrorFromErrno(error);
}

std::atomic<unsigned> tempCounter{0};

}  // namespace

win32Error moveFileReplaceWriteThrough(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (auto error = syncPath(from); error != win32::success) return error;
  if (auto fault = detail::injectedFault(FileOperation::rename, to)) return fault->error;
  if (::rename(from.c_str(), to.c_str()) != 0) return win32ErrorFromErrno(errno, true);
  return syncFolder(to.parent_path());
}

win32Error replaceFileDurably(const std::filesystem::path& target, std::string_view bytes, bool) {
  const auto folder = target.parent_path();
  const auto temp = folder / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                              std::to_string(tempCounter.fetch_add(1)) + ".tmp");
  win32Error error = win32::success;
  {
    if (auto fault = detail::injectedFault(FileOperation::open, temp)) return fault->error;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, privateFileMode);
    if (fd < 0) return win32ErrorFromErrno(errno, true);
    ::close(fd);
    FileOpenOptions options;
    options.access = fileAccess::write;
    options.share = fileShare::none;
    options.disposition = CreateDisposition::openExisting;
    auto opened = openFile(temp, options);
    error = opened.error;
    if (error == win32::success) error = writeFile(opened.handle, bytes);
    if (error == win32::success) error = flushFile(opened.handle);
  }
  if (error == win32::success) {
    if (auto fault = detail::injectedFault(FileOperation::rename, target)) {
      error = fault->error;
    } else if (::rename(temp.c_str(), target.c_str()) != 0) {
      error = win32ErrorFromErrno(errno, true);
    } else {
      // The rename happened; a failed folder sync means it may not survive a power cut, which
      // the caller must hear about even though the new contents are visible now.
      return syncFolder(folder);
    }
  }
  ::unlink(temp.c_str());
  return error;
}

}  // namespace murmurquill::platform::fs
