#include "Services/Pairs/Capture/FieldCloseTracker.h"

#include <gtest/gtest.h>

#include "Services/Hotkeys/Shortcuts/OwnInputMarker.h"

namespace murmurquill::pairs {
namespace {

// A small script of observations: each line is one FieldRead.
struct Script {
  std::uint64_t sequence = 0;
  std::vector<FieldRead> events;

  Script& read(std::int32_t status, std::u16string text, std::int64_t start, std::int64_t end,
               std::string reason = "poll", std::string statusReason = {}) {
    FieldReading r;
    r.status = status;
    r.text = std::move(text);
    r.sequence = ++sequence;
    r.startMs = start;
    r.endMs = end;
    r.completeRead = true;
    r.reason = std::move(reason);
    r.statusReason = std::move(statusReason);
    events.push_back(FieldRead{FieldReadKind::readFinished, end, PairKeyKind::other, std::move(r), {}});
    return *this;
  }
  Script& content(std::u16string text, std::int64_t end, std::string reason = "poll") {
    return read(0, std::move(text), end - 20, end, std::move(reason));
  }
  Script& blank(std::int64_t end, std::u16string text = u"") { return read(1, std::move(text), end - 20, end); }
  Script& unreadable(std::int64_t end, std::string statusReason = {}) {
    return read(3, u"", end - 20, end, "poll", std::move(statusReason));
  }
  Script& key(PairKeyKind kind, std::int64_t at) {
    events.push_back(FieldRead{FieldReadKind::keyPress, at, kind, std::nullopt, {}});
    return *this;
  }
  Script& signal(FieldReadKind kind, std::int64_t at, std::string text = {}) {
    events.push_back(FieldRead{kind, at, PairKeyKind::other, std::nullopt, std::move(text)});
    return *this;
  }
  Script& tick(std::int64_t at) { return signal(FieldReadKind::tick, at); }
};

struct Outcome {
  std::string finalSource;
  std::string closeReason;
  std::string timing;
  std::string readStatus;
  std::string emptyShape;
  std::optional<std::string> sendEvidence = std::nullopt;
  std::optional<std::string> confirmedBy = std::nullopt;
  std::optional<std::u16string> readText = std::nullopt;
};

// Runs the script on a tracker of the given role; the decision, if any, and the tracker.
std::pair<std::optional<CloseRequest>, FieldCloseTracker> run(const Script& script, std::string_view role) {
  FieldCloseTracker tracker;
  tracker.setFieldRole(role);
  tracker.setOpenT0Texts({u"hello there"});
  std::optional<CloseRequest> decision;
  for (const auto& event : script.events) {
    auto step = tracker.handleFieldRead(event);
    if (step.decision) {
      EXPECT_FALSE(decision) << "decided twice";
      decision = step.decision;
    }
  }
  return {decision, tracker};
}

TEST(FieldCloseTracker, DecisionsTable) {
  struct Case {
    std::string_view name;
    std::string_view role;
    Script script;
    std::optional<Outcome> expected;
  };
  const Case cases[] = {
      {"Enter then a blank read 120 ms later: sent", "chat",
       Script().content(u"hello there", 1000).key(PairKeyKind::send, 1100).blank(1220),
       Outcome{"send", "sent", "pre_key_snapshot", "ok", "empty_string", "send_key", std::nullopt, u"hello there"}},
      {"the read right after Enter still showed the draft", "chat",
       Script()
           .content(u"hello there", 1000)
           .key(PairKeyKind::send, 1100)
           .read(0, u"hello there", 1105, 1130, "on_key")
           .blank(1220),
       Outcome{"send", "sent", "on_key_read", "ok", "empty_string", "send_key", std::nullopt, u"hello there"}},
      {"blank 700 ms after Enter: delayed reset", "chat",
       Script().content(u"hello there", 1000).key(PairKeyKind::send, 1100).blank(1800),
       Outcome{"send", "sent", "pre_key_snapshot", "ok", "empty_string", "send_key", "delayed_reset", u"hello there"}},
      {"Enter that only made a new line drops the send", "chat",
       Script()
           .content(u"hello there", 1000)
           .key(PairKeyKind::send, 1100)
           .read(0, u"hello there\r\n", 1120, 1140)
           .blank(1300),
       std::nullopt},
      {"focus lost for 2000 ms", "document",
       Script().content(u"hello there", 1000).signal(FieldReadKind::focusLeft, 1500).tick(3400).tick(3500),
       Outcome{"left_field", "focus_left", "pre_focus_loss_snapshot", "ok", "none", std::nullopt, std::nullopt,
               u"hello there"}},
      {"focus back before the time is up", "document",
       Script()
           .content(u"hello there", 1000)
           .signal(FieldReadKind::focusLeft, 1500)
           .signal(FieldReadKind::focusReturned, 2000)
           .tick(4000),
       std::nullopt},
      {"another application: the immediate read decides", "document",
       Script()
           .content(u"hello there", 1000)
           .signal(FieldReadKind::otherApplication, 2000)
           .read(0, u"hello there!", 2010, 2040, "on_switch"),
       Outcome{"left_app", "app_switched", "on_switch_read", "ok", "none", std::nullopt, std::nullopt,
               u"hello there!"}},
      {"another application: a tick after 300 ms decides", "document",
       Script().content(u"hello there", 1000).signal(FieldReadKind::otherApplication, 2000).tick(2300),
       Outcome{"left_app", "app_switched", "pre_switch_snapshot", "ok", "none", std::nullopt, std::nullopt,
               u"hello there"}},
      {"six unreadable reads with nothing pending", "document",
       Script().unreadable(100).unreadable(200).unreadable(300).unreadable(400).unreadable(500).unreadable(600),
       Outcome{"none", "field_unreadable", "none", "read_unavailable", "none"}},
      {"five unreadable reads are not enough", "document",
       Script().unreadable(100).unreadable(200).unreadable(300).unreadable(400).unreadable(500), std::nullopt},
      {"two invalid elements in a row act as a destroyed element", "document",
       Script().unreadable(100, "invalid_element").unreadable(200, "invalid_element"),
       Outcome{"left_field", "element_destroyed", "none", "read_unavailable", "none"}},
      {"a stale read", "document", Script().content(u"hello there", 1000).signal(FieldReadKind::destroyed, 3501),
       Outcome{"left_field", "element_destroyed", "pre_destroy_snapshot", "stale", "none", std::nullopt, std::nullopt,
               u"hello there"}},
      {"a read 2000 ms old is still fresh", "document",
       Script().content(u"hello there", 1000).signal(FieldReadKind::destroyed, 3000),
       Outcome{"left_field", "element_destroyed", "pre_destroy_snapshot", "ok", "none", std::nullopt, std::nullopt,
               u"hello there"}},
      {"chat field emptied without a key: sent after 3000 ms", "chat",
       Script().content(u"hello there", 1000).blank(2000).tick(4999).tick(5000),
       Outcome{"send", "sent", "pre_reset_snapshot", "ok", "none", "reset_without_key", "timeout", u"hello there"}},
      {"the draft comes back first: nothing closes", "chat",
       Script().content(u"hello there", 1000).blank(2000).content(u"hello there", 2500).tick(6000), std::nullopt},
      {"Backspace that empties the field, then the element goes", "document",
       Script()
           .content(u"hello there", 1000)
           .key(PairKeyKind::deletion, 1100)
           .blank(1300)
           .signal(FieldReadKind::destroyed, 1400),
       Outcome{"left_field", "element_destroyed", "pre_destroy_snapshot", "ok", "confirmed_cleared", std::nullopt,
               std::nullopt, u""}},
      {"the process quits", "document", Script().content(u"hello there", 1000).signal(FieldReadKind::processQuit, 1500),
       Outcome{"none", "app_quit", "none", "read_unavailable", "none"}},
      {"closed for a reason", "document", Script().signal(FieldReadKind::closeFor, 1500, "secure_input"),
       Outcome{"none", "secure_input", "none", "read_unavailable", "none"}},
      {"an out-of-order read is ignored", "document",
       [] {
         Script s;
         s.content(u"hello there", 1000);
         s.sequence = 0;
         s.unreadable(1100, "invalid_element").unreadable(1200, "invalid_element");
         return s;
       }(),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [decision, tracker] = run(c.script, c.role);
    ASSERT_EQ(decision.has_value(), c.expected.has_value());
    if (!decision) continue;
    const auto& e = *c.expected;
    EXPECT_EQ(decision->final_source, e.finalSource);
    EXPECT_EQ(decision->close_reason, e.closeReason);
    EXPECT_EQ(decision->t1_read_timing, e.timing);
    EXPECT_EQ(decision->read_status, e.readStatus);
    EXPECT_EQ(decision->empty_shape, e.emptyShape);
    EXPECT_EQ(decision->send_evidence, e.sendEvidence);
    EXPECT_EQ(decision->send_confirmed_by, e.confirmedBy);
    EXPECT_EQ(decision->read ? std::optional<std::u16string>(decision->read->text) : std::nullopt, e.readText);
    EXPECT_TRUE(tracker.decided());
  }
}

TEST(FieldCloseTracker, CountersAndDegradedState) {
  {
    const auto [decision, tracker] =
        run(Script().content(u"hello there", 1000).key(PairKeyKind::send, 1100).blank(1800), "chat");
    EXPECT_EQ(tracker.counters().at("send_chord_dismissed"), 1u);
    EXPECT_EQ(tracker.counters().at("empty_reads"), 1u);
  }
  {
    const auto [decision, tracker] =
        run(Script().content(u"hello there", 1000).blank(2000).content(u"hello there", 2500), "chat");
    EXPECT_EQ(tracker.counters().at("draft_restored"), 1u);
    EXPECT_FALSE(tracker.hasCandidate());
  }
  {
    Script s;
    for (int i = 1; i <= 6; ++i) s.unreadable(i * 100);
    const auto [decision, tracker] = run(s, "document");
    EXPECT_TRUE(tracker.degraded());
    EXPECT_EQ(tracker.counters().at("unavailable_reads"), 6u);
  }
  {
    const auto [decision, tracker] =
        run(Script().key(PairKeyKind::deletion, 10).key(PairKeyKind::undo, 20).key(PairKeyKind::undo, 30), "document");
    EXPECT_EQ(tracker.counters().at("deletion_key_count"), 1u);
    EXPECT_EQ(tracker.counters().at("undo_key_count"), 2u);
  }
}

TEST(FieldCloseTracker, StepsAskForTheRightReads) {
  FieldCloseTracker tracker;
  tracker.setFieldRole("chat");
  auto step = tracker.handleFieldRead(FieldRead{FieldReadKind::keyPress, 100, PairKeyKind::send, std::nullopt, {}});
  EXPECT_TRUE(step.readNow);
  EXPECT_EQ(step.followUpDelaysMs, (std::vector<std::int64_t>{150, 400}));
  step = tracker.handleFieldRead(FieldRead{FieldReadKind::keyPress, 200, PairKeyKind::typing, std::nullopt, {}});
  EXPECT_FALSE(step.readNow);
  EXPECT_EQ(step.followUpDelaysMs, (std::vector<std::int64_t>{100}));
  step = tracker.handleFieldRead(FieldRead{FieldReadKind::otherApplication, 300, PairKeyKind::other, std::nullopt, {}});
  EXPECT_TRUE(step.readNow);
  step = tracker.handleFieldRead(FieldRead{FieldReadKind::processQuit, 400, PairKeyKind::other, std::nullopt, {}});
  ASSERT_TRUE(step.decision);
  step = tracker.handleFieldRead(FieldRead{FieldReadKind::processQuit, 500, PairKeyKind::other, std::nullopt, {}});
  EXPECT_FALSE(step.decision) << "decides once";
  EXPECT_FALSE(step.readNow);
}

TEST(FieldCloseTracker, OwnMutationReplacesTheSendSnapshot) {
  FieldCloseTracker tracker;
  tracker.setFieldRole("chat");
  tracker.setOpenT0Texts({u"hello"});
  FieldReading before;
  before.text = u"hello";
  before.sequence = 1;
  before.startMs = 900;
  before.endMs = 950;
  before.completeRead = true;
  tracker.handleFieldRead(FieldRead{FieldReadKind::readFinished, 950, PairKeyKind::other, before, {}});
  tracker.handleFieldRead(FieldRead{FieldReadKind::keyPress, 1000, PairKeyKind::send, std::nullopt, {}});
  FieldReading own = before;
  own.text = u"hello, world";
  own.startMs = 980;
  own.endMs = 990;
  tracker.noteOwnMutation(own, 990, true);
  FieldReading blank;
  blank.status = 1;
  blank.sequence = 2;
  blank.startMs = 1050;
  blank.endMs = 1100;
  const auto step =
      tracker.handleFieldRead(FieldRead{FieldReadKind::readFinished, 1100, PairKeyKind::other, blank, {}});
  ASSERT_TRUE(step.decision);
  ASSERT_TRUE(step.decision->read);
  EXPECT_EQ(step.decision->read->text, u"hello, world");
  EXPECT_EQ(step.decision->t1_read_timing, "on_key_read");
}

TEST(FieldCloseTracker, KeyClasses) {
  struct Case {
    std::string_view name;
    std::uint32_t key;
    KeyModifiers modifiers;
    PairKeyKind kind;
  };
  const KeyModifiers none{};
  const KeyModifiers ctrl{true, false, false, false};
  const KeyModifiers ctrlShift{true, true, false, false};
  const KeyModifiers alt{false, false, true, false};
  const KeyModifiers shift{false, true, false, false};
  const KeyModifiers altGr{true, false, true, true};
  const Case cases[] = {
      {"Enter", 0x0D, none, PairKeyKind::send},
      {"Ctrl+Enter", 0x0D, ctrl, PairKeyKind::send},
      {"Shift+Enter", 0x0D, shift, PairKeyKind::newline},
      {"Alt+Enter", 0x0D, alt, PairKeyKind::newline},
      {"Backspace with Ctrl", 0x08, ctrl, PairKeyKind::deletion},
      {"Delete", 0x2E, none, PairKeyKind::deletion},
      {"Ctrl+X", 0x58, ctrl, PairKeyKind::deletion},
      {"Ctrl+Shift+X", 0x58, ctrlShift, PairKeyKind::command},
      {"Ctrl+Z", 0x5A, ctrl, PairKeyKind::undo},
      {"Ctrl+Shift+Z", 0x5A, ctrlShift, PairKeyKind::undo},
      {"Ctrl+Y", 0x59, ctrl, PairKeyKind::undo},
      {"Ctrl+V", 0x56, ctrl, PairKeyKind::paste},
      {"Shift+Insert", 0x2D, shift, PairKeyKind::paste},
      {"Ctrl+Insert", 0x2D, ctrl, PairKeyKind::command},
      {"AltGr+Q types", 0x51, altGr, PairKeyKind::typing},
      {"AltGr+Z is not undo", 0x5A, altGr, PairKeyKind::typing},
      {"Alt+F", 0x46, alt, PairKeyKind::command},
      {"F5", 0x74, none, PairKeyKind::command},
      {"F24", 0x87, none, PairKeyKind::command},
      {"letter", 0x41, shift, PairKeyKind::typing},
      {"space", 0x20, none, PairKeyKind::typing},
      {"numeric keypad", 0x60, none, PairKeyKind::typing},
      {"punctuation key", 0xBA, none, PairKeyKind::typing},
      {"IME process key", 0xE5, none, PairKeyKind::typing},
      {"packet key", 0xE7, none, PairKeyKind::typing},
      {"arrow", 0x25, none, PairKeyKind::other},
      {"Escape", 0x1B, none, PairKeyKind::other},
      {"Tab", 0x09, none, PairKeyKind::other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classifyKey(c.key, c.modifiers), c.kind);
    const std::uint32_t bits = (c.modifiers.ctrl ? 1u : 0u) | (c.modifiers.shift ? 1u << 8 : 0u) |
                               (c.modifiers.alt ? 1u << 16 : 0u) | (c.modifiers.altGr ? 1u << 24 : 0u);
    EXPECT_EQ(classifyPairKey(c.key, bits), c.kind);
  }
}

TEST(FieldCloseTracker, OnlyTheUsersOwnKeysCount) {
  EXPECT_EQ(classifyUserKey(0x56, {true, false, false, false}, 0), PairKeyKind::paste);
  EXPECT_EQ(classifyUserKey(0x56, {true, false, false, false}, ownInputMarker), std::nullopt)
      << "the application's own paste";
  EXPECT_EQ(classifyUserKey(0x0D, {}, 0x4D51554Eu), PairKeyKind::send) << "any other marker is the user's";
  for (const std::uint32_t modifier : {16u, 17u, 18u, 160u, 165u}) {
    EXPECT_EQ(classifyUserKey(modifier, {}, 0), std::nullopt) << modifier;
  }
}

TEST(FieldObservation, CoordinatorEventsAndReadingLengths) {
  for (const auto kind : {FieldReadKind::newDictation, FieldReadKind::closeFor}) {
    const FieldRead event = coordinatorFieldRead(kind, 10, "secure_input");
    EXPECT_EQ(event.keyKind, PairKeyKind::other);
    EXPECT_FALSE(event.reading);
  }
  struct Case {
    std::string_view name;
    std::int32_t status;
    bool complete;
    std::optional<std::uint64_t> total;
    std::optional<std::uint64_t> length;
    bool unreadable;
  };
  const Case cases[] = {
      {"complete read: its text's length", 0, true, std::nullopt, 5, false},
      {"a window: unknown", 0, false, std::nullopt, std::nullopt, false},
      {"a window with the total", 0, false, 900, 900, false},
      {"unreadable 3", 3, true, std::nullopt, 5, true},
      {"unreadable 4", 4, false, std::nullopt, std::nullopt, true},
      {"placeholder", 2, true, std::nullopt, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FieldReading r;
    r.status = c.status;
    r.text = u"hello";
    r.completeRead = c.complete;
    r.totalLength = c.total;
    EXPECT_EQ(r.fieldLength(), c.length);
    EXPECT_EQ(r.isUnreadable(), c.unreadable);
  }
}

}  // namespace
}  // namespace murmurquill::pairs
