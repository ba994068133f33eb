// The session's clipboard through the compositor's clipboard control, on a real Wayland session
// while a native Wayland window has the focus (where XWayland passes no X selection on): another
// application's copy is read, ours is what a native application pastes, also when rendered only
// on request, and a newer copy of another application takes over and keeps the clipboard. The
// primary selection lent to a paste is what a native application pastes from it, and afterwards
// the user's own selection is back. Both selections share one connection and event thread, yet
// each object hears and sets only its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/clipboard/ClipboardHolder.h"
#include "platform/clipboard/PrimarySelection.h"
#include "platform/wayland/DataControlSelection.h"
#include "platform/wayland/WaylandDesktop.h"

namespace murmurquill::platform::wayland {
namespace {

using clipboard::X11Selection;
using platform::testing::ScopedDesktopSession;

std::vector<std::byte> bytesOfText(std::string_view text) {
  std::vector<std::byte> bytes(text.size());
  std::memcpy(bytes.data(), text.data(), text.size());
  return bytes;
}

std::string textOfBytes(const std::vector<std::byte>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// What a native Wayland application pastes now.
std::string pastedByANativeApplication() {
  return ScopedDesktopSession::run("timeout 5 wl-paste -n 2>/dev/null").value_or("<no answer>");
}

class DataControlClipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.started()) << "scripts/desktop could not start a Wayland session";
    std::string why;
    desktop_ = WaylandDesktop::connect(std::chrono::milliseconds(5000), &why);
    ASSERT_TRUE(desktop_) << why;
    // A native window in front, as a dictation's target is.
    ASSERT_TRUE(ScopedDesktopSession::run("foot --title='native target' sh -c 'sleep 60' >/dev/null 2>&1 &"));
    // Each look is a round trip to the compositor; the window comes when that other process made it.
    (void)platform::becomesTrue(
        [&] {
          desktop_->sync(std::chrono::milliseconds(500));
          const auto active = desktop_->activeToplevel();
          return active && active->appId == "foot";
        },
        std::chrono::seconds(10), std::chrono::milliseconds(50));
    const auto active = desktop_->activeToplevel();
    ASSERT_TRUE(active && active->appId == "foot") << "the native window has the focus";
    selection_ = connectDataControlSelection(std::chrono::milliseconds(5000), &why);
    ASSERT_TRUE(selection_) << why;
  }

  // Waits until the selection saw `count` owner changes (an event the compositor sends).
  bool changesReach(std::uint64_t count) { return changesReach(*selection_, count); }
  // The selection's thread counts them and tells no one: looked at again in turn.
  static bool changesReach(X11Selection& selection, std::uint64_t count) {
    return platform::becomesTrue([&] { return selection.ownerChanges() >= count; }, std::chrono::seconds(10),
                                 std::chrono::milliseconds(20));
  }

  void TearDown() override {
    if (selection_) selection_->setOwnerListener({});
  }

  ScopedDesktopSession session_{ScopedDesktopSession::WindowManager::wayland};
  std::mutex heardMutex_;
  std::vector<std::pair<bool, bool>> heard_;  // each owner change heard: (an owner, ours)
  std::shared_ptr<WaylandDesktop> desktop_;
  std::shared_ptr<X11Selection> selection_;
};

// Our copy outlives us on the session's clipboard: the holder takes it over at once when we quit
// in order, or once the compositor left the clipboard empty after we are gone (a crash), and lets
// it go to the next copy of another application.
TEST_F(DataControlClipboard, OurCopyOutlivesUsThroughTheHolder) {
  for (const bool orderly : {true, false}) {
    SCOPED_TRACE(orderly ? "a quit" : "a crash");
    if (!selection_) {
      std::string why;
      selection_ = connectDataControlSelection(std::chrono::milliseconds(5000), &why);
      ASSERT_TRUE(selection_) << why;
    }
    const X11Selection::Targets copy = {{"text/plain;charset=utf-8", bytesOfText("the user's copy")},
                                        {"text/html", bytesOfText("<b>the user's copy</b>")}};
    ASSERT_TRUE(selection_->own(copy));
    clipboard::ClipboardHolder holder(MQ_CLIPBOARD_HOLDER, true);
    ASSERT_TRUE(holder.hold(copy));
    if (orderly) EXPECT_TRUE(holder.takeOver(std::chrono::seconds(5)));
    holder.close();
    selection_.reset();  // our end: our copy goes with us
    std::string pasted;
    // The holder's process takes the copy over on its own: pasted again until it serves it.
    (void)platform::becomesTrue(
        [&] {
          pasted = pastedByANativeApplication();
          return pasted == "the user's copy";
        },
        std::chrono::seconds(10), std::chrono::milliseconds(50));
    EXPECT_EQ(pasted, "the user's copy");
    EXPECT_EQ(ScopedDesktopSession::run("timeout 5 wl-paste -n -t text/html 2>/dev/null").value_or("<no answer>"),
              "<b>the user's copy</b>");
    ASSERT_TRUE(ScopedDesktopSession::run("printf 'copied later' | wl-copy"));
    EXPECT_EQ(pastedByANativeApplication(), "copied later");
  }
}

