// The clipboard joined to a real X display's CLIPBOARD selection, in a private desktop session:
// a large copy of another X client is read through the clipboard, a paste of ours reaches the
// other client, and putting the saved copy back gives that client the user's copy whole.

#include "platform/clipboard/X11ClipboardBridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard/Clipboard.h"
#include "platform/clipboard/ClipboardTestControl.h"
#include "platform/clipboard/X11Selection.h"
#include "platform/clipboard/X11SelectionTestSupport.h"
#include "platform/core/Thread.h"
#include "platform/core/Utf.h"
#include "platform/winmsg/MessageQueue.h"

namespace murmurquill::platform::clipboard {
namespace {

using namespace std::chrono_literals;
using platform::testing::ScopedDesktopSession;
using namespace testing;

// Puts `block` on the clipboard as this application does: empty with our owner window, set, close.
void copyAsTheApplication(WindowId window, const DataHandle& block) {
  ASSERT_TRUE(openClipboard(window));
  ASSERT_TRUE(emptyClipboard());
  ASSERT_TRUE(setClipboardData(cfUnicodeText, block));
  ASSERT_TRUE(closeClipboard());
}

// A private session whose CLIPBOARD selection the clipboard is bridged to.
class X11ClipboardBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
    ASSERT_TRUE(selection);
    bridge.emplace(selection);
  }

  ScopedDesktopSession session;
  std::shared_ptr<X11Selection> selection = session.started() ? X11Selection::connect() : nullptr;
  std::optional<ScopedX11Clipboard> bridge;
};

TEST_F(X11ClipboardBridgeTest, TheUsersLargeCopyIsReadThroughTheClipboardAndRestoredAfterAPaste) {
  // Our owner window answers on this thread, which dispatches while it waits.
  auto queue = winmsg::MessageQueue::forCurrentThread();
  auto window = createOwnerWindow(u"DictationOwner", u"", [](WindowId, std::uint32_t, std::uint64_t) { return 0; });
  ASSERT_TRUE(window);
  const auto waitUntil = [&](auto done) {
    const auto limit = std::chrono::steady_clock::now() + serverHungLimit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      queue->waitAndDispatch(10ms);
    }
    return true;
  };

  const std::string users = largeText(1200 * 1024);
  const auto file = session.folder() / "copied.txt";
  std::ofstream(file, std::ios::binary) << users;
  ASSERT_TRUE(otherClientCopies(file));
  ASSERT_TRUE(waitUntil([&] { return bridge->imports() == 1; }));
  EXPECT_EQ(clipboardWindowProcessId(clipboardOwner()), 0u) << "the copy's owner is not this process";

  // Saved aside as the paste does, through the clipboard.
  ASSERT_TRUE(openClipboard(window->id()));
  const auto copied = getClipboardData(cfUnicodeText);
  ASSERT_TRUE(copied);
  const auto saved = duplicateClipboardData(cfUnicodeText, copied);
  ASSERT_TRUE(closeClipboard());
  ASSERT_TRUE(saved);
  const auto savedText = ClipboardTestControl::textOf(saved);
  ASSERT_TRUE(savedText);
  EXPECT_EQ(utf16ToUtf8(*savedText), users);

  const auto changesBefore = selection->ownerChanges();
  auto words = allocateClipboardData(0);
  words->bytes = ClipboardTestControl::unicodeTextBytes(u"dictated words");
  copyAsTheApplication(window->id(), words);
  ASSERT_TRUE(waitUntil([&] { return selection->ownerChanges() > changesBefore && selection->ownedByUs(); }));
  EXPECT_EQ(otherClientPastes(), "dictated words");

  const auto changesAfterPaste = selection->ownerChanges();
  copyAsTheApplication(window->id(), saved);
  ASSERT_TRUE(waitUntil([&] { return selection->ownerChanges() > changesAfterPaste; }));
  const auto restored = otherClientPastes();
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->size(), users.size());
  EXPECT_TRUE(*restored == users) << "the user's copy is back whole";
  EXPECT_EQ(bridge->imports(), 1u) << "our own copies are not taken for another client's";
}

