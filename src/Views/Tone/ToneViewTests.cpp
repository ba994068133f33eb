/*
 * Drives a real page through a scripted session: a test publishes catalogues or presses controls,
 * then checks both what the page shows and which changes the session recorded. Changes and model
 * reads stay unanswered until the test answers them, which is how busy, failed and outdated states
 * are held still long enough to be checked. Cards are looked up again by application id after a
 * publish or a toggle, because a rebuilt card has new elements. The editor tests build on the same
 * fixture and add helpers for opening an editor and reading its pickers.
 */
#include "Views/Tone/ToneView.h"

#include <gtest/gtest.h>

#include <regex>

#include "App/UiThread/DispatcherQueueSerialExecutor.h"
#include "Views/Shared/Controls/WinUI/ContentDialogs.h"
#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "Views/Tone/PromptVariables.h"
#include "ViewModels/Tone/ToneTestSupport.h"
#include "platform/core/Utf.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/Input.h"
#include "platform/winui/Media.h"
#include "platform/winui/Popup.h"
#include "platform/winui/InputControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/ToggleControls.h"
#include "platform/winui/WrapPanel.h"
#include "platform/core/ToolkitLeakSuppressions.h"

MQ_SUPPRESS_TOOLKIT_LEAKS("")

namespace murmurquill {
namespace {

namespace winui = platform::winui;
using tonetest::app;
using tonetest::loadedCatalog;
using tonetest::preset;

// For failure messages only; text that cannot be converted prints as a question mark.
std::string narrow(std::u16string_view text) { return platform::utf16ToUtf8(text).value_or("?"); }

class ToneViewTest : public winUI::testing::KitFixture {
 protected:
  ToneViewTest() { window->appWindow().resize({1000, 800}); }
  // Closing first lets the page let go of its dialogs while the window, the queue and the scripted
  // session are still alive.
  ~ToneViewTest() override {
    if (view) view->close();
    settle();
  }

