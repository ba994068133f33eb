/*
 * Keeps a job as a text file with one line per assignment, a process id and its creation time,
 * which handles in several processes append to and read without a lock. Both create and
 * openForQuery turn the name into a path through jobPath, so equal names meet in the same file.
 * Queries read the file afresh and compare each record with the live process, so ended members
 * drop out though their lines stay. The handle that created the file deletes it on close; the
 * others just forget the path.
 */
#include "platform/process/JobObject.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/core/Clock.h"
#include "platform/core/KnownFolders.h"
#include "platform/core/Utf.h"
#include "platform/process/JobObjectTestControl.h"

namespace murmurquill::platform::process {
namespace {

namespace fs = std::filesystem;

// File names are the name's UTF-8 bytes in hex, so no name can step out of the folder.
constexpr std::size_t maxNameBytes = 120;

std::optional<fs::path> jobFolder() {
  auto runtime = knownFolderPath(KnownFolder::userRuntime);
  if (!runtime) return std::nullopt;
  const fs::path base = *runtime / "jobs";
  if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st {};
  // lstat does not follow links, so a symbolic link at this path fails the directory test. Any
  // group or other permission bit refuses the folder: 0755 & 0077 leaves 055, while 0700 leaves 0.
  if (::lstat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0077) != 0) {
    return std::nullopt;
  }
  return base;
}

// Each byte becomes two hex digits, so "a/" gives "612f" and no separator is left. At 120 bytes
// the file name has 240 characters, within the 255 that common Linux file systems allow.
std::optional<fs::path> jobPath(std::u16string_view name) {
  auto utf8 = utf16ToUtf8(name);
  if (!utf8 || utf8->empty() || utf8->size() > maxNameBytes) return std::nullopt;
  auto folder = jobFolder();
  if (!folder) return std::nullopt;
  static constexpr char digits[] = "0123456789abcdef";
  std::string file;
  for (unsigned char c : *utf8) {
    file += digits[c >> 4];
    file += digits[c & 0xF];
  }
  return *folder / file;
}

bool appendRecord(const fs::path& path, ProcessId pid, std::uint64_t created) {
  // There is no O_CREAT here: once the creator has removed the file, a late record fails instead
  // of bringing the job back.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // One short write with O_APPEND: records of concurrent writers never interleave.
  const std::string line = std::to_string(pid) + " " + std::to_string(created) + "\n";
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return written;
}

}  // namespace

struct JobObject::Impl {
  fs::path path;
  bool owner = false;
};

JobObject::JobObject(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
JobObject::JobObject(JobObject&&) noexcept = default;
JobObject& JobObject::operator=(JobObject&& other) noexcept {
  if (this != &other) {
    // Closing first removes the file of a job this handle created, before the other handle's job
    // replaces it.
    close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
JobObject::~JobObject() { close(); }

std::optional<JobObject> JobObject::create(std::u16string_view name) {
  auto path = jobPath(name);
  if (!path) return std::nullopt;
  bool owner = true;
  // O_EXCL lets one of several concurrent creators succeed, and that one becomes the owner. The
  // rest get EEXIST and open the same file as non-owners, so their close leaves it in place.
  int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    owner = false;
    fd = ::open(path->c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) return std::nullopt;
  ::close(fd);
  return JobObject(std::make_unique<Impl>(Impl{*path, owner}));
}

std::optional<JobObject> JobObject::openForQuery(std::u16string_view name) {
  auto path = jobPath(name);
  if (!path) return std::nullopt;
  struct stat st {};
  if (::lstat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) return std::nullopt;
  return JobObject(std::make_unique<Impl>(Impl{*path, false}));
}

bool JobObject::assign(ProcessId pid) {
  if (!impl_) return false;
  auto created = processCreationFileTime(pid);
  return created && appendRecord(impl_->path, pid, *created);
}

bool JobObject::contains(ProcessId pid) const {
  if (!impl_) return false;
  auto created = processCreationFileTime(pid);
  if (!created) return false;
  std::ifstream in(impl_->path);
  std::uint64_t recordPid = 0;
  std::uint64_t recordCreated = 0;
  while (in >> recordPid >> recordCreated) {
    // Both numbers must match: a record "50 1000" does not make process 50 a member if it started
    // at 2000.
    if (recordPid == pid && recordCreated == *created) return true;
  }
  return false;
}

std::optional<std::vector<ProcessId>> JobObject::members(std::size_t limit) const {
  if (!impl_) return std::nullopt;
  std::ifstream in(impl_->path);
  if (!in) return std::nullopt;
  std::vector<ProcessId> found;
  std::uint64_t recordPid = 0;
  std::uint64_t recordCreated = 0;
  while (in >> recordPid >> recordCreated) {
    // Cut to 32 bits, a larger number would name another process: 4294967297 would become 1.
    if (recordPid > 0xFFFFFFFFu) continue;
    const auto pid = static_cast<ProcessId>(recordPid);
    if (std::find(found.begin(), found.end(), pid) != found.end()) continue;
    // A record of an ended process (or of an earlier one with the same id) is no member.
    if (processCreationFileTime(pid) != recordCreated) continue;
    // Tested after the filters, so repeated and outdated records do not use up the limit. With a
    // limit of 2, the third live member gives nullopt rather than a shortened list.
    if (found.size() == limit) return std::nullopt;
    found.push_back(pid);
  }
  return found;
}

void JobObject::close() noexcept {
  if (!impl_) return;
  if (impl_->owner) {
    std::error_code ec;
    // The error_code form reports a failed removal without throwing, which this noexcept function
    // could not let out.
    fs::remove(impl_->path, ec);
  }
  impl_.reset();
}

bool JobObject::isOpen() const noexcept { return impl_ != nullptr; }

namespace {

// Takes the creation time as given instead of reading it from the process, so it can write a
// record that assign would not.
bool recordJobMemberAt(std::u16string_view jobName, ProcessId pid, std::uint64_t creationTime) {
  auto path = jobPath(jobName);
  return path && appendRecord(*path, pid, creationTime);
}

}  // namespace
}  // namespace murmurquill::platform::process

namespace murmurquill::platform::testing {

bool recordJobMember(std::u16string_view jobName, process::ProcessId pid, std::uint64_t creationTime) {
  return process::recordJobMemberAt(jobName, pid, creationTime);
}

}  // namespace murmurquill::platform::testing