TEST_F(DataControlClipboard, AnotherApplicationsCopyIsReadAndOursIsWhatANativeApplicationPastes) {
  auto& mutex = heardMutex_;
  auto& heard = heard_;
  selection_->setOwnerListener([&](std::uint32_t owner, bool ours) {
    std::lock_guard lock(mutex);
    heard.emplace_back(owner != 0, ours);
  });
  const auto before = selection_->ownerChanges();
  ASSERT_TRUE(ScopedDesktopSession::run("printf 'the user words' | wl-copy"));
  ASSERT_TRUE(changesReach(before + 1));
  EXPECT_NE(selection_->owner(), 0u);
  EXPECT_FALSE(selection_->ownedByUs());
  const auto targets = selection_->targets(std::chrono::milliseconds(2000));
  ASSERT_TRUE(targets);
  EXPECT_NE(std::find(targets->begin(), targets->end(), "text/plain;charset=utf-8"), targets->end());
  X11Selection::ReadEnd end{};
  const auto users = selection_->read("text/plain;charset=utf-8", std::chrono::milliseconds(2000), SIZE_MAX, &end);
  ASSERT_TRUE(users);
  EXPECT_EQ(end, X11Selection::ReadEnd::whole);
  EXPECT_EQ(textOfBytes(*users), "the user words");
  // A limit below the copy's size leaves it unread; a type nobody offered is refused.
  EXPECT_FALSE(selection_->read("text/plain;charset=utf-8", std::chrono::milliseconds(2000), 4, &end));
  EXPECT_EQ(end, X11Selection::ReadEnd::overLimit);
  EXPECT_FALSE(selection_->read("image/png", std::chrono::milliseconds(2000), SIZE_MAX, &end));
  EXPECT_EQ(end, X11Selection::ReadEnd::refused);

  // A selection connected while that copy is there sees it, as no change of its own: an export
  // on its count goes through.
  {
    std::string why;
    auto later = connectDataControlSelection(std::chrono::milliseconds(5000), &why);
    ASSERT_TRUE(later) << why;
    EXPECT_NE(later->owner(), 0u);
    EXPECT_FALSE(later->ownedByUs());
    EXPECT_EQ(later->foreignTakeovers(), 0u);
    EXPECT_EQ(later->ownerChanges(), 0u);
    EXPECT_TRUE(later->own({{"text/plain;charset=utf-8", bytesOfText("from the later one")}}, {}, {},
                           later->foreignTakeovers()));
    EXPECT_EQ(pastedByANativeApplication(), "from the later one");
  }

  // Ours, with its bytes, then rendered only when asked.
  ASSERT_TRUE(selection_->own({{"text/plain;charset=utf-8", bytesOfText("open the window")}}, {}, {},
                              selection_->foreignTakeovers()));
  EXPECT_TRUE(selection_->ownedByUs());
  EXPECT_EQ(pastedByANativeApplication(), "open the window");
  std::atomic<int> renders{0};
  ASSERT_TRUE(selection_->own({}, {"text/plain;charset=utf-8", "text/plain"}, [&](std::string_view, std::uint32_t) {
    ++renders;
    return std::optional<std::vector<std::byte>>(bytesOfText("rendered words"));
  }));
  EXPECT_EQ(renders.load(), 0) << "nothing is rendered before an application asks";
  EXPECT_EQ(pastedByANativeApplication(), "rendered words");
  EXPECT_GE(renders.load(), 1);
  {
    std::lock_guard lock(mutex);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), std::make_pair(true, true)) << "our copy is known as ours";
  }

  // A newer copy of another application takes over; an export of ours made on the count from
  // before it leaves the clipboard with it.
  const auto seen = selection_->foreignTakeovers();
  const auto changes = selection_->ownerChanges();
  ASSERT_TRUE(ScopedDesktopSession::run("printf 'newer copy' | wl-copy"));
  ASSERT_TRUE(changesReach(changes + 1));
  EXPECT_FALSE(selection_->ownedByUs());
  EXPECT_EQ(selection_->foreignTakeovers(), seen + 1);
  EXPECT_FALSE(selection_->own({{"text/plain;charset=utf-8", bytesOfText("late export")}}, {}, {}, seen));
  EXPECT_EQ(pastedByANativeApplication(), "newer copy");

  // Given up, the clipboard holds nothing of ours.
  ASSERT_TRUE(selection_->own({{"text/plain;charset=utf-8", bytesOfText("mine again")}}));
  selection_->release();
  EXPECT_FALSE(selection_->ownedByUs());
  EXPECT_EQ(selection_->owner(), 0u);
  selection_->setOwnerListener({});
}

