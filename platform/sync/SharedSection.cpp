/*
 * Implements named shared memory on top of files in the runtime folder. An anonymous section is a
 * file there, and a file-backed one is a symbolic link to the caller's file. Each handle keeps a
 * descriptor with a shared liveness lock, so a name whose file can be locked exclusively is a
 * leftover and may be removed. Creating publishes the name in one step that cannot replace an
 * existing one; if the name is taken, the live section is opened, or the leftover is cleared and
 * creation tried again.
 */
#include "platform/sync/SharedSection.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

#include "platform/fs/File.h"
#include "platform/fs/FileErrors.h"
#include "platform/sync/ObjectNames.h"

namespace murmurquill::platform::sync {
namespace {

// Inode numbers are unique only within one device, so both are compared.
bool sameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the name (following a file-backed section's link) still leads to the open file.
bool nameLeadsTo(const std::filesystem::path& name, int fd) {
  struct stat byName {
  }, byFd{};
  // stat follows links, so for a file-backed section this compares the backing file, not the link.
  return ::stat(name.c_str(), &byName) == 0 && ::fstat(fd, &byFd) == 0 && sameInode(byName, byFd);
}

// Together with the process id this gives each temporary file its own name, across threads as well
// as processes.
std::atomic<unsigned> tempCounter{0};

}  // namespace

MappedView::~MappedView() { unmap(); }
// The source is left empty, so only one object unmaps the range.
MappedView::MappedView(MappedView&& other) noexcept
    : address(std::exchange(other.address, nullptr)), length(std::exchange(other.length, 0)) {}
MappedView& MappedView::operator=(MappedView&& other) noexcept {
  // Without this test a self-move would unmap the very memory it is meant to keep.
  if (this != &other) {
    unmap();
    address = std::exchange(other.address, nullptr);
    length = std::exchange(other.length, 0);
  }
  return *this;
}
void MappedView::unmap() noexcept {
  if (address != nullptr) ::munmap(address, length);
  address = nullptr;
  length = 0;
}

struct SharedSection::Impl {
  int fd = -1;
  std::size_t size = 0;
  std::filesystem::path name;

