#include "Views/Shared/Controls/WinUI/ContentDialogs.h"

#include <algorithm>
#include <array>

#include "Views/Shared/Controls/WinUI/ButtonContent.h"
#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "Views/Shared/Controls/WinUI/ResourceDictionaries.h"
#include "platform/winui/Event.h"
#include "platform/winui/Popup.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/VisualStateManager.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::winUI {

namespace {

// The smoke stays fully shown for the platform's faster duration after closing begins, then
// goes at once.
constexpr std::u16string_view fadeStoryboardText =
    u"<Storyboard xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\">"
    u"<DoubleAnimationUsingKeyFrames Storyboard.TargetProperty=\"Opacity\" FillBehavior=\"HoldEnd\">"
    u"<DiscreteDoubleKeyFrame KeyTime=\"0\" Value=\"1\"/>"
    u"<DiscreteDoubleKeyFrame KeyTime=\"{StaticResource ControlFasterAnimationDuration}\" Value=\"0\"/>"
    u"</DoubleAnimationUsingKeyFrames></Storyboard>";

// Default-button handler: the template's default-button states swap in the button's own kind
// style instead of the platform's accent style.
void keepDefaultButtonKind(const std::shared_ptr<winui::Object>& sender) {
  auto dialog = winui::as<winui::ContentDialog>(sender);
  if (!dialog || dialog->visualChildren().empty()) return;
  auto root = std::dynamic_pointer_cast<winui::FrameworkElement>(dialog->visualChildren().front());
  if (!root) return;
  // The groups themselves, made now if the template gave only their recipe.
  for (const auto& group : winui::VisualStateManager::getVisualStateGroups(*root)) {
    if (group->name != u"DefaultButtonStates") continue;
    auto current = group->currentState();
    winui::VisualStateManager::goToState(*dialog, u"NoDefaultButton", false);
    for (const auto& state : group->states()) {
      auto style = state->name == u"PrimaryAsDefaultButton"     ? dialog->primaryButtonStyle()
                   : state->name == u"SecondaryAsDefaultButton" ? dialog->secondaryButtonStyle()
                                                                : dialog->closeButtonStyle();
      for (const auto& setter : state->setters()) setter->assignValue(style);
    }
    if (current) winui::VisualStateManager::goToState(*dialog, current->name, false);
  }
}

void singleActionLayout(const std::shared_ptr<winui::Object>& sender) {
  auto dialog = winui::as<winui::ContentDialog>(sender);
  if (!dialog) return;
  auto commands = findTemplatePart<winui::Grid>(dialog, u"CommandSpace");
  if (!commands) throw winui::hresult_invalid_argument(u"Single-button dialog requires the native command layout");
  for (std::u16string_view name : {u"PrimaryButton", u"SecondaryButton", u"CloseButton"}) {
    auto b = findTemplatePart<winui::Button>(commands, name);
    if (!b) throw winui::hresult_invalid_argument(u"Single-button dialog requires native action buttons");
    b->setHorizontalAlignment(winui::HorizontalAlignment::Right);
  }
}

}  // namespace

std::shared_ptr<winui::Style> dialogButtonStyle(winui::ContentDialog& dialog, ButtonKind kind) {
  auto dictionary = sharedResourceDictionary(u"dialog-" + std::u16string(buttonKindName(kind)));
  // Two buttons of one kind share the kind's one dictionary: it is merged once.
  auto& merged = dialog.resources()->mergedDictionaries();
  if (std::find(merged.begin(), merged.end(), dictionary) == merged.end()) merged.push_back(dictionary);
  auto found = dictionary->lookup(u"MqDialogButtonStyle");
  auto style = found ? found->get<std::shared_ptr<winui::Style>>() : nullptr;
  if (!style) throw winui::hresult_invalid_argument(u"Generated dialog resources require MqDialogButtonStyle");
  return style;
}

namespace {

// The appearance the window's content asks for (the user's); Default, which follows the
// application's theme as the content does, when it asks for none or there is no content yet.
winui::ElementTheme windowContentTheme(const std::shared_ptr<winui::XamlRoot>& root) {
  auto content = root ? std::dynamic_pointer_cast<winui::FrameworkElement>(root->content()) : nullptr;
  return content ? content->requestedTheme() : winui::ElementTheme::Default;
}

}  // namespace

