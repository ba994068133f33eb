#pragma once
// Files opened with the creation modes and sharing rules the system's callers rely on.
//
// Contract:
// 1. `openFile` returns a valid handle or the Win32 error of the failure; it never throws.
// 2. Sharing: an open whose share mode does not let others both read and write takes an
//    exclusive lock on the file; any other open of the same file, from this or another process,
//    fails with `sharingViolation` until that handle is closed or its process ends. Opens that
//    share read and write take a shared lock: they coexist with each other (appending logs) but
//    not with an exclusive holder. (A model of the original share modes that is exact for the
//    combinations the system uses.)
// 3. `createNew` never overwrites: an existing file (or a symbolic link there) gives `fileExists`.
//    `createAlways` truncates only after the lock was obtained, so a refused open leaves the
//    owner's file untouched.
// 4. `openReparsePoint` refuses a symbolic link at the path (`cantAccessFile`) instead of
//    following it.
// 5. `deleteOnClose` (and `markForDeletion`) remove the file when the last handle on it (see
//    `duplicateFile`) is closed, if the path still names the same file. Limit: when the owning process is killed the
//    file stays on disk, unlocked; the next `createAlways` open takes it over.
// 6. Handles are move-only and close on destruction. One handle must not be used from two
//    threads at once.
// 7. `refuseLinksOnPath` refuses a symbolic link at any element of the path, the folders above
//    the file as well as its own name (`cantAccessFile`), as `isFreeOfReparsePoints` would before
//    the open; `createNew` and the first step of `openAlways`/`createAlways` still meet a link at
//    the name itself as an existing file (item 3). The kernel's lookup refuses the links while it
//    opens, so no link swapped in between a check and the open is followed; where it cannot (a
//    kernel without openat2, or one that filters the call) the folders are checked element by
//    element first and the name is opened without following a link.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Errors.h"

namespace murmurquill::platform::fs {

namespace fileAccess {
inline constexpr unsigned read = 1;
inline constexpr unsigned write = 2;
inline constexpr unsigned remove = 4;  // DELETE access
}  // namespace fileAccess

namespace fileShare {
inline constexpr unsigned none = 0;
inline constexpr unsigned read = 1;
inline constexpr unsigned write = 2;
inline constexpr unsigned remove = 4;
}  // namespace fileShare

enum class CreateDisposition { createNew, createAlways, openExisting, openAlways };

struct FileOpenOptions {
  unsigned access = fileAccess::read;
  unsigned share = fileShare::read | fileShare::write;
  CreateDisposition disposition = CreateDisposition::openExisting;
  bool deleteOnClose = false;
  bool openReparsePoint = false;
  bool append = false;  // every write goes to the end of the file
  // Every file an open creates gets mode 0600 (narrowed further by the umask only): the user's
  // own, as a profile's files are. Kept so callers can state that a file must stay private.
  bool privateFile = false;
  // A pipe or device at the path opens at once instead of waiting for its other end (a file the
  // user picked may be anything); reads on the handle still wait as usual.
  bool noWaitOnOpen = false;
  bool refuseLinksOnPath = false;  // item 7
};

class FileHandle {
 public:
  FileHandle() = default;
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  bool valid() const noexcept { return fd >= 0; }
  int nativeHandle() const noexcept { return fd; }
  const std::filesystem::path& path() const noexcept { return filePath; }
  // Closes now (deleting the file if so marked); a no-op on an invalid handle.
  void close() noexcept;

  struct Disposition;  // opaque; shared by duplicates: the file goes when the last of them closes

