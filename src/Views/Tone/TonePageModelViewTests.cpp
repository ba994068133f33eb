// The Tone page on a scripted page model alone: no tone session, localizer or icon cache behind it.
#include <gtest/gtest.h>

#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "Views/Tone/ToneView.h"
#include "platform/core/Utf.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/TextElements.h"

namespace murmurquill::tonetest {
namespace {

namespace winui = platform::winui;
namespace page = tonepage;

// Records what the page asks for and never calls a reply, so every read stays pending. Tests
// change the page's data by calling `publish`, or alter `shown` directly when the page must not
// hear of it.
class ScriptedTonePageModel final : public page::ITonePageModel {
 public:
  // The returned connection is default-constructed and tied to nothing here, so an entry stays in
  // the list for the model's lifetime. `publish` skips observers that have since been destroyed.
  ObserverConnection addObserver(std::weak_ptr<page::ITonePageObserver> observer) override {
    observers.push_back(std::move(observer));
    return ObserverConnection();
  }
  page::ToneCatalog catalog() override { return shown; }
  bool isAvailable() override { return true; }
  // Keeps just the kind of each change, which is enough to compare what was sent and in which
  // order.
  void submit(page::ToneChange change) override { changes.push_back(change.kind); }
  void readModels(page::ToneReply<page::ToneModels>) override {}
  void readSharedTone(std::string, page::ToneReply<page::SharedToneResult>) override {}
  void readRules(page::ToneReply<std::vector<page::LearnedToneRule>>) override { ++ruleReads; }
  void readEvidence(std::int64_t, page::ToneReply<std::vector<page::ToneTextExample>>) override {}
  void removeRule(std::int64_t, page::ToneReply<bool>) override {}
  void readExamples(std::string, std::string, page::ToneReply<std::vector<page::ToneTextExample>>) override {}
  void shareTone(std::string, std::string, page::ToneTextExample, page::ToneReply<page::ToneShareResult>) override {}
  void markShareOpened(const std::string&, const std::string&) override {}
  std::u16string text(std::string_view key) const override {
    // The statistics need a pattern with placeholders for their numbers to show up in the text.
    // Other keys come back as their own text, or as "?" if they are not valid UTF-8.
    if (key == "Tone_Stats") return u"{0} sent, {1} unedited";
    return platform::utf8ToUtf16(key).value_or(u"?");
  }
  std::optional<page::AppIcon> icon(const std::string& appKey) override {
    iconsAsked.push_back(appKey);
    return std::nullopt;
  }
  void close() override { closed = true; }

  void publish(page::ToneCatalog next) {
    // Stored before anyone is told, so an observer that calls `catalog` from its callback gets the
    // same record it was handed.
    shown = std::move(next);
    for (auto& weak : observers)
      if (auto observer = weak.lock()) observer->onToneCatalogChanged(shown);
  }

  page::ToneCatalog shown;
  std::vector<std::weak_ptr<page::ITonePageObserver>> observers;
  std::vector<page::ToneChangeKind> changes;
  std::vector<std::string> iconsAsked;
  int ruleReads = 0;
  bool closed = false;
};

// The first name becomes the built-in preset in use and the rest become custom ones: {"Default",
// "Warm"} gives the ids "default" and "custom_Warm".
page::ToneApp pageApp(std::string id, std::string name, std::vector<std::string> presets) {
  page::ToneApp app{std::move(id), std::move(name), {}, {}, {}, {}};
  bool first = true;
  for (auto& presetName : presets) {
    page::TonePreset preset;
    // The id is built from the name, so this has to come before the name is moved away on the next
    // line.
    preset.id = first ? "default" : "custom_" + presetName;
    preset.name = std::move(presetName);
    preset.system = first;
    preset.inUse = first;
    first = false;
    app.tones.push_back(std::move(preset));
  }
  return app;
}

class TonePageModelViewTest : public winUI::testing::KitFixture {
 protected:
  TonePageModelViewTest() {
    window->appWindow().resize({1000, 800});
    // The model is filled before the view exists. Nothing is published here, so `catalog` is the
    // page's one source for its first record.
    model->shown.loaded = true;
    model->shown.apps = {pageApp("mail.exe", "Mail", {"Default", "Warm"}), pageApp("notes.exe", "Notes", {"Default"})};
    view = ToneView::create(model, page::AppPathsSources{});
    show(view->root());
    view->setActive(true);
    ui.queue().runUntilIdle();
  }
  ~TonePageModelViewTest() override {
    // A test may have closed the view already, so `close` has to tolerate a second call. Running
    // the queue afterwards lets work still pending finish while the fixture is alive.
    view->close();
    ui.queue().runUntilIdle();
  }

