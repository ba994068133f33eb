// The learned tone rules: reading them (one read at a time, rules deleted here filtered out of
// every answer), the side panel that lists them with their applications, and the dialog that
// deletes one.

#include <algorithm>
#include <utility>

#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/ContentDialogs.h"
#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "Views/Tone/TonePanelFrame.h"
#include "Views/Tone/ToneView.h"
#include "Views/Tone/ToneClickHandler.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/Panels.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/XamlReader.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;
using tonepage::spacedStack;
using tonepage::themedText;
using tonepage::widen;

// The attributes go into the markup unescaped and must be well-formed XML. Parsing is what lets a
// caller name theme resources in them.
std::shared_ptr<winui::Border> themedBorder(std::u16string_view attributes) {
  std::u16string markup = u"<Border xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" ";
  markup += attributes;
  markup += u"/>";
  return winui::XamlReader::load<winui::Border>(markup);
}

using tonepage::onClick;

}  // namespace

// Gives the rules container only while the dialog it was built for is the current one. The weak
// pointer alone would not do, since a container from earlier content can still be alive; comparing
// generations rules that out.
std::shared_ptr<winui::StackPanel> ToneView::liveRulesContainer() const {
  if (rulesContainerGeneration_ != dialogGeneration_ || !dialog_) return nullptr;
  return rulesContainer_.lock();
}

// A call made while a read is running does nothing, because that read's answer serves it too. The
// answer is posted to the view's queue, and there it opens a waiting panel, updates the one
// showing, or adds an error with a retry.
void ToneView::refreshRules() {
  if (rulesRequestInFlight_) return;
  rulesRequestInFlight_ = true;
  std::weak_ptr<ToneView> weak = weak_from_this();
  // Copied so that the model's callback can post its answer without touching the view, which may
  // be gone by then.
  const winui::DispatcherQueue queue = queue_;
  model_->readRules([weak, queue](std::optional<std::vector<tonepage::LearnedToneRule>> answer) {
    queue.tryEnqueue([weak, answer = std::move(answer)]() mutable {
      auto view = weak.lock();
      if (!view || view->render_.isClosed()) return;
      ToneView& page = *view;
      // Cleared before the remaining checks, so an answer that is dropped below does not block
      // later reads.
      page.rulesRequestInFlight_ = false;
      if (!page.model_->isAvailable()) return;
      // The waiting request is taken out whatever the answer says, so it can open the panel once
      // at most.
      const std::optional<std::uint64_t> pending = std::exchange(page.pendingRulesOpen_, std::nullopt);
      if (answer) {
        // A read that started before a deletion can still list the deleted rule; without this
        // filter the rule would come back into the panel.
        std::erase_if(*answer, [&](const tonepage::LearnedToneRule& rule) {
          return std::find(page.removedRuleIds_.begin(), page.removedRuleIds_.end(), rule.id) !=
                 page.removedRuleIds_.end();
        });
      }
      // A request belongs to the generation it was made in. If it was noted at 7 and the
      // generation is now 8, other content has been shown since, and the panel must not replace
      // it.
      if (pending && *pending == page.dialogGeneration_ && page.active_) {
        page.rules_ = answer;
        page.showRules();
        if (page.rules_) return;
        // A failed read still opens the panel; the error goes into it below.
      }
      // Looked up only now, because showRules above may just have created the container.
      const auto container = page.liveRulesContainer();
      if (answer) {
        // An unchanged list is not rebuilt, so the rows on screen stay as they are.
        if (page.rules_ && *page.rules_ == *answer) return;
        page.rules_ = std::move(answer);
        if (container) {
          container->children().clear();
          page.appendRules(*container, *page.rules_);
        }
        return;
      }
      if (!container) return;
      // With rules on screen the error goes below them. With none the container is emptied first,
      // so repeated failures do not stack up error lines.
      if (!page.rules_) container->children().clear();
      container->children().append(themedText(page.text("Common_ErrorGeneric"), 14));
      std::weak_ptr<ToneView> again = page.weak_from_this();
      // With rules at hand, the retry rebuilds the panel, which also removes the error line.
      // Without them it registers a waiting open for the current generation, and the next answer
      // shows the panel.
      page.offerRetry([again] {
        auto retried = again.lock();
        if (!retried || retried->render_.isClosed()) return;
        if (retried->rules_) {
          retried->showRules();
        } else {
          retried->pendingRulesOpen_ = retried->dialogGeneration_;
        }
        retried->refreshRules();
      });
    });
  });
}

