#pragma once
// Unnamed objects a process hands to a child it starts by inheritance (their descriptors are
// passed by number, ChildProcessOptions::inheritedDescriptors): a small shared record of 32-bit
// words and a manual-reset event.
//
// Contract:
// 1. Every descriptor is made close-on-exec; only a start that names it passes it on.
// 2. `SharedWordRecord` is exactly `words` × 4 bytes of zero-filled shared memory; the parent and
//    the child see one record. Every access is an atomic operation (exchange, compare-exchange,
//    sequentially consistent), so a write made before another is seen before it in the other
//    process too.
// 3. `InheritableEvent` is set once and stays set (manual reset, never reset here); `wait`
//    returns true as soon as it is set, in any process holding it.
// 4. `adopt` takes over a descriptor received from the parent; it fails (nullopt) for a number
//    that is not an open descriptor of the right kind or size.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace murmurquill::platform::sync {

class SharedWordRecord {
 public:
  static std::optional<SharedWordRecord> create(std::size_t words);
  static std::optional<SharedWordRecord> adopt(int descriptor, std::size_t words);
  ~SharedWordRecord();
  SharedWordRecord(SharedWordRecord&& other) noexcept;
  SharedWordRecord& operator=(SharedWordRecord&& other) noexcept;
  SharedWordRecord(const SharedWordRecord&) = delete;
  SharedWordRecord& operator=(const SharedWordRecord&) = delete;

  int descriptor() const noexcept { return fd_; }
  std::size_t words() const noexcept { return words_; }
  // The previous value.
  std::uint32_t exchange(std::size_t index, std::uint32_t value);
  // Compare-exchange of 0 with 0: reads without tearing, as the other process wrote it.
  std::uint32_t read(std::size_t index) const;

 private:
  SharedWordRecord(int fd, void* data, std::size_t words) : fd_(fd), data_(data), words_(words) {}
  int fd_ = -1;
  void* data_ = nullptr;
  std::size_t words_ = 0;
};

class InheritableEvent {
 public:
  static std::optional<InheritableEvent> create();
  static std::optional<InheritableEvent> adopt(int descriptor);
  ~InheritableEvent();
  InheritableEvent(InheritableEvent&& other) noexcept;
  InheritableEvent& operator=(InheritableEvent&& other) noexcept;
  InheritableEvent(const InheritableEvent&) = delete;
  InheritableEvent& operator=(const InheritableEvent&) = delete;

  int descriptor() const noexcept { return fd_; }
  void set();
  bool isSet() const;
  bool wait(std::chrono::milliseconds timeout) const;

 private:
  explicit InheritableEvent(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace murmurquill::platform::sync