  std::shared_ptr<ScriptedTonePageModel> model = std::make_shared<ScriptedTonePageModel>();
  std::shared_ptr<ToneView> view;
};

TEST_F(TonePageModelViewTest, ACatalogueChangeInOneApplicationRebuildsThatCardAlone) {
  ASSERT_NE(view->card("mail.exe"), nullptr);
  ASSERT_NE(view->card("notes.exe"), nullptr);
  EXPECT_EQ(view->parts().statistics->text(), u"0 sent, 0 unedited");
  // The element pointers stand for the drawn cards: an equal pointer later means the card was
  // kept, a different one that it was rebuilt.
  const auto mail = view->card("mail.exe")->element;
  const auto notes = view->card("notes.exe")->element;
  const auto changesBefore = model->changes;

  page::ToneCatalog next = model->shown;
  // Only the second application differs from the record on screen. The statistics change as well,
  // which must not cost the Mail card its element.
  next.apps[1].name = "Notebook";
  next.stats.messagesSent = 3;
  next.stats.sentWithoutEditsPercent = 50;
  model->publish(next);
  ui.queue().runUntilIdle();

  EXPECT_EQ(view->card("mail.exe")->element, mail) << "the unchanged card is kept";
  EXPECT_NE(view->card("notes.exe")->element, notes) << "the changed card is drawn afresh";
  EXPECT_EQ(view->card("notes.exe")->app.name, "Notebook");
  EXPECT_EQ(view->parts().statistics->text(), u"3 sent, 50% unedited");
  EXPECT_EQ(model->changes, changesBefore) << "a render sends no change back";

  // Taken again after the first publish, since that replaced the Notes card; the same record is
  // then published a second time.
  const auto notebook = view->card("notes.exe")->element;
  model->publish(next);
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->card("notes.exe")->element, notebook) << "an unchanged catalogue changes nothing";
  EXPECT_EQ(view->card("mail.exe")->element, mail);
}

TEST_F(TonePageModelViewTest, ThePageDrawsTheCatalogueItHearsNotOneItAsksFor) {
  const auto mail = view->card("mail.exe")->element;
  // Alters the model's record without publishing it, so a page that called `catalog` again on
  // activation would show the new name.
  model->shown.apps[0].name = "Changed unheard";
  view->setActive(false);
  view->setActive(true);
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->card("mail.exe")->element, mail) << "a render draws the record last heard";
  EXPECT_EQ(view->card("mail.exe")->app.name, "Mail");

  // The copy carries the unheard name as well, and dropping the last application removes Notes.
  // Both differences reach the page through the publish below.
  page::ToneCatalog heardWhileHidden = model->shown;
  heardWhileHidden.apps.pop_back();
  // The page has to be hidden before the publish; the Notes card still being there afterwards
  // shows that drawing was put off.
  view->setActive(false);
  model->publish(heardWhileHidden);
  ui.queue().runUntilIdle();
  ASSERT_NE(view->card("notes.exe"), nullptr) << "a hidden page draws nothing";
  view->setActive(true);
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->card("notes.exe"), nullptr) << "the record heard while hidden is drawn when shown";
  EXPECT_EQ(view->card("mail.exe")->app.name, "Changed unheard");
}

TEST_F(TonePageModelViewTest, ActivationRefreshesOnceAndClosingThePageClosesItsModel) {
  // The fixture's constructor activated the page once, which accounts for the single refresh and
  // the single rule read.
  EXPECT_EQ(model->changes, std::vector<page::ToneChangeKind>{page::ToneChangeKind::refresh});
  EXPECT_EQ(model->ruleReads, 1);
  EXPECT_FALSE(model->closed);
  view->close();
  EXPECT_TRUE(model->closed);
  // Publishes to a page that is already closed, to show that a late notification sends no further
  // change.
  model->publish(model->shown);
  ui.queue().runUntilIdle();
  EXPECT_EQ(model->changes.size(), 1u) << "a closed page asks nothing";
}

}  // namespace
}  // namespace murmurquill::tonetest