  void make(ToneCatalog catalog) {
    session.catalog = std::move(catalog);
    view = ToneView::create(makeTonePageModel(session, localizer, receipts, "key", {},
                                              std::make_shared<DispatcherQueueSerialExecutor>(
                                                  winui::DispatcherQueue::getForCurrentThread())),
                            tonepage::AppPathsSources{});
    show(view->root());
    view->setActive(true);
    ui.queue().runUntilIdle();
  }
  // Runs queued work and lets a closing dialog finish its fade.
  void settle() {
    ui.queue().runUntilIdle();
    // 830'000 ticks of 100 nanoseconds are 83 ms.
    ui.queue().advanceBy(winui::TimeSpan{830'000});
    ui.queue().runUntilIdle();
  }
  // Delivers the catalogue and renders it. A test that needs the notification to stay queued calls
  // `session.publish` itself.
  void publish(ToneCatalog catalog) {
    session.publish(std::move(catalog));
    ui.queue().runUntilIdle();
  }
  // Toggles rather than opens: a second call for the same application closes its card. The
  // application must be in the catalogue, as the card is not checked for null.
  void expand(const std::string& appId) {
    view->card(appId)->header->invoke();
    ui.queue().runUntilIdle();
  }
  std::shared_ptr<winui::Button> dialogButton(std::u16string_view part) {
    return winUI::findTemplatePart<winui::Button>(view->openDialog(), part);
  }
  void press(std::u16string_view part) {
    auto button = dialogButton(part);
    ASSERT_TRUE(button) << narrow(part);
    button->invoke();
    settle();
  }
  // The presets in use differ on purpose: the built-in one in Notes, the custom one in Mail. Tests
  // rely on the order, with Notes at index 0 and its custom preset at `tones[1]`.
  static ToneCatalog twoApps() {
    return loadedCatalog(
        {app("notes.exe", "Notes",
             {preset("default", "Default", {.inUse = true, .builtIn = true}), preset("custom_a", "Brisk")}),
         app("mail.exe", "Mail",
             {preset("default", "Default", {.builtIn = true}), preset("custom_b", "Warm", {.inUse = true})})});
  }

  // The view is declared after the objects its model is made from, so it is destroyed before them.
  tonetest::ScriptedToneSession session;
  tonetest::KeyLocalizer localizer;
  tonetest::RecordedReceipts receipts;
  std::shared_ptr<ToneView> view;
};

TEST_F(ToneViewTest, ThePageFollowsTheCatalogueFlags) {
  const struct {
    const char* name;
    bool loaded, pending, failed, hasApps;
    // The expected visibility of each part. Progress shows only while nothing has loaded yet: the
    // last row has a change pending too, but keeps its list and statistics and shows just the
    // error with them.
    bool statistics, progress, error, empty, list;
  } cases[] = {
      {"loading", false, true, false, false, false, true, false, false, false},
      {"idle before a read", false, false, true, false, false, false, true, false, false},
      {"loaded, empty", true, false, false, false, true, false, false, true, false},
      {"loaded with apps, failed", true, true, true, true, true, false, true, false, true},
  };
  make({});
  const auto visible = [](const std::shared_ptr<winui::UIElement>& e) {
    return e->visibility() == winui::Visibility::Visible;
  };
  for (const auto& c : cases) {
    ToneCatalog catalog = c.hasApps ? twoApps() : ToneCatalog{};
    catalog.loaded = c.loaded;
    catalog.changePending = c.pending;
    catalog.lastChangeFailed = c.failed;
    // All rows go to the same page, so each one also checks that the parts shown for the row
    // before are hidden again.
    publish(catalog);
    const auto& p = view->parts();
    EXPECT_EQ(visible(p.statistics), c.statistics) << c.name;
    EXPECT_EQ(visible(p.progress), c.progress) << c.name;
    EXPECT_EQ(p.progress->get<bool>(winui::ProgressRing::IsActiveProperty()), c.progress) << c.name;
    EXPECT_EQ(visible(p.errorRow), c.error) << c.name;
    EXPECT_EQ(visible(p.emptyState), c.empty) << c.name;
    EXPECT_EQ(visible(p.appList), c.list) << c.name;
  }
}

// With nothing sent the share is a plain 0; with 12 sent and no share known it is a dash; with 83
// it becomes "83%".
TEST_F(ToneViewTest, StatisticsUseZeroTheDashOrThePercentage) {
  make(loadedCatalog({}));
  EXPECT_EQ(view->parts().statistics->text(), u"0 sent, 0 unedited");
  ToneCatalog catalog = loadedCatalog({});
  catalog.stats = {12, std::nullopt};
  publish(catalog);
  EXPECT_EQ(view->parts().statistics->text(), u"12 sent, \u2014 unedited");
  catalog.stats = {12, 83};
  publish(catalog);
  EXPECT_EQ(view->parts().statistics->text(), u"12 sent, 83% unedited");
}

// The banner's picture lines up with the cards below it: neither side reaches past their column.
TEST_F(ToneViewTest, TheBannerArtworkIsAsWideAsTheCards) {
  make(twoApps());
  auto banner = view->root()->findName<winui::Grid>(u"ToneBanner");
  ASSERT_TRUE(banner);
  auto artwork = std::dynamic_pointer_cast<winui::Image>(banner->children().at(0));
  ASSERT_TRUE(artwork);
  const auto card = view->card("notes.exe")->element;
  // Positions and sizes are only current after a layout pass, so one is forced before measuring.
  view->root()->xamlRoot()->updateLayout();
  const auto left = [](const winui::FrameworkElement& e) {
    // A null target gives coordinates relative to the root of the window's content, which makes
    // elements from different parents comparable.
    return e.transformToVisual(nullptr).transformPoint({0, 0}).x;
  };
  const auto right = [&](const winui::FrameworkElement& e) { return left(e) + e.renderSize().width; };
  EXPECT_NEAR(left(*artwork), left(*card), 0.5);
  EXPECT_NEAR(right(*artwork), right(*card), 0.5);
  EXPECT_NEAR(artwork->renderSize().height, banner->renderSize().height, 0.5) << "nor above or below the banner";
}

// An open card is recognised by its radio buttons, one per preset; a closed one has none. The card
// is fetched anew after each click because opening or closing rebuilds it.
TEST_F(ToneViewTest, OneCardOpensAtATimeAndTheClosedHeaderNamesThePresetInUse) {
  make(twoApps());
  ASSERT_EQ(view->parts().appList->children().size(), 2u);
  EXPECT_EQ(view->parts().appList->children().at(0), view->card("notes.exe")->element) << "catalogue order";
  EXPECT_TRUE(view->card("notes.exe")->radios.empty()) << "closed by default";
  expand("notes.exe");
  EXPECT_EQ(view->card("notes.exe")->radios.size(), 2u);
  expand("mail.exe");
  EXPECT_TRUE(view->card("notes.exe")->radios.empty()) << "opening another closes the first";
  EXPECT_EQ(view->card("mail.exe")->radios.size(), 2u);
  expand("mail.exe");
  EXPECT_TRUE(view->card("mail.exe")->radios.empty()) << "a click on the open card closes it";
}

TEST_F(ToneViewTest, BuiltInRowsHaveNoActionsAndUserRowsShareEditDelete) {
  make(twoApps());
  expand("notes.exe");
  const auto& actions = view->card("notes.exe")->actions;
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_TRUE(actions[0].empty());
  // The order is share, edit, delete, so index 1 is edit and index 2 is delete.
  ASSERT_EQ(actions[1].size(), 3u);
  EXPECT_EQ(winui::AutomationProperties::getName(*actions[1][1]), u"Tone_Edit");
  EXPECT_EQ(winui::AutomationProperties::getName(*actions[1][2]), u"Tone_Delete");
}

// Compares element pointers: the same pointer means the card was kept, another one that it was
// rebuilt.
TEST_F(ToneViewTest, AReorderMovesCardsAndAChangeRebuildsOnlyItsCard) {
  make(twoApps());
  const auto notes = view->card("notes.exe")->element;
  const auto mail = view->card("mail.exe")->element;
  ToneCatalog reordered = twoApps();
  std::swap(reordered.apps[0], reordered.apps[1]);
  publish(reordered);
  EXPECT_EQ(view->parts().appList->children().at(0), mail);
  EXPECT_EQ(view->parts().appList->children().at(1), notes);
  EXPECT_EQ(view->card("notes.exe")->element, notes) << "moved, not rebuilt";

  // After the swap index 0 is Mail, so this renames its custom preset "Warm" and leaves Notes as
  // it was.
  reordered.apps[0].tones[1].name = "Warmer";
  publish(reordered);
  EXPECT_NE(view->card("mail.exe")->element, mail) << "a renamed preset rebuilds its card";
  EXPECT_EQ(view->card("notes.exe")->element, notes);
  EXPECT_EQ(view->parts().appList->children().at(0), view->card("mail.exe")->element);

  // Takes out Notes, now the last application; its card must leave both the lookup and the list.
  reordered.apps.pop_back();
  publish(reordered);
  EXPECT_EQ(view->card("notes.exe"), nullptr);
  EXPECT_EQ(view->parts().appList->children().size(), 1u);
}

TEST_F(ToneViewTest, RadiosFollowTheCatalogueAndAreDisabledWhileSaving) {
  make(twoApps());
  expand("notes.exe");
  // A copy, so these buttons can still be checked after the click even if the card were rebuilt.
  auto radios = view->card("notes.exe")->radios;
  EXPECT_TRUE(radios[0]->isChecked());
  radios[1]->invoke();
  ui.queue().runUntilIdle();
  ASSERT_EQ(session.changesOf(ToneChangeKind::select), 1u);
  EXPECT_EQ(session.changes.back().preset.id, "custom_a");
  EXPECT_TRUE(radios[0]->isChecked()) << "the selection shows only once the catalogue reports it";
  EXPECT_FALSE(radios[1]->isChecked());

  ToneCatalog saving = twoApps();
  // This flag covers preset changes and is separate from `changePending`, which the flags test
  // above uses for loading.
  saving.presetChangePending = true;
  publish(saving);
  for (const auto& radio : view->card("notes.exe")->radios) EXPECT_FALSE(radio->isEnabled());

  ToneCatalog chosen = twoApps();
  chosen.apps[0].tones[0].inUse = false;
  chosen.apps[0].tones[1].inUse = true;
  publish(chosen);
  // Fetched again, since the changed application has a rebuilt card. This catalogue no longer has
  // the pending flag, which is why the radio buttons are enabled again.
  radios = view->card("notes.exe")->radios;
  EXPECT_FALSE(radios[0]->isChecked());
  EXPECT_TRUE(radios[1]->isChecked());
  EXPECT_TRUE(radios[1]->isEnabled());
}

TEST_F(ToneViewTest, ActivationRefreshesOnceAndClosingStopsRenders) {
  make(loadedCatalog({}));
  // The one refresh comes from `make`, which activates the page.
  EXPECT_EQ(session.changesOf(ToneChangeKind::refresh), 1u);
  view->setActive(true);
  EXPECT_EQ(session.changesOf(ToneChangeKind::refresh), 1u) << "a second activation does nothing";
  const auto generation = view->dialogGeneration();
  view->setActive(false);
  // Moving the generation on makes answers to requests from before the deactivation count as
  // outdated, even though no dialog was open.
  EXPECT_EQ(view->dialogGeneration(), generation + 1) << "deactivation without a dialog moves the generation";
  EXPECT_EQ(view->root()->visibility(), winui::Visibility::Collapsed);
  view->setActive(true);
  EXPECT_EQ(session.changesOf(ToneChangeKind::refresh), 2u);

  view->parts().retry->invoke();
  EXPECT_EQ(session.changesOf(ToneChangeKind::refresh), 3u) << "the error row's retry refreshes";

  // Published without running the queue, so the notification is still waiting when the page
  // closes. Using the fixture's `publish` would render it first and the test would prove nothing.
  session.publish(twoApps());
  view->close();
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->card("notes.exe"), nullptr) << "a notification posted before closing does not render";
}

// Follows the retry action through two clicks: the first runs it, clears the button's text and
// leaves the dialog open; the second finds no action and closes the dialog.
TEST_F(ToneViewTest, ARegisteredPrimaryActionRunsOnceAndKeepsTheDialogOpen) {
  make(twoApps());
  view->showDialog(winUI::contentDialog(window->xamlRoot(), u"Title", u"Body", u"Go", u"Cancel", {}));
  ASSERT_TRUE(view->openDialog());
  int runs = 0;
  view->offerRetry([&] { ++runs; });
  EXPECT_EQ(view->openDialog()->primaryButtonText(), u"Common_Retry");
  press(u"PrimaryButton");
  EXPECT_EQ(runs, 1);
  ASSERT_TRUE(view->openDialog());
  EXPECT_TRUE(view->openDialog()->primaryButtonText().empty());
  // The first click left the button without text, so it gets one again before it is pressed a
  // second time.
  view->openDialog()->setPrimaryButtonText(u"Go");
  press(u"PrimaryButton");
  EXPECT_EQ(runs, 1) << "the action was taken out by its click";
  EXPECT_FALSE(view->openDialog()) << "without an action the button closes the dialog";
}

TEST_F(ToneViewTest, ThePagesDialogsDimThePageLessThanOtherDialogsInEveryTheme) {
  make(twoApps());
  view->showDialog(winUI::contentDialog(window->xamlRoot(), u"Title", u"Body", u"Go", u"Cancel", {}));
  ui.queue().runUntilIdle();
  // Finds the dimming layer among the open popups and returns its fill as ARGB. Zero means that no
  // layer was found, which fails the comparisons below instead of passing unnoticed.
  const auto smokeArgb = [&] {
    for (const auto& popup : winui::openPopupsForXamlRoot(*window->xamlRoot())) {
      auto layer = std::dynamic_pointer_cast<winui::Shape>(popup->child());
      if (layer && layer->name() == u"SmokeLayerBackground") {
        return winui::testing::argbOf(layer->getValue(winui::Shape::FillProperty()));
      }
    }
    return 0u;
  };
  // The alpha byte 0x33 is 51 of 255, so the page is dimmed by 20 percent black.
  EXPECT_EQ(smokeArgb(), 0x33000000u);
  ui.app().setRequestedTheme(winui::ApplicationTheme::Dark);
  ui.queue().runUntilIdle();
  EXPECT_EQ(smokeArgb(), 0x33000000u);
  // The dark dialog background shows that the theme really switched, so the unchanged dimming
  // above is not just a leftover of the light theme.
  EXPECT_EQ(winui::testing::argbOf(*view->openDialog()->findResource(u"ContentDialogBackground")), 0xFF181818u);
  // The theme is set on the application, not on this window, so it is put back to light before the
  // test ends.
  ui.app().setRequestedTheme(winui::ApplicationTheme::Light);
  ui.queue().runUntilIdle();
}

TEST_F(ToneViewTest, ABusyDialogStaysUntilThePageCloses) {
  make(twoApps());
  view->confirmDelete(tonepage::toPage(session.catalog.apps[0]), tonepage::toPage(session.catalog.apps[0].tones[1]),
                      false);
  // The session does not answer the removal here, which keeps the dialog busy for the rest of the
  // test.
  press(u"PrimaryButton");
  ASSERT_TRUE(view->isDialogBusy());
  auto dialog = view->openDialog();
  EXPECT_FALSE(dialog->isEnabled());
  // Both ways out are tried, the user's key and a direct `hide`, and then the queue and clock move
  // on, so a close that was merely delayed would show as well.
  winui::keyDown(*window->xamlRoot(), winui::VirtualKey::Escape);
  dialog->hide();
  settle();
  EXPECT_TRUE(dialog->isShowing()) << "neither Escape nor Hide closes it while the change runs";
  EXPECT_EQ(view->openDialog(), dialog);
  view->close();
  settle();
  EXPECT_FALSE(dialog->isShowing()) << "closing the page hides it";
}

TEST_F(ToneViewTest, AChangeTheSessionDropsFreesTheDialogWithTheError) {
  make(twoApps());
  // The change then ends without any answer. Without handling for that case the dialog would stay
  // busy and could not be closed.
  session.dropChanges = true;
  view->confirmDelete(tonepage::toPage(session.catalog.apps[0]), tonepage::toPage(session.catalog.apps[0].tones[1]),
                      false);
  press(u"PrimaryButton");
  EXPECT_FALSE(view->isDialogBusy());
  ASSERT_TRUE(view->openDialog());
  EXPECT_TRUE(view->openDialog()->isEnabled());
  ASSERT_TRUE(view->dialogErrorLine());
  EXPECT_EQ(view->dialogErrorLine()->text(), u"Common_ErrorGeneric");
  EXPECT_EQ(view->dialogErrorLine()->visibility(), winui::Visibility::Visible);
  // The same call is refused while a change runs, as the test before shows; here it works because
  // the dialog is free again.
  view->openDialog()->hide();
  settle();
  EXPECT_FALSE(view->openDialog()) << "and it can be closed";
}

TEST_F(ToneViewTest, AnAnswerAfterTheSessionWentAwayStillFreesTheDialog) {
  make(twoApps());
  view->confirmDelete(tonepage::toPage(session.catalog.apps[0]), tonepage::toPage(session.catalog.apps[0].tones[1]),
                      false);
  press(u"PrimaryButton");
  // The order matters: the session goes away first and the positive answer comes after. The page
  // must still release the dialog, but shows the error and keeps it open rather than treating the
  // answer as a success.
  session.available = false;
  session.answer(true);
  ui.queue().runUntilIdle();
  EXPECT_FALSE(view->isDialogBusy());
  ASSERT_TRUE(view->openDialog()) << "not taken for a success";
  EXPECT_EQ(view->dialogErrorLine()->visibility(), winui::Visibility::Visible);
}

class ToneEditorTest : public ToneViewTest {
 protected:
  // Opens the editor for a new, empty preset of the catalogue's only application. The assertions
  // leave just this helper, not the calling test.
  void openNew(ToneApp target) {
    make(loadedCatalog({target}));
    view->edit(tonepage::toPage(target), tonepage::TonePreset{}, true, std::nullopt);
    ui.queue().runUntilIdle();
    ASSERT_TRUE(view->openDialog());
  }
  bool primaryEnabled() const {
    return view->openDialog()->get<bool>(winui::ContentDialog::IsPrimaryButtonEnabledProperty());
  }
  void typeName(std::u16string text) {
    view->editor().name->setText(std::move(text));
    ui.queue().runUntilIdle();
  }
  // Holds only the models the backend offers. The "auto" and "none" entries the tests find in the
  // pickers are added by the page.
  static ToneModels models() {
    ToneModels m;
    m.transcriptionModels = {{"fast", "Fast"}, {"exact", "Exact"}};
    m.postprocessModels = {{"light", "Light"}};
    return m;
  }
  // Reads the stored values in display order, not the labels. Each item must hold a `ComboBoxItem`
  // whose tag is a string.
  static std::vector<std::u16string> tags(const winui::ComboBox& box) {
    std::vector<std::u16string> out;
    for (const auto& item : box.items())
      out.push_back(item.get<std::shared_ptr<winui::ComboBoxItem>>()->tag().get<std::u16string>());
    return out;
  }
};

TEST_F(ToneEditorTest, ANewPresetGetsACustomIdAndIsSavedTrimmed) {
  openNew(app("notes.exe", "Notes"));
  EXPECT_FALSE(primaryEnabled()) << "an empty name";
  // An ideographic space and a tab: the check for an empty name has to know Unicode white space,
  // not just the ASCII kind.
  typeName(u" \u3000\t");
  EXPECT_FALSE(primaryEnabled()) << "white space only";
  // The no-break space at the end must be trimmed as well, so the saved name is "Calm". The prompt
  // below does the same with a line feed and an em space.
  typeName(u"  Calm\u00A0");
  EXPECT_TRUE(primaryEnabled());
  view->editor().prompt->setText(u"\n Be calm. \u2003");
  press(u"PrimaryButton");
  ASSERT_EQ(session.changesOf(ToneChangeKind::create), 1u);
  const ToneChange& change = session.changes.back();
  EXPECT_EQ(change.appId, "notes.exe");
  // The id is "custom_" followed by 32 lowercase hexadecimal digits.
  EXPECT_TRUE(std::regex_match(change.preset.id, std::regex("custom_[0-9a-f]{32}"))) << change.preset.id;
  EXPECT_TRUE(change.preset.inUse);
  EXPECT_EQ(change.preset.name, "Calm");
  EXPECT_EQ(change.preset.prompt, "Be calm.");
  EXPECT_EQ(change.preset.sttModel, "auto") << "models never loaded: the stored ones";
  // The empty value goes out unchanged because the pickers never got a list. Once models have
  // loaded, an empty value is saved as "auto", as the picker test below shows.
  EXPECT_EQ(change.preset.postprocessModel, "");
  EXPECT_TRUE(view->isDialogBusy());
  session.answer(false);
  ui.queue().runUntilIdle();
  ASSERT_TRUE(view->openDialog()) << "a failed save keeps the dialog";
  EXPECT_EQ(view->dialogErrorLine()->text(), u"Common_ErrorGeneric");
  EXPECT_TRUE(view->openDialog()->isEnabled());
  // After the failure the same button submits again. Only the positive answer closes the dialog.
  press(u"PrimaryButton");
  session.answer(true);
  settle();
  EXPECT_FALSE(view->openDialog()) << "a successful save closes it";
}

TEST_F(ToneEditorTest, DeleteFromTheEditorShowsItsPictureUnderTheConfirmationAndCancelReopensIt) {
  ToneApp target = app("notes.exe", "Notes", {preset("custom_a", "Brisk")});
  make(loadedCatalog({target}));
  view->edit(tonepage::toPage(target), tonepage::toPage(target.tones[0]), false, std::nullopt);
  settle();
  auto editorDialog = view->openDialog();
  ASSERT_TRUE(editorDialog);
  // Edited but not saved, so the reopened editor can only show this text if the edits were carried
  // through the confirmation.
  view->editor().name->setText(u"Brisk and short");
  // In the editor of an existing preset the primary button deletes and the secondary one saves; in
  // that of a new preset the primary button saves.
  press(u"PrimaryButton");  // Delete
  auto frozen = view->frozenEditor();
  ASSERT_TRUE(frozen) << "the editor was pictured before it closed";
  auto confirmation = view->openDialog();
  ASSERT_TRUE(confirmation);
  EXPECT_NE(confirmation, editorDialog);
  EXPECT_TRUE(frozen->isOpen()) << "the picture stays under the confirmation";
  // The picture is only for show and must not take pointer input.
  EXPECT_FALSE(frozen->isHitTestVisible());
  auto grid = std::dynamic_pointer_cast<winui::Grid>(frozen->child());
  ASSERT_TRUE(grid);
  ASSERT_EQ(grid->children().size(), 1u);
  auto picture = std::dynamic_pointer_cast<winui::Image>(grid->children().at(0));
  ASSERT_TRUE(picture);
  auto bitmap = std::dynamic_pointer_cast<winui::WriteableBitmap>(picture->source());
  ASSERT_TRUE(bitmap);
  EXPECT_GT(bitmap->pixelWidth(), 0);
  const auto& bytes = bitmap->pixelBuffer();
  // An untouched bitmap is all zeros, so a single other byte shows that the editor was rendered
  // into it.
  EXPECT_TRUE(std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; })) << "something was drawn";

