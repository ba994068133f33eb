/*
 * Runs the learned-languages component against scripted collaborators, with a manual executor so
 * each test decides when posted work runs. The account stores requests until a test answers them,
 * and the controller passes snapshots to the component by hand. An answer or a snapshot therefore
 * takes effect only after ui.runUntilIdle(). Tests must also keep track of the outstanding
 * request, because a fetch still in flight changes whether the next one is sent, queued or
 * dropped.
 */
#include "Services/Dictionary/LearnedLanguages/LearnedDictationLanguages.h"
#include "Services/Dictionary/DictionarySessionTestSupport.h"

#include <gtest/gtest.h>

#include <deque>

#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill {
namespace {

using Languages = std::vector<LearnedDictationLanguage>;

// Keeps every request; the test answers them in order.
class ScriptedAccount final : public ILearnedLanguagesAccount {
 public:
  struct Request {
    std::vector<std::string> codes;
    std::unique_ptr<ILearnedLanguagesResponseCallback> callback;
  };
  void syncLearnedLanguages(std::vector<std::string> codes,
                            std::unique_ptr<ILearnedLanguagesResponseCallback> callback) override {
    requests.push_back({std::move(codes), std::move(callback)});
  }
  // Answers the oldest request; the default send time stands for an unknown one. The request is
  // taken off the queue before its callback runs. A failed assertion leaves only this helper, not
  // the calling test.
  void answer(std::optional<Languages> languages, std::chrono::steady_clock::time_point sentAt = {}) {
    ASSERT_FALSE(requests.empty());
    auto request = std::move(requests.front());
    requests.pop_front();
    request.callback->complete(std::move(languages), sentAt);
  }
  std::deque<Request> requests;
  // Counts requests still waiting for an answer, not all those ever sent.
  std::size_t sent() const { return requests.size(); }
};

class ScriptedController final : public IDictationStateSource {
 public:
  ControllerSnapshot snapshot() const override { return current; }
  // The returned connection is empty, so resetting it does not detach the observer here.
  ObserverConnection addObserver(std::weak_ptr<IDictationStateObserver> observer) override {
    this->observer = observer;
    return {};
  }
  void publish(const ControllerSnapshot& snapshot) {
    current = snapshot;
    if (auto live = observer.lock()) live->onDictationStateChanged(snapshot);
  }
  ControllerSnapshot current;
  std::weak_ptr<IDictationStateObserver> observer;
};

// Records its observer but never notifies it, so the fetches in these tests come from start, from
// dictations or from direct refresh calls.
class QuietDictionary final : public testing::NullDictionarySession {
 public:
  ObserverConnection addObserver(std::weak_ptr<IDictionaryObserver> o) override {
    observer = o;
    return {};
  }
  std::weak_ptr<IDictionaryObserver> observer;
};

LastDeliveredDictation delivered(SessionId id) {
  LastDeliveredDictation last;
  last.session = id;
  return last;
}

// Writes into the test's own optional, which must outlive the callback. An optional still empty
// means the callback was never completed.
struct Removal final : ILearnedLanguageRemovalCallback {
  explicit Removal(std::optional<bool>& result) : result(result) {}
  void complete(bool removed) override { result = removed; }
  std::optional<bool>& result;
};

class LearnedLanguagesTest : public ::testing::Test {
 protected:
  LearnedLanguagesTest() {
    ui.bindToCurrentThread();
    // "en" is selected and takes one of the three places, so at most two learned languages are on
    // offer in the fixture tests.
    learned = std::make_shared<LearnedDictationLanguages>(account, ui, folder / "LearnedDictationLanguages" / "k",
                                                          DictationLanguagePreference{false, {"en"}},
                                                          [this] { ++hookCalls; });
  }
  // Leaves the first fetch unanswered; the test has to answer it before a dictation can send its
  // own at once.
  void started() {
    learned->start(controller, dictionary);
    ui.runUntilIdle();
  }
  // The same number gives the same id, so a test can name an attempt again later.
  SessionId attempt(std::uint8_t n) {
    SessionId id;
    id.bytes[0] = n;
    return id;
  }
  // One dictation: it starts (a tagged fetch goes out), then its text is delivered.
  void dictate(SessionId id, std::optional<Languages> answer) {
    // Call this with no fetch in flight: otherwise the tagged fetch is queued and the answer below
    // goes to the older request. On return the refresh caused by the delivery is still waiting for
    // its answer.
    ControllerSnapshot snapshot;
    snapshot.sessionId = id;
    snapshot.intent = RecordingIntent::dictation;
    controller.publish(snapshot);
    ui.runUntilIdle();
    // Stamped before the delivery is published, so the request counts as preceding it and the
    // answer's languages may be prompted.
    account.answer(std::move(answer), platform::steadyNow());
    ui.runUntilIdle();
    snapshot.lastDictation = delivered(id);
    controller.publish(snapshot);
    ui.runUntilIdle();
  }

