#pragma once
// The launcher's side of a run's start-up milestone table (the layout is the application's,
// App/Startup/StartupMilestones.h): a mapping of the section "<job>.Startup.v3.<pid>", created
// by whichever side comes first, and its rendering as the start-up stages record.
//
// 1. `open` replaces what the view held; it stays empty for an empty job name, a process id of
//    0, or while start-up reports are switched off. It never throws.
// 2. Every field is read with one atomic load while the application may be writing; a slot
//    whose tick is not 0 is complete (the application stores the tick last).
// 3. `readStartupMilestones` renders every stamped slot as name = {"tick_ms","detail",
//    "revision"}: slots of no attempt (negative revision) at top level, slots of an attempt in
//    "auth_attempts"."<revision>", and the highest attempt's milestones copied to the top level
//    over those of the same name. An empty view gives {}.

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace murmurquill::launcher {

class StartupMilestoneView {
 public:
  StartupMilestoneView();
  ~StartupMilestoneView();
  StartupMilestoneView(const StartupMilestoneView&) = delete;
  StartupMilestoneView& operator=(const StartupMilestoneView&) = delete;

  // `consent` is read once per open; empty: the current user's start-up report consent.
  void open(std::string_view jobName, std::uint32_t processId, const std::function<bool()>& consent = {});
  void close() noexcept;
  bool mapped() const noexcept;

  // 0 when nothing is mapped or the slot is out of range.
  std::uint64_t tickAt(std::size_t slot) const noexcept;
  std::int32_t detailAt(std::size_t slot) const noexcept;
  std::int32_t revisionAt(std::size_t slot) const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

nlohmann::json readStartupMilestones(const StartupMilestoneView& view);

}  // namespace murmurquill::launcher
