/*
 * Slides one message card at a time into a popup at the bottom right of the host's window and out
 * again. `show` clears what is left of the previous message, rebuilds the icon and the optional
 * action, places and opens the popup and starts a one-shot timer. The first tick of that timer
 * begins the way out, the second closes the popup through `dismiss`. Icon and action are added and
 * removed at the end of the card's lists, so both methods rely on the order text, icon, action.
 * Timer and host callbacks hold weak pointers and don't keep the toast alive.
 */
#include "Views/Shared/Controls/WinUI/MessageToast.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/InlineButtons.h"
#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "platform/core/Clock.h"
#include "platform/winui/Composition.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Automation.h"
#include "platform/winui/XamlReader.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill::winUI {

namespace {

using namespace std::chrono_literals;

// `initialize` takes the text as the Grid's first child, so an element placed before the TextBlock
// would make `create` throw. The icon gets no column number and lands in column 0, which is as
// wide as the icon, 18.
constexpr std::u16string_view messageTemplate =
    uR"(<Border xmlns="http://schemas.microsoft.com/winfx/2006/xaml/presentation" Width="320" CornerRadius="4" Padding="12,8"
        Background="{ThemeResource MqTooltipBackground}">
  <Grid ColumnSpacing="8">
    <Grid.ColumnDefinitions>
      <ColumnDefinition Width="18"/>
      <ColumnDefinition Width="*"/>
    </Grid.ColumnDefinitions>
    <TextBlock Grid.Column="1" FontSize="15" LineHeight="20" LineStackingStrategy="BlockLineHeight" TextWrapping="Wrap"
               Foreground="{ThemeResource MqTooltipForeground}"/>
  </Grid>
</Border>)";

constexpr std::u16string_view actionTextTemplate =
    uR"(<TextBlock xmlns="http://schemas.microsoft.com/winfx/2006/xaml/presentation" TextDecorations="Underline"
           Foreground="{ThemeResource MqTooltipForeground}"/>)";

constexpr double cardWidth = 320;
constexpr double edgeDistance = 24;
constexpr double slideDistance = 344;  // the card's width and its distance from the edge
constexpr auto showDuration = 350ms;
constexpr auto hideDuration = 250ms;
// Counted from the start of the slide in: 3350 - 350 leaves the card at rest for 3000 ms.
constexpr auto displayTime = 3350ms;

struct StatusLook {
  std::u16string_view brushKey;
  std::u16string_view iconName;
};

// The default branch serves `error` and also any number outside the enum, so a look is found for
// every value.
StatusLook lookOf(MessageStatus status) {
  switch (status) {
    case MessageStatus::success:
      return {u"MqMessageSuccess", u"success-circle-filled"};
    case MessageStatus::warning:
      return {u"MqMessageWarning", u"warning"};
    case MessageStatus::info:
      return {u"MqMessageInfo", u"info-circle-filled"};
    default:
      return {u"MqMessageError", u"error-circle-filled"};
  }
}

// Now on the system clock with the platform clock's own resolution (100 ns), so a deadline a
// fraction of a millisecond ahead still lies ahead.
std::chrono::system_clock::time_point preciseNow() {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::nanoseconds(platform::systemTimeUnixTicks() * 100)));
}

}  // namespace

MessageToast::MessageToast()
    : popup_(std::make_shared<winui::Popup>()),
      container_(std::make_shared<winui::Grid>()),
      clip_(std::make_shared<winui::RectangleGeometry>()),
      slide_(std::make_shared<winui::TranslateTransform>()) {}

// Two steps, because `weak_from_this` yields an empty pointer until a shared_ptr owns the object;
// callbacks wired in the constructor would find no toast.
std::shared_ptr<MessageToast> MessageToast::create(const winui::FrameworkElement& host) {
  std::shared_ptr<MessageToast> toast(new MessageToast());
  toast->initialize(host);
  return toast;
}

MessageToast::~MessageToast() {
  if (!closed_) {
    try {
      close();
    } catch (...) {
      // A destructor reports nothing; the elements go with the object.
    }
  }
}

