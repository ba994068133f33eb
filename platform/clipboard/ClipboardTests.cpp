/*
 * Checks the clipboard's rules through simulated applications: delayed rendering, exclusive
 * opening per thread, and the notice to a previous owner. Threads are used where a rule depends on
 * which thread opens the clipboard or answers a message.
 */
#include "platform/clipboard/Clipboard.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/clipboard/ClipboardTestControl.h"
#include "platform/winmsg/MessageQueue.h"

namespace murmurquill::platform::clipboard {
namespace {

TEST(Clipboard, DelayedRenderingFillsTheFormatWithoutChangingTheSequence) {
  ClipboardTestControl control;
  const auto app = control.otherApplicationWindow(400);
  // Offered as delayed with rendering that succeeds, so the paste below has to trigger the
  // rendering.
  ASSERT_TRUE(
      control.copy(app, {OfferedFormat{cfUnicodeText, ClipboardTestControl::unicodeTextBytes(u"late"), true, false}}));
  const auto sequence = clipboardSequenceNumber();
  const auto reader = control.otherApplicationWindow(401);
  EXPECT_EQ(control.pasteText(reader).text, u"late");
  EXPECT_EQ(clipboardSequenceNumber(), sequence);
  EXPECT_EQ(clipboardOwner(), app);
}

TEST(Clipboard, OpenByAnotherThreadIsRefusedAndDataNeedsAnOpenClipboard) {
  ClipboardTestControl control;
  const auto app = control.otherApplicationWindow(402);
  ASSERT_TRUE(control.holdOpen(app));
  bool opened = true;
  win32Error error = 0;
  std::thread([&] {
    opened = openClipboard(0);
    // Read at once, since the next clipboard call on this thread replaces the last error.
    error = lastClipboardError();
    EXPECT_FALSE(getClipboardData(cfUnicodeText));
    EXPECT_EQ(lastClipboardError(), clipboardNotOpen);
  }).join();
  control.release();
  EXPECT_FALSE(opened);
  EXPECT_EQ(error, win32::accessDenied);
}

TEST(Clipboard, EmptyingTellsThePreviousOwnerOnItsThread) {
  ClipboardTestControl control;
  auto queue = winmsg::MessageQueue::forCurrentThread();
  int destroyed = 0;
  auto owner = createOwnerWindow(u"TestOwner", u"", [&](WindowId, std::uint32_t message, std::uint64_t) {
    if (message == wmDestroyClipboard) ++destroyed;
    return std::intptr_t{0};
  });
  // Opening and emptying makes this window the owner; closing lets the copier's thread open the
  // clipboard.
  ASSERT_TRUE(openClipboard(owner->id()));
  ASSERT_TRUE(emptyClipboard());
  ASSERT_TRUE(closeClipboard());
  EXPECT_EQ(clipboardOwner(), owner->id());
  const auto other = control.otherApplicationWindow(403);
  // Copying from this thread would call the procedure directly; a second thread forces the message
  // through the queue.
  std::thread copier([&] { control.copyText(other, u"x"); });
  // The copier waits for this thread to answer WM_DESTROYCLIPBOARD.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Joining without dispatching first would leave the copier waiting for an answer this thread
  // never gives.
  while (destroyed == 0 && std::chrono::steady_clock::now() < deadline) {
    queue->waitAndDispatch(std::chrono::milliseconds(10));
  }
  copier.join();
  EXPECT_EQ(destroyed, 1) << "the owner is told when another application empties the clipboard";
  const Format png = registerClipboardFormat(u"PNG");
  // A different case finds the same id, and the name read back keeps its capitals.
  EXPECT_EQ(registerClipboardFormat(u"png"), png);
  EXPECT_EQ(clipboardFormatName(registerClipboardFormat(u"PNG")), u"PNG");
}

}  // namespace
}  // namespace murmurquill::platform::clipboard
