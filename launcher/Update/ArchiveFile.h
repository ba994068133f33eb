#pragma once
// The file under a payload archive as the ZIP reader reads it: one descriptor and one read buffer.
//
// The ZIP reader makes many small reads at scattered places (the search for the end of the
// archive steps backwards a kilobyte at a time, every header is sought and read a field at a
// time); through stdio each seek threw its buffer away, so each of those reads was a system
// call. Here a seek only moves the position: a read that falls inside the buffer is served from
// it, and only a read that leaves it fills the buffer again (with one positioned read, no seek).
//
// 1. The file ends where it ended when it was opened, or earlier once a read finds it shorter;
//    nothing past that end is asked of the system again. Reads that reach the end are short (zero
//    past it) and are no error; only a failed system read is (`failed`, which the ZIP reader asks
//    to tell a damaged file from a short one).
// 2. A seek may go past the end of the file, as with stdio; one before its start, or past the
//    largest offset, fails and leaves the position where it was. SEEK_END counts from the size
//    the file had when it was opened.
// 3. The buffer holds 64 KiB, or the whole file when it is smaller. A read that misses it fills
//    it at the position read, or, when that read lies before the buffer (a backward search), so
//    that the buffer ends where that read ends; near the end of the file the buffer is laid to end
//    at the end of the file.
// 4. `open` opens for reading only and never creates; the file is read from disk as the reader
//    asks, never held whole (payloads run to hundreds of megabytes).

#include <ioapi.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>

namespace murmurquill::launcher {

class ArchiveFile {
 public:
  static constexpr std::size_t bufferSize = 65536;

  // Null when the file cannot be opened for reading (errno says why).
  static std::unique_ptr<ArchiveFile> open(const std::filesystem::path& path);
  ~ArchiveFile();
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  std::size_t read(void* out, std::size_t count) {
    // Most reads are a few bytes inside the buffer. Before the buffer the difference wraps past any
    // buffered length.
    const std::uint64_t offset = position_ - bufferStart_;
    if (offset < buffered_ && count <= buffered_ - offset) {
      std::memcpy(out, buffer_.get() + offset, count);
      position_ += count;
      return count;
    }
    return readAcross(static_cast<unsigned char*>(out), count);
  }
  // origin is SEEK_SET, SEEK_CUR or SEEK_END; false when the position would leave 0..INT64_MAX.
  bool seek(std::int64_t offset, int origin);
  std::uint64_t tell() const { return position_; }
  std::uint64_t size() const { return size_; }
  bool failed() const { return failed_; }
  // How many times the buffer was filled from the file: what a seek inside it is meant to save.
  std::uint64_t fills() const { return fills_; }

 private:
  ArchiveFile(int descriptor, std::uint64_t size);
  std::size_t readAcross(unsigned char* out, std::size_t count);
  bool fill(std::size_t wanted);

  int descriptor_;
  std::uint64_t size_;
  std::uint64_t end_;  // no byte is read from here on: the size, or less once a read came up short
  // The buffer holds no more than the whole file: a small archive costs no 64 KiB.
  std::size_t capacity_;
  std::uint64_t position_ = 0;
  std::uint64_t bufferStart_ = 0;
  std::size_t buffered_ = 0;
  std::uint64_t fills_ = 0;
  bool failed_ = false;
  std::unique_ptr<unsigned char[]> buffer_;
};

// The ZIP reader's file functions over `ArchiveFile`: the name `unzOpen2_64` is given is a path,
// and closing the archive closes its file.
zlib_filefunc64_def archiveFileFunctions();

}  // namespace murmurquill::launcher
