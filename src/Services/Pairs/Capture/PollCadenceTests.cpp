#include "Services/Pairs/Capture/PollCadence.h"

#include <gtest/gtest.h>

#include <functional>

namespace murmurquill::pairs {
namespace {

FieldReading reading(std::u16string text, std::int64_t endMs, std::string reason = "poll", std::int32_t status = 0) {
  FieldReading r;
  r.status = status;
  r.text = std::move(text);
  r.endMs = endMs;
  r.startMs = endMs - 10;
  r.reason = std::move(reason);
  return r;
}

TEST(PollCadence, IntervalFollowsActivityNotificationsAndKeys) {
  struct Step {
    std::string_view what;
    std::function<void(PollCadence&)> apply;
    std::int64_t at;
    std::int64_t interval;
  };
  auto update = [](FieldReading r) { return [r](PollCadence& c) { updateCadence(c, r); }; };
  auto reset = [](std::int64_t now) { return [now](PollCadence& c) { resetCadence(c, now); }; };
  auto none = [](PollCadence&) {};
  const Step steps[] = {
      {"fresh cadence", none, 0, 500},
      {"first reading", update(reading(u"draft", 1000)), 1000, 500},
      {"unchanged 19999 ms later", update(reading(u"draft", 5000)), 20999, 500},
      {"unchanged 20 s after the last change", none, 21000, 2000},
      {"a key press", reset(21500), 21500, 500},
      {"20 s after the key", none, 41500, 2000},
      {"a notified change", update(reading(u"draft!", 42000, "notification")), 42000, 2000},
      {"10 s after the notification", none, 52000, 2000},
      {"just past the notification's cover", none, 52001, 500},
      {"20 s after the change", none, 62000, 2000},
      {"a polled change clears the notification", update(reading(u"draft!?", 62100)), 62100, 500},
      {"unreadable", update(reading(u"", 63000, "poll", 3)), 83200, 500},
      {"readable again restarts activity", update(reading(u"draft!?", 90000)), 109999, 500},
      {"and quiets 20 s later", none, 110000, 2000},
  };
  PollCadence cadence;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.apply(cadence);
    EXPECT_EQ(pollInterval(cadence, s.at), s.interval);
  }
}

TEST(PollCadence, RebindRestartsActivityAndTheHashIsLittleEndianFnv) {
  PollCadence cadence;
  updateCadence(cadence, reading(u"same", 1000));
  auto rebound = reading(u"same", 15000);
  rebound.rebind = true;
  updateCadence(cadence, rebound);
  EXPECT_EQ(pollInterval(cadence, 21000), 500);
  EXPECT_EQ(pollInterval(cadence, 35000), 2000);
  EXPECT_EQ(fieldTextHash(u""), 0xcbf29ce484222325ULL);
  // "a" is the bytes 0x61 0x00.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const std::uint8_t b : {0x61, 0x00}) h = (h ^ b) * 0x100000001b3ULL;
  EXPECT_EQ(fieldTextHash(u"a"), h);
  EXPECT_NE(fieldTextHash(u"\u0100"), fieldTextHash(u"\u0001"));
}

}  // namespace
}  // namespace murmurquill::pairs
