/*
 * Replaces files by writing a temp sibling, flushing it, renaming it over the target and then
 * syncing the folder, so the name switches in one step and only after the data was flushed. The
 * sibling's name carries the target's name, the process id and a counter;
 * parseReplaceTemporaryName reads that form back, and the cleanup uses it to find siblings whose
 * writer is gone. Faults and errno values both come back as Win32 numbers.
 */
#include "platform/fs/FileReplace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <string>

#include "platform/fs/File.h"
#include "platform/fs/FileErrors.h"
#include "platform/fs/FileFaults.h"

namespace murmurquill::platform::fs {
namespace {

win32Error syncFolder(const std::filesystem::path& folder) {
  if (auto fault = detail::injectedFault(FileOperation::syncFolder, folder)) return fault->error;
  // An empty parent path means the current folder, as for a bare file name. Syncing the folder
  // puts the renamed entry on the device, which the file's own fsync does not cover.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return win32ErrorFromErrno(errno);
  const int r = ::fsync(fd);
  // Kept before close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  return r == 0 ? win32::success : win32ErrorFromErrno(error);
}

win32Error syncPath(const std::filesystem::path& path) {
  if (auto fault = detail::injectedFault(FileOperation::flush, path)) return fault->error;
  // O_NOFOLLOW makes a link at the name fail with ELOOP, which becomes cantAccessFile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return win32ErrorFromErrno(errno);
  const int r = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  return r == 0 ? win32::success : win32ErrorFromErrno(error);
}

// Separates the temp names of calls within one process; the process id separates processes.
std::atomic<unsigned> tempCounter{0};

constexpr std::string_view temporarySuffix = ".tmp";

// A decimal number as `std::to_string` writes one: digits only, no leading zero but for "0".
template <typename Number>
std::optional<Number> canonicalNumber(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports overflow, so 4294967296 fails for a 32-bit number, and it stops at the
  // first non-digit, so 12a4 leaves text over.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Whether process `pid` may still be writing: this process, or a live one of this user.
bool writerMayBeAlive(std::uint32_t pid) {
  if (pid == static_cast<std::uint32_t>(::getpid())) return true;
  if (pid == 0) return false;
  struct stat info {};
  const std::string proc = "/proc/" + std::to_string(pid);
  if (::stat(proc.c_str(), &info) != 0) return errno != ENOENT && errno != ESRCH;  // unsure: keep it
  // An id now held by another user's process counts as gone; the cleanup removes only this user's
  // files.
  return info.st_uid == ::geteuid();
}

}  // namespace

std::optional<ReplaceTemporaryName> parseReplaceTemporaryName(std::string_view name) {
  // The length check keeps the leading dot and the suffix from sharing a character: ".tmp" has 4
  // characters, under the 5 needed.
  if (name.size() < 1 + temporarySuffix.size() || name.front() != '.' || !name.ends_with(temporarySuffix)) {
    return std::nullopt;
  }
  // Read from the right, since the target may hold dots itself: ".x.1.2.3.tmp" gives counter 3,
  // writer 2 and target "x.1".
  std::string_view rest = name.substr(1, name.size() - 1 - temporarySuffix.size());
  const auto counterDot = rest.rfind('.');
  if (counterDot == std::string_view::npos || !canonicalNumber<unsigned>(rest.substr(counterDot + 1))) {
    return std::nullopt;
  }
  rest = rest.substr(0, counterDot);
  const auto pidDot = rest.rfind('.');
  if (pidDot == std::string_view::npos) return std::nullopt;
  const auto pid = canonicalNumber<std::uint32_t>(rest.substr(pidDot + 1));
  const std::string_view target = rest.substr(0, pidDot);
  if (!pid || target.empty() || target == "." || target == ".." || target.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  return ReplaceTemporaryName{std::string(target), *pid};
}

std::size_t removeAbandonedReplaceTemporaries(const std::filesystem::path& folder,
                                              const std::function<bool(std::string_view target)>& isOurs) {
  const int folderFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return 0;
  // The stream owns its descriptor from fdopendir on and closedir closes it; the duplicate leaves
  // folderFd to the calls below and to its own close.
  const int listFd = ::dup(folderFd);
  DIR* list = listFd < 0 ? nullptr : ::fdopendir(listFd);
  if (list == nullptr) {
    if (listFd >= 0) ::close(listFd);
    ::close(folderFd);
    return 0;
  }
  std::size_t removed = 0;
  const uid_t user = ::geteuid();
  while (const dirent* entry = ::readdir(list)) {
    const auto parsed = parseReplaceTemporaryName(entry->d_name);
    if (!parsed || !isOurs(parsed->target) || writerMayBeAlive(parsed->writer)) continue;
    struct stat info {};
    // Relative to the open folder and without following a link: a link or a file swapped in
    // between is never written through, and a link is never what goes.
    if (::fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != user) {
      continue;
    }
    if (::unlinkat(folderFd, entry->d_name, 0) == 0) ++removed;  // else tried again by the next start
  }
  ::closedir(list);
  ::close(folderFd);
  return removed;
}

std::size_t removeAbandonedReplaceTemporaries(const std::filesystem::path& target) {
  const std::string name = target.filename().string();
  if (name.empty()) return 0;
  return removeAbandonedReplaceTemporaries(target.parent_path(),
                                           [&name](std::string_view candidate) { return candidate == name; });
}

win32Error moveFileReplaceWriteThrough(const std::filesystem::path& from, const std::filesystem::path& to,
                                       bool* renamed) {
  if (renamed) *renamed = false;
  // The data must reach the device before the name points to it. A missing source also fails here,
  // as fileNotFound, before the rename is tried.
  if (auto error = syncPath(from); error != win32::success) return error;
  if (auto fault = detail::injectedFault(FileOperation::rename, to)) return fault->error;
  // The source was opened just before, so ENOENT is read as a missing folder of `to`.
  if (::rename(from.c_str(), to.c_str()) != 0) return win32ErrorFromErrno(errno, true);
  if (renamed) *renamed = true;
  return syncFolder(to.parent_path());
}

win32Error replaceFileDurably(const std::filesystem::path& target, std::string_view bytes, bool) {
  const auto folder = target.parent_path();
  const auto temp = folder / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                              std::to_string(tempCounter.fetch_add(1)) + ".tmp");
  win32Error error = win32::success;
  {
    // Returning at once is enough here and after a failed create, as no sibling exists yet.
    if (auto fault = detail::injectedFault(FileOperation::open, temp)) return fault->error;
    // O_EXCL refuses a name already taken, even by a link, so the call starts from a file it made
    // itself.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, privateFileMode);
    if (fd < 0) return win32ErrorFromErrno(errno, true);
    ::close(fd);
    FileOpenOptions options;
    options.access = fileAccess::write;
    options.share = fileShare::none;
    options.disposition = CreateDisposition::openExisting;
    // The end of the block closes this handle, so the rename comes after both the flush and the
    // close.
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