std::shared_ptr<winui::ContentDialog> contentDialog(const std::shared_ptr<winui::XamlRoot>& root,
                                                    std::u16string_view title, std::u16string_view body,
                                                    std::u16string_view primaryText, std::u16string_view closeText,
                                                    DialogOptions options) {
  auto dialog = std::make_shared<winui::ContentDialog>();
  enableDialogLightDismiss(*dialog);
  const auto defaultKind = options.defaultButton == winui::ContentDialogButton::Close       ? options.closeKind
                           : options.defaultButton == winui::ContentDialogButton::Secondary ? options.secondaryKind
                                                                                            : options.primaryKind;
  dialog->setResources(loadResourceDictionary(u"dialog-default-" + std::u16string(buttonKindName(defaultKind))));
  dialog->setPrimaryButtonStyle(dialogButtonStyle(*dialog, options.primaryKind));
  dialog->setSecondaryButtonStyle(dialogButtonStyle(*dialog, options.secondaryKind));
  dialog->setCloseButtonStyle(dialogButtonStyle(*dialog, options.closeKind));
  dialog->loaded.add([](const std::shared_ptr<winui::Object>& sender, winui::RoutedEventArgs&) {
    winui::invokeAsHandler([&] { keepDefaultButtonKind(sender); });
  });
  dialog->setXamlRoot(root);
  dialog->setRequestedTheme(windowContentTheme(root));
  // The user may change the appearance between the dialog's making and its opening (a dialog kept
  // for the next showing): each opening takes the window's again.
  dialog->loaded.add([](const std::shared_ptr<winui::Object>& sender, winui::RoutedEventArgs&) {
    winui::invokeAsHandler([&] {
      if (auto shown = winui::as<winui::ContentDialog>(sender))
        shown->setRequestedTheme(windowContentTheme(shown->xamlRoot()));
    });
  });
  dialog->setTitle(std::u16string(title));
  dialog->setContent(std::u16string(body));
  dialog->setPrimaryButtonText(std::u16string(primaryText));
  dialog->setCloseButtonText(std::u16string(closeText));
  dialog->setSecondaryButtonText(std::u16string(options.secondaryText));
  dialog->setDefaultButton(options.defaultButton);
  if (options.confirmationLayout) {
    dialog->resources()->mergedDictionaries().push_back(sharedResourceDictionary(u"confirmation-dialog"));
    dialog->resources()->insert(u"ContentDialogMinWidth", 540.0);
    dialog->resources()->insert(u"ContentDialogMaxWidth", 540.0);
    dialog->resources()->insert(u"ContentDialogMinHeight", 0.0);
  }
  if (options.singleAction) {
    const int shown =
        (options.secondaryText.empty() ? 0 : 1) + (closeText.empty() ? 0 : 1) + (primaryText.empty() ? 0 : 1);
    if (shown != 1) throw winui::hresult_invalid_argument(u"Single-button dialogs require exactly one visible action");
    dialog->loaded.add([](const std::shared_ptr<winui::Object>& sender, winui::RoutedEventArgs&) {
      winui::invokeAsHandler([&] { singleActionLayout(sender); });
    });
    dialog->addHandler(winui::UIElement::PreviewKeyDownEvent(),
                       [](const std::shared_ptr<winui::Object>& sender, winui::RoutedEventArgs& a) {
                         auto& key = static_cast<winui::KeyRoutedEventArgs&>(a);
                         if (key.key != winui::VirtualKey::Escape) return;
                         key.handled = true;
                         if (auto d = winui::as<winui::ContentDialog>(sender)) d->hide();
                       });
  }
  if (options.maxWidth > 0) dialog->resources()->insert(u"ContentDialogMaxWidth", options.maxWidth);
  return dialog;
}

