#pragma once
// Start-up milestones in a named shared-memory table that the launcher reads while it waits for
// the application. The application only writes; see the layout below.
//
// Layout (3920 bytes): 5 slot blocks of 49 entries of 16 bytes; entry e of slot s at
// (s * 49 + e) * 16: u64 tick (0 = never; written last), i32 value, i32 tag. A negative tag
// selects slot 4, any other tag slot (tag & 3).
//
// Concurrency: record() may run on any thread without a lock; each field is written with an
// atomic exchange, the tick last, so a reader that sees a tick also sees that recording's value
// and tag. The two "local.*.ready" milestones keep their first recording (compare-exchange).
//
// Where it lives: the process-wide table (`startupMilestones()`) is a function-local static,
// attached on the first call of any thread (which reads the environment and the registry once)
// and destroyed at process exit; it is never detached before. `attach` is not safe against a
// concurrent `record` on the same table, which is why the process-wide one attaches only inside
// its first call. Nothing blocks beyond that first attach (a registry read and the mapping of
// the section); destruction unmaps the view and closes the section and waits for nothing.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace murmurquill {

namespace platform::registry {
class RegistryHive;
}

inline constexpr std::size_t startupMilestoneCount = 49;
inline constexpr std::size_t startupMilestoneSlots = 5;
inline constexpr std::size_t startupMilestoneEntryBytes = 16;
inline constexpr std::size_t startupMilestoneTableBytes =
    startupMilestoneSlots * startupMilestoneCount * startupMilestoneEntryBytes;  // 3920

// The names by entry index; the order is part of the format the launcher reads.
extern const std::array<std::string_view, startupMilestoneCount> startupMilestoneNames;

// Index of `name` (exact comparison), or nullopt.
std::optional<std::size_t> startupMilestoneIndex(std::string_view name);
// Byte offset of the entry that a recording of milestone `index` with `tag` writes.
std::size_t startupMilestoneOffset(std::size_t index, std::int32_t tag);
// "<job>.Startup.v3.<pid>"
std::string startupMilestoneSectionName(std::string_view jobName, std::uint32_t processId);

class StartupMilestones {
 public:
  StartupMilestones();
  ~StartupMilestones();
  StartupMilestones(const StartupMilestones&) = delete;
  StartupMilestones& operator=(const StartupMilestones&) = delete;

  // Detaches, then attaches to the section of `jobName` and `processId` when both are set and
  // the user's "StartupReportsEnabled" allows it (missing or non-zero). Never raises.
  void attach(std::string_view jobName, std::uint32_t processId, const platform::registry::RegistryHive& hive);
  bool attached() const noexcept;
  // Records `name`; does nothing when detached or for an unknown name.
  void record(std::string_view name, std::int32_t value, std::int32_t tag) noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide table, attached on first use from MURMURQUILL_RUNTIME_JOB (a job name of 128
// characters or more, or none, leaves it detached) and the current user's registry.
StartupMilestones& startupMilestones();

// One entry as a reader in another process sees it.
struct StartupMilestoneEntry {
  std::uint64_t tick = 0;
  std::int32_t value = 0;
  std::int32_t tag = 0;
};

// Reads an entry of the table `sectionName` (the launcher side); nullopt when the section does
// not exist.
std::optional<StartupMilestoneEntry> readStartupMilestone(std::string_view sectionName, std::string_view name,
                                                          std::int32_t tag);

}  // namespace murmurquill
