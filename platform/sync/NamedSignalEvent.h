#pragma once
// Named manual-reset events shared by the processes of one user ("Local\..." names): one process
// creates them, others open them by name to set them or to look whether they are set.
//
// Contract:
// 1. An event name exists while a handle of it is open in any process; `open` of a name nobody
//    holds fails with `fileNotFound`, as opening a missing event does.
// 2. `create` makes an unset event, or opens the existing one (`alreadyExisted`).
// 3. `set` and `reset` are seen at once by every handle of the name, in any process; there is no
//    blocking wait: callers poll `isSignalled` at their own pace.
// 4. Events and shared sections live in one name space, as the system's named objects do: an
//    event name is kept apart from a section of the same text by its own prefix.

#include <memory>
#include <string_view>

#include "platform/core/Errors.h"

namespace murmurquill::platform::sync {

struct NamedSignalEventOpen;

class NamedSignalEvent {
 public:
  NamedSignalEvent();
  ~NamedSignalEvent();
  NamedSignalEvent(NamedSignalEvent&&) noexcept;
  NamedSignalEvent& operator=(NamedSignalEvent&&) noexcept;

  static NamedSignalEventOpen create(std::string_view name);
  static NamedSignalEventOpen open(std::string_view name);

  bool valid() const noexcept;
  // False on an invalid handle.
  bool set() const noexcept;
  bool reset() const noexcept;
  bool isSignalled() const noexcept;
  void close() noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

struct NamedSignalEventOpen {
  NamedSignalEvent event;
  win32Error error = win32::success;
  bool alreadyExisted = false;
};

}  // namespace murmurquill::platform::sync
