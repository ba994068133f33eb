/*
 * Builds and updates the Tone page from catalogue snapshots and hosts its one dialog at a time.
 * The model reports a change through onToneCatalogChanged, which stores the snapshot and, on an
 * active page, calls render(); render() builds the fixed parts once and then reconciles one card
 * per app. Clicks go back to the model as submitted changes or open a dialog through the page's
 * other methods. Handlers hold the view weakly and check render_ for closure, since they can fire
 * late. Everything is meant for the thread whose dispatcher queue create() picks up.
 */
#include "Views/Tone/ToneView.h"

#include <algorithm>
#include <utility>

#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/Lists.h"
#include "Views/Shared/Controls/WinUI/SelectionControls.h"
#include "Views/Shared/Controls/WinUI/ShadowSurface.h"
#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "Views/Shared/Controls/WinUI/Tooltips.h"
#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "Views/Shared/Controls/WinUI/ResourceDictionaries.h"
#include "Views/Tone/ToneClickHandler.h"
#include "platform/core/Utf.h"
#include "platform/winui/Automation.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/Media.h"
#include "platform/winui/Panels.h"
#include "platform/winui/ResourceDictionary.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/Transforms.h"
#include "platform/winui/XamlReader.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;
using tonepage::fillPlaceholders;
using tonepage::percentText;
using tonepage::spacedStack;
using tonepage::themedText;
using tonepage::twoColumnRow;

using tonepage::widen;
std::u16string decimal(std::int32_t value) { return widen(std::to_string(value)); }

// Both properties are needed: with the default stacking strategy a line may grow past LineHeight
// to fit its tallest content, while BlockLineHeight makes the height exact.
void setLineHeight(winui::TextBlock& block, double height) {
  block.setValue(winui::TextBlock::LineHeightProperty(), height);
  block.setValue(winui::TextBlock::LineStackingStrategyProperty(), winui::LineStackingStrategy::BlockLineHeight);
}

void setSemiBold(winui::TextBlock& block) { block.setValue(winui::TextBlock::FontWeightProperty(), std::int32_t{600}); }

// Creates one element from markup, which allows ThemeResource references that follow theme
// changes. The tag and attributes are joined into the XAML without escaping, so pass only
// well-formed literals, never user text. The xmlns is required, as the XAML reader cannot resolve
// the tag without it.
template <class T>
std::shared_ptr<T> pageMarkup(std::u16string_view tag, std::u16string_view attributes) {
  std::u16string text = u"<";
  text += tag;
  text += u" xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" ";
  text += attributes;
  text += u"/>";
  return winui::XamlReader::load<T>(text);
}

using tonepage::onClick;

}  // namespace

ToneView::ToneView(std::shared_ptr<tonepage::ITonePageModel> model, tonepage::AppPathsSources appPaths)
    : model_(std::move(model)), appPaths_(appPaths) {}

ToneView::~ToneView() = default;

// A factory is needed because weak_from_this() and the observer registration work only once a
// shared_ptr owns the view. It creates just the scroll viewer and an empty content stack; the rest
// of the page waits for the first render().
std::shared_ptr<ToneView> ToneView::create(std::shared_ptr<tonepage::ITonePageModel> model,
                                           tonepage::AppPathsSources appPaths) {
  std::shared_ptr<ToneView> view(new ToneView(std::move(model), appPaths));
  view->root_ = pageMarkup<winui::ScrollViewer>(u"ScrollViewer", u"HorizontalScrollBarVisibility=\"Disabled\"");
  view->root_->setName(u"TonePage");
  view->parts_.content = spacedStack(24);
  view->parts_.content->setValue(winui::StackPanel::PaddingProperty(), winui::Thickness{40, 40, 40, 40});
  view->root_->setContent(view->parts_.content);
  view->queue_ = winui::DispatcherQueue::getForCurrentThread();
  // The current snapshot is taken here, so the first render has data even if the model reports no
  // change before it.
  view->catalog_ = view->model_->catalog();
  // The model gets a weak reference, so observing does not keep the view alive.
  view->connection_ = view->model_->addObserver(std::weak_ptr<tonepage::ITonePageObserver>(view));
  return view;
}