  // The exclusive lock is kept until close, so an opener arriving during the unlink cannot take
  // its shared lock and has to retry. The name check avoids removing a newer section published
  // under the same name. For a file-backed section only the link goes, never the data file.
  ~Impl() {
    if (fd < 0) return;
    // The last handle frees the name; a handle opened meanwhile keeps it (it holds the shared lock).
    if (detail::tryLastHandle(fd) && nameLeadsTo(name, fd)) ::unlink(name.c_str());
    ::close(fd);
  }
};

SharedSection::SharedSection() = default;
SharedSection::~SharedSection() = default;
SharedSection::SharedSection(SharedSection&&) noexcept = default;
SharedSection& SharedSection::operator=(SharedSection&&) noexcept = default;

bool SharedSection::valid() const noexcept { return impl && impl->fd >= 0; }
std::size_t SharedSection::size() const noexcept { return impl ? impl->size : 0; }
void SharedSection::close() noexcept { impl.reset(); }

// `error` may be null. The view does not depend on this handle: a mapping stays usable after the
// descriptor is closed.
MappedView SharedSection::map(win32Error* error) const {
  auto report = [&](win32Error e) {
    if (error) *error = e;
  };
  // mmap rejects a length of zero, so an empty section is turned away first.
  if (!valid() || impl->size == 0) {
    report(win32::invalidHandle);
    return {};
  }
  void* p = ::mmap(nullptr, impl->size, PROT_READ | PROT_WRITE, MAP_SHARED, impl->fd, 0);
  if (p == MAP_FAILED) {
    report(fs::win32ErrorFromErrno(errno));
    return {};
  }
  report(win32::success);
  return MappedView(p, impl->size);
}

// `none` also covers a leftover that was just removed, which is why the create functions answer it
// with another attempt.
enum class Found { none, live, error };

// Shared by open and the create functions: the name's file is opened (following a file-backed
// section's link), checked for liveness and, when live, held.
struct SectionOpener {
  // Sits in this struct because only it is a friend of SharedSection and may set `impl`.
  static SharedSectionOpen wrap(std::unique_ptr<SharedSection::Impl> impl, bool existed) {
    SharedSectionOpen r;
    r.section.impl = std::move(impl);
    r.alreadyExisted = existed;
    return r;
  }
  static Found openLive(const std::filesystem::path& name, std::unique_ptr<SharedSection::Impl>& out,
                        win32Error& error) {
    // Retries follow one another without a pause; they cover the short moment in which another
    // handle is removing the name.
    for (int attempt = 0; attempt < 8; ++attempt) {
      const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) {
        if (errno == ENOENT) {
          // A dangling link left by a process that died: the name is free.
          struct stat link {};
          // open reports ENOENT both for a missing name and for a link whose target is gone; lstat
          // looks at the link itself and tells them apart.
          if (::lstat(name.c_str(), &link) == 0) ::unlink(name.c_str());
          return Found::none;
        }
        error = fs::win32ErrorFromErrno(errno);
        return Found::error;
      }
      if (detail::tryLastHandle(fd)) {
        // Nobody holds it: left behind by a process that ended. Free the name and report none.
        if (nameLeadsTo(name, fd)) ::unlink(name.c_str());
        ::close(fd);
        return Found::none;
      }
      // The name is checked after the shared lock is held. From then on no other handle can get
      // the exclusive lock needed to remove it; a check made earlier could be outdated by the time
      // the lock is taken.
      if (!detail::holdLiveness(fd) || !nameLeadsTo(name, fd)) {
        ::close(fd);  // the last holder is removing it right now
        continue;
      }
      struct stat info {};
      ::fstat(fd, &info);
      out = std::make_unique<SharedSection::Impl>();
      out->fd = fd;
      // The file's length is the only record of the section's size, so an opener takes it from
      // there.
      out->size = static_cast<std::size_t>(info.st_size);
      out->name = name;
      return Found::live;
    }
    error = win32::genFailure;
    return Found::error;
  }
};

SharedSectionOpen SharedSection::open(std::string_view name) {
  SharedSectionOpen r;
  const auto where = objectPath("section", name);
  if (where.error != win32::success) {
    r.error = where.error;
    return r;
  }
  std::unique_ptr<Impl> impl;
  switch (SectionOpener::openLive(where.path, impl, r.error)) {
    case Found::live:
      // `alreadyExisted` is an answer of the create functions; a plain open leaves it false.
      return SectionOpener::wrap(std::move(impl), false);
    case Found::none:
      r.error = win32::fileNotFound;
      return r;
    case Found::error:
      return r;
  }
  return r;
}

SharedSectionOpen SharedSection::createAnonymous(std::string_view name, std::size_t size, bool openIfExists) {
  SharedSectionOpen r;
  if (size == 0) {
    r.error = win32::invalidParameter;
    return r;
  }
  const auto where = objectPath("section", name);
  if (where.error != win32::success) {
    r.error = where.error;
    return r;
  }
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Build it complete under a private name, then publish it with link(), which never replaces:
    // an opener never sees a section that is not yet sized.
    const auto temp = where.path.parent_path() /
                      (".new." + std::to_string(::getpid()) + "." + std::to_string(tempCounter.fetch_add(1)));
    // The temporary file sits in the same folder because link() cannot cross file systems. Its
    // leading ".new." keeps it apart from object files, which begin with their kind. O_EXCL makes
    // the call fail rather than reuse a file that is already there.
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      r.error = fs::win32ErrorFromErrno(errno, true);
      return r;
    }
    // The lock must be held before the name is published. Otherwise an opener could find the new
    // file without a holder, take it for a leftover and remove it. Growing the empty file with
    // ftruncate also provides the promised zero bytes.
    const bool ready = ::ftruncate(fd, static_cast<off_t>(size)) == 0 && detail::holdLiveness(fd);
    const int published = ready ? ::link(temp.c_str(), where.path.c_str()) : -1;
    // Saved at once, because the unlink and close that follow may change errno.
    const int linkError = errno;
    ::unlink(temp.c_str());
    // Removing the temporary name leaves the file intact, since the published name is a second
    // link to it.
    if (published == 0) {
      auto impl = std::make_unique<Impl>();
      impl->fd = fd;
      impl->size = size;
      impl->name = where.path;
      return SectionOpener::wrap(std::move(impl), false);
    }
    ::close(fd);
    // Only EEXIST means the name is taken and leads on to the existing section; other failures
    // would not be cured by retrying.
    if (!ready || linkError != EEXIST) {
      r.error = ready ? fs::win32ErrorFromErrno(linkError) : win32::diskFull;
      return r;
    }
    std::unique_ptr<Impl> existing;
    switch (SectionOpener::openLive(where.path, existing, r.error)) {
      case Found::live:
        // Returning destroys `existing`, which gives up the hold just taken on the other section.
        if (!openIfExists) {
          r.error = win32::alreadyExists;
          return r;
        }
        // The existing section keeps its own size, which may differ from `size`; callers should
        // check the length of the view.
        return SectionOpener::wrap(std::move(existing), true);
      case Found::none:
        continue;  // a stale one was removed: try again
      case Found::error:
        return r;
    }
  }
  // Reached when the name was taken at every publish and free again at every look, eight times in
  // a row.
  r.error = win32::genFailure;
  return r;
}