// Known rules are shown at once and refreshed behind the panel; otherwise the panel waits for the
// answer. Unless forced, the call gives way to a dialog that is already there.
void ToneView::openRules(bool force) {
  if (render_.isClosed() || (!force && dialog_)) return;
  if (rules_) {
    showRules();
  } else {
    // Must be noted before refreshRules. If a read is already running, that call returns at once
    // and the running read picks the request up.
    pendingRulesOpen_ = dialogGeneration_;
  }
  refreshRules();
}

// Puts the rules panel into the current dialog when there is one, and opens a new dialog
// otherwise.
void ToneView::showRules() {
  if (render_.isClosed() || !root_) return;
  std::shared_ptr<winui::ContentDialog> dialog = dialog_;
  const bool reused = dialog != nullptr;
  if (!dialog) {
    winUI::DialogOptions options;
    dialog = winUI::contentDialog(root_->xamlRoot(), text("Tone_Own"), u"", u"", text("Common_Cancel"), options);
  }
  // A reused dialog may still carry the primary button and action of its previous content; neither
  // applies to the list.
  primaryAction_ = nullptr;
  dialog->setPrimaryButtonText(u"");

  auto content = spacedStack(8);
  auto subtitle = themedText(text("Tone_Learns"), 12, true);
  tonepage::dialogHeading(handlers_, *dialog, *content, text("Tone_Own"), text("Common_Close"), nullptr, subtitle);
  auto container = tonepage::ruleDialogBody(handlers_, *dialog, content);
  container->setName(u"ToneRules");
  if (reused) {
    // showDialog is not called for a reused dialog, so the generation moves on here. That makes
    // containers and waiting requests from the previous content stale.
    ++dialogGeneration_;
  } else {
    showDialog(dialog);
  }
  rulesContainer_ = container;
  // Read after the branch above, so the container is tagged with the generation it is shown under.
  rulesContainerGeneration_ = dialogGeneration_;
  // No rules yet and an empty list differ: the first leaves the container bare for the error line,
  // the second brings up the empty state.
  if (rules_) appendRules(*container, *rules_);
}