// What a native Wayland application pastes from the primary selection now (a middle click).
std::string primaryPastedByANativeApplication() {
  return ScopedDesktopSession::run("timeout 5 wl-paste --primary -n 2>/dev/null").value_or("<no answer>");
}

// The primary selection lent to a paste while a native window has the focus: the compositor's,
// not the X display's, which XWayland passes on only while one of its windows has the focus.
// The user's selection comes back after the paste; a selection the user makes during it stays;
// the clipboard is never touched.
TEST_F(DataControlClipboard, ThePrimarySelectionLentToAPasteReachesANativeApplicationAndTheUsersComesBack) {
  ASSERT_TRUE(ScopedDesktopSession::run("printf 'the clipboard copy' | wl-copy"));
  ASSERT_TRUE(ScopedDesktopSession::run("printf 'the user selected this' | wl-copy --primary"));
  std::string why;
  auto primary = connectDataControlSelection(std::chrono::milliseconds(5000), &why, DataControlTarget::primary);
  ASSERT_TRUE(primary) << why;
  EXPECT_NE(primary->owner(), 0u) << "the user's selection is seen";
  clipboard::preferPrimarySelection(primary);
  struct Restore {
    ~Restore() { clipboard::preferPrimarySelection(nullptr); }
  } restore;

  struct Case {
    const char* what;
    const char* selectedDuringThePaste;  // null: the user selects nothing meanwhile
    const char* afterwards;
  };
  const Case cases[] = {
      {"the user's selection is put back", nullptr, "the user selected this"},
      {"a selection made during the paste stays", "selected meanwhile", "selected meanwhile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto lease = clipboard::PrimarySelectionLease::offer(u"open the window");
    ASSERT_TRUE(lease);
    EXPECT_FALSE(lease->requested()) << "nothing asked yet";
    EXPECT_EQ(primaryPastedByANativeApplication(), "open the window");
    EXPECT_TRUE(lease->requested());
    EXPECT_TRUE(lease->requestedBy(4242)) << "the compositor does not tell who asked: any asker counts";
    EXPECT_EQ(pastedByANativeApplication(), "the clipboard copy") << "the clipboard is not the primary selection";
    if (c.selectedDuringThePaste) {
      const auto changes = primary->ownerChanges();
      ASSERT_TRUE(
          ScopedDesktopSession::run(std::string("printf '") + c.selectedDuringThePaste + "' | wl-copy --primary"));
      (void)changesReach(*primary, changes + 1);
      ASSERT_GT(primary->ownerChanges(), changes) << "the new selection is seen";
    }
    lease.reset();
    EXPECT_EQ(primaryPastedByANativeApplication(), c.afterwards);
    EXPECT_EQ(pastedByANativeApplication(), "the clipboard copy");
    // The next case starts from the user's own selection again.
    ASSERT_TRUE(ScopedDesktopSession::run("printf 'the user selected this' | wl-copy --primary"));
  }
}

// The text of our own that a selection offers, as its own target.
X11Selection::Targets textTargets(std::string_view text) {
  return {{"text/plain;charset=utf-8", bytesOfText(text)}, {"text/plain", bytesOfText(text)}};
}

// Both selections at once on one connection: each is what another client pastes from it, each
// reads another client's copy of its own, and neither hears the other's changes.
TEST_F(DataControlClipboard, BothSelectionsShareOneConnectionAndEachHearsAndSetsOnlyItsOwn) {
  std::string why;
  auto primary = connectDataControlSelection(std::chrono::milliseconds(5000), &why, DataControlTarget::primary);
  ASSERT_TRUE(primary) << why;
  EXPECT_EQ(openDataControlConnections(), 1u) << "the primary selection joined the clipboard's connection";

  struct Heard {
    std::mutex mutex;
    std::vector<std::pair<bool, bool>> changes;  // (an owner, ours)
  };
  Heard clipboardHeard;
  Heard primaryHeard;
  const auto listen = [](Heard& heard) {
    return [&heard](std::uint32_t owner, bool ours) {
      std::lock_guard lock(heard.mutex);
      heard.changes.emplace_back(owner != 0, ours);
    };
  };
  selection_->setOwnerListener(listen(clipboardHeard));
  primary->setOwnerListener(listen(primaryHeard));
  const auto heardCount = [](Heard& heard) {
    std::lock_guard lock(heard.mutex);
    return heard.changes.size();
  };
  struct Unlisten {
    std::shared_ptr<X11Selection> primary;
    ~Unlisten() { primary->setOwnerListener({}); }
  } unlisten{primary};

  // Ours on both at once.
  ASSERT_TRUE(selection_->own(textTargets("clipboard words"), {}, {}, selection_->foreignTakeovers()));
  ASSERT_TRUE(primary->own(textTargets("primary words"), {}, {}, primary->foreignTakeovers()));
  EXPECT_TRUE(selection_->ownedByUs());
  EXPECT_TRUE(primary->ownedByUs());
  EXPECT_EQ(pastedByANativeApplication(), "clipboard words");
  EXPECT_EQ(primaryPastedByANativeApplication(), "primary words");

  // Another client's copy on each, one after the other: only that selection hears it, and the
  // other keeps ours. The compositor's events come in order on the one connection, so once the
  // second is heard, anything the first would have told the other has been handled: the totals
  // after both say so for both.
  const auto clipboardStart = selection_->ownerChanges();
  const auto primaryStart = primary->ownerChanges();
  const auto clipboardHeardStart = heardCount(clipboardHeard);
  const auto primaryHeardStart = heardCount(primaryHeard);
  struct Step {
    const char* what;
    const char* command;
    const char* text;
    bool primarySelection;  // which selection the client copies into
  };
  const Step steps[] = {
      {"a copy into the clipboard", "printf 'copied text' | wl-copy", "copied text", false},
      {"a selection made in another application", "printf 'selected text' | wl-copy --primary", "selected text", true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    auto& changedOne = step.primarySelection ? *primary : *selection_;
    auto& otherOne = step.primarySelection ? *selection_ : *primary;
    auto& changedHeard = step.primarySelection ? primaryHeard : clipboardHeard;
    auto& otherHeard = step.primarySelection ? clipboardHeard : primaryHeard;
    const auto changes = changedOne.ownerChanges();
    const auto otherChanges = otherOne.ownerChanges();
    const auto otherTakeovers = otherOne.foreignTakeovers();
    const auto otherHeardBefore = heardCount(otherHeard);
    const auto changedHeardBefore = heardCount(changedHeard);
    ASSERT_TRUE(ScopedDesktopSession::run(step.command));
    ASSERT_TRUE(changesReach(changedOne, changes + 1));
    EXPECT_EQ(changedOne.ownerChanges(), changes + 1);
    EXPECT_EQ(heardCount(changedHeard), changedHeardBefore + 1);
    EXPECT_FALSE(changedOne.ownedByUs());
    EXPECT_EQ(otherOne.ownerChanges(), otherChanges) << "the other selection heard nothing";
    EXPECT_EQ(otherOne.foreignTakeovers(), otherTakeovers);
    EXPECT_EQ(heardCount(otherHeard), otherHeardBefore);
    X11Selection::ReadEnd end{};
    const auto read = changedOne.read("text/plain;charset=utf-8", std::chrono::milliseconds(2000), SIZE_MAX, &end);
    ASSERT_TRUE(read);
    EXPECT_EQ(end, X11Selection::ReadEnd::whole);
    EXPECT_EQ(textOfBytes(*read), step.text);
  }
  EXPECT_EQ(selection_->ownerChanges(), clipboardStart + 1);
  EXPECT_EQ(primary->ownerChanges(), primaryStart + 1);
  EXPECT_EQ(heardCount(clipboardHeard), clipboardHeardStart + 1);
  EXPECT_EQ(heardCount(primaryHeard), primaryHeardStart + 1);
  EXPECT_EQ(pastedByANativeApplication(), "copied text");
  EXPECT_EQ(primaryPastedByANativeApplication(), "selected text");
  // Both read back at once by us, each its own.
  X11Selection::ReadEnd end{};
  const auto clipboardText = selection_->read("text/plain", std::chrono::milliseconds(2000), SIZE_MAX, &end);
  const auto primaryText = primary->read("text/plain", std::chrono::milliseconds(2000), SIZE_MAX, &end);
  ASSERT_TRUE(clipboardText && primaryText);
  EXPECT_EQ(textOfBytes(*clipboardText), "copied text");
  EXPECT_EQ(textOfBytes(*primaryText), "selected text");

  // Given up, each leaves the other's copy of ours alone.
  ASSERT_TRUE(selection_->own(textTargets("clipboard again")));
  ASSERT_TRUE(primary->own(textTargets("primary again")));
  primary->release();
  EXPECT_FALSE(primary->ownedByUs());
  EXPECT_EQ(primary->owner(), 0u);
  EXPECT_TRUE(selection_->ownedByUs());
  EXPECT_EQ(pastedByANativeApplication(), "clipboard again");
}

// A paste into a terminal as the program makes it: the transcript staged on the clipboard,
// rendered only when asked, and lent on the primary selection. Both renderers run on the one
// event thread and answer from what they hold, so another client's pastes of both at once get
// both, and the user's selection comes back after the lease.
TEST_F(DataControlClipboard, AStagedClipboardAndALentPrimarySelectionArePastedAtOnce) {
  ASSERT_TRUE(ScopedDesktopSession::run("printf 'the user selected this' | wl-copy --primary"));
  std::string why;
  auto primary = connectDataControlSelection(std::chrono::milliseconds(5000), &why, DataControlTarget::primary);
  ASSERT_TRUE(primary) << why;
  clipboard::preferPrimarySelection(primary);
  struct Restore {
    ~Restore() { clipboard::preferPrimarySelection(nullptr); }
  } restore;
  std::atomic<int> renders{0};
  ASSERT_TRUE(selection_->own({}, {"text/plain;charset=utf-8", "text/plain"}, [&](std::string_view, std::uint32_t) {
    ++renders;
    return std::optional<std::vector<std::byte>>(bytesOfText("staged transcript"));
  }));
  auto lease = clipboard::PrimarySelectionLease::offer(u"lent transcript");
  ASSERT_TRUE(lease);
  const auto both = ScopedDesktopSession::run(
      "d=$(mktemp -d) && { timeout 5 wl-paste -n > \"$d/c\" & timeout 5 wl-paste --primary -n > \"$d/p\"; wait; } && "
      "printf '%s|%s' \"$(cat \"$d/c\")\" \"$(cat \"$d/p\")\"; rm -rf \"$d\"");
  EXPECT_EQ(both, std::optional<std::string>("staged transcript|lent transcript"));
  EXPECT_GE(renders.load(), 1);
  EXPECT_TRUE(lease->requested());
  lease.reset();
  EXPECT_EQ(primaryPastedByANativeApplication(), "the user selected this");
  EXPECT_EQ(pastedByANativeApplication(), "staged transcript");
}

// The shared connection lives while either object does, whichever goes first; the one left
// still serves its selection, a copy of the one gone goes with it, and the last one gone ends
// the connection and its thread.
TEST_F(DataControlClipboard, TheSharedConnectionOutlivesEitherSelectionAndEndsWithTheLast) {
  selection_.reset();
  ASSERT_EQ(openDataControlConnections(), 0u);
  struct Case {
    const char* what;
    DataControlTarget first;  // the one that goes first
  };
  const Case cases[] = {
      {"the clipboard goes first", DataControlTarget::clipboard},
      {"the primary selection goes first", DataControlTarget::primary},
  };
  const auto pasted = [](DataControlTarget target) {
    return target == DataControlTarget::primary ? primaryPastedByANativeApplication() : pastedByANativeApplication();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto second =
        c.first == DataControlTarget::primary ? DataControlTarget::clipboard : DataControlTarget::primary;
    std::string why;
    auto goesFirst = connectDataControlSelection(std::chrono::milliseconds(5000), &why, c.first);
    ASSERT_TRUE(goesFirst) << why;
    auto staysLonger = connectDataControlSelection(std::chrono::milliseconds(5000), &why, second);
    ASSERT_TRUE(staysLonger) << why;
    EXPECT_EQ(openDataControlConnections(), 1u);
    ASSERT_TRUE(goesFirst->own(textTargets("from the first")));
    ASSERT_TRUE(staysLonger->own(textTargets("from the second")));
    EXPECT_EQ(pasted(c.first), "from the first");

    const auto changes = staysLonger->ownerChanges();
    goesFirst.reset();
    EXPECT_EQ(openDataControlConnections(), 1u) << "the connection stays for the other";
    EXPECT_NE(pasted(c.first), "from the first") << "the copy went with its object";
    EXPECT_EQ(pasted(second), "from the second");
    EXPECT_TRUE(staysLonger->ownedByUs());
    EXPECT_EQ(staysLonger->ownerChanges(), changes);

    // The one left still hears another client and takes its selection back.
    ASSERT_TRUE(ScopedDesktopSession::run(second == DataControlTarget::primary
                                              ? "printf 'another client' | wl-copy --primary"
                                              : "printf 'another client' | wl-copy"));
    ASSERT_TRUE(changesReach(*staysLonger, changes + 1));
    EXPECT_FALSE(staysLonger->ownedByUs());
    ASSERT_TRUE(staysLonger->own(textTargets("the second again"), {}, {}, staysLonger->foreignTakeovers()));
    EXPECT_EQ(pasted(second), "the second again");

    staysLonger.reset();
    EXPECT_EQ(openDataControlConnections(), 0u) << "the last one gone ends the connection";
    EXPECT_NE(pasted(second), "the second again");
  }
  // A new one after that opens a connection of its own again.
  std::string why;
  auto again = connectDataControlSelection(std::chrono::milliseconds(5000), &why);
  ASSERT_TRUE(again) << why;
  EXPECT_EQ(openDataControlConnections(), 1u);
  ASSERT_TRUE(again->own(textTargets("a new connection")));
  EXPECT_EQ(pastedByANativeApplication(), "a new connection");
}

// A compositor whose data control has no primary selection (version 1): the primary selection
// is refused with the reason, whether asked before or after the clipboard, and the clipboard
// works, deaf to the primary selection's changes.
TEST_F(DataControlClipboard, ACompositorWithoutThePrimarySelectionStillGivesTheClipboard) {
  selection_.reset();
  limitDataControlVersionForTesting(1);
  struct Restore {
    ~Restore() { limitDataControlVersionForTesting(0); }
  } restore;

  std::string why;
  EXPECT_FALSE(connectDataControlSelection(std::chrono::milliseconds(5000), &why, DataControlTarget::primary));
  EXPECT_NE(why.find("version 1"), std::string::npos) << why;
  EXPECT_NE(why.find("no primary selection"), std::string::npos) << why;
  EXPECT_EQ(openDataControlConnections(), 0u) << "a refused one holds no connection";

  auto clipboard = connectDataControlSelection(std::chrono::milliseconds(5000), &why);
  ASSERT_TRUE(clipboard) << why;
  why.clear();
  EXPECT_FALSE(connectDataControlSelection(std::chrono::milliseconds(5000), &why, DataControlTarget::primary))
      << "the clipboard's connection has no primary selection either";
  EXPECT_NE(why.find("no primary selection"), std::string::npos) << why;
  EXPECT_EQ(openDataControlConnections(), 1u);

  ASSERT_TRUE(clipboard->own(textTargets("clipboard only"), {}, {}, clipboard->foreignTakeovers()));
  EXPECT_EQ(pastedByANativeApplication(), "clipboard only");
  const auto changes = clipboard->ownerChanges();
  ASSERT_TRUE(ScopedDesktopSession::run("printf 'a selection' | wl-copy --primary"));
  ASSERT_TRUE(ScopedDesktopSession::run("printf 'a copy' | wl-copy"));
  ASSERT_TRUE(changesReach(*clipboard, changes + 1));
  ASSERT_TRUE(clipboard->own(textTargets("mine again"), {}, {}, clipboard->foreignTakeovers()));
  EXPECT_EQ(clipboard->ownerChanges(), changes + 2) << "the copy and ours, never the primary selection";
  EXPECT_EQ(clipboard->foreignTakeovers(), 1u);
  EXPECT_EQ(pastedByANativeApplication(), "mine again");
}

}  // namespace
}  // namespace murmurquill::platform::wayland
