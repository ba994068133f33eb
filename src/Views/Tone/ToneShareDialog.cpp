// Sharing a preset: the dialog lists the user's recent examples made with it in its application,
// asks the backend for a link bound to the example picked, and copies the whole link to the
// clipboard.

#include <utility>

#include "Views/Shared/Controls/WinUI/ButtonContent.h"
#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/ContentDialogs.h"
#include "Views/Shared/Controls/WinUI/ResourceDictionaries.h"
#include "Views/Shared/Controls/WinUI/SelectionControls.h"
#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "Views/Tone/TonePanelFrame.h"
#include "Views/Tone/ToneView.h"
#include "platform/clipboard/DataPackageClipboard.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/Panels.h"
#include "platform/winui/ResourceDictionary.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/Style.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/ToggleControls.h"
#include "platform/winui/XamlReader.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill {

// State shared by one dialog's handlers and its link requests. The generation goes up with each
// new request and when the dialog closes, so an answer that carries an older number is dropped.
// The link is kept whole, with its scheme, and stays empty while no link is ready; the copy
// handler relies on that.
struct ToneView::SelectedExample {
  std::uint32_t generation = 0;
  std::string link;
};

namespace {

namespace winui = platform::winui;
using tonepage::fillPlaceholders;
using tonepage::spacedStack;
using tonepage::themedText;
using tonepage::widen;

// The XAML parser needs this default namespace on the root element to resolve plain type names
// such as Border.
constexpr std::u16string_view presentation = u"xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\"";

// Builds one self-closing element from the tag and attributes and has the XAML parser load it.
// Going through markup lets callers write ThemeResource references, which the parser resolves. The
// attributes are inserted as they are, so they must already be well-formed and escaped.
template <class T>
std::shared_ptr<T> markup(std::u16string_view tag, std::u16string_view attributes) {
  std::u16string text = u"<";
  text += tag;
  text += u" ";
  text += presentation;
  text += u" ";
  text += attributes;
  text += u"/>";
  return winui::XamlReader::load<T>(text);
}

// Waits `delayMs` on a timer of the calling thread's queue, then runs `action` there.
void deferShareLink(std::uint32_t delayMs, std::function<void()> action) {
  // On a thread without a dispatcher queue the action is dropped and never runs.
  const winui::DispatcherQueue queue = winui::DispatcherQueue::getForCurrentThread();
  if (!queue) return;
  auto timer = queue.createTimer();
  // TimeSpan counts units of 100 ns, so 200 ms becomes 2,000,000. The cast comes before the
  // multiplication because a 32-bit product would overflow above 429,496 ms.
  timer.setInterval(winui::TimeSpan{static_cast<std::int64_t>(delayMs) * 10'000});
  timer.setIsRepeating(false);
  // The tick queues the action instead of running it inside the timer's event. The exchange leaves
  // the stored action empty, so a further tick would do nothing.
  timer.tick([queue, action = std::move(action)]() mutable {
    if (action) queue.tryEnqueue(std::exchange(action, nullptr));
  });
  timer.start();
}

// What the link box shows: the link without a leading "https://".
std::u16string shownLink(const std::string& link) {
  constexpr std::string_view scheme = "https://";
  return widen(link.rfind(scheme, 0) == 0 ? std::string_view(link).substr(scheme.size()) : std::string_view(link));
}

}  // namespace

// Builds the whole dialog at once but does not show it. The examples are read first, and
// showShareExamples fills and opens the dialog when the answer arrives. Until then the pressed
// button stays disabled.
void ToneView::share(tonepage::ToneApp app, tonepage::TonePreset preset, std::shared_ptr<winui::Button> button) {
  // The button is disabled while its examples are being read, so the isEnabled test also keeps a
  // second press from starting another read.
  if (render_.isClosed() || dialog_ || !active_ || !button || !button->isEnabled() || !root_) return;
  // The ring timer and the read both carry this number and do nothing to the view once
  // dialogGeneration_ has moved on.
  const std::uint64_t generation = ++dialogGeneration_;

  const std::u16string title = fillPlaceholders(text("Tone_Share"), widen(preset.name), u"");
  winUI::DialogOptions options;
  auto dialog = winUI::contentDialog(root_->xamlRoot(), title, u"", u"", text("Common_Cancel"), options);
  auto content = spacedStack(16);
  content->setMinWidth(440);
  auto close = tonepage::dialogHeading(handlers_, *dialog, *content, title, text("Common_Close"), nullptr,
                                       themedText(text("Tone_Examples"), 12, true));
  close->setContent(winUI::svgIcon(u"Icons/Actions/close-16.svg", 16, 16, u"MqTextPrimary"));
  // Merged into the dialog's own resources because showShareExamples searches exactly there for
  // the style of the selected card.
  auto shareResources = winUI::sharedResourceDictionary(u"tone-share");
  dialog->resources()->mergedDictionaries().push_back(shareResources);

  SharePanel panel;
  // With horizontal scrolling disabled the cards are measured at the width of the viewport, so
  // long texts can wrap instead of running out of sight. The maximum height makes a long list
  // scroll while the link row below stays in view.
  auto scroller = markup<winui::ScrollViewer>(u"ScrollViewer", u"HorizontalScrollBarVisibility=\"Disabled\"");
  scroller->setMaxHeight(408);
  panel.examples = spacedStack(8);
  scroller->setContent(panel.examples);
  content->children().append(scroller);
  panel.link = markup<winui::TextBox>(u"TextBox",
                                      u"IsReadOnly=\"True\" Background=\"{ThemeResource MqSurface}\" "
                                      u"BorderBrush=\"{ThemeResource MqBorder}\" BorderThickness=\"1\"");
  // The box's text is reserved for a real link. Loading, creating and unavailable are all told
  // through the placeholder, which shows because the text is empty in those states.
  panel.link->setValue(winui::TextBox::PlaceholderTextProperty(), text("Tone_LoadingExamples"));
  panel.link->setName(u"ToneShareLink");
  panel.copy = winUI::button(text("Tone_Copy"), {.kind = winUI::ButtonKind::primary, .enabled = false});
  panel.copy->setMinWidth(120);
  auto linkRow = tonepage::twoColumnRow(panel.link, panel.copy);
  linkRow->setColumnSpacing(8);
  content->children().append(linkRow);
  panel.hint = themedText(text("Tone_ShareHint"), 12, true);
  content->children().append(panel.hint);
  dialog->setContent(content);
  panel.content = content;
  panel.examplesArea = scroller;
  panel.linkRow = linkRow;

  // A fresh object for each dialog, held by the handlers and by requests under way. An answer to
  // an earlier dialog can therefore not write its link into this one.
  auto selected = std::make_shared<SelectedExample>();
  // Closing raises the generation, so a link still on its way no longer matches its request and is
  // ignored.
  handlers_.on(*dialog, dialog->closed, [selected](const std::shared_ptr<winui::Object>&, const winui::ContentDialogClosedEventArgs&) {
    ++selected->generation;
  });
  std::weak_ptr<ToneView> weak = weak_from_this();
  std::weak_ptr<winui::ContentDialog> weakDialog = dialog;
  // The view is held weakly because the handler is registered through the view's own handlers_; a
  // strong pointer there could keep the view alive through itself.
  handlers_.on(*panel.copy, panel.copy->click, [weak, selected, weakDialog](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    auto view = weak.lock();
    // The link is empty while a request is running and after one has failed, so there is nothing
    // to copy then.
    if (!view || !view->model_->isAvailable() || selected->link.empty()) return;
    // The clipboard gets the stored link, not the shortened text in the box. Writing it can throw;
    // the exception ends here as a message in the hint, and the link stays in place for another
    // try.
    try {
      platform::clipboard::DataPackage package;
      package.setText(widen(selected->link));
      platform::clipboard::setClipboardContent(package);
      if (view->sharePanel_.hint) view->sharePanel_.hint->setText(view->text("Tone_Copied"));
    } catch (const std::exception&) {
      if (view->sharePanel_.hint) view->sharePanel_.hint->setText(view->text("Common_ErrorGeneric"));
    }
  });
  // From here on the other methods reach the controls through sharePanel_. Assigning the new panel
  // also drops the previous dialog's radios and empty state.
  sharePanel_ = panel;

  // The button keeps its look unless the examples take long enough for a ring to be worth it.
  button->setIsEnabled(false);
  // The content is taken before the timer is set, so what gets restored later is the original look
  // and not the ring.
  const winui::Value look = button->content();
  std::weak_ptr<winui::Button> weakButton = button;
  deferShareLink(200, [weak, generation, weakButton] {
    auto view = weak.lock();
    auto clicked = weakButton.lock();
    if (!view || view->render_.isClosed() || !clicked || view->dialogGeneration_ != generation) return;
    clicked->setContent(winUI::busyRing());
  });
  // Copied out of the view because the answer may arrive after the view is gone, and the callback
  // still needs the queue to restore the button.
  const winui::DispatcherQueue queue = queue_;
  // The callback does nothing but hop onto the queue, where the button and the view are touched.
  // It holds the dialog strongly, since the dialog is not shown yet and has to last until
  // showShareExamples gets it.
  model_->readExamples(app.id, preset.id,
                       [weak, queue, generation, weakButton, look, app, preset, dialog,
                        selected](std::optional<std::vector<tonepage::ToneTextExample>> examples) {
                         queue.tryEnqueue([weak, generation, weakButton, look, app, preset, dialog, selected,
                                           examples = std::move(examples)]() mutable {
                           auto clicked = weakButton.lock();
                           // The button is restored before the checks below, so it becomes usable
                           // again even when the examples are dropped. Its content is set only if
                           // the ring has replaced it.
                           if (clicked) {
                             if (!(clicked->content() == look)) clicked->setContent(look);
                             clicked->setIsEnabled(true);
                           }
                           auto view = weak.lock();
                           if (!view || view->render_.isClosed() || !view->active_ || !view->model_->isAvailable() ||
                               view->dialogGeneration_ != generation) {
                             return;
                           }
                           view->showShareExamples(app, preset, clicked, dialog, selected, std::move(examples));
                         });
                       });
}

// Handles three answers: no value means the read failed, an empty list leads to the empty state,
// and otherwise each example becomes a card. The controls come from sharePanel_, so share must
// have stored the panel of this same dialog before.
void ToneView::showShareExamples(const tonepage::ToneApp& app, const tonepage::TonePreset& preset,
                                 std::shared_ptr<winui::Button> button, std::shared_ptr<winui::ContentDialog> dialog,
                                 std::shared_ptr<SelectedExample> selected,
                                 std::optional<std::vector<tonepage::ToneTextExample>> examples) {
  SharePanel& panel = sharePanel_;
  std::weak_ptr<ToneView> weak = weak_from_this();
  if (!examples) {
    if (!dialog_) showDialog(dialog);
    panel.link->setValue(winui::TextBox::PlaceholderTextProperty(), text("Tone_LinkUnavailable"));
    panel.hint->setText(text("Common_ErrorGeneric"));
    std::weak_ptr<winui::Button> weakButton = button;
    // The retry builds a new dialog through share, which returns at once while dialog_ is set. It
    // is therefore handed to transition instead of being called here. If the button is gone by
    // then, nothing opens.
    offerRetry([weak, app, preset, weakButton] {
      auto view = weak.lock();
      if (!view || view->render_.isClosed()) return;
      view->transition([app, preset, weakButton](ToneView& page) {
        if (auto again = weakButton.lock()) page.share(app, preset, again);
      });
    });
    return;
  }
  if (examples->empty()) {
    // The list, link row and hint are collapsed, not removed, and the empty state is appended to
    // the same stack. No radio is created, so no link is requested.
    panel.examplesArea->setVisibility(winui::Visibility::Collapsed);
    panel.linkRow->setVisibility(winui::Visibility::Collapsed);
    panel.hint->setVisibility(winui::Visibility::Collapsed);
    panel.emptyState = spacedStack(12);
    panel.emptyState->setName(u"ToneShareEmpty");
    auto artwork = tonepage::emptyToneArtwork(handlers_);
    artwork->setHorizontalAlignment(winui::HorizontalAlignment::Center);
    panel.emptyState->children().append(artwork);
    auto none = themedText(text("Tone_NoExamples"), 14);
    none->setHorizontalAlignment(winui::HorizontalAlignment::Center);
    panel.emptyState->children().append(none);
    auto hint = themedText(fillPlaceholders(text("Tone_NoExamplesHint"), widen(preset.name), u""), 12, true);
    hint->setHorizontalAlignment(winui::HorizontalAlignment::Center);
    hint->setValue(winui::TextBlock::TextAlignmentProperty(), winui::TextAlignment::Center);
    panel.emptyState->children().append(hint);
    panel.content->children().append(panel.emptyState);
    if (!dialog_) showDialog(dialog);
    return;
  }

  // The selected look comes with the dialog's own resources.
  std::shared_ptr<winui::Style> chosenLook;
  // The loop does not stop at the first hit, so a later dictionary wins, as in XAML's own lookup
  // of merged dictionaries. Without a hit the cards still work but lack the selected style.
  for (const auto& merged : dialog->resources()->mergedDictionaries()) {
    if (auto found = merged->lookup(u"ToneSelectedExample")) chosenLook = found->get<std::shared_ptr<winui::Style>>();
  }
  for (const tonepage::ToneTextExample& example : *examples) {
    auto card =
        markup<winui::Border>(u"Border", u"Background=\"{ThemeResource MqSurface}\" CornerRadius=\"8\" Padding=\"16\"");
    // An overlay that marks the selected card. It lies on top of the card, so hit testing is off
    // to let clicks through to the radio button underneath.
    auto chosen = std::make_shared<winui::Border>();
    if (chosenLook) chosen->setStyle(chosenLook);
    chosen->setVisibility(winui::Visibility::Collapsed);
    chosen->setIsHitTestVisible(false);
    // The common group name makes checking one radio uncheck the others, and the unchecked handler
    // then hides the previous card's overlay.
    auto radio = winUI::radioButton(widen(example.after), u"ToneShareExamples");
    auto lines = spacedStack(6);
    lines->children().append(themedText(u"\u201C" + widen(example.before) + u"\u201D", 12, true));
    lines->children().append(themedText(widen(example.after), 14));
    // The time can come out empty; the line then shows the application name alone, without the
    // dash.
    const std::u16string when =
        tonepage::relativeTimeText(example.createdAt, [this](std::string_view key) { return model_->text(key); });
    lines->children().append(themedText(when.empty() ? widen(app.name) : when + u" - " + widen(app.name), 12, true));
    radio->setContent(lines);
    radio->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
    auto holder = std::make_shared<winui::Grid>();
    // Later children of a Grid are drawn above earlier ones, so the overlay has to be appended
    // after the card.
    holder->children().append(card);
    holder->children().append(chosen);
    card->setChild(radio);

    std::weak_ptr<winui::Border> weakChosen = chosen;
    std::weak_ptr<winui::RadioButton> weakRadio = radio;
    std::weak_ptr<winui::ContentDialog> weakDialog = dialog;
    // Every way of selecting ends here, whether the radio is clicked, the card is tapped or the
    // first example is preselected, so the link request is started in one place.
    handlers_.on(*radio, radio->checked, [weak, weakChosen, weakDialog, app, preset, example, selected](
                           const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
      if (auto look = weakChosen.lock()) look->setVisibility(winui::Visibility::Visible);
      auto view = weak.lock();
      if (!view) return;
      // The creation time is left out of the example that is sent. The delay of 0 sends the
      // request right away.
      view->requestShareLink(app, preset, tonepage::ToneTextExample{example.before, example.after, ""}, 0, selected,
                             weakDialog.lock());
    });
    handlers_.on(*radio, radio->unchecked, [weakChosen](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
      if (auto look = weakChosen.lock()) look->setVisibility(winui::Visibility::Collapsed);
    });
    // The card's padding lies outside the radio button, so a tap there is turned into a selection
    // here.
    holder->addHandler(winui::UIElement::TappedEvent(),
                       [weakRadio](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
                         if (auto pick = weakRadio.lock()) pick->setIsChecked(true);
                       });
    panel.radios.push_back(radio);
    panel.examples->children().append(holder);
  }
  if (!dialog_) showDialog(dialog);
  // Checking the first radio requests its link at once, so this must follow showDialog:
  // requestShareLink ignores a dialog that is not the current dialog_. The list cannot be empty
  // here because that case returned earlier.
  panel.radios.front()->setIsChecked(true);
}

// Resets the link row and asks for a link, now or after delayMs. The delay also records the
// attempt: 0 is a first try, and 1000 means the request has already been put off once by a rate
// limit.
void ToneView::requestShareLink(tonepage::ToneApp app, tonepage::TonePreset preset, tonepage::ToneTextExample example,
                                std::uint32_t delayMs, std::shared_ptr<SelectedExample> selected,
                                std::shared_ptr<winui::ContentDialog> dialog) {
  if (render_.isClosed() || !dialog || dialog != dialog_ || !model_->isAvailable()) return;
  // Takes away the Retry left by an earlier failure, which would otherwise still ask for the
  // example chosen before.
  primaryAction_ = nullptr;
  dialog->setPrimaryButtonText(u"");
  // Outdates requests that are waiting for an answer as well as one still waiting on its timer.
  const std::uint32_t request = ++selected->generation;
  selected->link.clear();
  SharePanel& panel = sharePanel_;
  panel.link->setText(u"");
  panel.link->setValue(winui::TextBox::PlaceholderTextProperty(), text("Tone_CreatingLink"));
  panel.copy->setIsEnabled(false);
  panel.hint->setText(text("Tone_ShareHint"));

  std::weak_ptr<ToneView> weak = weak_from_this();
  std::weak_ptr<winui::ContentDialog> weakDialog = dialog;
  // Checks everything again because it may run a second later, when the dialog may have closed or
  // another example may have been picked.
  auto send = [weak, weakDialog, app, preset, example, delayMs, selected, request] {
    auto view = weak.lock();
    auto shown = weakDialog.lock();
    if (!view || view->render_.isClosed() || !shown || shown != view->dialog_ || !view->model_->isAvailable() ||
        selected->generation != request) {
      return;
    }
    view->model_->shareTone(
        app.id, preset.id, example,
        view->completion<tonepage::ToneShareResult>([weak, weakDialog, app, preset, example, delayMs, selected,
                                                     request](std::optional<tonepage::ToneShareResult> result) {
          auto page = weak.lock();
          // If the first pick is request 1 and the second is request 2, the answer to the first
          // still carries 1, differs from the current 2 and is dropped.
          if (!page || selected->generation != request) return;
          SharePanel& parts = page->sharePanel_;
          // An empty string does not count as a link and falls through to the unavailable state
          // below.
          if (result && std::holds_alternative<std::string>(*result) && !std::get<std::string>(*result).empty()) {
            selected->link = std::get<std::string>(*result);
            parts.link->setText(shownLink(selected->link));
            parts.copy->setIsEnabled(true);
            return;
          }
          // The first rate limit arrives with a delay of 0 and asks again with 1000. A second one
          // finds 1000 and falls through, so there is one automatic repeat and no endless loop.
          if (result && std::holds_alternative<tonepage::ToneShareRateLimited>(*result) && delayMs != 1000) {
            page->requestShareLink(app, preset, example, 1000, selected, weakDialog.lock());
            return;
          }
          parts.link->setValue(winui::TextBox::PlaceholderTextProperty(), page->text("Tone_LinkUnavailable"));
          // A manual retry starts over with a delay of 0 and so earns one automatic repeat of its
          // own.
          page->offerRetry([weak, weakDialog, app, preset, example, selected] {
            if (auto again = weak.lock()) again->requestShareLink(app, preset, example, 0, selected, weakDialog.lock());
          });
        }));
  };
  if (delayMs == 0) {
    send();
  } else {
    deferShareLink(delayMs, std::move(send));
  }
}

}  // namespace murmurquill