std::u16string ToneView::text(const char* key) const { return model_->text(key); }

// Returns null for an unknown app and also for an entry that has no element yet, which exists
// briefly while render() fills it. The pointer leads into cards_, so do not keep it across a
// render: the card may be replaced or erased.
const ToneView::Card* ToneView::card(const std::string& appId) const {
  const auto found = cards_.find(appId);
  return found == cards_.end() || !found->second.element ? nullptr : &found->second;
}

// Builds the parts that stay for the life of the page, in their order from top to bottom. render()
// calls it while parts_.statistics is null, so that field must be set here or the page would be
// built again on each render. The parts that depend on the catalogue get their visibility from
// render().
void ToneView::initializePage() {
  Parts& p = parts_;
  std::weak_ptr<ToneView> weak = weak_from_this();

  auto header = spacedStack(4);
  header->setMinHeight(52);
  auto title = themedText(text("Tone_Title"), 20);
  setLineHeight(*title, 28);
  setSemiBold(*title);
  p.statistics = themedText(u"", 14, true);
  setLineHeight(*p.statistics, 20);
  p.statistics->setVisibility(winui::Visibility::Collapsed);
  header->children().append(title);
  header->children().append(p.statistics);
  p.content->children().append(header);

  auto banner = std::make_shared<winui::Grid>();
  banner->setName(u"ToneBanner");
  // The artwork and the text row share the Grid's single cell, so the row appended later is drawn
  // over the picture.
  banner->setMinHeight(148);
  // The picture is the banner's own rounded card, drawn to its edges (no shadow margin to hide):
  // it fills the banner exactly, as wide as the cards below.
  auto artwork = pageMarkup<winui::Image>(u"Image",
                                          u"Source=\"{ThemeResource MqToneBannerArtwork}\" Stretch=\"Fill\" "
                                          u"IsHitTestVisible=\"False\" "
                                          u"AutomationProperties.AccessibilityView=\"Raw\"");
  banner->children().append(artwork);
  auto bannerText = spacedStack(4);
  auto own = themedText(text("Tone_Own"), 26);
  setLineHeight(*own, 32);
  bannerText->children().append(own);
  bannerText->children().append(themedText(text("Tone_Learns"), 14, true));
  auto actionHolder = pageMarkup<winui::Border>(
      u"Border", u"Background=\"{ThemeResource MqSurface}\" CornerRadius=\"12\" VerticalAlignment=\"Center\"");
  p.rulesButton = winUI::actionButton(text("Tone_Own"), {});
  p.rulesButton->setWidth(36);
  p.rulesButton->setHeight(36);
  p.rulesButton->setCornerRadius(winui::CornerRadius{12, 12, 12, 12});
  p.rulesButton->setContent(winUI::svgIcon(u"Icons/Actions/edit.svg", 20, 20, u"MqTextMuted"));
  winUI::setTooltip(*p.rulesButton, text("Tone_Own"), winUI::TooltipAppearance::Standard);
  handlers_.on(*p.rulesButton, p.rulesButton->click, onClick(weak, [](ToneView& view) {
    // No rules dialog is opened over another one: a click is ignored while dialog_ is set.
    if (!view.render_.isClosed() && !view.dialog_) view.openRules(false);
  }));
  actionHolder->setChild(p.rulesButton);
  auto bannerRow = twoColumnRow(bannerText, actionHolder);
  bannerRow->setMargin({24, 24, 24, 24});
  bannerRow->setVerticalAlignment(winui::VerticalAlignment::Center);
  banner->children().append(bannerRow);
  p.content->children().append(banner);

  auto errorText = themedText(text("Common_ErrorGeneric"), 14);
  errorText->setVerticalAlignment(winui::VerticalAlignment::Center);
  p.retry = winUI::button(text("Common_Retry"), {});
  handlers_.on(*p.retry, p.retry->click, onClick(weak, [](ToneView& view) {
    if (!view.render_.isClosed()) view.submitRefresh();
  }));
  p.errorRow = twoColumnRow(errorText, p.retry);
  p.errorRow->setVisibility(winui::Visibility::Collapsed);
  p.content->children().append(p.errorRow);

  p.progress = winUI::progressRing(text("Tone_Title"), winUI::ControlSize::regular);
  p.progress->setHorizontalAlignment(winui::HorizontalAlignment::Center);
  p.content->children().append(p.progress);

  p.emptyState = spacedStack(8);
  p.emptyState->setMaxWidth(554);
  p.emptyState->setMargin({0, 134, 0, 0});
  p.emptyState->setHorizontalAlignment(winui::HorizontalAlignment::Center);
  auto noApps = themedText(text("Tone_NoApps"), 14);
  noApps->setHorizontalAlignment(winui::HorizontalAlignment::Center);
  setSemiBold(*noApps);
  p.emptyState->children().append(noApps);
  p.emptyState->children().append(themedText(text("Tone_NoAppsBody"), 14, true));
  p.content->children().append(p.emptyState);

  p.appList = spacedStack(16);
  p.content->children().append(p.appList);
}

