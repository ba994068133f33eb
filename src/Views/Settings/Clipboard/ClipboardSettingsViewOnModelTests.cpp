// The Clipboard page on a scripted page model: the page draws only what the model's records say
// and turns every click into the model's command for the clip's id.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Views/Settings/Clipboard/ClipboardSettingsView.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "Views/Shared/Controls/WinUI/MessageToast.h"
#include "platform/core/Clock.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/Panels.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/ToggleControls.h"

// The toolkit's leak suppressions are declared once per test program, in ClipboardSettingsViewTests.cpp.

namespace murmurquill {
namespace {

namespace winui = platform::winui;

class ScriptedClipboardPageModel final : public IClipboardSettingsPageModel {
 public:
  struct Command {
    std::string kind;
    std::string id;
    std::u16string text;
  };

  void setOnChanged(std::function<void()> changed) override { onChanged = std::move(changed); }
  void open() override { commands.push_back({"open", "", u""}); }
  ClipboardPageState state() const override { return pageState; }
  std::vector<ClipboardPageClip> visibleClips(std::u16string_view) const override { return clips; }
  std::u16string subtitle(const ClipboardPageClip& clip) const override { return u"aged " + clip.title; }
  std::u16string pinLimitMessage() const override { return pinLimit; }
  std::u16string localize(std::string_view key) const override { return {key.begin(), key.end()}; }
  void setSyncEnabled(bool value) override { commands.push_back({value ? "on" : "off", "", u""}); }
  void retry() override { commands.push_back({"retry", "", u""}); }
  void save(const ClipboardPageClip& clip, std::u16string text, std::function<void(bool)> done) override {
    commands.push_back({"save", clip.id, text});
    saves.push_back(std::move(done));
  }
  void change(ClipboardPageAction action, const ClipboardPageClip& clip,
              std::function<void(bool, std::int64_t)> done) override {
    static constexpr const char* names[] = {"pin", "unpin", "remove", "restore"};
    commands.push_back({names[static_cast<int>(action)], clip.id, u""});
    changes.push_back(std::move(done));
  }
  void copy(const ClipboardPageClip& clip, std::function<void(bool)> done) override {
    commands.push_back({"copy", clip.id, u""});
    copies.push_back(std::move(done));
  }
  void readImage(const ClipboardPageClip& clip, std::function<void(std::string)> done) override {
    commands.push_back({"image", clip.id, u""});
    images.push_back(std::move(done));
  }

  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& c : commands) out.push_back(c.kind + (c.id.empty() ? "" : ":" + c.id));
    return out;
  }

  ClipboardPageState pageState{.on = true, .ready = true, .canAdd = true, .canEdit = true, .canUseEntries = true};
  std::vector<ClipboardPageClip> clips;
  std::u16string pinLimit;
  std::function<void()> onChanged;
  std::vector<Command> commands;
  std::vector<std::function<void(bool)>> saves;
  std::vector<std::function<void(bool, std::int64_t)>> changes;
  std::vector<std::function<void(bool)>> copies;
  std::vector<std::function<void(std::string)>> images;
};

ClipboardPageClip textClip(std::string id, std::u16string text, bool pinned) {
  ClipboardPageClip clip{.id = std::move(id), .text = text, .title = text, .pinned = pinned};
  if (!pinned) clip.subtitle = u"Windows · now";
  clip.actions = {.canEdit = true,
                  .canDelete = true,
                  .pinAction = pinned ? ClipboardPageAction::unpin : ClipboardPageAction::pin,
                  .pinLabel = pinned ? u"Unpin" : u"Pin"};
  return clip;
}

class ClipboardSettingsViewOnModelTest : public winUI::testing::KitFixture {
 protected:
  ClipboardSettingsViewOnModelTest() {
    window->appWindow().resize({1100, 800});
    toast = winUI::MessageToast::create(*root);
    model->clips = {textClip("p", u"pinned phrase", true), textClip("c", u"a clip", false)};
    view = ClipboardSettingsView::create(model, toast);
    view->scroller()->setHeight(640);
    show(view->root());
  }
  ~ClipboardSettingsViewOnModelTest() override {
    view->close();
    toast->close();
  }
  void run() { ui.queue().runUntilIdle(); }
  ClipboardSettingsView::HistoryRow& row(const std::string& id) {
    for (auto& r : const_cast<std::vector<ClipboardSettingsView::HistoryRow>&>(view->rows()))
      if (r.entry->id == id) return r;
    throw std::runtime_error("no row " + id);
  }
  std::u16string toastText() const { return toast->messageText()->text(); }
  void changed() {
    model->onChanged();
    run();
  }

  platform::ManualClock clock{1765872000000};
  platform::ScopedClockOverride clockOverride{clock};
  std::shared_ptr<ScriptedClipboardPageModel> model = std::make_shared<ScriptedClipboardPageModel>();
  std::shared_ptr<winUI::MessageToast> toast;
  std::shared_ptr<ClipboardSettingsView> view;
};