// A text offered for delayed rendering, as a paste stages it: on the display before anyone asks,
// rendered only when a client pastes it and then for that client's process, never for the
// bridge; an older content is not waited for once a newer one replaced it.
TEST_F(X11ClipboardBridgeTest, ADelayedTextIsOfferedAtOnceAndRenderedOnlyForTheClientThatPastesIt) {
  auto queue = winmsg::MessageQueue::forCurrentThread();
  std::vector<std::uint32_t> renderedFor;  // the process of each render's opener
  auto window = createOwnerWindow(u"DictationOwner", u"", [&](WindowId, std::uint32_t message, std::uint64_t format) {
    if (message == wmRenderFormat && format == cfUnicodeText) {
      renderedFor.push_back(clipboardWindowProcessId(openClipboardWindow()));
      auto block = allocateClipboardData(0);
      block->bytes = ClipboardTestControl::unicodeTextBytes(u"staged words");
      setClipboardData(cfUnicodeText, block);
    }
    return std::intptr_t{0};
  });
  ASSERT_TRUE(window);

  ASSERT_TRUE(openClipboard(window->id()));
  ASSERT_TRUE(emptyClipboard());
  ASSERT_TRUE(setClipboardData(cfUnicodeText, nullptr));
  ASSERT_TRUE(closeClipboard());
  const auto staged = clipboardSequenceNumber();
  ASSERT_TRUE(awaitClipboardOnDisplay(staged, serverHungLimit));
  EXPECT_TRUE(selection->ownedByUs()) << "a paste sent now finds our selection";
  EXPECT_TRUE(renderedFor.empty()) << "offering the text rendered nothing";

  auto pasted = std::async(std::launch::async, [] { return otherClientPastes(); });
  const auto limit = std::chrono::steady_clock::now() + serverHungLimit;
  while (pasted.wait_for(0s) != std::future_status::ready) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "xclip never finished its paste";
    queue->waitAndDispatch(10ms);
  }
  EXPECT_EQ(pasted.get(), "staged words");
  ASSERT_EQ(renderedFor.size(), 1u);
  EXPECT_NE(renderedFor[0], 0u) << "the requesting client's process is known";
  EXPECT_NE(renderedFor[0], currentProcessId()) << "rendered for xclip, not for us";

  auto newer = allocateClipboardData(0);
  newer->bytes = ClipboardTestControl::unicodeTextBytes(u"newer words");
  copyAsTheApplication(window->id(), newer);
  const auto replaced = clipboardSequenceNumber();
  EXPECT_FALSE(awaitClipboardOnDisplay(staged, 0ms)) << "the older content is gone";
  ASSERT_TRUE(awaitClipboardOnDisplay(replaced, serverHungLimit));
  EXPECT_EQ(otherClientPastes(), "newer words");
}

// A copy's target over the budget is left out and said in the log; the rest of the copy, a
// target of exactly the budget included, is on the clipboard.
TEST_F(X11ClipboardBridgeTest, ATargetOverTheBudgetIsLeftOutAndLoggedAndTheRestOfTheCopyStays) {
  std::mutex linesMutex;
  std::vector<std::string> lines;
  setClipboardBridgeNotices([&](const std::string& line) {
    std::lock_guard lock(linesMutex);
    lines.push_back(line);
  });
  struct ResetNotices {
    ~ResetNotices() { setClipboardBridgeNotices({}); }
  } resetNotices;
  auto queue = winmsg::MessageQueue::forCurrentThread();
  auto window = createOwnerWindow(u"DictationOwner", u"", [](WindowId, std::uint32_t, std::uint64_t) { return 0; });
  ASSERT_TRUE(window);
  const std::string atBudget = patternBytes(10000000, 3);
  ASSERT_TRUE(otherClientOffers(session.folder(), {{"UTF8_STRING", "words"},
                                                   {"text/html", "<p>kept</p>"},
                                                   {"application/x-at-budget", atBudget},
                                                   {"application/x-over-budget", patternBytes(10000001, 4)}}));
  const auto limit = std::chrono::steady_clock::now() + serverHungLimit;
  while (bridge->imports() == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the copy never reached the clipboard";
    queue->waitAndDispatch(10ms);
  }

  ASSERT_TRUE(openClipboard(window->id()));
  const auto read = [](std::u16string_view format) {
    const auto data = getClipboardData(registerClipboardFormat(format));
    return data ? std::optional<std::string>(textOf(data->bytes)) : std::nullopt;
  };
  EXPECT_FALSE(read(u"application/x-over-budget"));
  const auto kept = read(u"application/x-at-budget");
  const auto html = read(u"text/html");
  const auto text = ClipboardTestControl::textOf(getClipboardData(cfUnicodeText));
  ASSERT_TRUE(closeClipboard());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), atBudget.size());
  EXPECT_TRUE(*kept == atBudget);
  EXPECT_EQ(html, "<p>kept</p>");
  EXPECT_EQ(text, u"words");
  std::lock_guard lock(linesMutex);
  EXPECT_EQ(lines, std::vector<std::string>{
                       "stage=clipboard_import result=over_budget target=application/x-over-budget limit=10000000"});
}

// An emptied clipboard (an empty copy put back after a paste) leaves nobody owning the selection,
// rather than our earlier content listing targets it then refuses.
TEST_F(X11ClipboardBridgeTest, AnEmptiedClipboardGivesTheSelectionUp) {
  auto queue = winmsg::MessageQueue::forCurrentThread();
  auto window = createOwnerWindow(u"DictationOwner", u"", [](WindowId, std::uint32_t, std::uint64_t) { return 0; });
  ASSERT_TRUE(window);
  auto words = allocateClipboardData(0);
  words->bytes = ClipboardTestControl::unicodeTextBytes(u"dictated words");
  copyAsTheApplication(window->id(), words);
  ASSERT_TRUE(awaitClipboardOnDisplay(clipboardSequenceNumber(), serverHungLimit));
  EXPECT_EQ(otherClientPastes(), "dictated words");

  ASSERT_TRUE(openClipboard(window->id()));
  ASSERT_TRUE(emptyClipboard());
  ASSERT_TRUE(closeClipboard());
  ASSERT_TRUE(awaitClipboardOnDisplay(clipboardSequenceNumber(), serverHungLimit));
  EXPECT_EQ(selection->owner(), 0u);
  EXPECT_FALSE(otherClientPastes("TARGETS")) << "no owner lists anything";
}

}  // namespace
}  // namespace murmurquill::platform::clipboard
