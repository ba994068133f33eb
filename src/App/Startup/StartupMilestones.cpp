/*
 * Keeps startup milestones in a shared memory table that can be opened by name, so a start can be
 * followed from outside the process. startupMilestones() attaches the process's table on first
 * use, record() fills the entry found from milestone and tag, and readStartupMilestone() computes
 * the same place to read it. An entry holds the tick at byte 0, the value at 8 and the tag at 12,
 * and a tick of 0 means nothing was recorded. Writer and reader must agree on the section name,
 * the order of the names and this layout.
 */
#include "App/Startup/StartupMilestones.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/Clock.h"
#include "platform/core/Environment.h"
#include "platform/core/Thread.h"
#include "platform/process/ProcessInfo.h"
#include "platform/registry/Registry.h"
#include "platform/sync/SharedSection.h"

namespace murmurquill {

// A name's position is its index in the shared table, so reordering moves entries. Adding a name
// at the end also shifts every slot after the first, because the count is the slot's stride.
const std::array<std::string_view, startupMilestoneCount> startupMilestoneNames = {
    "environment.start",
    "environment.ready",
    "controller.start",
    "controller.ready",
    "navigation.start",
    "navigation.starting",
    "navigation.completed",
    "navigation.failed",
    "bridge.ready",
    "process.failed",
    "process.exit",
    "initialization.failed",
    "local.content.ready",
    "local.runtime.ready",
    "ready.queued",
    "ready.received",
    "native.started",
    "bootstrap.started",
    "ready.sent",
    "dom.loaded",
    "bootstrap.script",
    "initialize.bridge",
    "initialize.clerkLoad",
    "initialize.complete",
    "initialize.retry",
    "initialize.unavailable",
    "message.rejected_source",
    "message.rejected_envelope",
    "configuration.received",
    "configuration.replied",
    "controller.ensure_failed",
    "controller.core_missing",
    "page.probe_started",
    "page.probe_failed",
    "page.channel",
    "page.script_resources",
    "page.exception_stream",
    "page.script_exception",
    "page.error_column",
    "initialize.configuration",
    "initialize.configuration_ack",
    "initialize.ready_requested",
    "page.script_id",
    "page.exception_kind",
    "page.scripts_declared",
    "controller.initialized_result",
    "controller.profile_query_error",
    "controller.profile_is_file",
    "controller.error_frames",
};

std::optional<std::size_t> startupMilestoneIndex(std::string_view name) {
  for (std::size_t i = 0; i < startupMilestoneNames.size(); ++i) {
    if (startupMilestoneNames[i] == name) return i;
  }
  return std::nullopt;
}

// The table has five slots, each with one entry per milestone: tags 0 to 3 have their own, higher
// tags wrap by their low two bits, and negative ones share slot 4. Tag 5 lands in slot 1 and so
// replaces an entry made with tag 1; the stored tag tells them apart.
std::size_t startupMilestoneOffset(std::size_t index, std::int32_t tag) {
  const std::size_t slot = tag < 0 ? 4 : static_cast<std::size_t>(tag & 3);
  return (slot * startupMilestoneCount + index) * startupMilestoneEntryBytes;
}

std::string startupMilestoneSectionName(std::string_view jobName, std::uint32_t processId) {
  return std::string(jobName) + ".Startup.v3." + std::to_string(processId);
}

// The view is declared after the section, so it is destroyed first, the same order attach() uses.
struct StartupMilestones::Impl {
  platform::sync::SharedSection section;
  platform::sync::MappedView view;
};

StartupMilestones::StartupMilestones() : impl_(std::make_unique<Impl>()) {}
StartupMilestones::~StartupMilestones() = default;

void StartupMilestones::attach(std::string_view jobName, std::uint32_t processId,
                               const platform::registry::RegistryHive& hive) {
  try {
    // The old table is released before anything is checked, so a refused or failed attach leaves
    // none behind.
    impl_->view.unmap();
    impl_->section.close();
    if (jobName.empty() || processId == 0) return;
    std::uint32_t enabled = 0;
    auto e = hive.getDword("Software\\MurmurQuill\\Diagnostics", "StartupReportsEnabled", enabled);
    // Reports are on by default: a missing setting allows them, while a stored 0 or any other read
    // error turns them off.
    const bool allowed = e == platform::win32::fileNotFound || (e == platform::win32::success && enabled != 0);
    if (!allowed) return;
    auto opened = platform::sync::SharedSection::createAnonymous(startupMilestoneSectionName(jobName, processId),
                                                                 startupMilestoneTableBytes, true);
    if (opened.error != platform::win32::success || !opened.section.valid()) return;
    impl_->section = std::move(opened.section);
    // A view that cannot be mapped keeps the section but records nothing.
    auto view = impl_->section.map();
    // record() does not check its offsets against the size, so only a view holding the whole table
    // is kept.
    if (view.valid() && view.size() >= startupMilestoneTableBytes) impl_->view = std::move(view);
  } catch (...) {
    // Without a table the run goes on without milestones, as when the section cannot be mapped.
    impl_->view.unmap();
    impl_->section.close();
  }
}

// Tells of the section, not the view: it can be true while record() does nothing.
bool StartupMilestones::attached() const noexcept { return impl_->section.valid(); }

void StartupMilestones::record(std::string_view name, std::int32_t value, std::int32_t tag) noexcept {
  if (!impl_->view.valid()) return;
  auto index = startupMilestoneIndex(name);
  if (!index) return;
  auto* entry = static_cast<unsigned char*>(impl_->view.data()) + startupMilestoneOffset(*index, tag);
  // atomic_ref needs aligned objects, so view start and entry size must keep the tick on an
  // eight-byte boundary.
  std::atomic_ref<std::uint64_t> tick(*reinterpret_cast<std::uint64_t*>(entry));
  std::atomic_ref<std::int32_t> valueField(*reinterpret_cast<std::int32_t*>(entry + 8));
  std::atomic_ref<std::int32_t> tagField(*reinterpret_cast<std::int32_t*>(entry + 12));
  const bool firstWins = name == "local.content.ready" || name == "local.runtime.ready";
  const std::uint64_t now = platform::tickCount64();
  if (firstWins) {
    // The first recording stays and later ones return here. This holds per slot: the same
    // milestone with tags 0 and 1 fills two entries.
    if (tick.load() != 0) return;
    valueField.exchange(value);
    tagField.exchange(tag);
    std::uint64_t expected = 0;
    tick.compare_exchange_strong(expected, now);
    return;
  }
  // The tick goes last, so in a fresh entry a tick other than 0 means that value and tag are
  // already there.
  valueField.exchange(value);
  tagField.exchange(tag);
  tick.exchange(now);
}

StartupMilestones& startupMilestones() {
  static StartupMilestones table;
  static std::once_flag once;
  // The attempt is made once per process. The lambda lets no exception out, so call_once counts it
  // as done even when it fails, and a job name set later is not picked up.
  std::call_once(once, [] {
    try {
      auto job = platform::readEnvironmentVariable("MURMURQUILL_RUNTIME_JOB", 128);
      if (job.error == platform::win32::success && !job.value.empty()) {
        table.attach(job.value, platform::currentProcessId(), platform::registry::currentUserHive());
        // The run's launcher (the parent that set the job) samples a slow start through a copy
        // of itself: where only ancestors may look into a process, name it.
        if (table.attached())
          (void)platform::process::allowInspectionBy(static_cast<platform::process::ProcessId>(::getppid()));
      }
    } catch (...) {
      writeRecordingDiagnostic("stage=startup_milestones_attach_failed dropped=run_job_attach");
    }
  });
  return table;
}

// A result does not mean the milestone was reached: an entry not yet recorded is returned too, and
// the caller has to check for a tick of 0. Nothing is returned for an unknown name or a table that
// cannot be opened or is too small.
std::optional<StartupMilestoneEntry> readStartupMilestone(std::string_view sectionName, std::string_view name,
                                                          std::int32_t tag) {
  auto index = startupMilestoneIndex(name);
  if (!index) return std::nullopt;
  auto opened = platform::sync::SharedSection::open(sectionName);
  if (opened.error != platform::win32::success || !opened.section.valid()) return std::nullopt;
  auto view = opened.section.map();
  if (!view.valid() || view.size() < startupMilestoneTableBytes) return std::nullopt;
  auto* entry = static_cast<unsigned char*>(view.data()) + startupMilestoneOffset(*index, tag);
  StartupMilestoneEntry out;
  // Read first, the reverse of the writer's order, so that a tick seen in a fresh entry vouches
  // for the value and tag copied after it.
  out.tick = std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(entry)).load();
  std::memcpy(&out.value, entry + 8, 4);
  std::memcpy(&out.tag, entry + 12, 4);
  return out;
}

}  // namespace murmurquill
