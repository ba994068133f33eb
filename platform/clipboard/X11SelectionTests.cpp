// The CLIPBOARD selection of a real X display, in a private desktop session, against another
// client (xclip): what it copies is read whole, large text included, and what we offer back
// reaches it whole, so a copy taken aside and restored is the copy the user had.

#include "platform/clipboard/X11Selection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/clipboard/X11SelectionTestSupport.h"

namespace murmurquill::platform::clipboard {
namespace {

using namespace std::chrono_literals;
using platform::testing::ScopedDesktopSession;
using namespace testing;

template <typename Done>
bool waitUntilDone(Done done) {
  const auto limit = std::chrono::steady_clock::now() + serverHungLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    // The X server and other clients answer on their own: asked again in turn.
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class X11SelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
    selection = X11Selection::connect();
    ASSERT_TRUE(selection);
  }

  ScopedDesktopSession session;
  std::shared_ptr<X11Selection> selection;
};

TEST_F(X11SelectionTest, ALargeCopyOfAnotherClientIsReadAndRestoredWhole) {
  std::atomic<int> foreign{0}, ours{0};
  selection->setOwnerListener([&](std::uint32_t owner, bool isOurs) {
    if (owner != 0) ++(isOurs ? ours : foreign);
  });
  const std::string users = largeText(1536 * 1024);
  const auto file = session.folder() / "copied.txt";
  std::ofstream(file, std::ios::binary) << users;
  ASSERT_TRUE(otherClientCopies(file));
  ASSERT_TRUE(waitUntilDone([&] { return foreign.load() == 1; })) << "the other client's copy is announced";
  EXPECT_NE(selection->owner(), 0u);
  EXPECT_FALSE(selection->ownedByUs());

  const auto targets = selection->targets(5s);
  ASSERT_TRUE(targets);
  EXPECT_NE(std::find(targets->begin(), targets->end(), "UTF8_STRING"), targets->end());
  const auto saved = selection->read("UTF8_STRING", 5s);
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->size(), users.size());
  EXPECT_TRUE(textOf(*saved) == users) << "the copy came back piece by piece in order";

  // The paste puts its own words on the clipboard, which ends the other client's ownership.
  ASSERT_TRUE(selection->own({{"UTF8_STRING", bytesOf("dictated words")}, {"text/plain", bytesOf("dictated words")}}));
  EXPECT_TRUE(selection->ownedByUs());
  ASSERT_TRUE(waitUntilDone([&] { return ours.load() == 1; }));
  EXPECT_EQ(otherClientPastes(), "dictated words");
  EXPECT_EQ(otherClientPastes("text/plain"), "dictated words");
  const auto offered = otherClientPastes("TARGETS");
  ASSERT_TRUE(offered);
  EXPECT_NE(offered->find("TARGETS"), std::string::npos);
  EXPECT_NE(offered->find("text/plain"), std::string::npos);
  EXPECT_FALSE(otherClientPastes("image/png").value_or("").size()) << "a target we do not offer is refused";

  // Restored: larger than one request, so it goes out in pieces.
  ASSERT_TRUE(selection->own({{"UTF8_STRING", *saved}}));
  const auto pasted = otherClientPastes();
  ASSERT_TRUE(pasted);
  EXPECT_EQ(pasted->size(), users.size());
  EXPECT_TRUE(*pasted == users);

  // Another copy takes the selection from us.
  const auto next = session.folder() / "next.txt";
  std::ofstream(next) << "copied later";
  ASSERT_TRUE(otherClientCopies(next));
  ASSERT_TRUE(waitUntilDone([&] { return foreign.load() == 2; }));
  ASSERT_TRUE(waitUntilDone([&] { return !selection->ownedByUs(); }));
  EXPECT_EQ(textOf(selection->read("UTF8_STRING", 5s).value_or(std::vector<std::byte>())), "copied later");
}

TEST_F(X11SelectionTest, ReadsFailCleanlyWithoutAnOwnerOrForATargetNotOffered) {
  EXPECT_EQ(selection->owner(), 0u);
  EXPECT_FALSE(selection->read("UTF8_STRING", 2s));
  EXPECT_FALSE(selection->targets(2s));
  // An owner that offers plain text only (a second connection of ours, as xclip answers any target).
  auto other = X11Selection::connect();
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->own({{"text/plain", bytesOf("plain words")}}));
  ASSERT_TRUE(waitUntilDone([&] { return selection->ownerChanges() == 1; }));
  EXPECT_FALSE(selection->ownedByUs());
  EXPECT_FALSE(selection->read("image/png", 5s));
  EXPECT_EQ(selection->targets(5s), (std::vector<std::string>{"TARGETS", "text/plain"}));
  EXPECT_EQ(textOf(selection->read("text/plain", 5s).value_or(std::vector<std::byte>())), "plain words");
  // Its owner's connection ends: nobody owns the selection any more.
  other.reset();
  ASSERT_TRUE(waitUntilDone([&] { return selection->ownerChanges() == 2; }));
  EXPECT_EQ(selection->owner(), 0u);
  EXPECT_FALSE(selection->read("text/plain", 2s));
}

// A guarded take-over: while we have seen every time another client took the selection, we take
// it; a newer copy of another client, whose notice we have not handled, keeps it, even when that
// client's window id is one we saw before.
TEST_F(X11SelectionTest, AGuardedOwnLeavesANewerCopyOfAnotherClientInPlace) {
  auto other = X11Selection::connect();
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->own({{"UTF8_STRING", bytesOf("first copy")}}));
  ASSERT_TRUE(waitUntilDone([&] { return selection->foreignTakeovers() == 1; }));
  EXPECT_TRUE(selection->own({{"UTF8_STRING", bytesOf("ours")}}, {}, {}, 1));
  EXPECT_EQ(otherClientPastes(), std::optional<std::string>("ours"));
  // The same client copies again: a takeover not seen yet, from a window id seen before.
  ASSERT_TRUE(other->own({{"UTF8_STRING", bytesOf("newer copy")}}));
  EXPECT_FALSE(selection->own({{"UTF8_STRING", bytesOf("ours, late")}}, {}, {}, 1));
  EXPECT_EQ(otherClientPastes(), std::optional<std::string>("newer copy"));
  EXPECT_EQ(selection->foreignTakeovers(), 2u);
  // Seen: ours replaces it; ours replaces ours; unguarded, it is taken whatever came before.
  EXPECT_TRUE(selection->own({{"UTF8_STRING", bytesOf("ours")}}, {}, {}, 2));
  EXPECT_TRUE(selection->own({{"UTF8_STRING", bytesOf("ours again")}}, {}, {}, 2));
  EXPECT_EQ(otherClientPastes(), std::optional<std::string>("ours again"));
  ASSERT_TRUE(other->own({{"UTF8_STRING", bytesOf("third copy")}}));
  EXPECT_TRUE(selection->own({{"UTF8_STRING", bytesOf("ours")}}));
  EXPECT_EQ(otherClientPastes(), std::optional<std::string>("ours"));
}

}  // namespace
}  // namespace murmurquill::platform::clipboard
