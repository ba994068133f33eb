/*
 * Exercises the inbox against a real preference file in a temporary folder, on a clock the tests
 * move by hand. A later open() over the same folder stands for a restart: it knows just what an
 * earlier inbox wrote to the file. Most tests never call save(), so they also prove that
 * recording, claiming and opening a link write the file by themselves. The failure tests spoil the
 * file on disk, with a folder in its place or another schema version, and check which links still
 * go out.
 */
#include "App/NativeShell/Activation/ToneShareInbox.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;

const ToneShareLink calm{"ABCD1234", "calm"};
const ToneShareLink brisk{"WXYZ5678", "brisk"};
constexpr std::int64_t day = 86400;

// Member order matters: `folder` is built from `temp`, and `clockOverride` is built from `clock`
// and destroyed before it.
struct InboxTest : ::testing::Test {
  platform::testing::TempFolder temp;
  fs::path folder = temp / "Tone" / "Shares";
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  ToneShareInbox open() { return ToneShareInbox(folder, "test"); }
  void advanceDays(std::int64_t days) { clock.advance(std::chrono::seconds(days * day)); }
};

TEST_F(InboxTest, ALinkBeforeSignInWaitsForTheNextAccountOnceAndAcrossRestarts) {
  {
    // The inner scope destroys this inbox before the next one opens, so the link can reach the
    // second inbox by way of the file alone.
    auto inbox = open();
    EXPECT_FALSE(inbox.record("", calm)) << "nobody to hand it to yet";
  }
  auto inbox = open();
  EXPECT_EQ(inbox.pendingFor("account-a"), std::vector<ToneShareLink>{calm});
  // No save() follows, yet `again` below reads the receipt back as handled, so marking must write
  // the file itself.
  inbox.markOpened("account-a", calm);
  EXPECT_TRUE(inbox.pendingFor("account-a").empty());
  auto again = open();
  EXPECT_TRUE(again.pendingFor("account-b").empty()) << "the link was claimed by the first account";
  EXPECT_FALSE(again.record("account-a", calm)) << "an opened link is not handed over again";
  const auto receipt = again.find("account-a", calm);
  ASSERT_TRUE(receipt);
  EXPECT_TRUE(receipt->handled);
  EXPECT_EQ(receipt->account, "account-a");
}

TEST_F(InboxTest, ALinkIsHandedOverUntilOpenedAndPerAccount) {
  auto inbox = open();
  EXPECT_TRUE(inbox.record("account-a", calm));
  EXPECT_TRUE(inbox.record("account-a", calm)) << "not opened yet: it goes again";
  // There is no receipt of account-b at this point; the call must leave the one of account-a as it
  // is.
  inbox.markOpened("account-b", calm);
  EXPECT_FALSE(inbox.find("account-a", calm)->handled) << "only its own account marks it";
  inbox.markOpened("account-a", calm);
  EXPECT_FALSE(inbox.record("account-a", calm));
  EXPECT_FALSE(inbox.record("", calm)) << "an empty key matches any account's receipt";
  EXPECT_TRUE(inbox.record("account-b", calm)) << "another account has not opened it";
  EXPECT_FALSE(inbox.find("account-c", brisk));
  EXPECT_FALSE(inbox.lastSaveFailed());
}

TEST_F(InboxTest, ALinkWithoutANameIsKeptUnderItsCodeAcrossARestart) {
  const ToneShareLink unnamed{"QRST0000", ""};
  {
    auto inbox = open();
    EXPECT_TRUE(inbox.record("account-a", unnamed));
    ASSERT_TRUE(inbox.save());
  }
  auto inbox = open();
  ASSERT_EQ(inbox.receipts().size(), 1u) << "the receipt came back from the file";
  // After the reload the code stands in for the empty name, so the stored link no longer equals
  // `unnamed`. The find() below has to match the two all the same.
  EXPECT_EQ(inbox.receipts()[0].link, (ToneShareLink{"QRST0000", "QRST0000"}));
  const auto receipt = inbox.find("account-a", unnamed);
  ASSERT_TRUE(receipt) << "the link without a name finds its receipt";
  EXPECT_FALSE(receipt->handled);
  inbox.markOpened("account-a", unnamed);
  auto reopened = open();
  EXPECT_FALSE(reopened.record("account-a", unnamed)) << "opened once, it is not handed over again";
}

TEST_F(InboxTest, ReceiptsExpireAfterSevenDaysUnopenedAndThirtyOpened) {
  auto inbox = open();
  inbox.record("account-a", calm);
  inbox.record("account-a", brisk);
  inbox.markOpened("account-a", brisk);
  // Receipts are kept while younger than the limit, so an age of exactly 7 days is already too
  // old.
  advanceDays(7);
  EXPECT_FALSE(inbox.find("account-a", calm)) << "unopened for seven days";
  ASSERT_TRUE(inbox.find("account-a", brisk));
  // 7 + 23 makes 30 days since the opening. The new inbox shows that the receipt does not come
  // back from the file either.
  advanceDays(23);
  EXPECT_FALSE(open().find("account-a", brisk)) << "opened thirty days ago";
}