TEST_F(ClipboardSettingsViewOnModelTest, TheRowsAndNoticesShowTheModelsRecordsAndFollowItsChanges) {
  EXPECT_EQ(model->kinds(), std::vector<std::string>{"open"}) << "the page opens its model once drawn";
  ASSERT_EQ(view->rows().size(), 2U);
  EXPECT_FALSE(row("p").subtitle) << "pinned rows have no subtitle";
  EXPECT_EQ(row("c").subtitle->text(), u"Windows · now");
  EXPECT_TRUE(view->enableSwitch()->isOn());
  EXPECT_EQ(view->retryButton()->visibility(), winui::Visibility::Collapsed);

  // A busy clip keeps its row but disables its actions; copy follows canUseEntries.
  const auto element = row("c").element;
  model->clips[1].actions.busy = true;
  model->pageState.canUseEntries = false;
  model->pageState.failed = true;
  model->pageState.accountOff = true;
  changed();
  EXPECT_EQ(row("c").element, element) << "busy alone does not rebuild the row";
  EXPECT_FALSE(row("c").deleteButton->isEnabled());
  EXPECT_FALSE(row("c").copyButton->isEnabled());
  EXPECT_TRUE(row("p").deleteButton->isEnabled());
  EXPECT_EQ(view->retryButton()->visibility(), winui::Visibility::Visible);
  EXPECT_EQ(view->failureText()->text(), u"Clipboard_ConfirmAccountOffDescription");
  view->retryButton()->invoke();
  EXPECT_EQ(model->commands.back().kind, "retry");

  // The minute tick asks the model for the subtitle as of now.
  ui.queue().advanceBy(std::chrono::seconds(61));
  run();
  EXPECT_EQ(row("c").subtitle->text(), u"aged a clip");

  // History off: the list goes and the switch writes through the model.
  model->pageState.on = false;
  changed();
  EXPECT_EQ(view->historySection()->visibility(), winui::Visibility::Collapsed);
  view->enableSwitch()->setIsOn(true);
  run();
  EXPECT_EQ(model->commands.back().kind, "on");
}

// The rows are keyed by clip id: each step changes the model's clips and says which rows must keep
// their elements (and with them the keyboard focus), which must be new, and the order shown.
TEST_F(ClipboardSettingsViewOnModelTest, ARowKeepsItsElementUnlessItsShapeChangesAndFollowsTheClipsOrder) {
  struct Step {
    const char* what;
    std::function<void(std::vector<ClipboardPageClip>&)> change;
    std::vector<std::string> order;
    std::vector<std::string> kept;  // the rest of `order` are new elements
    std::string focused;            // the row whose Copy button holds the focus through the step
  };
  const auto at = [](std::vector<ClipboardPageClip>& clips, const std::string& id) -> ClipboardPageClip& {
    for (auto& clip : clips)
      if (clip.id == id) return clip;
    throw std::runtime_error("no clip " + id);
  };
  const std::vector<Step> steps = {
      {"nothing changed", [](auto&) {}, {"p", "c"}, {"p", "c"}, "c"},
      {"an edited clip is brought up to date in its row",
       [&](auto& clips) { at(clips, "c").text = at(clips, "c").title = u"a clip, edited"; },
       {"p", "c"},
       {"p", "c"},
       "c"},
      {"a new id gets a new row in its place",
       [](auto& clips) { clips.insert(clips.begin() + 1, textClip("n", u"newer clip", false)); },
       {"p", "n", "c"},
       {"p", "c"},
       "p"},
      {"pinning moves the clip up; its row shows the pin mark, the others stay",
       [](auto& clips) {
         clips.erase(clips.begin() + 2);
         clips.insert(clips.begin(), textClip("c", u"a clip, edited", true));
       },
       {"c", "p", "n"},
       {"p", "n"},
       "n"},
      {"a reorder alone keeps every row", [](auto& clips) { std::swap(clips[0], clips[1]); },
       {"p", "c", "n"},
       {"p", "c", "n"},
       "c"},
      {"a removed id's row goes", [](auto& clips) { clips.pop_back(); }, {"p", "c"}, {"p", "c"}, "p"},
  };

  std::map<std::string, std::shared_ptr<winui::Grid>> before;
  for (const auto& r : view->rows()) before[r.entry->id] = r.element;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const auto focus = row(step.focused).copyButton;
    focus->focus(winui::FocusState::Keyboard);
    const std::size_t commands = model->commands.size();
    step.change(model->clips);
    changed();

    std::vector<std::string> order;
    for (const auto& r : view->rows()) order.push_back(r.entry->id);
    EXPECT_EQ(order, step.order);
    std::map<std::string, std::shared_ptr<winui::Grid>> now;
    for (const auto& id : step.order) {
      now[id] = row(id).element;
      const bool kept = std::find(step.kept.begin(), step.kept.end(), id) != step.kept.end();
      if (kept) {
        EXPECT_EQ(now[id], before[id]) << id << " keeps its element";
      } else {
        for (const auto& [oldId, element] : before) EXPECT_NE(now[id], element) << id << " is a new element";
      }
      EXPECT_EQ(row(id).title->text(), at(model->clips, id).title);
    }
    // The card holds the rows in order with one separator between two rows, and nothing else.
    const auto& children = view->listPanel()->children();
    ASSERT_EQ(children.size(), 2 * step.order.size() - 1);
    for (std::size_t i = 0; i < step.order.size(); ++i) {
      EXPECT_EQ(children.at(2 * i).get(), static_cast<winui::UIElement*>(now[step.order[i]].get()));
      if (i > 0) {
        EXPECT_TRUE(std::dynamic_pointer_cast<winui::Border>(children.at(2 * i - 1)));
      }
    }
    EXPECT_EQ(window->xamlRoot()->focusedElement(), std::static_pointer_cast<winui::UIElement>(focus))
        << "the focus stays in " << step.focused << "'s row";
    EXPECT_EQ(model->commands.size(), commands) << "a text row asks the model for nothing";
    before = std::move(now);
  }

  // A row brought up to date in place acts on the clip it now shows.
  row("c").editButton->invoke();
  run();
  ASSERT_TRUE(view->editorBox());
  EXPECT_EQ(view->editorBox()->text(), u"a clip, edited");
}

