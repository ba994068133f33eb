// The shipped page in the real engine, shown each card the widget has, and the commands each
// card's controls send.

#include "App/NativeHost/DesktopWidget/DesktopWidgetHostTestSupport.h"

namespace murmurquill::widgethosttest {
namespace {

// The shipped page in the real engine, shown each card the widget has: what it reports on showing
// a card and what each of the card's controls asks of the session, with the session's own names.
TEST_F(DesktopWidgetHostTest, TheShippedPageSendsEachCardsCommands) {
  // The test drives an installed browser without a window. On a machine that has none it is
  // skipped, not failed, because nothing below can run without the page.
  const auto program = webview::installedHeadlessBrowser();
  if (!program) GTEST_SKIP() << webview::headless_testing::headlessBrowserMissing;
  // Declared before `current`, so it is destroyed after it: the test lets go of its page before
  // the profile folder object goes.
  platform::testing::TempFolder profile;
  std::shared_ptr<webview::ChromiumWebPage> current;
  useShippedPage(*program, profile, current);
  startHost();
  // "healthy" goes out at the page's first "view.activate" of an open session, so once it is there
  // the session exists and the page takes its events. Anything posted earlier could come before
  // there is a session to show it in.
  ASSERT_TRUE(webview::headless_testing::turnUntil(queue,
                                                   [&] {
                                                     const auto all = sink.statuses();
                                                     return std::count(all.begin(), all.end(), "healthy") == 1;
                                                   }))
      << "statuses: " << json(sink.statuses()).dump();
  // Exactly one session: the id "desktopWidget-1" and generation 1 written into the events below
  // have to name this one. `session` is the fake that records each command in `invoked`.
  ASSERT_EQ(sessions.size(), 1u);
  HostFakeSession& session = *sessions[0];
  const auto core = runtime.compositionControllers().back()->coreWebView2();
  ASSERT_TRUE(core);
  // Runs a script in the page and returns its result as JSON text, so a boolean comes back as the
  // four letters true. The completion arrives through the queue, which therefore has to be turned
  // until the answer is in. Without an answer the failure is recorded and the result is an empty
  // string.
  const auto run = [&](const std::string& script) {
    std::optional<std::u16string> answer;
    core->executeScriptAsync(platform::utf8ToUtf16OrThrow(script),
                             [&](platform::hresult, std::u16string result) { answer = std::move(result); });
    // EXPECT and not ASSERT: an ASSERT returns without a value, which does not compile in a lambda
    // that returns a string.
    EXPECT_TRUE(webview::headless_testing::turnUntil(queue, [&] { return answer.has_value(); })) << script;
    return platform::utf16ToUtf8(answer.value_or(u"")).value_or("");
  };
  // Asks the page again on each check until the condition holds. `Boolean(...)` turns any truthy
  // or falsy value into true or false, so that the text comparison works for every condition.
  const auto waitFor = [&](const std::string& condition) {
    return webview::headless_testing::turnUntil(queue, [&] { return run("Boolean(" + condition + ")") == "true"; });
  };
  // Posts a state in the envelope a session's view builds. `postHostEvent` only queues it, so the
  // page has not changed when this returns: each caller has to turn the queue and wait for a sign
  // of the new state.
  const auto show = [&](const DesktopWidgetUiState& state) {
    host->postHostEvent(json{{"kind", "event"},
                             {"viewSessionId", "desktopWidget-1"},
                             {"generation", 1},
                             {"event", "desktopWidget.stateChanged"},
                             {"payload", writeViewState(state)}});
  };
  // Clicks the card control whose text or accessible name is `control` (or the element `#id`).
  const auto click = [&](const std::string& control) {
    // `json(...).dump()` makes the name a quoted and escaped script string, so the apostrophe in
    // "Don't show again" cannot end a literal early. The name "[x]" stands for the first checkbox,
    // whatever its label; a name starting with "#" is looked up in the whole document instead of
    // among the card's controls.
    const std::string find =
        control.starts_with("#")
            ? "document.querySelector(" + json(control).dump() + ")"
            : "Array.from(document.querySelectorAll('#card-actions button, #card-actions input')).find((e) => "
              "e.textContent === " +
                  json(control).dump() + " || e.getAttribute('aria-label') === " + json(control).dump() +
                  " || (e.type === 'checkbox' && " + json(control).dump() + " === '[x]'))";
    // A control that is missing or has its own `hidden` set gives "false" and is not clicked. A
    // script's click would otherwise work on a hidden element too and pass for something a user
    // could do.
    return run("(() => { const e = " + find + "; if (!e || e.hidden) return false; e.click(); return true; })()");
  };
  // The page's commands; the window's own hover expansion is not the page's.
  const auto commandsSince = [&](std::size_t from) {
    // Returns the commands from index `from` on as [name, parameters] pairs. Callers take
    // `invoked.size()` as their mark before they act, so the earlier cards' commands stay out of
    // the comparison.
    json out = json::array();
    for (std::size_t i = from; i < session.invoked.size(); ++i) {
      if (session.invoked[i].first == "desktopWidget.setExpanded") continue;
      out.push_back({session.invoked[i].first, session.invoked[i].second});
    }
    return out;
  };

  // What all the cards share. The "Close" clicks find their button by this accessible name, except
  // on the uninserted text, whose state also brings a close name of its own.
  DesktopWidgetUiState base;
  base.isVisible = true;
  base.dismissButtonAccessibleName = u"Close";
  struct Click {
    std::string control;
    // Written with `json::array(...)` throughout: a bare braced list of name and parameter pairs
    // would become a JSON object keyed by the command's name, and would not equal the array
    // `commandsSince` returns.
    json commands;  // what the click asks of the session, in order
  };
  struct CardCase {
    std::string name;
    DesktopWidgetUiState state;
    // All cases run in one page, one after another, so this must not already hold for the card
    // before; otherwise the wait ends on the old card.
    std::string shown;  // the page shows the card when this holds
    json onShow;        // what the page reports once the card shows
    std::vector<Click> clicks;
  };
  std::vector<CardCase> cases;
  {
    // The empty braces leave `onShow` a JSON null, which is not equal to an empty array. That is
    // why cards that report nothing still set it to `json::array()` below.
    CardCase c{"bluetooth warning", base, {}, {}, {}};
    c.state.mode = DesktopWidgetLayoutMode::choiceCard;
    c.state.contentKind = DesktopWidgetViewKind::bluetoothWarning;
    c.state.primaryText = u"Bluetooth microphone in use";
    c.state.feedbackBodyText = u"It may sound worse than the built-in one.";
    c.state.actionText = u"Switch microphone";
    c.state.feedbackActionText = u"Don't show again";
    c.state.actionKind = WidgetActionKind::openMicrophoneSelector;
    // The page has to send this id back with each of the card's three commands, so the session can
    // tell which notice is meant.
    c.state.microphoneNoticeId = 5;
    c.shown = "document.getElementById('card-title').textContent === 'Bluetooth microphone in use'";
    c.onShow = json::array();
    // The clicks follow one another with no new state between them, so the card has to keep its
    // controls after each command; it does not take itself down.
    c.clicks = {{"Switch microphone", json::array({{"desktopWidget.activateWidgetAction", {{"noticeId", 5}}}})},
                {"Don't show again", json::array({{"desktopWidget.suppressBluetoothWarning", {{"noticeId", 5}}}})},
                {"Close", json::array({{"desktopWidget.dismissMicrophoneNotice", {{"noticeId", 5}}}})}};
    cases.push_back(c);
  }
  {
    CardCase c{"learned language reminder", base, {}, {}, {}};
    const std::string id = "0f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a";
    c.state.mode = DesktopWidgetLayoutMode::messageCard;
    c.state.contentKind = DesktopWidgetViewKind::learnedLanguage;
    c.state.learnedLanguageReminder = LearnedLanguageReminder{id, false, false};
    c.state.primaryText = u"Dictating in German now";
    c.state.feedbackBodyText = u"German was added to your languages.";
    c.state.feedbackActionText = u"Undo";
    c.state.actionText = u"OK";
    c.shown = "document.getElementById('card-title').textContent === 'Dictating in German now'";
    // Showing, undoing and dismissing are one command that differs only in `action`, each with the
    // reminder's own id.
    c.onShow = json::array({{"desktopWidget.learnedLanguageReminder", {{"id", id}, {"action", "shown"}}}});
    c.clicks = {
        {"Undo", json::array({{"desktopWidget.learnedLanguageReminder", {{"id", id}, {"action", "undo"}}}})},
        {"Close", json::array({{"desktopWidget.learnedLanguageReminder", {{"id", id}, {"action", "dismiss"}}}})}};
    cases.push_back(c);
  }
  {
    CardCase c{"learned word", base, {}, {}, {}};
    // The prompt as the page names it in its commands: the 7 of the state's `LearningPrompt` has
    // to come back as `itemId`.
    const json prompt{{"kind", "learned"}, {"itemId", 7}};
    c.state.mode = DesktopWidgetLayoutMode::messageCard;
    c.state.contentKind = DesktopWidgetViewKind::learnedWord;
    c.state.learningPrompt = LearningPrompt{7, 0};
    c.state.primaryText = u"New word learned";
    c.state.learnedBody = u"Meet John at noon";
    c.state.learnedPrefix = u"Meet ";
    c.state.learnedRemoved = u"Jon";
    c.state.learnedInserted = u"John";
    c.state.learnedSuffix = u" at noon";
    c.state.learnedAction = u"Undo";
    c.state.learnedSuppress = u"Don't show again";
    // The body is drawn from the pieces and not from `learnedBody`: "Meet " + "Jon" + a space the
    // page adds + "John" + " at noon". The removed word is part of the text content, so both words
    // appear.
    c.shown = "document.getElementById('card-body').textContent === 'Meet Jon John at noon'";
    c.onShow = json::array({{"desktopWidget.learningPromptDidAppear", {{"prompt", prompt}}}});
    // The order matters. "Undo" goes first, while the box is still clear, and reports `suppress`
    // false. Ticking the box sends nothing by itself; the choice travels with the next command, so
    // "Close" reports `suppress` true.
    c.clicks = {{"Undo", json::array({{"desktopWidget.finishLearningPrompt",
                                       {{"prompt", prompt}, {"act", true}, {"suppress", false}}}})},
                {"[x]", json::array()},
                {"Close", json::array({{"desktopWidget.finishLearningPrompt",
                                        {{"prompt", prompt}, {"act", false}, {"suppress", true}}}})}};
    cases.push_back(c);
  }
  {
    CardCase c{"hands-free hint", base, {}, {}, {}};
    c.state.mode = DesktopWidgetLayoutMode::messageCard;
    c.state.contentKind = DesktopWidgetViewKind::handsFreeHint;
    c.state.primaryText = u"Hands-free dictation";
    c.state.tooltipPrefix = u"Press ";
    c.state.tooltipShortcut = u"Ctrl + Space";
    c.state.tooltipSuffix = u" twice to dictate without holding.";
    // The three tooltip pieces have to join with nothing between them; the spaces are in the
    // prefix and the suffix.
    c.shown =
        "document.getElementById('card-body').textContent === 'Press Ctrl + Space twice to dictate without holding.'";
    c.onShow = json::array({{"desktopWidget.handsFreeHintDidAppear", json::object()}});
    // `expectedContentKind` names the view the user closed. There is no `timedOut` here, unlike
    // the countdown's dismissal further down.
    c.clicks = {
        {"Close", json::array({{"desktopWidget.dismissTransientState", {{"expectedContentKind", "handsFreeHint"}}}})}};
    cases.push_back(c);
  }
  {
    CardCase c{"edit changes", base, {}, {}, {}};
    c.state.mode = DesktopWidgetLayoutMode::detailCard;
    c.state.contentKind = DesktopWidgetViewKind::editFeedback;
    c.state.editFeedbackPresentation = EditFeedbackPresentation::changes;
    c.state.editFeedbackTitle = u"Changes made";
    // The number before each text is its kind. Kind 1 has to be drawn as a `del` element, which
    // `shown` checks; the segments join without an added space, giving "Meet JonJohn", unlike the
    // learned word's card.
    c.state.editChangeSegments = {{0, u"Meet "}, {1, u"Jon"}, {2, u"John"}};
    c.state.editChangesText = u"1 change";
    c.state.showsUndoEdit = c.state.canUndoEdit = true;
    c.state.editUndoText = u"Undo";
    c.state.editCopyText = u"Copy";
    c.state.editHelpfulAccessibleName = u"Helpful";
    c.state.editNotHelpfulAccessibleName = u"Not helpful";
    c.shown =
        "document.getElementById('card-body').textContent === 'Meet JonJohn' && "
        "document.querySelector('#card-body del').textContent === 'Jon'";
    c.onShow = json::array();
    c.clicks = {{"Helpful", json::array({{"desktopWidget.submitEditFeedback", {{"helpful", true}}}})},
                {"Not helpful", json::array({{"desktopWidget.submitEditFeedback", {{"helpful", false}}}})},
                {"Undo", json::array({{"desktopWidget.undoEdit", json::object()}})},
                {"Copy", json::array({{"desktopWidget.copyEditResult", json::object()}})}};
    cases.push_back(c);
  }
  {
    CardCase c{"edit done", base, {}, {}, {}};
    c.state.mode = DesktopWidgetLayoutMode::textActionCapsule;
    c.state.contentKind = DesktopWidgetViewKind::editFeedback;
    c.state.editFeedbackPresentation = EditFeedbackPresentation::complete;
    c.state.primaryText = u"Edit done";
    c.state.editViewChangesText = u"View changes";
    c.shown = "!document.getElementById('view-changes').hidden";
    c.onShow = json::array();
    c.clicks = {{"#view-changes", json::array({{"desktopWidget.showEditChanges", json::object()}})}};
    cases.push_back(c);
  }
  // The text-action capsules' action beside their text: the feedback's and the notice's.
  {
    CardCase c{"retry capsule", base, {}, {}, {}};
    c.state.mode = DesktopWidgetLayoutMode::textActionCapsule;
    c.state.contentKind = DesktopWidgetViewKind::feedback;
    c.state.feedbackPrompt = WidgetFeedbackPrompt::retryTranscription;
    c.state.primaryText = u"You seem to be offline";
    c.state.feedbackActionText = u"Try again";
    c.state.isFeedbackActionEnabled = true;
    // This case and the next two use the same `capsule-action` element, so its text is what tells
    // one capsule from another.
    c.shown =
        "document.getElementById('capsule-action').textContent === 'Try again' && "
        "!document.getElementById('capsule-action').hidden && "
        "document.getElementById('label').textContent === 'You seem to be offline'";
    c.onShow = json::array();
    c.clicks = {{"#capsule-action", json::array({{"desktopWidget.activateFeedbackAction", json::object()}})}};
    cases.push_back(c);
  }
  {
    CardCase c{"no microphone capsule", base, {}, {}, {}};
    c.state.mode = DesktopWidgetLayoutMode::textActionCapsule;
    c.state.contentKind = DesktopWidgetViewKind::feedback;
    c.state.primaryText = u"No microphone found";
    c.state.actionKind = WidgetActionKind::openMicrophoneSettings;
    c.state.actionText = u"Settings";
    // The capsule's own primary action is off, yet the button beside the text still has to send
    // its command. No notice id is set in this state, and the command carries 0.
    c.state.allowsPrimaryAction = false;
    c.shown =
        "document.getElementById('capsule-action').textContent === 'Settings' && "
        "!document.getElementById('capsule-action').hidden";
    c.onShow = json::array();
    c.clicks = {{"#capsule-action", json::array({{"desktopWidget.activateWidgetAction", {{"noticeId", 0}}}})}};
    cases.push_back(c);
  }
  {
    CardCase c{"selection too long capsule", base, {}, {}, {}};
    c.state.mode = DesktopWidgetLayoutMode::textActionCapsule;
    c.state.contentKind = DesktopWidgetViewKind::editFeedback;
    c.state.editFeedbackPresentation = EditFeedbackPresentation::failed;
    c.state.feedbackPrompt = WidgetFeedbackPrompt::dismissSelectionLimit;
    // Set together with `editFeedbackTitle` on purpose for the check below: the label has to show
    // "Selection too long", so the title wins over the primary text in a failed edit.
    c.state.primaryText = u"Edit done";
    c.state.editFeedbackTitle = u"Selection too long";
    c.state.feedbackActionText = u"Got it";
    c.state.isFeedbackActionEnabled = true;
    c.shown =
        "document.getElementById('capsule-action').textContent === 'Got it' && "
        "document.getElementById('label').textContent === 'Selection too long'";
    c.onShow = json::array();
    c.clicks = {{"#capsule-action", json::array({{"desktopWidget.activateFeedbackAction", json::object()}})}};
    cases.push_back(c);
  }
  {
    // The kept card of a text that could not be inserted: no countdown of its own.
    CardCase c{"uninserted text", base, {}, {}, {}};
    c.state.mode = DesktopWidgetLayoutMode::messageCard;
    c.state.contentKind = DesktopWidgetViewKind::lastDictationFallback;
    c.state.fallbackTitle = u"Couldn't insert your text";
    c.state.fallbackText = u"lost words";
    // Comes back as `dictationId` when the user asks for the copy, which ties the request to this
    // text.
    c.state.fallbackDictationId = "d-1";
    c.state.fallbackCopyText = u"Copy";
    c.state.fallbackCloseAccessibleName = u"Close";
    c.shown = "document.getElementById('card-body').textContent === 'lost words'";
    c.onShow = json::array();
    c.clicks = {{"Copy", json::array({{"desktopWidget.requestFallbackCopy", {{"dictationId", "d-1"}}}})},
                {"Close", json::array({{"desktopWidget.dismissTransientState",
                                        {{"expectedContentKind", "lastDictationFallback"}}}})}};
    cases.push_back(c);
  }
  for (const CardCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the state is posted, so that a report the page sends as soon as the card shows
    // is counted.
    const std::size_t before = session.invoked.size();
    show(c.state);
    ASSERT_TRUE(waitFor(c.shown)) << "the card never showed";
    // The wait ends at the expected number of commands or more, and the comparison after it is
    // exact, so an extra or a different command fails. For a card that reports nothing the wait
    // ends at once.
    ASSERT_TRUE(
        webview::headless_testing::turnUntil(queue, [&] { return commandsSince(before).size() >= c.onShow.size(); }));
    EXPECT_EQ(commandsSince(before), c.onShow);
    show(c.state);  // the same card again: reported once
    queue.runUntilIdle();
    for (const Click& step : c.clicks) {
      SCOPED_TRACE(step.control);
      // A new mark for each click, so each control answers for its own commands only.
      const std::size_t from = session.invoked.size();
      ASSERT_EQ(click(step.control), "true") << "no such control";
      ASSERT_TRUE(webview::headless_testing::turnUntil(
          queue, [&] { return commandsSince(from).size() >= step.commands.size(); }));
      EXPECT_EQ(commandsSince(from), step.commands);
    }
  }

  // A view's own countdown ends it with the countdown's mark, unlike a close by the user.
  {
    DesktopWidgetUiState counted = base;
    counted.mode = DesktopWidgetLayoutMode::messageCard;
    counted.contentKind = DesktopWidgetViewKind::lastDictationFallback;
    counted.fallbackText = u"counted words";
    // With 1 ms the card may be gone before a script could look at it, so the test waits for the
    // command the countdown sends and not for the card.
    counted.transientDismissDelayMilliseconds = 1;
    const std::size_t from = session.invoked.size();
    show(counted);
    ASSERT_TRUE(webview::headless_testing::turnUntil(queue, [&] { return !commandsSince(from).empty(); }));
    EXPECT_EQ(commandsSince(from),
              json::array({{"desktopWidget.dismissTransientState",
                            {{"expectedContentKind", "lastDictationFallback"}, {"timedOut", true}}}}));
  }

  // A drag on the capsule: the host moves the window and the session keeps the place.
  DesktopWidgetUiState ready = base;
  ready.mode = DesktopWidgetLayoutMode::iconTextCapsule;
  ready.contentKind = DesktopWidgetViewKind::ready;
  ready.primaryText = u"Hold Ctrl+Space to dictate";
  ready.allowsPrimaryAction = true;
  show(ready);
  ASSERT_TRUE(waitFor("!document.getElementById('capsule').hidden"));
  const std::size_t beforeDrag = session.invoked.size();
  // Moves from 100 to 101, which is 1 pixel and below the drag threshold, then to 130, 30 pixels
  // from the start and beyond it. The same `pointerId` makes the four events one gesture, and they
  // bubble so that listeners on outer elements hear them too.
  run(R"JS((() => {
    const capsule = document.getElementById("capsule");
    const at = (type, x) => capsule.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, pointerId: 1, screenX: x, screenY: 300 }));
    at("pointerdown", 100); at("pointermove", 101); at("pointermove", 130); at("pointerup", 130);
    return true;
  })())JS");
  // `dragEnded` closes the gesture, so once it has arrived the count of `dragBegin` below is
  // complete.
  ASSERT_TRUE(webview::headless_testing::turnUntil(queue, [&] {
    const json all = commandsSince(beforeDrag);
    return std::any_of(all.begin(), all.end(), [](const json& c) { return c[0] == "desktopWidget.dragEnded"; });
  })) << commandsSince(beforeDrag).dump();
  std::vector<std::string> dragCommands;
  for (const json& command : commandsSince(beforeDrag)) dragCommands.push_back(command[0]);
  EXPECT_EQ(std::count(dragCommands.begin(), dragCommands.end(), "desktopWidget.dragBegin"), 1)
      << "a move under the threshold starts nothing, the one beyond it one drag";

  // A copy's result is a receipt pointing at the capsule, in a window of its own.
  host->postHostEvent(json{{"kind", "event"},
                           {"viewSessionId", "desktopWidget-1"},
                           {"generation", 1},
                           {"event", "desktopWidget.clipboardCopyResult"},
                           {"payload", {{"title", "Copied"}}}});
  // The fake receipt content records the titles it is given. Waiting for it first means the result
  // has been handled by the time the page's toast is checked.
  ASSERT_TRUE(webview::headless_testing::turnUntil(queue, [&] { return !receipt.titles.empty(); }));
  EXPECT_EQ(receipt.titles.back(), u"Copied");
  EXPECT_EQ(run("document.getElementById('toast').hidden"), "true") << "the page shows no toast of its own";
  closeShippedPage(current);
}

}  // namespace
}  // namespace murmurquill::widgethosttest
