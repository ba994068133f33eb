/*
 * Exercises the in-memory inbox through its public calls: links are recorded, listed as pending,
 * marked opened and looked up. Each test builds its own inbox, so no receipt carries over from one
 * to the next.
 */
#include "App/NativeShell/ToneShareInbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murmurquill {
namespace {

const ToneShareLink calm{"ABCD1234", "calm"};
const ToneShareLink brisk{"WXYZ5678", "brisk"};

TEST(MemoryToneShareInbox, ALinkBeforeSignInWaitsForTheNextAccountOnce) {
  MemoryToneShareInbox inbox;
  EXPECT_FALSE(inbox.record("", calm)) << "nobody to hand it to yet";
  // Listing is what claims the link for account-a, which is why account-b gets nothing below.
  EXPECT_EQ(inbox.pendingFor("account-a"), std::vector<ToneShareLink>{calm});
  inbox.markOpened("account-a", calm);
  EXPECT_TRUE(inbox.pendingFor("account-a").empty());
  EXPECT_TRUE(inbox.pendingFor("account-b").empty()) << "the link was claimed by the first account";
  EXPECT_FALSE(inbox.record("account-a", calm)) << "an opened link is not handed over again";
  const auto receipt = inbox.find("account-a", calm);
  ASSERT_TRUE(receipt);
  EXPECT_TRUE(receipt->handled);
}

TEST(MemoryToneShareInbox, ALinkIsHandedOverUntilOpenedAndPerAccount) {
  MemoryToneShareInbox inbox;
  EXPECT_TRUE(inbox.record("account-a", calm));
  EXPECT_TRUE(inbox.record("account-a", calm)) << "not opened yet: it goes again";
  inbox.markOpened("account-a", calm);
  EXPECT_FALSE(inbox.record("account-a", calm));
  EXPECT_TRUE(inbox.record("account-b", calm)) << "another account has not opened it";
  EXPECT_FALSE(inbox.find("account-c", brisk));
}

TEST(MemoryToneShareInbox, KeepsAtMostSixtyFourReceipts) {
  MemoryToneShareInbox inbox;
  // 70 links go in and 64 stay, so the six oldest, CODE1000 to CODE1005, are dropped and CODE1006
  // moves to the front.
  for (int n = 0; n < 70; ++n) inbox.record("account-a", ToneShareLink{"CODE" + std::to_string(1000 + n), "n"});
  EXPECT_EQ(inbox.receipts().size(), 64U);
  EXPECT_EQ(inbox.receipts().front().link.code, "CODE1006");
}

}  // namespace
}  // namespace murmurquill
