#include "Services/Dictation/ControllerAvailability.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace murmurquill {
namespace {

ForegroundContext fieldOf(std::string targetId) {
  ForegroundContext context;
  context.targetId = std::move(targetId);
  return context;
}

// Each case runs its steps from a new controller's availability (network connected) and checks
// what each step answered and where it leaves the flags.
TEST(ControllerAvailability, EachTransitionMovesOnlyItsOwnFlags) {
  using Step = std::function<bool(ControllerAvailability&)>;
  const Step start = [](ControllerAvailability& a) { return a.start(); };
  const Step end = [](ControllerAvailability& a) {
    a.end();
    return true;
  };
  const Step locked = [](ControllerAvailability& a) {
    a.systemChanged(false);
    return true;
  };
  const Step unlocked = [](ControllerAvailability& a) {
    a.systemChanged(true);
    return true;
  };
  const Step offline = [](ControllerAvailability& a) { return a.connectivityChanged(false); };
  const Step online = [](ControllerAvailability& a) { return a.connectivityChanged(true); };
  const Step editor = [](ControllerAvailability& a) { return a.foregroundChanged(fieldOf("editor")); };
  const Step noField = [](ControllerAvailability& a) { return a.foregroundChanged(std::nullopt); };
  const Step shutDown = [](ControllerAvailability& a) {
    a.shutDown();
    return true;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<bool> answers;
    bool running;
    bool systemAvailable;
    bool networkConnected;
    const char* foreground;  // null: none known
  };
  const Case cases[] = {
      {"a new controller does not run", {}, {}, false, true, true, nullptr},
      {"it starts once", {start, start}, {true, false}, true, true, true, nullptr},
      {"an ended controller never starts", {end, start}, {true, false}, false, true, true, nullptr},
      {"an ended controller stops running", {start, end}, {true, true}, false, true, true, nullptr},
      {"the foreground is kept", {start, editor}, {true, true}, true, true, true, "editor"},
      {"a foreground with no field forgets the last", {editor, noField}, {true, true}, false, true, true, nullptr},
      {"a locked system forgets the foreground", {editor, locked}, {true, true}, false, false, true, nullptr},
      {"a foreground told while locked is ignored", {locked, editor}, {true, false}, false, false, true, nullptr},
      {"once unlocked the foreground is told again",
       {locked, unlocked, editor},
       {true, true, true},
       false,
       true,
       true,
       "editor"},
      {"the network going is a change once", {offline, offline}, {true, false}, false, true, false, nullptr},
      {"the network back is a change", {offline, online}, {true, true}, false, true, true, nullptr},
      {"a connected network told again is no change", {online}, {false}, false, true, true, nullptr},
      {"an ended controller hears no network", {end, offline}, {true, false}, false, true, true, nullptr},
      {"an ended controller hears no foreground", {end, editor}, {true, false}, false, true, true, nullptr},
      {"a shut down controller dictates into no foreground",
       {start, editor, shutDown},
       {true, true, true},
       true,
       true,
       true,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerAvailability availability(true);
    std::vector<bool> answers;
    for (const Step& step : c.steps) answers.push_back(step(availability));
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(availability.running(), c.running);
    EXPECT_EQ(availability.systemAvailable(), c.systemAvailable);
    EXPECT_EQ(availability.networkConnected(), c.networkConnected);
    if (c.foreground) {
      ASSERT_TRUE(availability.foreground().has_value());
      EXPECT_EQ(availability.foreground()->targetId, c.foreground);
    } else {
      EXPECT_FALSE(availability.foreground().has_value());
    }
  }
}

TEST(ControllerAvailability, TheNetworkStartsAsTheControllerFoundIt) {
  EXPECT_FALSE(ControllerAvailability(false).networkConnected());
  ControllerAvailability offline(false);
  EXPECT_TRUE(offline.connectivityChanged(true));
}

}  // namespace
}  // namespace murmurquill