// Only appends, so a caller that refreshes an existing panel has to clear the container first.
void ToneView::appendRules(winui::StackPanel& container, const std::vector<tonepage::LearnedToneRule>& list) {
  if (list.empty()) {
    auto empty = spacedStack(18);
    empty->setValue(winui::StackPanel::PaddingProperty(), winui::Thickness{16, 12, 16, 12});
    auto artwork = tonepage::emptyToneArtwork(handlers_);
    artwork->setHorizontalAlignment(winui::HorizontalAlignment::Center);
    empty->children().append(artwork);
    auto none = themedText(text("Tone_NoRules"), 15);
    none->setValue(winui::TextBlock::FontWeightProperty(), std::int32_t{500});
    none->setValue(winui::TextBlock::TextAlignmentProperty(), winui::TextAlignment::Center);
    none->setHorizontalAlignment(winui::HorizontalAlignment::Center);
    empty->children().append(none);
    container.children().append(empty);
    return;
  }
  auto surface = themedBorder(u"CornerRadius=\"8\" Background=\"{ThemeResource MqSurface}\"");
  auto rows = spacedStack(0);
  surface->setChild(rows);
  container.children().append(surface);

  // The found pointer below refers into this copy, which stays unchanged for the whole loop.
  const tonepage::ToneCatalog catalog = catalog_;
  std::weak_ptr<ToneView> weak = weak_from_this();
  for (const tonepage::LearnedToneRule& rule : list) {
    const tonepage::ToneApp* found = nullptr;
    for (const tonepage::ToneApp& app : catalog.apps) {
      // The application is matched by id, and by name only when the rule has no id. The first
      // match in the catalog wins.
      if (rule.toneAppId.empty() ? app.name == rule.appName : app.id == rule.toneAppId) {
        found = &app;
        break;
      }
    }
    auto labels = spacedStack(2);
    labels->children().append(themedText(widen(rule.description), 14));
    labels->children().append(themedText(widen(rule.appName), 12, true));
    // A match by name supplies the id the rule lacks: a rule for "Slack" without an id takes the
    // id of the catalog's "Slack". Without a match the key is the rule's own id, which may be
    // empty.
    const std::string appKey = found ? found->id : rule.toneAppId;
    std::optional<tonepage::AppIcon> icon;
    icon = model_->icon(appKey);
    auto badge =
        tonepage::applicationBadge(handlers_, rule.appName, found ? found->imageUrl : std::string(), 28, icon, appKey, appPaths_);

    auto rowContent = std::make_shared<winui::Grid>();
    rowContent->setColumnSpacing(12);
    auto badgeColumn = std::make_shared<winui::ColumnDefinition>();
    // Equal to the badge size of 28 passed above; change both together.
    badgeColumn->setWidth(winui::GridLength{28, winui::GridUnitType::Pixel});
    auto labelColumn = std::make_shared<winui::ColumnDefinition>();
    labelColumn->setWidth(winui::GridLength{1, winui::GridUnitType::Star});
    rowContent->columnDefinitions().append(badgeColumn);
    rowContent->columnDefinitions().append(labelColumn);
    rowContent->setVerticalAlignment(winui::VerticalAlignment::Center);
    winui::Grid::setColumn(*badge, 0);
    winui::Grid::setColumn(*labels, 1);
    rowContent->children().append(badge);
    rowContent->children().append(labels);

    auto rowButton = winUI::textButton(widen(rule.description));
    rowButton->setContent(rowContent);
    rowButton->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
    rowButton->setValue(winui::Control::HorizontalContentAlignmentProperty(), winui::HorizontalAlignment::Stretch);
    rowButton->setPadding({0, 0, 0, 0});
    // The rule is captured by value, because the list it comes from can be replaced or shortened
    // while this row is still on screen.
    handlers_.on(*rowButton, rowButton->click, onClick(weak, [rule](ToneView& view) {
      if (!view.render_.isClosed()) view.evidence(rule);
    }));

    auto remove = tonepage::panelIconButton(text("Common_Delete"), u"Icons/Actions/close.svg");
    auto round =
        themedBorder(u"Width=\"20\" Height=\"20\" CornerRadius=\"10\" Background=\"{ThemeResource MqFillSubtle}\"");
    round->setChild(winUI::svgIcon(u"Icons/Actions/close.svg", 12, 12, u"MqTextMuted"));
    remove->setContent(round);
    handlers_.on(*remove, remove->click, onClick(weak, [rule](ToneView& view) {
      if (view.render_.isClosed()) return;
      // The rules panel is still open at this point, and WinUI allows one ContentDialog at a time,
      // so editRule goes through transition instead of being called directly.
      view.transition([rule](ToneView& page) { page.editRule(rule); });
    }));
    auto open = tonepage::panelIconButton(text("Tone_Recent"), u"Icons/Navigation/arrow-right.svg");
    handlers_.on(*open, open->click, onClick(weak, [rule](ToneView& view) {
      if (!view.render_.isClosed()) view.evidence(rule);
    }));
    auto trailing = spacedStack(4, true);
    trailing->setVerticalAlignment(winui::VerticalAlignment::Center);
    trailing->children().append(remove);
    trailing->children().append(open);

    // Checked before the row is added, so lines fall between rows only: three rows make five
    // children, two of them lines.
    if (rows->children().size() > 0) {
      auto separator = themedBorder(u"Height=\"1\" Background=\"{ThemeResource MqBorder}\"");
      rows->children().append(separator);
    }
    auto row = tonepage::twoColumnRow(rowButton, trailing);
    row->setMinHeight(50);
    row->setMargin({8, 0, 8, 0});
    rows->children().append(row);
  }
}

