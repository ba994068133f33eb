/*
 * Folds errno values into a smaller set of Win32 numbers through one switch; several values share
 * a result, and a value without a case becomes genFailure.
 */
#include "platform/fs/FileErrors.h"

#include <cerrno>

namespace murmurquill::platform::fs {

win32Error win32ErrorFromErrno(int error, bool creating) noexcept {
  switch (error) {
    case 0:
      return win32::success;
    // Creating a missing name succeeds, so ENOENT from a creating call points at a folder on the
    // way.
    case ENOENT:
      return creating ? win32::pathNotFound : win32::fileNotFound;
    case ENOTDIR:
      return win32::pathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return win32::accessDenied;
    case EEXIST:
      return win32::fileExists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return win32::diskFull;
    // EAGAIN has the same value on Linux, so it lands here too.
    case EWOULDBLOCK:
      return win32::sharingViolation;
    case ELOOP:
      return win32::cantAccessFile;
    case ENAMETOOLONG:
      return win32::filenameExcedRange;
    case EMFILE:
    case ENFILE:
      return win32::tooManyOpenFiles;
    case ENOMEM:
      return win32::notEnoughMemory;
    case EINVAL:
      return win32::invalidParameter;
    case ENOTEMPTY:
      return win32::dirNotEmpty;
    case EBADF:
      return win32::invalidHandle;
    default:
      return win32::genFailure;
  }
}

}  // namespace murmurquill::platform::fs
