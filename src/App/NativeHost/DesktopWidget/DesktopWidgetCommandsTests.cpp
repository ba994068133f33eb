/*
 * Drives a DesktopWidgetCommandRouter with command names and parameters and checks its answers,
 * its errors and the application requests it sends. RouterRig joins a view model built by
 * WidgetRig to a router whose requests land in a vector, so a test can compare the returned JSON
 * with the navigation that went out. An `invoke` ends in one of three ways here: a JSON result, an
 * empty optional for a command left to the session, or an exception whose text is compared.
 */
#include "App/NativeHost/DesktopWidget/DesktopWidgetCommands.h"

#include <gtest/gtest.h>

#include <limits>

#include "ViewModels/DesktopWidget/DesktopWidgetViewModelTestSupport.h"

namespace murmurquill {
namespace {

using nlohmann::json;
using widgettest::WidgetRig;

// Catching std::exception covers both the JSON library's errors and the standard ones the router
// throws. "" stands for a call that did not throw, so a case that expects a failure must name a
// non-empty text.
template <class Call>
std::string commandFailureOf(Call call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// Members are built in declaration order: `rig` must stand before `router`, whose view model comes
// from rig.make(), and `requests` before it too, so the callback's vector outlives the router. The
// callback holds `this`, so the object must stay where it was built.
struct RouterRig {
  RouterRig()
      : router(rig.make(),
               [this](const std::string& method, const json& params) { requests.emplace_back(method, params); }) {}
  WidgetRig rig;
  std::vector<std::pair<std::string, json>> requests;
  DesktopWidgetCommandRouter router;
};

TEST(DesktopWidgetCommandsTest, UnknownNamesAndMalformedParametersFail) {
  RouterRig r;
  struct Case {
    const char* method;
    json params;
    std::string error;
  };
  // Names match case-sensitively, hence the capital in "EndRecording". The numbers sit at the
  // edges of an unsigned 64-bit id: -1 and the double -5.0 lie below it, and
  // 18446744073709551616.0 is 2^64, the first value past its maximum.
  const std::vector<Case> cases{
      {"desktopWidget.EndRecording", json::object(), "Unsupported Desktop Widget command"},
      {"desktopWidget.nothing", json::object(), "Unsupported Desktop Widget command"},
      {"desktopWidget.dismissTransientState", json::object(),
       "[json.exception.out_of_range.403] key 'expectedContentKind' not found"},
      // The countdown's mark is optional, but a boolean when given.
      {"desktopWidget.dismissTransientState",
       {{"expectedContentKind", "ready"}, {"timedOut", "yes"}},
       "[json.exception.type_error.302] type must be boolean, but is string"},
      {"desktopWidget.submitEditFeedback",
       {{"helpful", 1}},
       "[json.exception.type_error.302] type must be boolean, but is number"},
      {"desktopWidget.setExpanded", json::array(), "[json.exception.type_error.304] cannot use at() with array"},
      {"desktopWidget.activateContextMenuAction",
       {{"expectedBindingGeneration", 1}, {"action", "open"}},
       "Unknown DesktopWidget menu action"},
      {"desktopWidget.learningPromptDidAppear",
       {{"prompt", {{"kind", "learned"}, {"itemId", 0}}}},
       "Invalid dictionary learning prompt"},
      // Numbers no id or serial can be: refused, never cast.
      {"desktopWidget.dismissMicrophoneNotice", {{"noticeId", -1}}, "Invalid Desktop Widget number: noticeId"},
      {"desktopWidget.suppressBluetoothWarning", {{"noticeId", -0.5e1}}, "Invalid Desktop Widget number: noticeId"},
      {"desktopWidget.activateWidgetAction", {{"noticeId", 1e300}}, "Invalid Desktop Widget number: noticeId"},
      {"desktopWidget.activateWidgetAction",
       {{"noticeId", 18446744073709551616.0}},
       "Invalid Desktop Widget number: noticeId"},
      {"desktopWidget.activateWidgetAction",
       {{"noticeId", std::numeric_limits<double>::quiet_NaN()}},
       "Invalid Desktop Widget number: noticeId"},
      {"desktopWidget.activateWidgetAction",
       {{"noticeId", -std::numeric_limits<double>::infinity()}},
       "Invalid Desktop Widget number: noticeId"},
      {"desktopWidget.activateWidgetAction", {{"noticeId", "4"}}, "[json.exception.type_error.302] type must be number, but is string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(commandFailureOf([&] { r.router.invoke(c.method, c.params); }), c.error);
  }
  // An empty optional tells the session to handle the command itself. It comes back without an
  // exception even for an empty object, so the router leaves these parameters unchecked.
  for (const char* sessionCommand :
       {"desktopWidget.clipboardMenu", "desktopWidget.selectClip", "desktopWidget.dragBegin"}) {
    EXPECT_FALSE(r.router.invoke(sessionCommand, json::object())) << sessionCommand;
  }
}

TEST(DesktopWidgetCommandsTest, CommandsReachTheViewModelAndAnswerAsThePageExpects) {
  RouterRig r;
  EXPECT_EQ(r.router.invoke("desktopWidget.dismissTransientState", {{"expectedContentKind", "feedback"}}),
            json::object())
      << "a kind that is not shown does nothing";
  EXPECT_EQ(r.router.invoke("desktopWidget.activateWidgetAction", {{"noticeId", 4}}), (json{{"action", "none"}}));
  // A JSON null is still an answer: the optional holds a value, unlike the empty one for session
  // commands.
  EXPECT_EQ(r.router.invoke("desktopWidget.learnedLanguageReminder", {{"id", 5}, {"action", "undo"}}), json(nullptr));

  EXPECT_EQ(r.router.invoke("desktopWidget.activatePrimaryAction", json::object()), json::object());
  // The phase is read after `settle`, since the empty answer by itself says nothing about the
  // recording.
  r.rig.settle();
  EXPECT_EQ(r.rig.dictation.phase(), ControllerPhase::arming) << "the real controller started a recording";
  EXPECT_TRUE(r.requests.empty());
}

TEST(DesktopWidgetCommandsTest, MenuActionsSendTheirNavigationOnlyForTheCurrentMenu) {
  RouterRig r;
  const std::uint64_t generation = r.rig.revision();
  const json current{{"expectedBindingGeneration", generation}, {"action", "openTone"}};
  EXPECT_EQ(r.router.invoke("desktopWidget.activateContextMenuAction", current), json::object());
  // One past the current generation makes the menu stale: that call sends nothing, so three calls
  // leave two requests.
  const json stale{{"expectedBindingGeneration", generation + 1}, {"action", "openTranscriptHistory"}};
  r.router.invoke("desktopWidget.activateContextMenuAction", stale);
  r.router.invoke("desktopWidget.activateContextMenuAction",
                  {{"expectedBindingGeneration", generation}, {"action", "openTranscriptHistory"}});
  ASSERT_EQ(r.requests.size(), 2u);
  EXPECT_EQ(r.requests[0], (std::pair<std::string, json>{"application.openTone", json::object()}));
  EXPECT_EQ(r.requests[1].first, "application.openHistory");

  r.rig.onboarding.set({3, 1});
  // The same parameters were accepted above; now the answer is null and the request count stays at
  // 2.
  EXPECT_EQ(r.router.invoke("desktopWidget.activateContextMenuAction", current), json(nullptr))
      << "only the microphone is offered during onboarding";
  EXPECT_EQ(r.requests.size(), 2u);
}

TEST(DesktopWidgetCommandsTest, ADictionaryNavigationRequestIsSentOncePerNumber) {
  RouterRig r;
  DesktopWidgetUiState state;
  r.router.relayNavigation(state);
  EXPECT_TRUE(r.requests.empty()) << "request number 0 sends nothing";
  state.dictionaryRequestSerial = 1;
  state.focusDictionary = true;
  state.message = u"Could not turn it on";
  r.router.relayNavigation(state);
  // Serial 1 arrives twice and is sent once; serial 2 goes out again, now without the focus flag
  // and so to another method.
  r.router.relayNavigation(state);
  state.dictionaryRequestSerial = 2;
  state.focusDictionary = false;
  r.router.relayNavigation(state);
  ASSERT_EQ(r.requests.size(), 2u);
  EXPECT_EQ(r.requests[0].first, "application.openSettings");
  EXPECT_EQ(r.requests[0].second, (json{{"message", "Could not turn it on"}, {"focusDictionary", true}}));
  EXPECT_EQ(r.requests[1].first, "application.openDictionary");
}

}  // namespace
}  // namespace murmurquill
