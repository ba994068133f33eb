#pragma once
// Named shared memory sections ("file mappings") that other processes of the user open by name.
//
// Contract:
// 1. A name exists while at least one handle of it is open, in any process; when the last
//    handle closes (or its process ends) the name is free again. Views keep the memory mapped
//    but not the name.
// 2. `createAnonymous` makes a zero-filled section of `size` bytes. When the name exists, the
//    existing section is opened instead and `alreadyExisted` is set (the original
//    ERROR_ALREADY_EXISTS), unless `openIfExists` is false, which fails with `alreadyExists`.
// 3. `createFileBacked` maps an open file (read-write) under a name, first extending it to
//    `size` zero bytes when it is shorter; the data lives in that file and stays after the
//    section is gone. An existing name is reported as for (2).
// 4. `open` opens an existing section by name; `fileNotFound` when there is none.
// 5. Writes through a view are visible at once to every other view of the section, in any
//    process; ordering between fields is the caller's (use atomic operations on the view).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/core/Errors.h"

namespace murmurquill::platform::fs {
class FileHandle;
}  // namespace murmurquill::platform::fs

namespace murmurquill::platform::sync {

class MappedView {
 public:
  MappedView() = default;
  MappedView(void* data, std::size_t size) : address(data), length(size) {}
  ~MappedView();
  MappedView(MappedView&& other) noexcept;
  MappedView& operator=(MappedView&& other) noexcept;
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;

  bool valid() const noexcept { return address != nullptr; }
  void* data() const noexcept { return address; }
  std::size_t size() const noexcept { return length; }
  void unmap() noexcept;

 private:
  void* address = nullptr;
  std::size_t length = 0;
};

struct SharedSectionOpen;

class SharedSection {
 public:
  SharedSection();
  ~SharedSection();
  SharedSection(SharedSection&&) noexcept;
  SharedSection& operator=(SharedSection&&) noexcept;

  static SharedSectionOpen createAnonymous(std::string_view name, std::size_t size, bool openIfExists = true);
  static SharedSectionOpen createFileBacked(const fs::FileHandle& file, std::string_view name, std::size_t size);
  static SharedSectionOpen open(std::string_view name);

  bool valid() const noexcept;
  std::size_t size() const noexcept;
  // A writable view of the whole section; invalid (with the error) when mapping fails.
  MappedView map(win32Error* error = nullptr) const;
  void close() noexcept;

 private:
  friend struct SectionOpener;
  struct Impl;
  std::unique_ptr<Impl> impl;
};

struct SharedSectionOpen {
  SharedSection section;
  win32Error error = win32::success;
  bool alreadyExisted = false;
};

// Single atomic reads of an aligned field of a view that another process writes (acquire order,
// so fields written before a field with release order are seen with it).
inline std::uint64_t atomicLoad64(const void* field) noexcept {
  return __atomic_load_n(static_cast<const std::uint64_t*>(field), __ATOMIC_ACQUIRE);
}
inline std::int32_t atomicLoad32(const void* field) noexcept {
  return __atomic_load_n(static_cast<const std::int32_t*>(field), __ATOMIC_ACQUIRE);
}

}  // namespace murmurquill::platform::sync