// Asks for confirmation and then deletes the rule; nothing about it is edited. The dialog stays
// open while the model works, closes on success, and shows the error line on failure so the user
// can try again.
void ToneView::editRule(tonepage::LearnedToneRule rule) {
  if (render_.isClosed() || !root_) return;
  winUI::DialogOptions options;
  options.primaryKind = winUI::ButtonKind::destructive;
  // As the default button, Delete also answers the Enter key.
  options.defaultButton = winui::ContentDialogButton::Primary;
  auto dialog = winUI::contentDialog(root_->xamlRoot(), text("Tone_DeleteRule"), u"", text("Common_Delete"),
                                     text("Common_Cancel"), options);
  auto content = spacedStack(8);
  content->children().append(themedText(widen(rule.description), 14));
  auto errorLine = themedText(text("Common_ErrorGeneric"), 14);
  errorLine->setVisibility(winui::Visibility::Collapsed);
  content->children().append(errorLine);
  dialog->setContent(content);

  std::weak_ptr<ToneView> weak = weak_from_this();
  // The handler below is stored on the dialog itself, so a strong pointer would keep the dialog
  // alive through its own event.
  std::weak_ptr<winui::ContentDialog> weakDialog = dialog;
  std::weak_ptr<winui::TextBlock> weakError = errorLine;
  handlers_.on(*dialog, dialog->primaryButtonClick, [weak, weakDialog, weakError, rule](const std::shared_ptr<winui::Object>&,
                                                                     winui::ContentDialogButtonClickEventArgs& args) {
    // Clicking the primary button would normally close the dialog. Cancelling comes first, so that
    // every return below leaves it open until the answer is known.
    args.cancel = true;
    auto view = weak.lock();
    auto shown = weakDialog.lock();
    if (!view || view->render_.isClosed() || !shown) return;
    // Hides the error of an earlier attempt, and the disabled button then keeps a second click
    // from sending the same removal twice.
    if (auto error = weakError.lock()) error->setVisibility(winui::Visibility::Collapsed);
    shown->setIsPrimaryButtonEnabled(false);
    const winui::DispatcherQueue queue = view->queue_;
    view->model_->removeRule(rule.id, [weak, queue, weakDialog, weakError, id = rule.id](std::optional<bool> ok) {
      queue.tryEnqueue([weak, weakDialog, weakError, id, ok] {
        auto page = weak.lock();
        if (!page || page->render_.isClosed() || !page->model_->isAvailable()) return;
        auto deleting = weakDialog.lock();
        // The user may have cancelled while the removal ran, or another dialog may have taken its
        // place; this dialog is touched only if it is still the current one.
        const bool stillOpen = deleting && deleting == page->dialog_;
        // No answer and a refusal are treated alike, as a failure.
        if (ok.value_or(false)) {
          // Remembered even when no rules are loaded, since a read still under way may list the
          // rule. The search keeps each id in the list once.
          if (std::find(page->removedRuleIds_.begin(), page->removedRuleIds_.end(), id) == page->removedRuleIds_.end())
            page->removedRuleIds_.push_back(id);
          if (page->rules_) {
            const auto before = page->rules_->size();
            std::erase_if(*page->rules_, [id](const tonepage::LearnedToneRule& r) { return r.id == id; });
            auto container = page->rulesContainer_.lock();
            // The rows are rebuilt only if a rule really went and the container belongs to the
            // current dialog; otherwise the shortened list is used the next time the panel is
            // shown.
            if (page->rules_->size() != before && container &&
                page->rulesContainerGeneration_ == page->dialogGeneration_) {
              container->children().clear();
              page->appendRules(*container, *page->rules_);
            }
          }
          if (stillOpen) deleting->hide();
          return;
        }
        // With the dialog gone there is no place left for the error, so the failure passes without
        // a message.
        if (!stillOpen) return;
        deleting->setIsPrimaryButtonEnabled(true);
        if (auto error = weakError.lock()) error->setVisibility(winui::Visibility::Visible);
      });
    });
  });
  handlers_.on(*dialog, dialog->closed, [weak](const std::shared_ptr<winui::Object>&, const winui::ContentDialogClosedEventArgs&) {
    auto view = weak.lock();
    if (!view) return;
    // Queued so that the closing can finish before openRules looks at dialog_. Cancelling and
    // deleting both lead back to the rules panel this way, unless another dialog has come up
    // meanwhile.
    view->queue_.tryEnqueue([weak] {
      auto page = weak.lock();
      if (page && !page->render_.isClosed() && page->active_ && page->model_->isAvailable()) page->openRules(false);
    });
  });
  showDialog(dialog);
}

}  // namespace murmurquill