void MessageToast::initialize(const winui::FrameworkElement& host) {
  // The host must itself be owned by a shared_ptr, or `shared_from_this` throws. Only a weak
  // pointer is kept, so the toast doesn't prolong the host's life.
  host_ = std::static_pointer_cast<winui::FrameworkElement>(
      std::const_pointer_cast<winui::Object>(host.shared_from_this()));
  border_ = winui::XamlReader::load<winui::Border>(messageTemplate);
  contentGrid_ = std::dynamic_pointer_cast<winui::Grid>(border_->child());
  if (!contentGrid_) throw std::invalid_argument("Message template requires a Grid");
  messageText_ = contentGrid_->children().size() > 0
                     ? std::dynamic_pointer_cast<winui::TextBlock>(contentGrid_->children().at(0))
                     : nullptr;
  if (!messageText_) throw std::invalid_argument("Message template requires a TextBlock");
  border_->setValue(winui::UIElement::RenderTransformProperty(), std::static_pointer_cast<winui::Transform>(slide_));
  border_->setHorizontalAlignment(winui::HorizontalAlignment::Left);
  container_->children().append(border_);
  container_->setValue(winui::UIElement::ClipProperty(), clip_);
  popup_->setChild(container_);
  popup_->setValue(winui::Popup::IsLightDismissEnabledProperty(), false);
  // The popup may reach past the window's bounds, so it is the clip on the container that hides
  // the card while it is slid out to the right.
  popup_->setValue(winui::Popup::ShouldConstrainToRootBoundsProperty(), false);
  border_->setValue(winui::AutomationProperties::LiveSettingProperty(), std::int32_t{2});  // Assertive

  hideTimer_ = host.dispatcherQueue().createTimer();
  hideTimer_.setIsRepeating(false);
  std::weak_ptr<MessageToast> weak = weak_from_this();
  hideTimer_.tick([weak] {
    if (auto self = weak.lock()) winui::invokeAsHandler([&] { self->hideTimerTick(); });
  });
  auto placeLater = [weak] {
    if (auto self = weak.lock()) winui::invokeAsHandler([&] { self->place(); });
  };
  auto mutableHost = host_.lock();
  hostSizeChangedToken_ = mutableHost->sizeChanged.add(
      [placeLater](const std::shared_ptr<winui::Object>&, const winui::FrameworkElement::SizeChangedEventArgs&) {
        placeLater();
      });
  hostThemeChangedToken_ = mutableHost->actualThemeChanged.add(
      [placeLater](const std::shared_ptr<winui::FrameworkElement>&) { placeLater(); });
  hostUnloadedToken_ =
      mutableHost->unloaded.add([weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
        if (auto self = weak.lock()) winui::invokeAsHandler([&] { self->dismiss(); });
      });
  // A card that changes size, for instance through rewrapped text, needs a new height and offset.
  // `place` works from the window's size and the card's content, so a call caused by its own
  // change arrives at the same numbers.
  border_->sizeChanged.add([placeLater](const std::shared_ptr<winui::Object>&,
                                        const winui::FrameworkElement::SizeChangedEventArgs&) { placeLater(); });
}