SharedSectionOpen SharedSection::createFileBacked(const fs::FileHandle& file, std::string_view name, std::size_t size) {
  SharedSectionOpen r;
  if (!file.valid() || size == 0) {
    r.error = file.valid() ? win32::invalidParameter : win32::invalidHandle;
    return r;
  }
  const auto where = objectPath("section", name);
  if (where.error != win32::success) {
    r.error = where.error;
    return r;
  }
  std::error_code ec;
  // A relative link target would be resolved from the runtime folder, not from the caller's
  // working directory, so the path is made absolute.
  const auto backing = std::filesystem::absolute(file.path(), ec);
  if (ec) {
    r.error = win32::invalidParameter;
    return r;
  }
  struct stat info {};
  if (::fstat(file.nativeHandle(), &info) != 0) {
    r.error = fs::win32ErrorFromErrno(errno);
    return r;
  }
  // The file only ever grows: with `size` 4096, a file of 100 bytes is extended to 4096 and one of
  // 10000 keeps its length.
  if (static_cast<std::uint64_t>(info.st_size) < size &&
      ::ftruncate(file.nativeHandle(), static_cast<off_t>(size)) != 0) {
    r.error = fs::win32ErrorFromErrno(errno);
    return r;
  }
  for (int attempt = 0; attempt < 8; ++attempt) {
    // The section's own descriptor, so it outlives the caller's handle as a mapping would.
    const int fd = ::fcntl(file.nativeHandle(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      r.error = fs::win32ErrorFromErrno(errno);
      return r;
    }
    // Taken before the link exists, for the same reason as in `createAnonymous`: whoever finds the
    // name must also find a holder. It fails when another open of the file has the exclusive lock.
    if (!detail::holdLiveness(fd)) {
      ::close(fd);
      r.error = win32::sharingViolation;
      return r;
    }
    // symlink fails with EEXIST even when the entry there is a dangling link, so a leftover is
    // never overwritten, only cleared by `openLive`.
    if (::symlink(backing.c_str(), where.path.c_str()) == 0) {
      auto impl = std::make_unique<Impl>();
      impl->fd = fd;
      impl->size = size;
      impl->name = where.path;
      return SectionOpener::wrap(std::move(impl), false);
    }
    const int linkError = errno;
    ::close(fd);
    if (linkError != EEXIST) {
      r.error = fs::win32ErrorFromErrno(linkError);
      return r;
    }
    std::unique_ptr<Impl> existing;
    switch (SectionOpener::openLive(where.path, existing, r.error)) {
      case Found::live:
        // The section already under the name wins, even if it is backed by a file other than the
        // one passed in.
        return SectionOpener::wrap(std::move(existing), true);
      case Found::none:
        continue;
      case Found::error:
        return r;
    }
  }
  r.error = win32::genFailure;
  return r;
}

}  // namespace murmurquill::platform::sync