// What another version or a damaged save left: only whole receipts of real links are taken.
TEST_F(InboxTest, StoredEntriesAreTakenOnlyWhenWholeAndOrderedByTime) {
  const std::int64_t now = platform::systemTimeMs() / 1000;
  const std::string t1 = std::to_string(now - 100);
  const std::string t2 = std::to_string(now - 50);
  // Each array holds code, name, account, time and handled flag. The newer entry comes first on
  // purpose, so reading the entries in stored order would fail the order check at the end.
  const std::vector<std::pair<std::string, bool>> entries = {
      {R"(["WXYZ5678","brisk","",)" + t2 + ",false]", true},
      {R"(["ABCD1234","calm","",)" + t1 + ",false]", true},
      {R"(["abcd1234","calm","",)" + t1 + ",false]", false},    // a lower-case code
      {R"(["ABCD1234","calm!","",)" + t1 + ",false]", false},   // a ticket of another shape
      {R"(["ABCD1234","calm","",)" + t1 + ".5,false]", false},  // a time that is no integer
      {R"(["ABCD1234","calm","",)" + t1 + "]", false},          // four elements
      {R"(["ABCD12345","calm","",)" + t1 + ",false]", false},   // nine characters
      {R"({"code":"ABCD1234"})", false},
      {"not json", false},
  };
  nlohmann::json document{{"schemaVersion", 1}, {"entries", nlohmann::json::object()}};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // With exceptions switched off, parse() returns a discarded value for "not json". That text is
    // then stored as a JSON string, which keeps the document itself readable.
    auto value = nlohmann::json::parse(entries[i].first, nullptr, false);
    document["entries"][std::to_string(i)] = value.is_discarded() ? nlohmann::json(entries[i].first) : value;
  }
  {
    // Opened just to learn the file's path. The folder has to be made by hand because nothing has
    // been saved yet.
    auto inbox = open();
    fs::create_directories(folder);
    std::ofstream(inbox.filePath()) << document.dump(2);
  }
  auto inbox = open();
  ASSERT_EQ(inbox.receipts().size(), 2u);
  EXPECT_EQ(inbox.receipts()[0].link, calm) << "the older first";
  EXPECT_EQ(inbox.receipts()[1].link, brisk);
}

TEST_F(InboxTest, ReceiptsOfTheSameSecondKeepTheirOrderAcrossARestart) {
  std::vector<ToneShareLink> links;
  {
    auto inbox = open();
    for (int i = 0; i < 12; ++i) {
      // The padding keeps each code at eight characters: 3 gives "CODE0003" and 11 gives
      // "CODE0011". Nothing moves the clock, so time cannot put the receipts in order.
      links.push_back({"CODE00" + std::string(i < 10 ? "0" : "") + std::to_string(i), "n" + std::to_string(i)});
      inbox.record("account-a", links.back());
    }
  }
  auto inbox = open();
  std::vector<ToneShareLink> loaded;
  for (const auto& receipt : inbox.receipts()) loaded.push_back(receipt.link);
  EXPECT_EQ(loaded, links) << "entry \"10\" comes after \"9\", not after \"1\"";
}

TEST_F(InboxTest, AClaimThatCannotBeSavedIsUndone) {
  {
    auto inbox = open();
    inbox.record("", calm);
  }
  auto inbox = open();
  // The file's place taken by a folder: every save fails from now on.
  fs::remove(inbox.filePath());
  fs::create_directories(inbox.filePath());
  EXPECT_TRUE(inbox.pendingFor("account-a").empty()) << "an unsaved claim hands nothing over";
  EXPECT_TRUE(inbox.lastSaveFailed());
  ASSERT_TRUE(inbox.find("", calm));
  EXPECT_EQ(inbox.find("", calm)->account, "") << "still waiting for an account";
  // Recording for account-a would claim the waiting receipt, and that claim cannot be saved.
  // `brisk` below has no waiting receipt to claim, so it goes out although its save fails too.
  EXPECT_FALSE(inbox.record("account-a", calm)) << "nor does recording it again while the claim cannot be kept";
  EXPECT_TRUE(inbox.record("account-a", brisk)) << "a new link still goes to the page";
}

TEST_F(InboxTest, AFileItCannotReadIsNeverReplaced) {
  const fs::path file = open().filePath();
  fs::create_directories(folder);
  // The file that loads in the test of stored entries has schema version 1; version 2 must count
  // as unreadable and stay byte for byte as written.
  const std::string newer = R"({"entries":{},"schemaVersion":2})";
  std::ofstream(file) << newer;
  auto inbox = open();
  EXPECT_TRUE(inbox.record("account-a", calm)) << "the link still goes to the page";
  EXPECT_TRUE(inbox.lastSaveFailed());
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), newer);
}

TEST_F(InboxTest, KeepsAtMostSixtyFourReceipts) {
  auto inbox = open();
  // Codes run from CODE1000 to CODE1069. Dropping the six oldest, 1000 to 1005, leaves 64 with
  // CODE1006 in front.
  for (int n = 0; n < 70; ++n) inbox.record("account-a", ToneShareLink{"CODE" + std::to_string(1000 + n), "n"});
  EXPECT_EQ(inbox.receipts().size(), 64U);
  EXPECT_EQ(inbox.receipts().front().link.code, "CODE1006");
  EXPECT_EQ(open().receipts().size(), 64U);
}

}  // namespace
}  // namespace murmurquill