void MessageToast::show(std::u16string_view message, MessageStatus status, std::u16string_view actionLabel,
                        std::function<void()> action, std::chrono::system_clock::time_point until) {
  auto host = host_.lock();
  // Tested before `dismiss`, so a rejected call leaves the message on screen as it is.
  if (closed_ || !host || !host->xamlRoot() || message.empty()) return;
  // Takes away an old action button first; after that the status icon, if there is one, is the
  // last child and can be removed by position below.
  dismiss();
  messageText_->setText(std::u16string(message));
  const auto look = lookOf(status);
  if (statusIcon_) {
    auto& children = contentGrid_->children();
    children.removeAt(children.size() - 1);
  }
  statusIcon_ = svgIcon(u"Icons/Status/" + std::u16string(look.iconName) + u".svg", 18, 18, look.brushKey);
  statusIcon_->setVerticalAlignment(winui::VerticalAlignment::Top);
  statusIcon_->setMargin({0, 1, 0, 0});
  contentGrid_->children().append(statusIcon_);

  // A default `until` is the epoch, which makes `left` negative, so callers without an action can
  // pass `{}`.
  const auto left = until - preciseNow();
  const bool withAction = action && !actionLabel.empty() && left > std::chrono::system_clock::duration::zero();
  if (withAction) {
    // The third column exists just as long as the button does. It has to be the last one, because
    // `dismiss` removes the last column together with the last child.
    auto column = std::make_shared<winui::ColumnDefinition>();
    column->setWidth({0, winui::GridUnitType::Auto});
    contentGrid_->columnDefinitions().append(column);
    actionButton_ = inlineTextButton(actionLabel, {.tone = InlineTextTone::link, .underlined = true});
    auto text = winui::XamlReader::load<winui::TextBlock>(actionTextTemplate);
    text->setText(std::u16string(actionLabel));
    actionButton_->setContent(text);
    // The button belongs to the toast, so a shared pointer in its handler would form a cycle and
    // neither would be freed.
    std::weak_ptr<MessageToast> weak = weak_from_this();
    actionButton_->click.add(
        [weak, action = std::move(action), until](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
          if (auto self = weak.lock()) winui::invokeAsHandler([&] { self->actionClicked(action, until); });
        });
    winui::Grid::setColumn(*actionButton_, 2);
    contentGrid_->children().append(actionButton_);
  }
  // Taken anew for each message, so the popup follows a host that has moved to another window.
  popup_->setXamlRoot(host->xamlRoot());
  place();
  popup_->setIsOpen(true);
  // Once in the window the text takes the window's fonts: the card is measured again with them.
  place();
  animate(true);
  if (withAction) {
    // The deadline taken upwards to a whole millisecond.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left);
    // With 5 s and 400 µs left the interval is 5001 ms, with 400 µs it is 1 ms. Rounding down
    // would withdraw the action before its deadline, and in the second case give an interval of
    // zero.
    hideTimer_.setInterval(std::chrono::duration_cast<winui::TimeSpan>(ms));
  } else {
    hideTimer_.setInterval(std::chrono::duration_cast<winui::TimeSpan>(displayTime));
  }
  hideTimer_.start();
  // The name is set before the event is raised, so a listener that reads it on the event gets the
  // new message.
  winui::AutomationProperties::setName(*border_, std::u16string(message));
  if (auto peer = winui::FrameworkElementAutomationPeer::fromElement(*border_))
    peer->raiseAutomationEvent(winui::AutomationEvents::LiveRegionChanged);
}

// Runs twice per message. The first tick disables the action, starts the way out and sets the
// timer to the length of that animation; the second finds `hiding_` set and closes.
void MessageToast::hideTimerTick() {
  if (hiding_) {
    dismiss();
    return;
  }
  if (actionButton_) actionButton_->setIsEnabled(false);
  hiding_ = true;
  animate(false);
  hideTimer_.setInterval(std::chrono::duration_cast<winui::TimeSpan>(hideDuration));
  hideTimer_.start();
}

void MessageToast::actionClicked(const std::function<void()>& action, std::chrono::system_clock::time_point until) {
  // Turns away a click that arrives after the popup closed or while the card is on its way out,
  // whatever the button's enabled state.
  if (!popup_->isOpen() || hiding_) return;
  // The handler goes with the button in `dismiss`: keep the action alive for the call.
  const auto keep = action;
  // Dismissing comes before the call, so an action that shows a new message doesn't have it closed
  // again on return. The deadline is read afresh, since the timer may tick later than `until`.
  dismiss();
  if (preciseNow() < until && keep) keep();
}

