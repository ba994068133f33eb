// What the hotkey pipeline writes to the hotkey diagnostic log and the recording diagnostic log.

#include <gtest/gtest.h>

#include <string_view>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Hotkeys/Service/HotkeyDiagnosticStage.h"
#include "Services/Hotkeys/Service/HotkeyTestSupport.h"
#include "Services/Hotkeys/Service/RecordingHotkeyEngineTestSupport.h"

namespace murmurquill {
namespace {

using hotkeytest::EngineHarness;
namespace in = platform::input;
namespace keys = platform::input::keys;

// Records carry the stage's written name.
std::string_view stageOf(const HotkeyDiagnosticEvent& event) { return event.stage ? event.stage : "(none)"; }
std::string_view stageNamed(HotkeyDiagnosticStage stage) { return hotkeyDiagnosticStageName(stage); }

std::vector<std::pair<std::string_view, std::uint32_t>> stages(const EngineHarness& h) {
  std::vector<std::pair<std::string_view, std::uint32_t>> out;
  for (const auto& event : h.host.diagnostics) out.emplace_back(stageOf(event), event.detail);
  return out;
}

TEST(HotkeyDiagnostics, APressIsFollowedFromTheHookToItsDeliveryAndRepeatsAreCounted) {
  EngineHarness h;
  EXPECT_EQ(stageOf(h.host.diagnostics.front()), stageNamed(HotkeyDiagnosticStage::started));
  h.host.diagnostics.clear();
  const std::uint32_t t = in::tickCount();
  h.down(keys::rightAlt, t);
  h.down(keys::rightAlt, t + 30);
  h.down(keys::rightAlt, t + 60);
  h.up(keys::rightAlt, t + 90);
  using S = HotkeyDiagnosticStage;
  const std::vector<std::pair<std::string_view, std::uint32_t>> expected = {
      {stageNamed(S::input), 1},
      {stageNamed(S::commandQueued), 8},
      {stageNamed(S::classified), 0},
      {stageNamed(S::commandDelivered), 8},
      {stageNamed(S::repeats), 2},
      {stageNamed(S::input), 0},
      {stageNamed(S::commandQueued), 9},
      {stageNamed(S::classified), 1},
      {stageNamed(S::commandDelivered), 9},
  };  // a tap of a lone Alt key owns it: its release is replaced and swallowed
  EXPECT_EQ(stages(h), expected);
  EXPECT_EQ(h.host.diagnostics[0].source_tick, t);
  EXPECT_EQ(h.host.diagnostics[0].press, 1u) << "the press number counts accepted key-downs";
  EXPECT_EQ(h.host.diagnostics[0].flags, in::llkhfExtended);
  h.host.diagnostics.clear();
  h.engine.stopSteps();
  EXPECT_EQ(stageOf(h.host.diagnostics.back()), stageNamed(S::stopped));
}

TEST(HotkeyDiagnostics, InjectedInputThatIsNotAcceptedIsRecordedAsIgnored) {
  EngineHarness h;
  h.down(keys::rightAlt);
  h.host.diagnostics.clear();
  h.key(keys::rightAlt, false, std::nullopt, in::llkhfInjected);
  ASSERT_FALSE(h.host.diagnostics.empty());
  EXPECT_EQ(stageOf(h.host.diagnostics[0]), stageNamed(HotkeyDiagnosticStage::injectedIgnored));
}

TEST(HotkeyDiagnostics, DispatchLinesForEveryCommandButPrimaryInputAndReleases) {
  hotkeytest::ScopedDiagnosticLines diagnostics;
  EngineHarness h;
  const in::WindowHandle own = 0x7000;
  h.host.shown[own] = true;
  h.host.foreground = own;
  h.engine.setAssistedInputWindowStep(own);
  h.pump();
  h.down(keys::rightAlt);
  h.advance(250);
  h.up(keys::rightAlt);
  std::vector<std::string> commands;
  for (const auto& line : diagnostics.sink->containing("stage=hotkey_dispatch")) {
    commands.push_back(line.substr(0, line.find(" foreground")));
  }
  EXPECT_EQ(commands, (std::vector<std::string>{"stage=hotkey_dispatch command=0", "stage=hotkey_dispatch command=1",
                                                "stage=hotkey_dispatch command=8", "stage=hotkey_dispatch command=4",
                                                "stage=hotkey_dispatch command=5"}));
  EXPECT_EQ(h.count(RecordingHotkeyEventKind::primaryInputChanged), 2) << "kind 2 is published without a line";
  const auto releases = diagnostics.sink->containing("stage=hotkey_release_lifecycle");
  ASSERT_FALSE(releases.empty());
  EXPECT_EQ(releases.back(),
            "stage=hotkey_release_lifecycle event=physical_release owned=1 enabled=1 blocked=0 candidate=0 "
            "injected_count=3 cleanup_count=0 win32_error=0\n");
}

}  // namespace
}  // namespace murmurquill