  // Cancels the confirmation. This must both remove the picture and bring the editor back, without
  // sending a removal.
  press(u"CloseButton");
  settle();
  EXPECT_FALSE(frozen->isOpen()) << "the picture goes with the confirmation";
  EXPECT_FALSE(view->frozenEditor()) << "and is not kept";
  ASSERT_TRUE(view->openDialog()) << "backing out reopens the editor";
  EXPECT_EQ(view->editor().name->text(), u"Brisk and short") << "with the edits as they stood";
  EXPECT_EQ(session.changesOf(ToneChangeKind::remove), 0u);
}

TEST_F(ToneEditorTest, ModelPickersKeepAnUnknownModelAndFailedOptionsOfferRetry) {
  ToneApp target = app("notes.exe", "Notes", {preset("custom_a", "Brisk")});
  // A model that the list loaded later does not contain, to check that opening and saving the
  // preset does not lose it.
  target.tones[0].sttModel = "retired";
  make(loadedCatalog({target}));
  view->edit(tonepage::toPage(target), tonepage::toPage(target.tones[0]), false, std::nullopt);
  ui.queue().runUntilIdle();
  // A copy of the struct, which keeps this editor's controls at hand through the failed read and
  // the retry.
  const auto editor = view->editor();
  EXPECT_FALSE(editor.recognition->isEnabled());
  // Until the list arrives the picker is disabled and shows the stored value as its placeholder;
  // for an empty value it shows the automatic label.
  EXPECT_EQ(editor.recognition->get<std::u16string>(winui::ComboBox::PlaceholderTextProperty()), u"retired");
  EXPECT_EQ(editor.postprocess->get<std::u16string>(winui::ComboBox::PlaceholderTextProperty()), u"Tone_Auto");

  // No value stands for a failed read: the error row appears and the pickers stay disabled.
  session.answerModels(std::nullopt);
  ui.queue().runUntilIdle();
  EXPECT_EQ(editor.modelError->visibility(), winui::Visibility::Visible);
  EXPECT_FALSE(editor.recognition->isEnabled());
  editor.modelRetry->invoke();
  // Checked before the queue runs, so the row has to disappear in the click itself and not when
  // the next answer arrives.
  EXPECT_EQ(editor.modelError->visibility(), winui::Visibility::Collapsed) << "retry hides the row at once";
  session.answerModels(models());
  ui.queue().runUntilIdle();
  EXPECT_TRUE(editor.recognition->isEnabled());
  // The unknown model is appended after "auto" and the two loaded ones, which puts it at index 3,
  // the one selected below.
  EXPECT_EQ(tags(*editor.recognition), (std::vector<std::u16string>{u"auto", u"fast", u"exact", u"retired"}));
  EXPECT_EQ(editor.recognition->selectedIndex(), 3);
  EXPECT_EQ(tags(*editor.postprocess), (std::vector<std::u16string>{u"auto", u"none", u"light"}));
  EXPECT_EQ(editor.postprocess->selectedIndex(), 0) << "an empty stored value shows automatic";

  // The secondary button saves an existing preset, as an update under its own id.
  press(u"SecondaryButton");
  ASSERT_EQ(session.changesOf(ToneChangeKind::update), 1u);
  EXPECT_EQ(session.changes.back().preset.id, "custom_a");
  EXPECT_EQ(session.changes.back().preset.sttModel, "retired");
  EXPECT_EQ(session.changes.back().preset.postprocessModel, "auto");
}

// Each editor that opens asks for the models, so two reads are outstanding here. They are answered
// oldest first: the first answer belongs to the closed dialog and must not fill the new one, the
// second does.
TEST_F(ToneEditorTest, ModelsArrivingForAnEarlierDialogAreDropped) {
  openNew(app("notes.exe", "Notes"));
  view->openDialog()->hide();
  settle();
  view->edit(tonepage::toPage(session.catalog.apps[0]), tonepage::TonePreset{}, true, std::nullopt);
  ui.queue().runUntilIdle();
  session.answerModels(models());
  ui.queue().runUntilIdle();
  EXPECT_FALSE(view->editor().recognition->isEnabled()) << "the first dialog's answer";
  session.answerModels(models());
  ui.queue().runUntilIdle();
  EXPECT_TRUE(view->editor().recognition->isEnabled());
}

TEST_F(ToneEditorTest, ChipsInsertTheirPlaceholderAtTheCaret) {
  ToneApp target = app("mail.exe", "Mail");
  target.placeholders = {"{recipient}", "{sender}"};
  openNew(target);
  const auto editor = view->editor();
  ASSERT_EQ(editor.variables.size(), 2u);
  editor.prompt->setText(u"Dear X, thanks");
  // Selects the "X" at index 5, so the placeholder replaces it instead of being inserted beside
  // it.
  editor.prompt->select(5, 1);
  editor.variables[0]->invoke();
  EXPECT_EQ(editor.prompt->text(), u"Dear {recipient}, thanks");
  // The insertion starts at 5 and "{recipient}" has 11 characters, so the caret lands at 16, right
  // behind it, with nothing selected.
  EXPECT_EQ(editor.prompt->selectionStart(), 16);
  EXPECT_EQ(editor.prompt->selectionLength(), 0);
  // Pressing a chip must leave the focus in the prompt, so that typing can go on at the caret.
  EXPECT_NE(editor.prompt->focusState(), winui::FocusState::Unfocused);
  // With the caret at the end and nothing selected the placeholder is simply appended.
  editor.prompt->select(static_cast<std::int32_t>(editor.prompt->text().size()), 0);
  editor.variables[1]->invoke();
  EXPECT_EQ(editor.prompt->text(), u"Dear {recipient}, thanks{sender}");
}

TEST_F(ToneEditorTest, AnEditorWithoutPlaceholdersHasNoChips) {
  openNew(app("notes.exe", "Notes"));
  EXPECT_TRUE(view->editor().variables.empty());
}

// Neither opening an editor nor a delete confirmation may replace the dialog on screen; both calls
// return without effect.
TEST_F(ToneEditorTest, OpeningWhileADialogIsShownDoesNothing) {
  openNew(app("notes.exe", "Notes"));
  auto first = view->openDialog();
  view->edit(tonepage::toPage(session.catalog.apps[0]), tonepage::TonePreset{}, true, std::nullopt);
  view->confirmDelete(tonepage::toPage(session.catalog.apps[0]), tonepage::toPage(preset("custom_a", "Brisk")), false);
  EXPECT_EQ(view->openDialog(), first);
}

TEST_F(ToneEditorTest, CancellingADeleteFromTheEditorReopensItWithTheEdits) {
  ToneApp target = app("notes.exe", "Notes", {preset("custom_a", "Brisk")});
  make(loadedCatalog({target}));
  view->edit(tonepage::toPage(target), tonepage::toPage(target.tones[0]), false, std::nullopt);
  ui.queue().runUntilIdle();
  typeName(u" Brisker ");
  view->editor().prompt->setText(u"Short.");
  auto editorDialog = view->openDialog();
  dialogButton(u"PrimaryButton")->invoke();
  // A second click before the queue runs. It must not open another dialog or fall through to the
  // confirmation's own primary button, which would send the removal that the last line rules out.
  dialogButton(u"PrimaryButton")->invoke();
  settle();
  ASSERT_TRUE(view->openDialog());
  EXPECT_NE(view->openDialog(), editorDialog);
  // The two spaces after "Delete" and the one before the question mark come from the name "
  // Brisker ". Edits are carried over as typed; trimming belongs to saving.
  EXPECT_EQ(view->openDialog()->title().get<std::u16string>(), u"Delete  Brisker ?") << "the edits travel along";
  press(u"CloseButton");
  ASSERT_TRUE(view->openDialog()) << "the editor again";
  EXPECT_EQ(view->editor().name->text(), u" Brisker ");
  EXPECT_EQ(view->editor().prompt->text(), u"Short.");
  EXPECT_EQ(session.changesOf(ToneChangeKind::remove), 0u);
}

TEST_F(ToneEditorTest, DeletingFromARowSendsOneChangeAndReopensNothing) {
  ToneApp target = app("notes.exe", "Notes", {preset("custom_a", "Brisk")});
  make(loadedCatalog({target}));
  expand("notes.exe");
  // The custom preset is the only one here, so row 0 is a user row and index 2 its delete button.
  view->card("notes.exe")->actions[0][2]->invoke();
  ASSERT_TRUE(view->openDialog());
  press(u"CloseButton");
  EXPECT_FALSE(view->openDialog()) << "cancel from a row opens nothing";

  view->card("notes.exe")->actions[0][2]->invoke();
  press(u"PrimaryButton");
  ASSERT_EQ(session.changesOf(ToneChangeKind::remove), 1u);
  EXPECT_EQ(session.changes.back().preset.id, "custom_a");
  session.answer(true);
  settle();
  EXPECT_FALSE(view->openDialog());
}

TEST_F(ToneEditorTest, ASuccessfulDeleteFromTheEditorDoesNotReopenIt) {
  ToneApp target = app("notes.exe", "Notes", {preset("custom_a", "Brisk")});
  make(loadedCatalog({target}));
  view->edit(tonepage::toPage(target), tonepage::toPage(target.tones[0]), false, std::nullopt);
  ui.queue().runUntilIdle();
  // The first press deletes from the editor and opens the confirmation; the second confirms it.
  // Cancelling there would reopen the editor, a successful removal must not.
  press(u"PrimaryButton");
  press(u"PrimaryButton");
  ASSERT_EQ(session.changesOf(ToneChangeKind::remove), 1u);
  session.answer(true);
  settle();
  EXPECT_FALSE(view->openDialog());
}

TEST_F(ToneEditorTest, AnImportShowsTheExampleAboveTheName) {
  ToneApp target = app("notes.exe", "Notes");
  make(loadedCatalog({target}));
  // The shared preset has no id, and the editor is opened as for a new preset. Its name is filled
  // in already, which is why saving is possible at once.
  TonePreset shared = preset("", "Shared");
  view->edit(tonepage::toPage(target), tonepage::toPage(shared), true,
             tonepage::ToneTextExample{"raw words", "Polished words.", ""});
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->editor().name->text(), u"Shared");
  EXPECT_TRUE(primaryEnabled());

