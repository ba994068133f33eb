#include "launcher/Update/ArchiveFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>

namespace murmurquill::launcher {

namespace {

constexpr std::uint64_t largestPosition = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

}  // namespace

std::unique_ptr<ArchiveFile> ArchiveFile::open(const std::filesystem::path& path) {
  int descriptor = -1;
  do {
    descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return nullptr;
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    const int error = errno;
    ::close(descriptor);
    errno = error;
    return nullptr;
  }
  const auto size = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
  return std::unique_ptr<ArchiveFile>(new ArchiveFile(descriptor, size));
}

ArchiveFile::ArchiveFile(int descriptor, std::uint64_t size)
    : descriptor_(descriptor),
      size_(size),
      end_(size),
      capacity_(static_cast<std::size_t>(std::min<std::uint64_t>(size, bufferSize))),
      buffer_(std::make_unique_for_overwrite<unsigned char[]>(capacity_)) {}

ArchiveFile::~ArchiveFile() { ::close(descriptor_); }

bool ArchiveFile::seek(std::int64_t offset, int origin) {
  std::uint64_t base = 0;
  switch (origin) {
    case SEEK_SET:
      break;
    case SEEK_CUR:
      base = position_;
      break;
    case SEEK_END:
      base = std::min(size_, largestPosition);
      break;
    default:
      return false;
  }
  if (offset >= 0) {
    if (static_cast<std::uint64_t>(offset) > largestPosition - base) return false;
    position_ = base + static_cast<std::uint64_t>(offset);
  } else {
    // -(offset + 1) + 1 is the magnitude without negating INT64_MIN.
    const std::uint64_t back = static_cast<std::uint64_t>(-(offset + 1)) + 1;
    if (back > base) return false;
    position_ = base - back;
  }
  return true;
}

std::size_t ArchiveFile::readAcross(unsigned char* out, std::size_t count) {
  // A damaged archive can have the reader ask for missing bytes past the end a few hundred
  // thousand times, one byte a time: that answer is the cheapest.
  if (position_ >= end_) return 0;
  std::size_t done = 0;
  while (done < count) {
    const std::uint64_t offset = position_ - bufferStart_;
    const std::size_t rest = count - done;
    if (offset < buffered_) {
      const std::size_t left = buffered_ - static_cast<std::size_t>(offset);
      const std::size_t take = rest < left ? rest : left;
      std::memcpy(out + done, buffer_.get() + offset, take);
      done += take;
      position_ += take;
      continue;
    }
    if (!fill(rest < capacity_ ? rest : capacity_)) break;
  }
  return done;
}

bool ArchiveFile::fill(std::size_t wanted) {
  // Past the end nothing is read again.
  if (position_ >= end_) return false;
  const std::uint64_t end = position_ + wanted;
  std::uint64_t start = position_;
  // Stepping backwards: the next steps find what lies before this one already buffered.
  if (buffered_ != 0 && position_ < bufferStart_) start = end > capacity_ ? end - capacity_ : 0;
  // Near the end of the file the buffer ends with it, so what lies before is buffered too.
  if (start + capacity_ > end_) start = end_ > capacity_ ? end_ - capacity_ : 0;
  // Read on until the part of the request inside the file is in: one read, unless interrupted.
  const auto needed = static_cast<std::size_t>((end < end_ ? end : end_) - start);
  std::size_t got = 0;
  while (got < needed) {
    const ssize_t n = ::pread(descriptor_, buffer_.get() + got, capacity_ - got, static_cast<off_t>(start + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      break;
    }
    if (n == 0) {
      // Shorter than when it was opened: this is its end now.
      end_ = start + got;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  ++fills_;
  bufferStart_ = start;
  buffered_ = got;
  return position_ - start < got;
}

namespace {

voidpf openFile(voidpf, const void* filename, int mode) {
  if (filename == nullptr || (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  if ((mode & ZLIB_FILEFUNC_MODE_CREATE) != 0) return nullptr;
  return ArchiveFile::open(static_cast<const char*>(filename)).release();
}

uLong readFile(voidpf, voidpf stream, void* buffer, uLong size) {
  return static_cast<uLong>(static_cast<ArchiveFile*>(stream)->read(buffer, size));
}

uLong writeFile(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T tellFile(voidpf, voidpf stream) { return static_cast<ArchiveFile*>(stream)->tell(); }

long seekFile(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  int whence = SEEK_SET;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      whence = SEEK_SET;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      whence = SEEK_CUR;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      whence = SEEK_END;
      break;
    default:
      return -1;
  }
  // As stdio's seek takes it: the unsigned offset read as a signed one.
  return static_cast<ArchiveFile*>(stream)->seek(static_cast<std::int64_t>(offset), whence) ? 0 : -1;
}

int closeFile(voidpf, voidpf stream) {
  delete static_cast<ArchiveFile*>(stream);
  return 0;
}

int fileError(voidpf, voidpf stream) { return static_cast<ArchiveFile*>(stream)->failed() ? 1 : 0; }

}  // namespace

zlib_filefunc64_def archiveFileFunctions() {
  zlib_filefunc64_def functions{};
  functions.zopen64_file = openFile;
  functions.zread_file = readFile;
  functions.zwrite_file = writeFile;
  functions.ztell64_file = tellFile;
  functions.zseek64_file = seekFile;
  functions.zclose_file = closeFile;
  functions.zerror_file = fileError;
  functions.opaque = nullptr;
  return functions;
}

}  // namespace murmurquill::launcher
