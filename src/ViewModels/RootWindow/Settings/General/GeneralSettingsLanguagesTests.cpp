// The dictation language selector with the account's learned languages, and its writes.

#include "ViewModels/RootWindow/Settings/General/GeneralSettingsTestSupport.h"

namespace murmurquill {
namespace {

using namespace generalsettingstest;

// The options in the catalogue's order: language-0 en, language-1 de, language-2 fr,
// language-3 es, language-4 de-AT, language-5 ja.
std::vector<DictationLanguageOption> catalogue() {
  // The tests name options by position, so a new entry belongs at the end: one placed before fr
  // would make "language-2" mean another language. de and de-AT are both here because they share
  // the primary tag de.
  return {{"en", u"English", u"English"},
          {"de", u"German", u"Deutsch"},
          {"fr", u"French", u"Français"},
          {"es", u"Spanish", u"Español"},
          {"de-AT", u"German (Austria)", u"Deutsch (Österreich)"},
          {"ja", u"Japanese", u"日本語"}};
}

// The ids come back in the selector's own order, which need not be the catalogue's: stored de-AT
// with a suggested en gives language-4 before language-0.
std::vector<std::string> ticked(const GeneralSettingsUiState& state) {
  return state.audio.languageSelector.selectedOptionIds;
}

// Expects a value under the key, and std::any_cast throws std::bad_any_cast if it holds another
// type. A test that stores nothing itself reads {false, {"en"}} here.
DictationLanguagePreference storedLanguages(const Harness& h) {
  return std::any_cast<DictationLanguagePreference>(*h.preferences.value("dictation.language"));
}

struct LanguageHarness : Harness {
  LanguageHarness() {
    signIn("a");
    // The applier captures this harness by pointer, so the harness must stay at one address once
    // the view model is made.
    make([this](GeneralSettingsDependencies& d) {
      d.languageOptions = catalogue();
      d.languageApplier = [this](const DictationLanguagePreference& p) { applied.push_back(p); };
    });
  }
  // Needs the view model from the constructor. The list is filled before it is attached, so the
  // suggestions already count in the state that a test reads right after this call.
  void withLearned(std::vector<std::string> codes) {
    for (auto& code : codes) learned->learned.push_back({std::move(code), "windows"});
    viewModel->attachLearnedLanguages(learned);
  }
  // The test keeps its own handle on the object it attaches, so it can later change the learned
  // list, refuse a removal or answer one that is waiting.
  std::shared_ptr<FakeLearnedLanguages> learned = std::make_shared<FakeLearnedLanguages>();
  // Values that reached the runtime applier, in call order. It stays empty until a write has
  // completed, which takes settle().
  std::vector<DictationLanguagePreference> applied;
};

TEST(GeneralSettingsLanguages, AtMostThreeAreChosenAndAnUnchangedApplyWritesThem) {
  LanguageHarness h;
  // Five stored codes are more than the selector takes. The summary still names all five, while
  // opening ticks the first three (en, de, fr) and leaves es and ja out, so applying without a
  // toggle changes the stored value.
  h.storeValue("dictation.language", DictationLanguagePreference{false, {"en", "de", "fr", "es", "ja"}});
  EXPECT_EQ(h.state().audio.languagesSummary, u"English, German, French, Spanish, Japanese");
  h.viewModel->openLanguageSelector(h.revision());
  auto selector = h.state().audio.languageSelector;
  EXPECT_TRUE(selector.open);
  EXPECT_EQ(ticked(h.state()), (std::vector<std::string>{"language-0", "language-1", "language-2"}));
  EXPECT_EQ(selector.selectionStatus, u"Settings_LanguageSelectionFull");
  // At the limit an unticked option is disabled, but a ticked one stays enabled so that the user
  // can untick it and make room.
  EXPECT_FALSE(selector.options[3].enabled);
  EXPECT_TRUE(selector.options[0].enabled);
  // Comparing the number of published states before and after a call shows whether the call was
  // silent, which a look at the latest state could not tell.
  const auto published = h.observer->seen.size();
  h.viewModel->toggleLanguageOption("language-3", h.revision());
  EXPECT_EQ(h.observer->seen.size(), published) << "a fourth language is ignored without publishing";
  // The selector is still full here, so this also shows that an unknown id is reported and not
  // swallowed by the limit of three.
  expectError([&] { h.viewModel->toggleLanguageOption("language-9", h.revision()); }, "Unknown language option");

  h.viewModel->applyLanguageSelection(h.revision());
  EXPECT_FALSE(h.state().audio.languageSelector.open) << "closes at once without removals";
  EXPECT_EQ(h.state().audio.languagesSummary, u"English, German, French") << "the pending value shows";
  EXPECT_TRUE(h.dashboardEvents().empty());
  // The write is still queued: the summary already shows the new value, but the runtime and the
  // dashboard hear of it after settle().
  EXPECT_TRUE(h.applied.empty());
  h.settle();
  EXPECT_EQ(storedLanguages(h), (DictationLanguagePreference{false, {"en", "de", "fr"}}));
  EXPECT_EQ(h.applied, std::vector{storedLanguages(h)});
  // One write sends both settings, even the detection flag, which was false before as well.
  EXPECT_EQ(h.dashboardEvents(), (std::vector<std::string>{"languages=en,de,fr", "auto_detect_language=false"}));
  expectError([&] { h.viewModel->applyLanguageSelection(h.revision()); }, "Language selector is closed");
  expectError([&] { h.viewModel->toggleLanguageOption("language-0", h.revision()); }, "Language selector is closed");
}

TEST(GeneralSettingsLanguages, LearnedLanguagesAreSuggestedUnlessASelectedCodeSharesTheirPrimaryTag) {
  struct Case {
    std::vector<std::string> stored;
    std::vector<std::string> expectedTicks;
    std::u16string summary;
  };
  // With "en" stored, the learned en is already chosen and de is added. With "de-AT" stored, en is
  // added but de is not, because de-AT already covers the primary tag de. Stored codes come first,
  // suggestions after them.
  const Case cases[] = {
      {{"en"}, {"language-0", "language-1"}, u"English, German"},
      {{"de-AT"}, {"language-4", "language-0"}, u"German (Austria), English"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.front());
    LanguageHarness h;
    h.storeValue("dictation.language", DictationLanguagePreference{false, c.stored});
    h.withLearned({"en", "de"});
    EXPECT_EQ(h.state().audio.languagesSummary, c.summary);
    h.viewModel->openLanguageSelector(h.revision());
    // Attaching and opening together ask for one refresh, not one each.
    EXPECT_EQ(h.learned->refreshes, 1);
    EXPECT_EQ(ticked(h.state()), c.expectedTicks);
    EXPECT_EQ(h.state().audio.languageSelector.selectionStatus, u"2 selected");
  }
}

TEST(GeneralSettingsLanguages, UntickingASuggestionMarksItForRemovalAndTheLastTickStays) {
  LanguageHarness h;
  // Nothing is stored by this test, so language-0 is ticked from the preference and language-1
  // from the learned list. The two behave differently when unticked and applied.
  h.withLearned({"de"});
  h.viewModel->openLanguageSelector(h.revision());
  ASSERT_EQ(ticked(h.state()), (std::vector<std::string>{"language-0", "language-1"}));
  h.viewModel->toggleLanguageOption("language-1", h.revision());
  EXPECT_EQ(ticked(h.state()), std::vector<std::string>{"language-0"});
  EXPECT_FALSE(h.state().audio.languageSelector.options[0].enabled) << "the last ticked language is kept";
  const auto published = h.observer->seen.size();
  h.viewModel->toggleLanguageOption("language-0", h.revision());
  EXPECT_EQ(h.observer->seen.size(), published) << "ignored";
  // Ticking the suggestion again takes back its mark for removal. The toggle after the check
  // unticks it once more, so that the apply below has exactly one code to remove.
  h.viewModel->toggleLanguageOption("language-1", h.revision());
  EXPECT_EQ(ticked(h.state()), (std::vector<std::string>{"language-0", "language-1"})) << "the suggestion is back";
  h.viewModel->toggleLanguageOption("language-1", h.revision());

  h.viewModel->applyLanguageSelection(h.revision());
  // The outer list has one entry per removal request and the inner one its codes: a single request
  // for de, without the preference's own en.
  EXPECT_EQ(h.learned->removals, std::vector<std::vector<std::string>>{{"de"}});
  EXPECT_TRUE(h.state().audio.languageSelector.busy);
  EXPECT_FALSE(h.state().audio.languageSelector.canApply);
  // Plays the account's answer. The preference was {"en"} before and still is, so the selector
  // closes without a write; settle() then flushes the queue to prove that none was waiting.
  h.learned->completeRemoval(true);
  EXPECT_FALSE(h.state().audio.languageSelector.open) << "nothing else changed: no write";
  h.settle();
  EXPECT_TRUE(h.dashboardEvents().empty());
}

TEST(GeneralSettingsLanguages, ARemovalThenAWriteKeepTheSelectorBusyUntilBothAreDone) {
  LanguageHarness h;
  h.withLearned({"de"});
  h.viewModel->openLanguageSelector(h.revision());
  h.viewModel->toggleLanguageOption("language-1", h.revision());
  // Ticking fr changes the preference as well, so this apply has two steps: the removal of de and,
  // after its answer, the write.
  h.viewModel->toggleLanguageOption("language-2", h.revision());
  h.viewModel->applyLanguageSelection(h.revision());
  // Emptied before the answer, so that de is no longer among the learned languages when the view
  // model handles the completed removal.
  h.learned->learned.clear();
  h.learned->completeRemoval(true);
  auto selector = h.state().audio.languageSelector;
  EXPECT_TRUE(selector.open);
  EXPECT_TRUE(selector.busy) << "the write runs";
  EXPECT_TRUE(h.dashboardEvents().empty());
  h.settle();
  EXPECT_FALSE(h.state().audio.languageSelector.open);
  // de was a suggestion and never part of the stored list, so the written value is the old en plus
  // fr.
  EXPECT_EQ(storedLanguages(h), (DictationLanguagePreference{false, {"en", "fr"}}));
  EXPECT_EQ(h.dashboardEvents(), (std::vector<std::string>{"languages=en,fr", "auto_detect_language=false"}));
}

TEST(GeneralSettingsLanguages, AnAutomaticChoiceWithOnlyRemovalsWritesNothing) {
  LanguageHarness h;
  // Automatic detection with no codes of its own. This is the case where an empty selection is
  // valid, unlike with detection off, where the last tick is locked.
  h.storeValue("dictation.language", DictationLanguagePreference{true, {}});
  EXPECT_EQ(h.state().audio.languagesSummary, u"Settings_Automatic");
  h.withLearned({"de"});
  EXPECT_EQ(h.state().audio.languagesSummary, u"German") << "a suggestion replaces the automatic text";
  h.viewModel->openLanguageSelector(h.revision());
  h.viewModel->toggleLanguageOption("language-1", h.revision());
  EXPECT_TRUE(ticked(h.state()).empty()) << "the last suggestion may go when detecting automatically";
  // Without ticks there is still something to apply, the pending removal of de. Once that succeeds
  // the automatic value is unchanged, so neither the store nor the runtime is touched.
  EXPECT_TRUE(h.state().audio.languageSelector.canApply);
  h.viewModel->applyLanguageSelection(h.revision());
  h.learned->completeRemoval(true);
  EXPECT_FALSE(h.state().audio.languageSelector.open);
  h.settle();
  EXPECT_EQ(storedLanguages(h), (DictationLanguagePreference{true, {}}));
  EXPECT_TRUE(h.applied.empty());
}

TEST(GeneralSettingsLanguages, ARefusedOrFailedRemovalShowsTheNamesAndKeepsTheSelectorOpen) {
  for (const bool refused : {true, false}) {
    SCOPED_TRACE(refused ? "refused" : "failed");
    LanguageHarness h;
    // "xx" has no option in the catalogue, so it is neither ticked nor named in the error text.
    h.withLearned({"de", "xx"});
    h.learned->refuse = refused;
    h.viewModel->openLanguageSelector(h.revision());
    h.viewModel->toggleLanguageOption("language-1", h.revision());
    h.viewModel->applyLanguageSelection(h.revision());
    // A refusal is known as soon as the removal is requested, so that pass has no answer to play.
    // The other pass must deliver the failure itself, and both have to end in the same state.
    if (!refused) h.learned->completeRemoval(false);
    const auto selector = h.state().audio.languageSelector;
    EXPECT_TRUE(selector.open);
    EXPECT_FALSE(selector.busy);
    EXPECT_EQ(selector.errorMessage, u"Could not remove German");
    EXPECT_EQ(ticked(h.state()), std::vector<std::string>{"language-0"}) << "still unticked, to apply again";
  }
}

TEST(GeneralSettingsLanguages, ARemovalThatEndsUnderAnotherAccountEndsTheBusyState) {
  LanguageHarness h;
  h.withLearned({"de"});
  h.viewModel->openLanguageSelector(h.revision());
  h.viewModel->toggleLanguageOption("language-1", h.revision());
  // The extra language leaves a write waiting behind the removal. Without it there would be
  // nothing that could wrongly reach account b.
  h.viewModel->toggleLanguageOption("language-2", h.revision());
  h.viewModel->applyLanguageSelection(h.revision());
  h.signIn("b");
  ASSERT_TRUE(h.state().audio.languageSelector.busy);
  // The removal itself succeeds, yet the selector shows the generic error: the write that should
  // follow was chosen under account a and must not land in b's preferences.
  h.learned->completeRemoval(true);
  const auto selector = h.state().audio.languageSelector;
  EXPECT_FALSE(selector.busy);
  EXPECT_EQ(selector.errorMessage, u"Common_ErrorGeneric");
  h.settle();
  EXPECT_EQ(storedLanguages(h), (DictationLanguagePreference{false, {"en"}})) << "nothing written for account b";
  // The revision is read afresh, so this apply belongs to account b and is accepted.
  h.viewModel->applyLanguageSelection(h.revision());
  EXPECT_TRUE(h.state().audio.languageSelector.busy) << "the user can apply again";
}

TEST(GeneralSettingsLanguages, OnlyThePendingWritesCompletionActs) {
  Harness h;
  h.signIn("a");
  HeldCommands commands;
  // Set before make(), so that the view model is built on commands that hold each write until the
  // test answers it by index.
  h.commands = &commands;
  h.make([&](GeneralSettingsDependencies& d) {
    d.languageOptions = {{"en", u"English", u"English"}, {"de", u"German", u"Deutsch"}};
  });
  h.viewModel->openLanguageSelector(h.revision());
  h.viewModel->toggleLanguageOption("language-1", h.revision());
  h.viewModel->applyLanguageSelection(h.revision());
  h.viewModel->openLanguageSelector(h.revision());
  h.viewModel->toggleLanguageOption("language-1", h.revision());
  h.viewModel->applyLanguageSelection(h.revision());
  ASSERT_EQ(commands.writes.size(), 2u);
  const auto published = h.observer->seen.size();
  // Write 0 has been replaced by write 1 as the pending one, so its success must neither change
  // the shown value nor send dashboard events.
  commands.answer(0, LocalPreferenceWriteResult::written);
  EXPECT_EQ(h.observer->seen.size(), published) << "the older write's completion publishes nothing";
  EXPECT_TRUE(h.dashboardEvents().empty());
  // The failure of the pending write drops its value, and the summary falls back to the
  // preference, which the held commands never changed.
  commands.answer(1, LocalPreferenceWriteResult::failed);
  EXPECT_EQ(h.state().audio.languagesSummary, u"English") << "back to the stored value";
  EXPECT_TRUE(h.dashboardEvents().empty());
}

TEST(GeneralSettingsLanguages, CodesWithoutAnOptionAreLeftOutOfTheSummary) {
  Harness h;
  h.signIn("a");
  h.make([](GeneralSettingsDependencies& d) { d.languageOptions = {{"de", u"German", u"Deutsch"}}; });
  // Stored after the view model was made, so the summary has to follow the change. fr and en have
  // no option here and are skipped without a gap or a raw code in the text.
  h.storeValue("dictation.language", DictationLanguagePreference{false, {"fr", "de", "en"}});
  EXPECT_EQ(h.state().audio.languagesSummary, u"German");
}

}  // namespace
}  // namespace murmurquill