  // The form's own lines, in order, up to the name's section.
  ASSERT_TRUE(view->openDialog());
  const auto scroller = winui::as<winui::ScrollViewer>(view->openDialog()->content().object());
  ASSERT_TRUE(scroller);
  const auto form = winui::as<winui::StackPanel>(scroller->content().object());
  ASSERT_TRUE(form);
  std::vector<std::u16string> lines;
  for (std::size_t i = 0; i < form->children().size(); ++i) {
    const auto line = std::dynamic_pointer_cast<winui::TextBlock>(form->children().at(i));
    // The leading text blocks are the example part. The first child of another type starts the
    // name's section, so the loop must stop there rather than skip it.
    if (!line) break;  // the name's section
    lines.push_back(line->text());
  }
  ASSERT_EQ(lines.size(), 5u) << "the application, two labels and the two texts come before the name";
  EXPECT_EQ(lines[0], u"Notes");
  EXPECT_EQ(lines[2], u"raw words");
  EXPECT_EQ(lines[4], u"Polished words.");
  // The label wording is left open; they only have to differ, so that the two texts can be told
  // apart.
  EXPECT_NE(lines[1], lines[3]) << "the raw and the polished labels";
}

TEST_F(ToneEditorTest, AnEditWithoutAnExampleStartsWithTheName) {
  ToneApp target = app("notes.exe", "Notes", {preset("custom_a", "Brisk")});
  make(loadedCatalog({target}));
  view->edit(tonepage::toPage(target), tonepage::toPage(target.tones[0]), false, std::nullopt);
  ui.queue().runUntilIdle();
  ASSERT_TRUE(view->openDialog());
  const auto scroller = winui::as<winui::ScrollViewer>(view->openDialog()->content().object());
  ASSERT_TRUE(scroller);
  const auto form = winui::as<winui::StackPanel>(scroller->content().object());
  ASSERT_TRUE(form);
  // Guards the `at(0)` below against an empty form.
  ASSERT_GT(form->children().size(), 0u);
  // With an example the first child is a text block with the application's name; without one the
  // form must begin with the name's section.
  EXPECT_FALSE(std::dynamic_pointer_cast<winui::TextBlock>(form->children().at(0))) << "no example block";
}

}  // namespace
}  // namespace murmurquill