TEST_F(ClipboardSettingsViewOnModelTest, ClicksBecomeTheModelsCommandsForTheClip) {
  row("c").copyButton->invoke();
  ASSERT_EQ(model->copies.size(), 1U);
  model->copies[0](true);
  run();
  EXPECT_EQ(toastText(), u"DesktopWidget_FallbackCopied");

  row("p").pinButton->invoke();
  ASSERT_EQ(model->changes.size(), 1U);
  model->changes[0](true, 0);
  run();
  EXPECT_EQ(toastText(), u"Clipboard_UnpinSuccess");

  // Deleting an unpinned clip offers the undo, which restores the same clip.
  row("c").deleteButton->invoke();
  run();
  ASSERT_TRUE(view->dialog());
  winui::ContentDialogButtonClickEventArgs args;
  view->dialog()->primaryButtonClick.invoke(view->dialog(), args);
  view->dialog()->hide();
  ui.queue().advanceBy(std::chrono::milliseconds(400));
  run();
  ASSERT_EQ(model->changes.size(), 2U);
  model->changes[1](true, 1765872003000);
  run();
  ASSERT_TRUE(toast->actionButton());
  toast->actionButton()->invoke();
  run();

  // Add asks the model to save a clip without id; the pin limit stops it before any dialog.
  model->pinLimit = u"full";
  view->addButton()->invoke();
  run();
  EXPECT_FALSE(view->dialog());
  EXPECT_EQ(toastText(), u"full");
  model->pinLimit.clear();
  view->addButton()->invoke();
  run();
  ASSERT_TRUE(view->dialog() && view->editorBox());
  view->editorBox()->setText(u"new phrase");
  view->dialog()->primaryButtonClick.invoke(view->dialog(), args);
  ASSERT_EQ(model->saves.size(), 1U);
  EXPECT_EQ(model->commands.back().text, u"new phrase");
  model->saves[0](true);
  run();
  EXPECT_EQ(toastText(), u"Clipboard_Saved");

  EXPECT_EQ(model->kinds(), (std::vector<std::string>{"open", "copy:c", "unpin:p", "remove:c", "restore:c", "save"}));
}

TEST_F(ClipboardSettingsViewOnModelTest, AnImageRowAsksForItsThumbnailAgainAfterAnEmptyAnswer) {
  ClipboardPageClip picture{.id = "img", .title = u"Clipboard_Image", .image = true, .pinned = true};
  model->clips = {picture};
  changed();
  ASSERT_EQ(model->images.size(), 1U);
  EXPECT_EQ(model->commands.back().id, "img");
  model->images[0]({});
  run();
  EXPECT_EQ(model->images.size(), 1U) << "no second read before the refresh";
  ui.queue().advanceBy(std::chrono::seconds(61));
  run();
  EXPECT_EQ(model->images.size(), 2U) << "the refresh asks again";
  // An empty preview answer is the failure toast, not a dialog.
  row("img").tileButton->invoke();
  ASSERT_EQ(model->images.size(), 3U);
  model->images[2]({});
  run();
  EXPECT_FALSE(view->dialog());
  EXPECT_EQ(toastText(), u"Clipboard_ImageFailed");
}

}  // namespace
}  // namespace murmurquill