// Brings the page in line with the catalogue: shared share links first, then the status parts,
// then the cards. Cards are kept where possible and rebuilt only when what they show has changed.
void ToneView::render() {
  if (render_.isClosed()) return;
  // A copy, because onToneCatalogChanged may replace catalog_ while this pass is running, and the
  // loops below hold references into the list.
  const tonepage::ToneCatalog catalog = catalog_;
  openPendingShare();
  // Checked again because opening a share may have led to the page being closed.
  if (render_.isClosed()) return;
  auto scope = render_.rendering();
  if (!parts_.statistics) initializePage();
  Parts& p = parts_;
  const auto shown = [](bool on) { return on ? winui::Visibility::Visible : winui::Visibility::Collapsed; };

  if (catalog.loaded) {
    const std::u16string percent = catalog.stats.messagesSent == 0 ? u"0" : percentText(catalog.stats);
    // Tone_Stats takes the count first and the percentage second; Tone_RowStats, used on the
    // cards, takes them the other way round.
    p.statistics->setText(fillPlaceholders(text("Tone_Stats"), decimal(catalog.stats.messagesSent), percent));
  }
  p.statistics->setVisibility(shown(catalog.loaded));
  p.errorRow->setVisibility(shown(catalog.lastChangeFailed));
  // The ring is for the first load only. A refresh of a catalogue that is already loaded leaves
  // the cards on screen without it.
  const bool loading = !catalog.loaded && catalog.changePending;
  p.progress->setIsActive(loading);
  p.progress->setVisibility(shown(loading));
  p.emptyState->setVisibility(shown(catalog.loaded && catalog.apps.empty()));
  p.appList->setVisibility(shown(!catalog.apps.empty()));

  // Cards of apps that are gone leave first, so the positions compared below count only cards that
  // stay. erase() returns the next iterator, which is why the loop header does not advance.
  for (auto it = cards_.begin(); it != cards_.end();) {
    const bool present = std::any_of(catalog.apps.begin(), catalog.apps.end(),
                                     [&](const tonepage::ToneApp& app) { return app.id == it->first; });
    if (present) {
      ++it;
      continue;
    }
    if (it->second.element) p.appList->children().remove(it->second.element);
    it = cards_.erase(it);
  }

  const bool saving = catalog.presetChangePending;
  std::size_t position = 0;
  for (const tonepage::ToneApp& app : catalog.apps) {
    // Inserts an empty entry for a new app; its null element is what sends it to the build branch
    // below.
    Card& entry = cards_[app.id];
    std::optional<tonepage::AppIcon> icon;
    icon = model_->icon(app.id);
    std::optional<std::string> iconKey;
    if (icon) iconKey = icon->key;
    if (entry.element) {
      // Moves a kept card to its place in the catalogue. After each pass the first position + 1
      // children are in order. Example: cards A, B, C and a new order C, A, B: C is found at 2 and
      // moved to 0, which leaves A at 1 and B at 2, so neither has to move.
      const auto at = p.appList->children().indexOf(entry.element);
      if (at >= 0 && static_cast<std::size_t>(at) != position) {
        p.appList->children().removeAt(static_cast<std::size_t>(at));
        p.appList->children().insertAt(position, entry.element);
      }
    }
    const bool expanded = expandedAppId_ == app.id;
    // The click handlers of a card hold copies of its app and presets, so a card may be kept only
    // while its app is equal to the current one. The icon key is compared too, because an icon can
    // change without the app changing.
    const bool reusable = entry.element && entry.app == app && entry.expanded == expanded && entry.iconKey == iconKey;
    if (reusable) {
      // Radios follow the order of app.tones. A collapsed card has none, so the loop does nothing
      // for it. Setting the checked state again puts back the catalogue's choice where a click has
      // moved the mark.
      for (std::size_t n = 0; n < entry.radios.size() && n < app.tones.size(); ++n) {
        entry.radios[n]->setIsEnabled(!saving);
        entry.radios[n]->setIsChecked(app.tones[n].inUse);
      }
    } else {
      Card fresh = buildCard(app, icon, expanded, saving);
      fresh.iconKey = iconKey;
      // A replacement takes the exact slot of the old card. A new card goes to its catalogue
      // position, limited to the end of the list.
      const auto at = entry.element ? p.appList->children().indexOf(entry.element) : -1;
      if (at >= 0) {
        p.appList->children().removeAt(static_cast<std::size_t>(at));
        p.appList->children().insertAt(static_cast<std::size_t>(at), fresh.element);
      } else {
        p.appList->children().insertAt(std::min(position, p.appList->children().size()), fresh.element);
      }
      entry = std::move(fresh);
    }
    ++position;
  }
}

