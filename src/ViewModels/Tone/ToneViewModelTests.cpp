// The Tone page's model over a scripted tone session: the records turned into the page's own and
// back, and nothing answered once the model is closed.
#include "ViewModels/Tone/ToneViewModel.h"

#include <gtest/gtest.h>

#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "ViewModels/Tone/ToneTestSupport.h"

namespace murmurquill::tonetest {
namespace {

// The model holds references to the session, localizer and receipts, so it is declared last:
// members are destroyed in reverse order and the model goes first. It also has to follow `ui`,
// which its initializer passes to the factory.
class ToneViewModelTest : public ::testing::Test {
 protected:
  ScriptedToneSession session;
  KeyLocalizer localizer;
  RecordedReceipts receipts;
  std::vector<std::string> iconsAsked;
  std::shared_ptr<ManualSerialExecutor> ui = std::make_shared<ManualSerialExecutor>();
  std::shared_ptr<tonepage::ITonePageModel> model = makeTonePageModel(
      session, localizer, receipts, "account",
      [this](const std::string& key) {
        // Records which key was asked for and answers with a one-pixel icon, whose four bytes the
        // first test counts again on the page's side.
        iconsAsked.push_back(key);
        return std::optional<AppIcon>(AppIcon{key, 1, 1, {1, 2, 3, 4}, false});
      },
      ui);
};

// Keeps a copy of each catalogue it hears, so a test can check how many notifications came as well
// as what they held.
class CountingObserver final : public tonepage::ITonePageObserver {
 public:
  void onToneCatalogChanged(const tonepage::ToneCatalog& catalog) override { heard.push_back(catalog); }
  std::vector<tonepage::ToneCatalog> heard;
};

TEST_F(ToneViewModelTest, TheCatalogueChangesAndTheirOutcomesCrossInBothDirections) {
  // Unqualified names here are the session's records; the page's records of the same name are
  // written with `tonepage::`.
  ToneCatalog catalog =
      loadedCatalog({app("mail.exe", "Mail", {preset("default", "Default", {.inUse = true, .builtIn = true})})});
  catalog.apps[0].stats = {4, 75};
  catalog.changePending = true;
  auto observer = std::make_shared<CountingObserver>();
  const ObserverConnection connection = model->addObserver(observer);
  session.publish(catalog);
  EXPECT_TRUE(observer->heard.empty()) << "the page hears a change on its UI executor, never inline";
  ui->runUntilIdle();
  ASSERT_EQ(observer->heard.size(), 1u);
  EXPECT_EQ(observer->heard[0], tonepage::toPage(catalog));
  const tonepage::ToneCatalog shown = model->catalog();
  EXPECT_EQ(shown, tonepage::toPage(catalog));
  ASSERT_EQ(shown.apps.size(), 1u);
  // The comparisons above have `toPage` on both sides and would miss a field it drops. These look
  // at single values instead: 75 from the stats `{4, 75}`, and `builtIn` arriving as `system`.
  EXPECT_EQ(shown.apps[0].stats.sentWithoutEditsPercent, 75);
  EXPECT_TRUE(shown.apps[0].tones[0].system);
  EXPECT_TRUE(shown.changePending);

  // An optional tells an outcome not yet reported from one reported as false, which is the answer
  // the session gives below.
  std::optional<bool> outcome;
  tonepage::TonePreset warm;
  warm.id = "custom_warm";
  warm.name = "Warm";
  warm.postprocessModel = "none";
  model->submit({tonepage::ToneChangeKind::create, "mail.exe", warm, [&](bool ok) { outcome = ok; }});
  ASSERT_EQ(session.changes.size(), 1u);
  EXPECT_EQ(session.changes[0].kind, ToneChangeKind::create);
  EXPECT_EQ(session.changes[0].appId, "mail.exe");
  EXPECT_TRUE(sameTonePreset(session.changes[0].preset, tonepage::toSession(warm)));
  // Checked against the literal, because the line above compares with `toSession(warm)` and would
  // still pass if the conversion lost this field.
  EXPECT_EQ(session.changes[0].preset.postprocessModel, "none");
  session.answer(false);
  EXPECT_EQ(outcome, false);

  model->markShareOpened("ABC123", "Calm");
  // The caller gave a code and a name; the third value is the account key that the model was made
  // with.
  EXPECT_EQ(receipts.opened, (std::vector<std::vector<std::string>>{{"ABC123", "Calm", "account"}}));
  EXPECT_EQ(model->text("Tone_Share"), u"Share {0}");
  const auto icon = model->icon("mail.exe");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->bgra.size(), 4u);
  EXPECT_FALSE(icon->isFallback);
}

TEST_F(ToneViewModelTest, ABurstOfSessionChangesReachesThePageOnceAndOnlyWhenTheCatalogueDiffers) {
  auto observer = std::make_shared<CountingObserver>();
  const ObserverConnection connection = model->addObserver(observer);
  const ToneCatalog mail = loadedCatalog({app("mail.exe", "Mail")});
  const ToneCatalog chat = loadedCatalog({app("chat.exe", "Chat")});
  struct Case {
    const char* name;
    std::vector<ToneCatalog> burst;
    std::vector<tonepage::ToneCatalog> heard;
  };
  // The cases share one model and depend on their order, each starting from the catalogue the page
  // last heard. After the first case that is `chat`, so `{chat}` and `{mail, chat}` both end where
  // they began and are not heard, while `{mail}` is a change.
  const Case cases[] = {
      {"a burst is heard once, as its newest catalogue", {mail, chat}, {tonepage::toPage(chat)}},
      {"the same catalogue again is not heard", {chat}, {}},
      {"a change that comes back within a burst is not heard", {mail, chat}, {}},
      {"a real change is heard", {mail}, {tonepage::toPage(mail)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the observer recorded, not what the model last delivered, which carries over
    // into the next case.
    observer->heard.clear();
    // The whole burst is published before the executor runs, so the model has one chance to
    // deliver and must pick the newest catalogue.
    for (const ToneCatalog& catalog : c.burst) session.publish(catalog);
    ui->runUntilIdle();
    EXPECT_EQ(observer->heard, c.heard);
  }
}

TEST_F(ToneViewModelTest, QueryAnswersAreConvertedAndFailuresStayAbsent) {
  // The outer optional says whether the callback ran, the inner one whether the read succeeded. A
  // single optional could not tell a failed read from one still waiting.
  std::optional<std::optional<std::vector<tonepage::LearnedToneRule>>> rules;
  model->readRules([&](auto answer) { rules = std::move(answer); });
  session.answerRules(std::vector<LearnedToneRule>{{7, "Mail", "Sign off warmly", "mail.exe"}});
  ASSERT_TRUE(rules && *rules);
  EXPECT_EQ(**rules, (std::vector<tonepage::LearnedToneRule>{{7, "Mail", "Sign off warmly", "mail.exe"}}));

  std::optional<std::optional<tonepage::ToneShareResult>> share;
  model->shareTone("mail.exe", "custom_warm", {"uh hi", "Hi.", ""}, [&](auto answer) { share = std::move(answer); });
  ASSERT_EQ(session.shareRequests.size(), 1u);
  EXPECT_EQ(session.shareRequests[0].example, (ToneTextExample{"uh hi", "Hi.", ""}));
  // The answer is a variant, so the check below is that the alternative itself was converted to
  // the page's type of the same name.
  session.answerShare(ToneShareResult{ToneShareRateLimited{}});
  ASSERT_TRUE(share && *share);
  EXPECT_TRUE(std::holds_alternative<tonepage::ToneShareRateLimited>(**share));

  std::optional<std::optional<std::vector<tonepage::ToneTextExample>>> evidence;
  model->readEvidence(7, [&](auto answer) { evidence = std::move(answer); });
  session.answerEvidence(std::nullopt);
  ASSERT_TRUE(evidence);
  EXPECT_FALSE(*evidence) << "a failed read stays a failure";
}

TEST_F(ToneViewModelTest, AClosedModelAnswersNothingAndSendsNothing) {
  auto observer = std::make_shared<CountingObserver>();
  const ObserverConnection connection = model->addObserver(observer);
  bool answered = false;
  // Both a read and a change are left waiting when the model closes, so the answers that arrive
  // afterwards have callbacks they could wrongly reach.
  model->readRules([&](auto) { answered = true; });
  bool completed = false;
  model->submit({tonepage::ToneChangeKind::update, "mail.exe", {}, [&](bool) { completed = true; }});
  model->close();
  // The session outlives the model's `close` and still answers; the late answers and the late
  // catalogue must all be swallowed.
  session.answerRules(std::vector<LearnedToneRule>{});
  session.answer(true);
  session.publish(loadedCatalog({}));
  ui->runUntilIdle();
  EXPECT_FALSE(answered);
  EXPECT_FALSE(completed);
  EXPECT_TRUE(observer->heard.empty());
  model->submit({tonepage::ToneChangeKind::refresh, "", {}, {}});
  // The one change is the update sent before `close`; the refresh after it must not reach the
  // session.
  EXPECT_EQ(session.changes.size(), 1u);
  EXPECT_FALSE(model->isAvailable());
  EXPECT_TRUE(model->catalog().apps.empty());
  EXPECT_FALSE(model->icon("mail.exe"));
}

}  // namespace
}  // namespace murmurquill::tonetest
