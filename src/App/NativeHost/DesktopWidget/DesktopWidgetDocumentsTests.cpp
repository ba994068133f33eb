/*
 * Pins the JSON the widget page depends on, from member counts and key order to exact error texts.
 * States are built in memory, passed through the writers and compared as JSON; for the parsing and
 * checking functions, tables of cases go through `failureOf`, which reduces a call to its error
 * text or "". Values just inside and just outside each limit sit side by side in those tables, so
 * a moved bound shows up as one failing case. Paste events are read back from a recording metrics
 * sink.
 */
#include "App/NativeHost/DesktopWidget/DesktopWidgetDocuments.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "Services/Analytics/Metrics/MetricsTestSupport.h"

namespace murmurquill {
namespace {

using nlohmann::json;

// The error text a call throws, or "" when it does not.
template <class Call>
std::string failureOf(Call call) {
  try {
    call();
  } catch (const std::exception& error) {
    // The text is copied into the returned string while the exception still exists; the pointer
    // from `what` would not outlive it.
    return error.what();
  }
  return "";
}

TEST(DesktopWidgetViewStateDocumentTest, TheDefaultStateHasEveryMemberWithNullOptionals) {
  // The document is const on purpose: operator[] on a mutable json would insert a null for a
  // missing key, and the null checks below would then pass for members that were never written.
  const json document = writeViewState(DesktopWidgetUiState{});
  // A new member in `writeViewState` has to raise this number.
  EXPECT_EQ(document.size(), 84u);
  EXPECT_EQ(document["mode"], "hidden");
  EXPECT_EQ(document["contentKind"], "hidden");
  EXPECT_TRUE(document["selectedEditFeedback"].is_null());
  EXPECT_TRUE(document["learningPrompt"].is_null());
  EXPECT_TRUE(document["learnedLanguageReminder"].is_null());
  EXPECT_EQ(document["learnedBody"], "");
  EXPECT_EQ(document["editChangeSegments"], json::array());
  EXPECT_EQ(document["tooltipShortcutKeyGroups"], json::array());
  EXPECT_EQ(document["isFeedbackActionEnabled"], true);
  EXPECT_EQ(document["appIcon"],
            (json{{"key", ""}, {"width", 0}, {"height", 0}, {"bgraBase64", ""}, {"isFallback", true}}));
  EXPECT_EQ(document["contextMenu"].size(), 18u);
  // Keys go out in ascending byte order.
  std::string previous;
  // `previous` starts as "", which sorts before any non-empty key, so the first comparison holds
  // without a special case.
  for (const auto& [key, value] : document.items()) {
    EXPECT_LT(previous, key);
    previous = key;
  }
}

TEST(DesktopWidgetViewStateDocumentTest, ViewsEnumerationsIconsAndTextsAreWrittenByTheirRules) {
  struct Case {
    DesktopWidgetViewKind kind;
    bool recordingIndicator;
    bool fallback;
  };
  // 40 lies outside the enumeration and stands for a kind the writer does not know: it must leave
  // the three derived flags false, as `ready` does. Mode 77 below likewise falls back to "hidden".
  for (const Case& c :
       {Case{DesktopWidgetViewKind::recording, true, false},
        Case{DesktopWidgetViewKind::lastDictationFallback, false, true},
        Case{DesktopWidgetViewKind::ready, false, false}, Case{static_cast<DesktopWidgetViewKind>(40), false, false}}) {
    DesktopWidgetUiState state;
    state.contentKind = c.kind;
    state.mode = static_cast<DesktopWidgetLayoutMode>(77);
    const json document = writeViewState(state);
    EXPECT_EQ(document["showsRecordingIndicator"], c.recordingIndicator);
    EXPECT_EQ(document["showsFallbackActions"], c.fallback);
    EXPECT_EQ(document["usesFallbackLayout"], c.fallback);
    EXPECT_EQ(document["mode"], "hidden");
  }
  DesktopWidgetUiState state;
  state.appIcon = AppIcon{"editor.exe", 1, 1, {1, 2, 3, 4}, false};
  // A high surrogate with no partner makes the text invalid UTF-16. The readable part "broken " is
  // lost with it, as the check below expects.
  state.primaryText = std::u16string(u"broken \xD800");
  // An optional that holds false must not be mistaken for an empty one, which would be written as
  // null.
  state.selectedEditFeedback = false;
  // Kind 2 is in the table and gives "inserted"; 9 is not and gives "unchanged", with its text
  // kept.
  state.editChangeSegments = {{2, u"dog"}, {9, u"?"}};
  state.tooltipShortcutKeyGroups = {{u"Ctrl", u"Alt"}};
  state.actionKind = WidgetActionKind::openMicrophoneSelector;
  const json document = writeViewState(state);
  // Four bytes make one full group of three and one byte left over, hence the two padding signs.
  EXPECT_EQ(document["appIcon"]["bgraBase64"], "AQIDBA==");
  EXPECT_EQ(document["primaryText"], "") << "a text that is not UTF-16 is written empty";
  EXPECT_EQ(document["selectedEditFeedback"], false);
  EXPECT_EQ(document["editChangeSegments"],
            (json::array({{{"kind", "inserted"}, {"text", "dog"}}, {{"kind", "unchanged"}, {"text", "?"}}})));
  EXPECT_EQ(document["tooltipShortcutKeyGroups"], (json::array({json::array({"Ctrl", "Alt"})})));
  EXPECT_EQ(document["actionKind"], "openMicrophoneSelector");
}

TEST(DesktopWidgetViewStateDocumentTest, LearningPromptsRoundTripAndMalformedOnesAreRefused) {
  // One prompt of each kind, since the kind decides whether the number travels as "itemId" or
  // "sentences".
  for (const LearningPrompt prompt : {LearningPrompt{7, 0}, LearningPrompt{3, 1}}) {
    EXPECT_EQ(parseLearningPrompt(writeLearningPrompt(prompt)), prompt);
  }
  // A fraction is cut off, not rounded: 7.9 reads as 7.
  EXPECT_EQ(parseLearningPrompt(json{{"kind", "learned"}, {"itemId", 7.9}}), (LearningPrompt{7, 0}));
  struct Case {
    json value;
    std::string error;
  };
  // The refused numbers fail for different reasons: 0 is below the minimum, 1e300 exceeds even an
  // unsigned 64-bit number, and 9223372036854775808 is 2^63, one past the signed maximum. The last
  // three cases carry the JSON library's own texts, which shows that a missing key or a wrong type
  // is reported apart from a bad value.
  const std::vector<Case> cases{
      {{{"kind", "learned"}, {"itemId", 0}}, "Invalid dictionary learning prompt"},
      {{{"kind", "learned"}, {"itemId", -3.5}}, "Invalid dictionary learning prompt"},
      {{{"kind", "learned"}, {"itemId", 1e300}}, "Invalid dictionary learning prompt"},
      {{{"kind", "learned"}, {"itemId", 9.3e18}}, "Invalid dictionary learning prompt"},
      {{{"kind", "selfLearningOff"}, {"sentences", std::numeric_limits<double>::quiet_NaN()}},
       "Invalid dictionary learning prompt"},
      {{{"kind", "selfLearningOff"}, {"sentences", 9223372036854775808u}}, "Invalid dictionary learning prompt"},
      {{{"kind", "other"}, {"itemId", 4}}, "Invalid dictionary learning prompt"},
      {{{"kind", "selfLearningOff"}}, "[json.exception.out_of_range.403] key 'sentences' not found"},
      {{{"kind", "learned"}, {"itemId", "4"}}, "[json.exception.type_error.302] type must be number, but is string"},
      {json::array({"learned"}), "[json.exception.type_error.304] cannot use at() with array"},
  };
  for (const Case& c : cases) {
    // The library writes NaN as null, so the trace of that case shows a null number.
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(failureOf([&] { parseLearningPrompt(c.value); }), c.error);
  }
}

TEST(DesktopWidgetContextMenuDocumentTest, OnboardingOffersOnlyTheMicrophone) {
  WidgetContextMenuState menu;
  menu.toneOptions = {{"t1", "Formal", true}};
  // A default menu has scene 0, so all six ids appear, in the order of the table.
  EXPECT_EQ(buildWidgetContextMenu(menu)["items"],
            (json::array({"hideTemporarily", "openSettings", "microphone", "openTranscriptHistory",
                          "pasteLastTranscript", "clipboard"})));
  EXPECT_EQ(buildWidgetContextMenu(menu)["toneOptions"],
            (json::array({{{"id", "t1"}, {"name", "Formal"}, {"selected", true}}})));
  menu.scene = 1;
  const json onboarding = buildWidgetContextMenu(menu);
  // The same menu with scene 1 keeps a single id.
  EXPECT_EQ(onboarding["items"], json::array({"microphone"}));
  EXPECT_EQ(onboarding["scene"], "onboarding");
  EXPECT_FALSE(isContextMenuItemAvailable(menu, "openSettings"));
  // "openTone" is an action of the menu command but not an item of the table, so it is unavailable
  // even in the regular scene.
  EXPECT_FALSE(isContextMenuItemAvailable(WidgetContextMenuState{}, "openTone"));
}

TEST(DesktopWidgetContextMenuDocumentTest, MenuCommandParametersAreChecked) {
  struct Case {
    const char* command;
    json params;
    std::string error;  // "" passes
  };
  const std::string long129(129, 't');
  // Each limit is tried from both sides: generation 2^53 - 1 and 2^53, a tone id of 128 and 129
  // bytes, an option id of 4096 and 4097. The generation 5.0 is refused although it is whole,
  // because it is stored as a double. A negative generation gets a different text for "selectTone"
  // than for the other commands.
  const std::vector<Case> cases{
      {"desktopWidget.activateContextMenuAction", {{"expectedBindingGeneration", 5}, {"action", "openTone"}}, ""},
      {"desktopWidget.activateContextMenuAction",
       {{"expectedBindingGeneration", 5}, {"action", "openTone"}, {"extra", 1}},
       "Invalid DesktopWidget menu parameters"},
      {"desktopWidget.activateContextMenuAction",
       {{"expectedBindingGeneration", 9007199254740991ULL}, {"action", "openSettings"}},
       ""},
      {"desktopWidget.activateContextMenuAction",
       {{"expectedBindingGeneration", 9007199254740992ULL}, {"action", "openSettings"}},
       "Invalid DesktopWidget menu generation"},
      {"desktopWidget.activateContextMenuAction",
       {{"expectedBindingGeneration", -1}, {"action", "openSettings"}},
       "Invalid DesktopWidget menu generation"},
      {"desktopWidget.activateContextMenuAction",
       {{"expectedBindingGeneration", 5.0}, {"action", "openSettings"}},
       "Invalid DesktopWidget menu generation"},
      {"desktopWidget.activateContextMenuAction",
       {{"expectedBindingGeneration", 5}, {"action", "openWindow"}},
       "Unknown DesktopWidget menu action"},
      {"desktopWidget.selectTone",
       {{"expectedBindingGeneration", -1}, {"appId", "a"}, {"toneId", "t"}},
       "Invalid Tone menu parameters"},
      {"desktopWidget.selectTone",
       {{"expectedBindingGeneration", 1}, {"appId", "a"}, {"toneId", ""}},
       "Invalid Tone menu ID"},
      {"desktopWidget.selectTone",
       {{"expectedBindingGeneration", 1}, {"appId", "a"}, {"toneId", long129}},
       "Invalid Tone menu ID"},
      {"desktopWidget.selectTone",
       {{"expectedBindingGeneration", 1}, {"appId", "a"}, {"toneId", std::string(128, 't')}},
       ""},
      {"desktopWidget.selectContextMenuMicrophone",
       {{"expectedBindingGeneration", 1}, {"expectedMicrophoneRevision", 2}, {"optionId", std::string(4096, 'o')}},
       ""},
      {"desktopWidget.selectContextMenuMicrophone",
       {{"expectedBindingGeneration", 1}, {"expectedMicrophoneRevision", 2}, {"optionId", std::string(4097, 'o')}},
       "Invalid microphone option ID"},
      {"desktopWidget.selectContextMenuMicrophone",
       {{"expectedBindingGeneration", 1}, {"expectedMicrophoneRevision", 2}, {"optionId", ""}},
       "Invalid microphone option ID"},
  };
  for (const Case& c : cases) {
    // The cut at 80 characters keeps the option ids of 4096 bytes and more out of the failure
    // output.
    SCOPED_TRACE(std::string(c.command) + " " + c.params.dump().substr(0, 80));
    // Starts false, so the check below proves that the function returned true and did not merely
    // avoid throwing.
    bool menuCommand = false;
    EXPECT_EQ(failureOf([&] { menuCommand = validateMenuCommandParameters(c.command, c.params); }), c.error);
    if (c.error.empty()) {
      EXPECT_TRUE(menuCommand);
    }
  }
  // The parameter is a plain string that would fail each command's object check, so the false
  // answer shows it was never examined.
  EXPECT_FALSE(validateMenuCommandParameters("desktopWidget.endRecording", json("anything")));
}

TEST(DesktopWidgetContextMenuDocumentTest, TheClipboardMenuAndItsPasteEvents) {
  ClipboardCardModel card{u"Clipboard",
                          {{"recent", u"Recent", true, false, ClipboardPreviewKind::none},
                           {"clip:1", u"text", false, false, ClipboardPreviewKind::link}}};
  const json menu = writeClipboardMenu(card);
  EXPECT_EQ(menu["id"], "clipboard");
  // Absence is tested with `contains`, because operator[] on a const json requires the key to
  // exist.
  EXPECT_FALSE(menu["children"][0].contains("previewKind"));
  EXPECT_EQ(menu["children"][1]["previewKind"], "link");

  testing::RecordingMetrics metrics;
  // One paste as two events: no outcome gives the start, then false gives the result "failure".
  // The shared "op-1" is what ties them together in the last check.
  trackWidgetClipboardPaste(metrics, "op-1", std::nullopt);
  trackWidgetClipboardPaste(metrics, "op-1", false);
  const auto events = metrics.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "clipboard_paste_started");
  EXPECT_EQ(events[1].name, "clipboard_paste_result");
  EXPECT_EQ(std::get<std::string>(events[1].properties.at("result")), "failure");
  EXPECT_EQ(events[0].properties.at("operation_id"), events[1].properties.at("operation_id"));
}

}  // namespace
}  // namespace murmurquill