// Builds a complete card for one state, expanded or collapsed, without adding it to the page;
// render() places it. The returned Card also keeps the app and the expanded flag it was built
// from, so that a later render can tell whether it still fits. The caller fills in iconKey.
ToneView::Card ToneView::buildCard(const tonepage::ToneApp& app, const std::optional<tonepage::AppIcon>& icon,
                                   bool expanded, bool saving) {
  Card card;
  card.app = app;
  card.expanded = expanded;
  std::weak_ptr<ToneView> weak = weak_from_this();
  const std::u16string name = widen(app.name);

  auto header = std::make_shared<winui::Grid>();
  card.header = winUI::textButton(name);
  // The button is emptied and stretched to serve as the click area of the whole header. Its
  // visible content lies in the overlay, so the accessible name has to be set by hand.
  card.header->setContent(winui::Value());
  winUI::setAccessibleName(*card.header, name);
  card.header->setMinHeight(56);
  card.header->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
  card.header->setValue(winui::Control::HorizontalContentAlignmentProperty(), winui::HorizontalAlignment::Stretch);
  // Copied for the handler, which outlives the app reference: that one points into the snapshot of
  // a single render.
  const std::string appId = app.id;
  handlers_.on(*card.header, card.header->click, onClick(weak, [appId](ToneView& view) {
    if (!view.render_.isClosed()) view.toggleCard(appId);
  }));
  header->children().append(card.header);

  auto identity = spacedStack(8, true);
  identity->setVerticalAlignment(winui::VerticalAlignment::Center);
  identity->children().append(tonepage::applicationBadge(handlers_, app.name, app.imageUrl, 32, icon, app.id, appPaths_));
  auto appName = themedText(name, 14);
  setSemiBold(*appName);
  appName->setVerticalAlignment(winui::VerticalAlignment::Center);
  identity->children().append(appName);
  // Only a collapsed card names the preset in use here; an expanded one shows it through the
  // checked radio.
  if (!expanded) {
    const auto inUse = std::find_if(app.tones.begin(), app.tones.end(),
                                    [](const tonepage::TonePreset& preset) { return preset.inUse; });
    if (inUse != app.tones.end()) {
      auto presetName = themedText(widen(inUse->name), 12, true);
      presetName->setVerticalAlignment(winui::VerticalAlignment::Center);
      identity->children().append(presetName);
    }
  }
  auto summary = spacedStack(12, true);
  summary->setVerticalAlignment(winui::VerticalAlignment::Center);
  auto stats = themedText(
      fillPlaceholders(text("Tone_RowStats"), percentText(app.stats), decimal(app.stats.messagesSent)), 12, true);
  stats->setVerticalAlignment(winui::VerticalAlignment::Center);
  summary->children().append(stats);
  auto chevron = winUI::svgIcon(u"Icons/Navigation/arrow-down.svg", 16, 16, u"MqTextPrimary");
  if (expanded) {
    auto turn = std::make_shared<winui::RotateTransform>();
    turn->setValue(winui::RotateTransform::AngleProperty(), 180.0);
    chevron->setValue(winui::UIElement::RenderTransformProperty(), std::static_pointer_cast<winui::Transform>(turn));
    // The origin is relative to the element's size, so 0.5, 0.5 turns the arrow about its centre.
    // The default origin is the top-left corner, and the arrow would swing out of its place.
    chevron->setValue(winui::UIElement::RenderTransformOriginProperty(), winui::Point{0.5, 0.5});
  }
  summary->children().append(chevron);
  auto overlay = twoColumnRow(identity, summary);
  overlay->setPadding({20, 0, 20, 0});
  // The overlay lies above the header button, so it must let pointer input through or the card
  // could not be toggled by a click.
  overlay->setIsHitTestVisible(false);
  header->children().append(overlay);

  auto body = spacedStack(0);
  body->children().append(header);
  if (expanded) {
    for (const tonepage::TonePreset& preset : app.tones) {
      body->children().append(tonepage::separatorLine());
      auto radio = winUI::radioButton(widen(preset.name), widen(app.id));
      auto label = spacedStack(2);
      label->children().append(themedText(widen(preset.name), 14));
      label->children().append(themedText(
          fillPlaceholders(text("Tone_RowStats"), percentText(preset.stats), decimal(preset.stats.messagesSent)), 12,
          true));
      radio->setContent(label);
      radio->setIsChecked(preset.inUse);
      radio->setIsEnabled(!saving);
      handlers_.on(*radio, radio->click, onClick(weak, [app, preset](ToneView& view) {
        if (view.render_.isClosed()) return;
        view.model_->submit(tonepage::ToneChange{tonepage::ToneChangeKind::select, app.id, preset, {}});
        // Rendering right after the submit sets the radios from the catalogue the view holds, so
        // the mark does not rest on the click alone.
        view.render();
      }));
      card.radios.push_back(radio);

      auto actions = std::make_shared<winui::StackPanel>();
      actions->setOrientation(winui::Orientation::Horizontal);
      std::vector<std::shared_ptr<winui::Button>> buttons;
      // System presets get no share, edit or delete buttons. Their empty list is still stored
      // below, so card.actions and card.radios keep the same index for each preset.
      if (!preset.system) {
        auto share = tonepage::rowActionButton(*actions, fillPlaceholders(text("Tone_Share"), widen(preset.name), u""),
                                               u"Icons/Navigation/external.svg");
        // Held weakly because the handler is attached to this same button; a strong reference
        // would let the button keep itself alive.
        std::weak_ptr<winui::Button> shareButton = share;
        handlers_.on(*share, share->click, onClick(weak, [app, preset, shareButton](ToneView& view) {
          if (auto clicked = shareButton.lock(); clicked && !view.render_.isClosed()) view.share(app, preset, clicked);
        }));
        auto editButton = tonepage::rowActionButton(*actions, text("Tone_Edit"), u"Icons/Actions/edit.svg");
        handlers_.on(*editButton, editButton->click, onClick(weak, [app, preset](ToneView& view) {
          if (!view.render_.isClosed()) view.edit(app, preset, false, std::nullopt);
        }));
        auto remove = tonepage::rowActionButton(*actions, text("Tone_Delete"), u"Icons/Actions/trash.svg");
        handlers_.on(*remove, remove->click, onClick(weak, [app, preset](ToneView& view) {
          if (!view.render_.isClosed()) view.confirmDelete(app, preset, false);
        }));
        buttons = {share, editButton, remove};
      }
      card.actions.push_back(std::move(buttons));
      auto row = winUI::hoverActionRow(radio, actions, {16, 0, 20, 0}, nullptr, nullptr, nullptr);
      row->setMinHeight(63);
      body->children().append(row);
    }
    body->children().append(tonepage::separatorLine());
    card.add = winUI::button(text("Tone_Add"), {});
    card.add->setMargin({16, 12, 16, 12});
    auto addContent = spacedStack(8, true);
    addContent->children().append(winUI::svgIcon(u"Icons/Actions/plus-bold.svg", 12, 12, u"MqTextPrimary"));
    addContent->children().append(themedText(text("Tone_Add"), 14));
    card.add->setContent(addContent);
    handlers_.on(*card.add, card.add->click, onClick(weak, [app](ToneView& view) {
      // A new tone starts from a default preset; the true flag sets this call apart from the edit
      // button's, which passes false with an existing preset.
      if (!view.render_.isClosed()) view.edit(app, tonepage::TonePreset{}, true, std::nullopt);
    }));
    body->children().append(card.add);
  }

  auto border = pageMarkup<winui::Border>(u"Border", u"CornerRadius=\"16\" Background=\"{ThemeResource MqSurface}\"");
  border->setChild(body);
  card.element = winUI::shadowSurface(border, 16, 3, 1.0, u"MqShadowSm");
  // The name holds the app id, for example ToneCard.mail.exe, so a card can be found by app.
  card.element->setName(u"ToneCard." + widen(app.id));
  return card;
}

