/*
 * Maps the milestone table shared with the application and turns its stamped slots into JSON.
 * `open` leaves either a mapping of the whole table or one that `mapped` rejects, and the slot
 * readers ask `mapped` on each call, so a failed open reads as an empty table.
 * `readStartupMilestones` goes through those readers alone and never touches the memory itself.
 */
#include "launcher/Evidence/StartupMilestoneView.h"

#include <nlohmann/json.hpp>
#include <string>

#include "App/Startup/StartupMilestones.h"
#include "Services/Foundation/CrashReporting/CrashConsent.h"
#include "platform/sync/SharedSection.h"

namespace murmurquill::launcher {

namespace sync = platform::sync;
using json = nlohmann::json;

namespace {
constexpr std::size_t slotCount = startupMilestoneSlots * startupMilestoneCount;
}

struct StartupMilestoneView::Impl {
  sync::SharedSection section;
  sync::MappedView view;
};

StartupMilestoneView::StartupMilestoneView() : impl_(std::make_unique<Impl>()) {}
// Defined here because destroying the `unique_ptr` needs the complete `Impl`.
StartupMilestoneView::~StartupMilestoneView() { close(); }

// Unmaps the view before closing the section under it. `impl_` itself stays, so the object can be
// opened again.
void StartupMilestoneView::close() noexcept {
  impl_->view.unmap();
  impl_->section.close();
}

// A mapping shorter than the table counts as none, which keeps the slot readers from running past
// its end.
bool StartupMilestoneView::mapped() const noexcept {
  return impl_->view.valid() && impl_->view.size() >= startupMilestoneTableBytes;
}

void StartupMilestoneView::open(std::string_view jobName, std::uint32_t processId,
                                const std::function<bool()>& consent) {
  // Comes before every check, so that an open that is refused cannot leave the previous run's
  // table readable.
  close();
  if (jobName.empty() || processId == 0) return;
  try {
    if (!(consent ? consent() : startupReportsEnabled())) return;
    auto opened = sync::SharedSection::createAnonymous(startupMilestoneSectionName(jobName, processId),
                                                       startupMilestoneTableBytes);
    if (!opened.section.valid()) return;
    impl_->section = std::move(opened.section);
    // When only the mapping fails the section stays open, so the application still finds it.
    impl_->view = impl_->section.map();
  } catch (...) {
    // Without a table the run goes on without milestones; the closed view tells the caller so.
    close();
  }
}

std::uint64_t StartupMilestoneView::tickAt(std::size_t slot) const noexcept {
  if (!mapped() || slot >= slotCount) return 0;
  return sync::atomicLoad64(static_cast<const char*>(impl_->view.data()) + slot * startupMilestoneEntryBytes);
}

std::int32_t StartupMilestoneView::detailAt(std::size_t slot) const noexcept {
  if (!mapped() || slot >= slotCount) return 0;
  return sync::atomicLoad32(static_cast<const char*>(impl_->view.data()) + slot * startupMilestoneEntryBytes + 8);
}

std::int32_t StartupMilestoneView::revisionAt(std::size_t slot) const noexcept {
  if (!mapped() || slot >= slotCount) return 0;
  return sync::atomicLoad32(static_cast<const char*>(impl_->view.data()) + slot * startupMilestoneEntryBytes + 12);
}

json readStartupMilestones(const StartupMilestoneView& view) {
  json top = json::object();
  json attempts = json::object();
  // Starts below 0 because revision 0 is a real attempt.
  std::int64_t highest = -1;
  for (std::size_t slot = 0; slot < slotCount; ++slot) {
    // The tick must be read before the other two fields: it is stored last, so once it is seen the
    // rest is there. Read the other way round, a fresh tick could be paired with a detail from
    // before the stamp.
    const std::uint64_t tick = view.tickAt(slot);
    if (tick == 0) continue;
    const std::int32_t revision = view.revisionAt(slot);
    const std::int32_t detail = view.detailAt(slot);
    // The position within the row gives the name; the attempt is taken from the stored revision,
    // not from the row number.
    const std::string name(startupMilestoneNames[slot % startupMilestoneCount]);
    json entry = {{"tick_ms", static_cast<std::int64_t>(tick)}, {"detail", detail}, {"revision", revision}};
    if (revision >= 0) {
      attempts[std::to_string(revision)][name] = std::move(entry);
      highest = std::max<std::int64_t>(highest, revision);
    } else {
      top[name] = std::move(entry);
    }
  }
  if (highest >= 0) {
    // Copies the entries, and does so before `attempts` is moved from. With "bridge.ready" stamped
    // under -1 and again under 2, the top level ends up with the entry of attempt 2.
    for (const auto& [name, entry] : attempts[std::to_string(highest)].items()) top[name] = entry;
    top["auth_attempts"] = std::move(attempts);
  }
  return top;
}

}  // namespace murmurquill::launcher
