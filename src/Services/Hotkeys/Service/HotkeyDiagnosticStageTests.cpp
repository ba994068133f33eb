/*
 * Checks sample stage names by raw number, so a shifted table entry shows up, and both edges: 16
 * is the last name, while 17 and -1 give "unknown".
 */
#include "Services/Hotkeys/Service/HotkeyDiagnosticStage.h"

#include <gtest/gtest.h>

#include <string_view>

namespace murmurquill {
namespace {

TEST(HotkeyDiagnosticStageName, KnownValuesAndUnknownOnes) {
  struct Case {
    std::int32_t value;
    std::string_view name;
  };
  const Case cases[] = {
      {0, "started"},         {3, "injected_ignored"}, {8, "command_routed"}, {13, "capture_stop_requested"},
      {16, "hold_recovered"}, {17, "unknown"},         {-1, "unknown"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(hotkeyDiagnosticStageName(static_cast<HotkeyDiagnosticStage>(c.value)), c.name);
  }
}

}  // namespace
}  // namespace murmurquill