// At most one card is expanded, as a single id is stored. Clicking the expanded card stores an
// empty id and closes it; clicking another card closes the first in the same render.
void ToneView::toggleCard(const std::string& appId) {
  expandedAppId_ = expandedAppId_ == appId ? std::string() : appId;
  render();
}

void ToneView::submitRefresh() { model_->submit(tonepage::ToneChange{tonepage::ToneChangeKind::refresh, {}, {}, {}}); }

// Visibility is set on every call, but the rest runs only when the state changes, so repeated
// calls start no extra refresh. Activation first renders the snapshot at hand, which also opens a
// waiting share link, and then asks for fresh data.
void ToneView::setActive(bool active) {
  if (root_) root_->setVisibility(active ? winui::Visibility::Visible : winui::Visibility::Collapsed);
  if (render_.isClosed() || active == active_) return;
  active_ = active;
  if (!active) {
    // The generation also moves on when a dialog is shown or closed, so a number noted before one
    // of these events no longer matches after it. An open dialog keeps its generation while the
    // page is hidden.
    if (!dialog_) ++dialogGeneration_;
    return;
  }
  render();
  submitRefresh();
  refreshRules();
}

// An inactive page only stores the snapshot; setActive(true) renders it later.
void ToneView::onToneCatalogChanged(const tonepage::ToneCatalog& catalog) {
  if (render_.isClosed()) return;
  catalog_ = catalog;
  if (active_) render();
}

