#include "launcher/Update/UpdateArchive.h"

#include <unzip.h>

#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

#include "launcher/Update/ArchiveFile.h"
#include "platform/core/Utf.h"

namespace murmurquill::launcher {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t copyChunk = 131072;

// A copy buffer left unset: only what a read fills is used, and zeroing (and so touching) all of it
// for every small entry cost more than reading the entry.
std::unique_ptr<char[]> copyBuffer() { return std::make_unique_for_overwrite<char[]>(copyChunk); }
constexpr std::uint32_t symbolicLinkType = 0xA000;
constexpr std::uint32_t reparsePointAttribute = 0x400;

[[noreturn]] void fail(const char* text) { throw std::runtime_error(text); }

class OpenArchive {
 public:
  explicit OpenArchive(const fs::path& path) {
    // Through one buffered descriptor: the reader's many small seeks and reads cost no system
    // call each.
    zlib_filefunc64_def functions = archiveFileFunctions();
    file_ = unzOpen2_64(path.c_str(), &functions);
    if (!file_) fail("Unable to open update archive");
  }
  ~OpenArchive() { unzClose(file_); }
  OpenArchive(const OpenArchive&) = delete;
  OpenArchive& operator=(const OpenArchive&) = delete;
  unzFile get() const { return file_; }

 private:
  unzFile file_ = nullptr;
};

void createDirectories(const fs::path& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) throw fs::filesystem_error("create_directories", path, error);
}

// Entries written with either separator land in the same place.
fs::path joined(const fs::path& destination, std::string_view name) {
  std::string portable(name);
  for (char& c : portable) {
    if (c == '\\') c = '/';
  }
  return destination / fs::path(portable);
}

}  // namespace

bool isSafeRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const auto element = path.substr(start, end - start);
    // An empty element between two separators is no step at all; "." and ".." and any colon
    // (drives and alternate streams) are.
    if (element == "." || element == ".." || element.find(':') != std::string_view::npos) return false;
    start = end + 1;
  }
  return true;
}

std::string portableArchivePath(std::string_view path) {
  std::string out;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const auto element = path.substr(start, end - start);
    if (!element.empty()) {
      if (!out.empty()) out.push_back('/');
      out.append(element);
    }
    start = end + 1;
  }
  return out;
}

std::string readUpdateArchiveEntry(const fs::path& archive, std::string_view name, std::uint64_t limit) {
  OpenArchive zip(archive);
  const std::string wanted(name);
  if (unzLocateFile(zip.get(), wanted.c_str(), 1) != UNZ_OK) fail("Unable to read file");
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(zip.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    fail("Unable to read update archive entry");
  }
  if (info.uncompressed_size > limit) fail("Signed update metadata is too large");
  if (unzOpenCurrentFile(zip.get()) != UNZ_OK) fail("Unable to open update archive entry");
  std::string bytes;
  const auto buffer = copyBuffer();
  for (;;) {
    const int read = unzReadCurrentFile(zip.get(), buffer.get(), static_cast<unsigned>(copyChunk));
    if (read < 0) {
      unzCloseCurrentFile(zip.get());
      fail("Unable to extract update archive entry");
    }
    if (read == 0) break;
    if (static_cast<std::uint64_t>(read) > limit - bytes.size()) {
      unzCloseCurrentFile(zip.get());
      fail("Signed update metadata is too large");
    }
    bytes.append(buffer.get(), static_cast<std::size_t>(read));
  }
  if (unzCloseCurrentFile(zip.get()) != UNZ_OK) fail("Update archive entry failed its CRC check");
  return bytes;
}