 private:
  friend struct FileHandleAccess;
  int fd = -1;
  std::filesystem::path filePath;
  unsigned accessMask = 0;
  std::shared_ptr<Disposition> disposition;
  bool refuseLinks = false;
};

struct FileOpenResult {
  FileHandle handle;
  win32Error error = win32::success;
  bool existed = false;  // createAlways/openAlways found the file already there (ERROR_ALREADY_EXISTS)
};

FileOpenResult openFile(const std::filesystem::path& path, const FileOpenOptions& options);

// A second handle on the same open file (DuplicateHandle): same position, same locks, same
// delete-on-close disposition. The lock and the file stay while either handle is open.
FileOpenResult duplicateFile(const FileHandle& file);
// DuplicateHandle of a raw handle value (`nativeHandle()` of a handle held elsewhere in the
// process): as `duplicateFile` when this layer opened it; any other open descriptor gets a
// handle with read and write access and no delete-on-close disposition. Invalid: invalidHandle.
FileOpenResult duplicateNativeHandle(int handle);

// One write of all bytes; a short write is a failure (diskFull), never a silent success.
win32Error writeFile(FileHandle& file, std::string_view bytes);
// Reads up to `count` bytes at the current position; fewer only at the end of the file.
// `expectedSize`: what the caller learnt of the file's size just before (a status it took), so
// the buffer starts at that size without asking again; the bytes read are the same either way.
win32Error readFile(FileHandle& file, std::size_t count, std::string& out,
                    std::optional<std::size_t> expectedSize = std::nullopt);
// A whole regular file of at most `limit` bytes, for state files other programs write; nullopt
// when it is missing, not a regular file, unreadable or larger (one byte past the limit is read
// rather than trusting a size taken before the read, which the writer may change in between).
std::optional<std::string> readBoundedFile(const std::filesystem::path& file, std::size_t limit);
// A whole file, read in blocks until its end (so a file that grows or shrinks meanwhile, or one
// without a size such as a pipe, is read as it is); nullopt when it cannot be opened or read.
std::optional<std::string> readWholeFile(const std::filesystem::path& file);
// Pushes written data to the device (FlushFileBuffers).
win32Error flushFile(FileHandle& file);
// Sets the size; a larger size adds zero bytes.
win32Error setFileSize(FileHandle& file, std::uint64_t size);
std::optional<std::uint64_t> fileSize(const FileHandle& file);
// GetFileType's FILE_TYPE_DISK: the handle names a regular file on a file system (not a pipe, a
// terminal or another device).
bool isDiskFile(const FileHandle& file);
// The file is deleted when this handle is closed (FileDispositionInfo). Needs remove access.
win32Error markForDeletion(FileHandle& file);

// Opens (creating when missing) and appends the bytes with one write, then closes; shares read
// and write with other writers. The error says why nothing, or not everything, was written.
win32Error appendToFile(const std::filesystem::path& path, std::string_view bytes);
// Whether the file's last byte is not a line feed: a writer killed inside its write (the kernel
// may stop a write to a file at a page boundary for a fatal signal) left a line unended there. A
// log's next writer starts on a line of its own then, so only the torn line is damaged. False
// for an empty or missing file.
bool fileEndsInsideLine(const std::filesystem::path& path);

// Renames, replacing an existing target (no write-through). Missing source: fileNotFound.
win32Error renameFile(const std::filesystem::path& from, const std::filesystem::path& to);
// Deletes a file (not a folder). A missing file gives fileNotFound.
win32Error removeFile(const std::filesystem::path& path);

// Modes of what this layer creates: the user's alone, whatever the umask adds to them.
inline constexpr unsigned privateFileMode = 0600;
inline constexpr unsigned privateFolderMode = 0700;

// Creates the folder and its missing parents (existing ones are fine), each new one 0700.
win32Error createFolders(const std::filesystem::path& folder);

// Creates an empty file of mode 0600 unless something is already there (then success, untouched);
// for a library that creates the file itself with a wider mode (SQLite copies the database
// file's mode to its journal and WAL files).
win32Error createPrivateFileIfMissing(const std::filesystem::path& path);

// Test control: while one lives, in the whole process, opens with `refuseLinksOnPath` check the
// path element by element as they do where the kernel's lookup cannot refuse links.
class ScopedElementwiseLinkChecks {
 public:
  ScopedElementwiseLinkChecks();
  ~ScopedElementwiseLinkChecks();
  ScopedElementwiseLinkChecks(const ScopedElementwiseLinkChecks&) = delete;
  ScopedElementwiseLinkChecks& operator=(const ScopedElementwiseLinkChecks&) = delete;
};

// Whether the path is a symbolic link (a reparse point); a path that cannot be examined is not.
bool isReparsePoint(const std::filesystem::path& path) noexcept;

// "Same file-system object": device and inode.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path);
std::optional<FileIdentity> fileIdentity(const FileHandle& file);

}  // namespace murmurquill::platform::fs