void ToneView::close() {
  if (render_.isClosed()) return;
  // Has to come before the hide() below: the closing handler cancels the closing of a busy dialog
  // as long as the page is not closed.
  render_.close();
  connection_.reset();
  model_->close();
  primaryAction_ = nullptr;
  if (dialog_) dialog_->hide();
  render_.close();
}

// --- dialog host -------------------------------------------------------------------------------

void ToneView::showDialog(const std::shared_ptr<winui::ContentDialog>& dialog) {
  dialog->resources()->mergedDictionaries().push_back(winUI::sharedResourceDictionary(u"tone-dialog"));
  // The layer behind the dialog takes its fill from the dialog's resources (and follows theme
  // changes), so the page's lighter smoke needs no fill of its own here.
  ++dialogGeneration_;
  dialog_ = dialog;
  // A ContentDialog created in code needs the XamlRoot of the page before showAsync(), or it
  // cannot be shown.
  dialog->setXamlRoot(root_->xamlRoot());
  std::weak_ptr<ToneView> weak = weak_from_this();
  handlers_.on(*dialog, dialog->primaryButtonClick, 
      [weak](const std::shared_ptr<winui::Object>& sender, winui::ContentDialogButtonClickEventArgs& args) {
        auto view = weak.lock();
        // Without a stored action the click takes its normal course and closes the dialog. With
        // one, the click is cancelled so that the dialog stays open while the action runs.
        if (!view || !view->primaryAction_) return;
        args.cancel = true;
        // The action is moved out before it runs, so a second click cannot start it again and it
        // may itself store a new action through offerRetry(). The empty text hides the button
        // first, leaving the action free to set another.
        auto action = std::exchange(view->primaryAction_, nullptr);
        if (auto shown = std::dynamic_pointer_cast<winui::ContentDialog>(sender)) shown->setPrimaryButtonText(u"");
        winui::invokeAsHandler([&] { action(); });
      });
  handlers_.on(*dialog, dialog->closing, 
      [weak](const std::shared_ptr<winui::Object>&, const std::shared_ptr<winui::ContentDialogClosingEventArgs>& args) {
        auto view = weak.lock();
        if (view && view->dialogBusy_ && !view->render_.isClosed()) args->setCancel(true);
      });
  handlers_.on(*dialog, dialog->closed, [weak](const std::shared_ptr<winui::Object>& sender, const winui::ContentDialogClosedEventArgs&) {
    auto view = weak.lock();
    // A late closed event from a dialog that has since been replaced must not wipe the state of
    // the current one.
    if (!view || sender != view->dialog_) return;
    ++view->dialogGeneration_;
    view->dialog_.reset();
    view->dialogError_.reset();
    view->primaryAction_ = nullptr;
    view->editor_ = {};
    // Low priority lets the step that transition() queues at normal priority run first, so a
    // follow-up dialog comes before the next waiting share link.
    view->queue_.tryEnqueue(winui::DispatcherQueuePriority::Low, [weak] {
      if (auto page = weak.lock(); page && !page->render_.isClosed()) page->openPendingShare();
    });
  });
  dialog->showAsync();
}