  platform::testing::TempFolder folder;
  ManualSerialExecutor ui;
  ScriptedAccount account;
  ScriptedController controller;
  QuietDictionary dictionary;
  int hookCalls = 0;
  // Declared last so it is destroyed first, while the account and the executor it refers to still
  // exist.
  std::shared_ptr<LearnedDictationLanguages> learned;
};

TEST(LearnedLanguageOffers, ChosenLanguagesAreLeftOut) {
  // Four languages, one more than can be offered, so the limit itself is tested.
  const Languages learned{{"en", "windows"}, {"de", "ios"}, {"es", ""}, {"pt", "windows"}};
  using Codes = std::vector<std::string>;
  auto codes = [](const Languages& list) {
    Codes out;
    for (const auto& l : list) out.push_back(l.code);
    return out;
  };
  EXPECT_EQ(codes(suggestLearnedLanguages(learned, {})), (Codes{"en", "de", "es"})) << "auto-detect: the first three";
  // "en-US" hides "en", and two selected codes leave a single place, which "de" takes before "es".
  EXPECT_EQ(codes(suggestLearnedLanguages(learned, {"en-US", "fr"})), (Codes{"de"}));
  EXPECT_TRUE(suggestLearnedLanguages(learned, {"a", "b", "c"}).empty());
  // The underscore form is cut the same way, so "pt_BR" hides "pt".
  EXPECT_EQ(codes(suggestLearnedLanguages({{"pt", "windows"}, {"en", ""}}, {"pt_BR"})), (Codes{"en"}));
}

TEST_F(LearnedLanguagesTest, RemovalTakesOneToThreeCodesAndARefreshDuringItRunsOnceAfter) {
  started();
  ASSERT_EQ(account.sent(), 1u);
  account.answer(Languages{{"de", "windows"}, {"fr", ""}});
  ui.runUntilIdle();
  // The list went from empty to two codes in one answer, which is one change.
  EXPECT_EQ(hookCalls, 1);
  std::optional<bool> refused;
  EXPECT_FALSE(learned->removeLanguages({}, std::make_unique<Removal>(refused)));
  EXPECT_FALSE(learned->removeLanguages({"a", "b", "c", "d"}, std::make_unique<Removal>(refused)));
  EXPECT_FALSE(refused.has_value()) << "a refused callback is never completed";

  std::optional<bool> removed;
  // From here until the answer the removal is the only outstanding request, so the count stays at
  // 1 although two refreshes are asked for.
  EXPECT_TRUE(learned->removeLanguages({"de"}, std::make_unique<Removal>(removed)));
  EXPECT_FALSE(learned->removeLanguages({"fr"}, nullptr)) << "one removal at a time";
  learned->refresh();
  learned->refresh();
  EXPECT_EQ(account.sent(), 1u) << "the refresh waits for the removal";
  account.answer(Languages{{"fr", ""}});
  ui.runUntilIdle();
  EXPECT_EQ(removed, std::optional<bool>(true));
  EXPECT_EQ(hookCalls, 2);
  ASSERT_EQ(account.sent(), 1u) << "then runs once";
  // Empty codes show that the waiting request is the queued fetch, not another removal.
  EXPECT_TRUE(account.requests.front().codes.empty());
  learned->refresh();
  EXPECT_EQ(account.sent(), 1u) << "a refresh during a fetch is dropped";
  // Same codes, another learner: the list is replaced, the hook is not called.
  account.answer(Languages{{"fr", "windows"}});
  ui.runUntilIdle();
  EXPECT_EQ(hookCalls, 2);
  EXPECT_EQ(learned->languages(), (Languages{{"fr", "windows"}}));

  // Stopping empties the list and makes later removals fail at once, although no request is
  // running.
  learned->stop();
  EXPECT_FALSE(learned->removeLanguages({"fr"}, nullptr));
  EXPECT_TRUE(learned->languages().empty());
}

TEST_F(LearnedLanguagesTest, ReminderOnlyForThisClientsLanguageAndOnlyOnce) {
  started();
  account.answer(Languages{{"es", "ios"}, {"de", "windows"}});
  ui.runUntilIdle();
  // "es" comes first in the list and is on offer too, so getting "de" proves the choice goes by
  // who taught the language.
  dictate(attempt(1), Languages{{"es", "ios"}, {"de", "windows"}});
  ASSERT_TRUE(learned->promptState());
  EXPECT_EQ(learned->promptState()->languageCode, "de") << "not es, which another client taught";
  const SessionId reminder = learned->promptState()->id;
  // The prompt has an id of its own, which is what answerPrompt expects, not the attempt's.
  EXPECT_NE(reminder, attempt(1));
  learned->answerPrompt(attempt(9), LearnedLanguagePromptAnswer::dismiss);
  EXPECT_TRUE(learned->promptState()) << "another id changes nothing";
  learned->answerPrompt(reminder, LearnedLanguagePromptAnswer::shown);
  EXPECT_TRUE(std::filesystem::exists(folder / "LearnedDictationLanguages" / "k" / "de"));
  EXPECT_TRUE(learned->promptState()) << "shown keeps the reminder";
  // The refresh after the delivery.
  if (account.sent() > 0) {
    // Without this answer the next dictation's tagged fetch would be queued instead of sent.
    account.answer(Languages{{"es", "ios"}, {"de", "windows"}});
    ui.runUntilIdle();
  }
  // Starting the second attempt clears the prompt that "shown" had left standing, so the check
  // below is about whether a new one appears.
  dictate(attempt(2), Languages{{"es", "ios"}, {"de", "windows"}});
  EXPECT_FALSE(learned->promptState()) << "never the same code again";

  // A later run of the application finds the marker.
  auto next = std::make_shared<LearnedDictationLanguages>(account, ui, folder / "LearnedDictationLanguages" / "k",
                                                          DictationLanguagePreference{false, {"en"}}, [] {});
  while (account.sent() > 0) account.answer(std::nullopt);
  // All requests left by the first component are answered by now, so the front of the shared
  // account queue belongs to the new one.
  ui.runUntilIdle();
  // A separate controller keeps the first component from reacting to these snapshots. The new one
  // starts with no codes in memory, so only the marker file can hold the reminder back.
  ScriptedController other;
  next->start(other, dictionary);
  ui.runUntilIdle();
  account.answer(Languages{{"de", "windows"}});
  ui.runUntilIdle();
  ControllerSnapshot snapshot;
  snapshot.sessionId = attempt(3);
  snapshot.intent = RecordingIntent::dictation;
  other.publish(snapshot);
  ui.runUntilIdle();
  // Everything else a reminder needs is in place: the right teacher, a send time before the
  // delivery, and the same attempt delivered.
  account.answer(Languages{{"de", "windows"}}, platform::steadyNow());
  ui.runUntilIdle();
  snapshot.lastDictation = delivered(attempt(3));
  other.publish(snapshot);
  ui.runUntilIdle();
  EXPECT_FALSE(next->promptState());
}

TEST_F(LearnedLanguagesTest, UndoRemovesTheLanguageAndChoosingItClearsTheReminder) {
  started();
  account.answer(Languages{{"de", "windows"}, {"it", "windows"}});
  ui.runUntilIdle();
  dictate(attempt(1), Languages{{"de", "windows"}, {"it", "windows"}});
  ASSERT_TRUE(learned->promptState());
  const SessionId reminder = learned->promptState()->id;
  // Clears the refresh that followed the delivery, so the next request in the queue is the
  // removal. The same list is returned, which keeps the prompt alive.
  while (account.sent() > 0) {
    account.answer(Languages{{"de", "windows"}, {"it", "windows"}});
    ui.runUntilIdle();
  }
  learned->answerPrompt(reminder, LearnedLanguagePromptAnswer::undo);
  EXPECT_EQ(learned->promptState()->status, LearnedLanguagePromptStatus::removing);
  learned->answerPrompt(reminder, LearnedLanguagePromptAnswer::undo);
  ASSERT_EQ(account.sent(), 1u) << "the second undo is ignored";
  EXPECT_EQ(account.requests.front().codes, (std::vector<std::string>{"de"}));
  // No list means the removal failed: the languages stay as they were and the prompt survives to
  // show the failure.
  account.answer(std::nullopt);
  ui.runUntilIdle();
  EXPECT_EQ(learned->promptState()->status, LearnedLanguagePromptStatus::removalFailed);

  // Selecting "de" takes it off the offers, which drops the prompt even in its failed state and
  // needs no account request.
  learned->applyLanguagePreference(DictationLanguagePreference{false, {"en", "de"}});
  ui.runUntilIdle();
  EXPECT_FALSE(learned->promptState()) << "the language is chosen now";
}

TEST_F(LearnedLanguagesTest, EditAndPracticeAttemptsSendNoTaggedFetch) {
  started();
  account.answer(Languages{{"de", "windows"}});
  ui.runUntilIdle();
  for (auto [intent, practice] :
       {std::pair{RecordingIntent::edit, false}, std::pair{RecordingIntent::dictation, true}}) {
    ControllerSnapshot snapshot;
    // The two ids differ, so each snapshot starts a new attempt and the missing fetch is due to
    // the intent or the practice flag. No text is delivered, so no refresh follows either.
    snapshot.sessionId = attempt(practice ? 5 : 4);
    snapshot.intent = intent;
    snapshot.practice = practice;
    controller.publish(snapshot);
    ui.runUntilIdle();
    EXPECT_EQ(account.sent(), 0u);
  }
}

}  // namespace
}  // namespace murmurquill