void extractUpdateArchive(const fs::path& archive, const fs::path& destination, std::stop_token stop,
                          const AllowedArchiveFiles* allowed) {
  OpenArchive zip(archive);
  createDirectories(destination);
  // Opening went to the first entry already; going there again would read its header once more.
  unz64_file_pos first{};
  if (unzGetFilePos64(zip.get(), &first) != UNZ_OK) fail("Update archive is empty");
  // Both sums stay at or below the budget: each addition is checked against what is left of it.
  std::uint64_t declaredTotal = 0;
  std::uint64_t writtenTotal = 0;
  std::set<std::string, std::less<>> written;
  const auto name = std::make_unique_for_overwrite<char[]>(archiveNameLimit);
  const auto buffer = copyBuffer();
  do {
    if (stop.stop_requested()) fail("Update cancelled");
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip.get(), &info, name.get(), static_cast<uLong>(archiveNameLimit), nullptr, 0, nullptr,
                                0) != UNZ_OK) {
      fail("Unable to read update archive entry");
    }
    if (info.size_filename >= archiveNameLimit) fail("Update archive entry name is too long");
    const std::string_view entry(name.get(), info.size_filename);
    if (!platform::isWellFormedUtf8(entry)) fail("Invalid UTF-8 text");
    if (!isSafeRelativePath(entry)) fail("Unsafe path in update archive");
    const auto external = static_cast<std::uint32_t>(info.external_fa);
    if (((external >> 16) & 0xF000) == symbolicLinkType || (external & reparsePointAttribute) != 0) {
      fail("Links are not allowed in update archives");
    }
    const fs::path target = joined(destination, entry);
    if (entry.back() == '/' || entry.back() == '\\') {
      createDirectories(target);
      continue;
    }
    std::uint64_t entryLimit = archiveExpansionLimit;
    if (allowed) {
      std::string portable = portableArchivePath(entry);
      const auto listed = allowed->find(portable);
      if (listed == allowed->end()) fail("Payload contains a file outside its manifest");
      if (!written.insert(std::move(portable)).second) fail("Update archive lists an entry twice");
      if (info.uncompressed_size != listed->second) fail("Payload file verification failed");
      entryLimit = listed->second;
    }
    if (info.uncompressed_size > archiveExpansionLimit - declaredTotal) {
      fail("Update archive expands beyond the safety limit");
    }
    declaredTotal += info.uncompressed_size;
    createDirectories(target.parent_path());
    if (unzOpenCurrentFile(zip.get()) != UNZ_OK) fail("Unable to open update archive entry");
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) {
      unzCloseCurrentFile(zip.get());
      fail("Unable to create extracted file");
    }
    std::uint64_t entryWritten = 0;
    for (;;) {
      if (stop.stop_requested()) {
        unzCloseCurrentFile(zip.get());
        fail("Update cancelled");
      }
      const int read = unzReadCurrentFile(zip.get(), buffer.get(), static_cast<unsigned>(copyChunk));
      if (read < 0) {
        unzCloseCurrentFile(zip.get());
        fail("Unable to extract update archive entry");
      }
      if (read == 0) break;
      const auto count = static_cast<std::uint64_t>(read);
      if (count > entryLimit - entryWritten) {
        unzCloseCurrentFile(zip.get());
        fail(allowed ? "Payload file verification failed" : "Update archive expands beyond the safety limit");
      }
      if (count > archiveExpansionLimit - writtenTotal) {
        unzCloseCurrentFile(zip.get());
        fail("Update archive expands beyond the safety limit");
      }
      entryWritten += count;
      writtenTotal += count;
      if (!out.write(buffer.get(), read)) {
        unzCloseCurrentFile(zip.get());
        fail("Unable to write extracted file");
      }
    }
    if (unzCloseCurrentFile(zip.get()) != UNZ_OK) fail("Update archive entry failed its CRC check");
    out.close();
    if (!out) fail("Unable to write extracted file");
    if (allowed && entryWritten != entryLimit) fail("Payload file verification failed");
    // A program packed with its mode stays runnable here; no other mode bit is taken over.
    const std::uint32_t mode = external >> 16;
    if ((mode & 0170000) == 0100000 && (mode & 0100) != 0) {
      std::error_code ignored;
      fs::permissions(target, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                      fs::perm_options::add, ignored);
    }
  } while (unzGoToNextFile(zip.get()) == UNZ_OK);
}

}  // namespace murmurquill::launcher