// Closes the current dialog and runs next after it has closed, since two content dialogs cannot be
// open together. Without a dialog, next is dropped. If dialogBusy_ makes the closing handler
// cancel the hide, next stays attached and runs when this dialog does close, so clear the flag
// first if it should run now.
void ToneView::transition(std::function<void(ToneView&)> next) {
  if (!dialog_) return;
  std::weak_ptr<ToneView> weak = weak_from_this();
  auto shared = std::make_shared<std::function<void(ToneView&)>>(std::move(next));
  handlers_.on(*dialog_, dialog_->closed, 
      [weak, shared](const std::shared_ptr<winui::Object>&, const winui::ContentDialogClosedEventArgs&) {
        auto view = weak.lock();
        if (!view || view->render_.isClosed() || !*shared) return;
        // Taking the function out of the shared holder makes sure it runs at most once.
        auto step = std::exchange(*shared, nullptr);
        // Queued rather than called here, so the step starts after the other closed handlers are
        // done, including the one that clears dialog_.
        view->queue_.tryEnqueue([weak, step = std::move(step)] {
          auto page = weak.lock();
          if (page && !page->render_.isClosed()) step(*page);
        });
      });
  // Comes last, so the handler above is attached before the closed event can be raised.
  dialog_->hide();
}

// Stores the action that the dialog's primary button runs, once per call, and turns that button
// into the retry button. As the default button it also responds to Enter. Call it with the dialog
// already shown, because the text is set only while dialog_ is set.
void ToneView::offerRetry(std::function<void()> action) {
  primaryAction_ = std::move(action);
  if (!dialog_) return;
  dialog_->setPrimaryButtonText(text("Common_Retry"));
  dialog_->setDefaultButton(winui::ContentDialogButton::Primary);
}

}  // namespace murmurquill