// Can be called in any state, also before the first message: it stops both the timer and the
// animation, so no late tick reaches the next message, and clears `hiding_`, without which the
// next timer tick would close at once instead of animating.
void MessageToast::dismiss() {
  hideTimer_.stop();
  if (storyboard_) storyboard_->stop();
  popup_->setIsOpen(false);
  hiding_ = false;
  if (actionButton_) {
    auto& children = contentGrid_->children();
    children.removeAt(children.size() - 1);
    auto& columns = contentGrid_->columnDefinitions();
    columns.removeAt(columns.size() - 1);
    actionButton_.reset();
  }
}

// After this `show` and `place` return early, so the size handler still attached to the card has
// no effect. A second call does nothing.
void MessageToast::close() {
  if (closed_) return;
  dismiss();
  closed_ = true;
  if (auto host = host_.lock()) {
    host->sizeChanged.remove(hostSizeChangedToken_);
    host->actualThemeChanged.remove(hostThemeChangedToken_);
    host->unloaded.remove(hostUnloadedToken_);
  }
  popup_->setChild(nullptr);
}

void MessageToast::place() {
  auto host = host_.lock();
  if (closed_ || !host) return;
  auto root = host->xamlRoot();
  if (!root) return;
  const auto size = root->size();
  // The card hangs under the popup and not under the host, so the host's theme is handed over
  // here. This precedes measuring.
  border_->setRequestedTheme(host->actualTheme());
  // Leaves 24 on both sides: a window 800 wide gives the full 320, 360 gives 312, and 30 gives
  // -18, raised to 0.
  const double width = std::clamp(size.width - 2 * edgeDistance, 0.0, cardWidth);
  border_->setWidth(width);
  // Unlimited height lets the wrapped text report all the height it needs at this width.
  winui::measureElement(*border_, {width, std::numeric_limits<double>::infinity()});
  const double height = border_->desiredSize().height;
  // The container includes the 24 to the window's edge: 320 + 24 = 344. A card moved by
  // `slideDistance` thus starts exactly where the clip ends and is out of sight.
  container_->setWidth(width + edgeDistance);
  container_->setHeight(height);
  clip_->setRect({0, 0, width + edgeDistance, height});
  popup_->setHorizontalOffset(std::max(0.0, size.width - width - edgeDistance));
  popup_->setVerticalOffset(std::max(0.0, size.height - height - edgeDistance));
}

void MessageToast::animate(bool show) {
  // The previous storyboard must let go first, or two of them would drive the same property.
  if (storyboard_) storyboard_->stop();
  storyboard_ = std::make_shared<winui::Storyboard>();
  auto animation = std::make_shared<winui::DoubleAnimation>();
  const auto duration = show ? winui::TimeSpan(showDuration) : winui::TimeSpan(hideDuration);
  animation->setValue(winui::Timeline::DurationProperty(), winui::Duration{winui::Duration::Kind::TimeSpan, duration});
  auto ease = std::make_shared<winui::CubicEase>();
  ease->setEasingMode(show ? winui::EasingMode::EaseOut : winui::EasingMode::EaseIn);
  animation->setEasingFunction(ease);
  const bool animationsEnabled = winui::UISettings{}.animationsEnabled();
  // Resting values for both properties, so the one that isn't animated this time leaves the card
  // in place and opaque, even if the system setting changed between two messages.
  slide_->setValue(winui::TranslateTransform::XProperty(), 0.0);
  border_->setOpacity(1);
  if (animationsEnabled) {
    animation->setValue(winui::DoubleAnimation::FromProperty(), show ? slideDistance : 0.0);
    animation->setValue(winui::DoubleAnimation::ToProperty(), show ? 0.0 : slideDistance);
    winui::Storyboard::setTarget(*animation, slide_);
    winui::Storyboard::setTargetProperty(*animation, u"X");
  } else {
    animation->setValue(winui::DoubleAnimation::FromProperty(), show ? 0.0 : 1.0);
    animation->setValue(winui::DoubleAnimation::ToProperty(), show ? 1.0 : 0.0);
    winui::Storyboard::setTarget(*animation, border_);
    winui::Storyboard::setTargetProperty(*animation, u"Opacity");
  }
  storyboard_->children().append(animation);
  storyboard_->begin();
}

}  // namespace murmurquill::winUI
