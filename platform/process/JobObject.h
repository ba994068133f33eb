#pragma once
// Named job objects as far as a launcher and the application it starts need them: the launcher
// creates a job under a name ("Local\MurmurQuill.Runtime.<...>") and puts processes in it; the
// application opens the job by that name and asks whether it is one of them.
//
// 1. A job is a record file in a folder of the user's runtime folder that only this user can
//    enter; other users can neither see nor join it.
// 2. A member is a process id together with that process's creation time, so a process that later
//    gets the same id is not a member.
// 3. The name lives as long as the handle that created it: closing that handle removes the job
//    (handles opened by name then see no members). Opening a name that exists opens that job.
// 4. Children do not inherit membership; the launcher assigns each process it starts.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/process/ProcessInfo.h"

namespace murmurquill::platform::process {

class JobObject {
 public:
  // Creates the named job, or opens it when it exists; nullopt when the name is empty or too long,
  // or the job cannot be recorded.
  static std::optional<JobObject> create(std::u16string_view name);
  // Opens an existing job for membership queries; nullopt when there is no job of that name.
  static std::optional<JobObject> openForQuery(std::u16string_view name);

  JobObject(JobObject&&) noexcept;
  JobObject& operator=(JobObject&&) noexcept;
  ~JobObject();

  // Records `pid` as a member; false when the process does not exist or the job cannot be written.
  bool assign(ProcessId pid);
  // True when `pid` was assigned and is still the process that was assigned.
  bool contains(ProcessId pid) const;
  // The processes that are members now, in the order they joined; nullopt when the job cannot
  // be read or has more than `limit` members (the caller's list would not hold them).
  std::optional<std::vector<ProcessId>> members(std::size_t limit) const;
  // Gives up the handle (removing the job when this handle created it).
  void close() noexcept;
  bool isOpen() const noexcept;

  struct Impl;

 private:
  explicit JobObject(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace murmurquill::platform::process