void enableDialogLightDismiss(winui::ContentDialog& dialog) {
  auto state = std::make_shared<LightDismissState>();
  std::weak_ptr<winui::ContentDialog> weakDialog =
      std::static_pointer_cast<winui::ContentDialog>(dialog.shared_from_this());
  dialog.loaded.add([state, weakDialog](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    winui::invokeAsHandler([&] {
      state->tapRevoker.revoke();
      state->closingRevoker.revoke();
      auto d = weakDialog.lock();
      if (!d) return;
      auto root = d->xamlRoot();
      if (!root) return;
      for (const auto& popup : winui::openPopupsForXamlRoot(*root)) {
        auto smoke = std::dynamic_pointer_cast<winui::FrameworkElement>(popup->child());
        if (!smoke || smoke->name() != u"SmokeLayerBackground") continue;
        smoke->setOpacity(1);
        auto storyboard = winui::XamlReader::load<winui::Storyboard>(fadeStoryboardText);
        if (storyboard->children().size() > 0) winui::Storyboard::setTarget(*storyboard->children().at(0), smoke);
        state->smokeStoryboard = storyboard;
        std::weak_ptr<winui::FrameworkElement> weakSmoke = smoke;
        std::weak_ptr<LightDismissState> weakState = state;
        const auto closingToken =
            d->closing.add([weakState, weakSmoke](const std::shared_ptr<winui::Object>& sender,
                                                  const std::shared_ptr<winui::ContentDialogClosingEventArgs>& args) {
              winui::invokeAsHandler([&] {
                auto deferral = args->getDeferral();
                auto dlg = winui::as<winui::ContentDialog>(sender);
                const auto queue = dlg ? dlg->dispatcherQueue() : ::murmurquill::platform::winui::DispatcherQueue{};
                const bool queued = queue.tryEnqueue([weakState, weakSmoke, args, deferral] {
                  if (!args->cancel()) {
                    if (auto s = weakSmoke.lock()) s->setOpacity(0);
                    if (auto st = weakState.lock(); st && st->smokeStoryboard) st->smokeStoryboard->begin();
                  }
                  deferral->complete();
                });
                if (!queued) deferral->complete();
              });
            });
        state->closingRevoker = [weakDialog, closingToken] {
          if (auto x = weakDialog.lock()) x->closing.remove(closingToken);
        };
        const auto tapToken =
            smoke->addHandler(winui::UIElement::TappedEvent(),
                              [weakDialog](const std::shared_ptr<winui::Object>& sender, winui::RoutedEventArgs& a) {
                                if (a.originalSource != sender) return;
                                a.handled = true;
                                if (auto x = weakDialog.lock()) x->hide();
                              });
        state->tapRevoker = [weakSmoke, tapToken] {
          if (auto s = weakSmoke.lock()) s->removeHandler(winui::UIElement::TappedEvent(), tapToken);
        };
        break;
      }
    });
  });
  dialog.closed.add([state](const std::shared_ptr<winui::Object>&, const winui::ContentDialogClosedEventArgs&) {
    state->tapRevoker.revoke();
    state->closingRevoker.revoke();
    if (auto storyboard = std::exchange(state->smokeStoryboard, nullptr)) storyboard->stop();
  });
}

void setDialogButtonText(winui::ContentDialog& dialog, std::u16string_view text, bool loading) {
  const bool changed = dialog.primaryButtonText() != text;
  if (changed) dialog.setPrimaryButtonText(std::u16string(text));
  auto self = std::static_pointer_cast<winui::DependencyObject>(dialog.shared_from_this());
  auto b = findTemplatePart<winui::Button>(self, u"PrimaryButton");
  if (!b) return;
  if (loading) {
    setButtonLoading(*b, text, true);
    return;
  }
  if (changed || !winui::AutomationProperties::getName(*b).empty()) {
    b->setContent(std::u16string(text));
    setAccessibleName(*b, text);
  }
}

void setDialogCloseButtonEnabled(winui::ContentDialog& dialog, bool enabled) {
  auto self = std::static_pointer_cast<winui::DependencyObject>(dialog.shared_from_this());
  if (auto b = findTemplatePart<winui::Button>(self, u"CloseButton")) b->setIsEnabled(enabled);
}

}  // namespace murmurquill::winUI
