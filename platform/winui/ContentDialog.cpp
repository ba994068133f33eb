/*
 * Shows a dialog in a XamlRoot's popups and reports through an operation object how it was closed.
 * showAsync opens one popup for the smoke and one for the dialog, moves focus and returns the
 * operation. Button clicks, Escape and hide() lead to close, which raises Closing; finishClosing
 * runs once the handlers have returned and no deferral is outstanding, and starts the fade unless
 * the close was cancelled. endClosing then takes the popups down, raises Closed and completes the
 * operation. closingNow_ spans these closing steps and keeps a second close from starting in
 * between.
 */
#include "platform/winui/ContentDialog.h"

#include <array>
#include <utility>

#include "platform/winui/Animation.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/Input.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/ValueParsers.h"
#include "platform/winui/VisualStateManager.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill::platform::winui {

namespace {
// The DefaultButton property keeps a pointer to this table, so the table has to live as long as
// the property does.
const EnumInfo dialogButtonEnum{u"ContentDialogButton",
                                {{u"None", 0}, {u"Primary", 1}, {u"Secondary", 2}, {u"Close", 3}}};

// The smoke sits in a popup of its own, outside the dialog's tree, yet takes its fill as the
// dialog's resources resolve it, again on every theme change.
class SmokeLayer final : public Rectangle {
 public:
  // dialog_ is set before the body runs because resolving the fill reference goes through
  // findResourceForReference, which reads it. The reference is weak, so the smoke does not keep
  // the dialog alive.
  explicit SmokeLayer(std::weak_ptr<const FrameworkElement> dialog) : dialog_(std::move(dialog)) {
    setName(u"SmokeLayerBackground");
    setLayerReference(Shape::FillProperty(), ValueLayer::Local, u"ContentDialogSmokeFill");
  }

 protected:
  std::optional<Value> findResourceForReference(std::u16string_view key) const override {
    // Once the dialog is gone, the lookup falls back to the rectangle's own.
    if (auto dialog = dialog_.lock()) return dialog->findResource(key);
    return Rectangle::findResourceForReference(key);
  }

 private:
  std::weak_ptr<const FrameworkElement> dialog_;
};
}  // namespace

// --- the show operation and the closing deferral --------------------------------------------

void ContentDialogShowOperation::setCompleted(Completed handler) {
  // A handler may be set before or after the operation ends: before, complete calls it; after, it
  // is called right here. The local copy keeps the function alive even if the handler calls
  // setCompleted again and replaces handler_.
  handler_ = std::move(handler);
  if (status_ != AsyncStatus::Started && handler_) {
    auto h = handler_;
    h(nullptr, status_);
  }
}

void ContentDialogShowOperation::complete(const std::shared_ptr<ContentDialogShowOperation>& self,
                                          ContentDialogResult result) {
  // Only the first completion counts. Result and status are stored before the handler runs, so the
  // handler already sees their final values.
  if (status_ != AsyncStatus::Started) return;
  result_ = result;
  status_ = AsyncStatus::Completed;
  if (auto h = handler_) invokeGuarded([&] { h(self, status_); });
}

void ContentDialogClosingDeferral::complete() {
  // A deferral counts down once, however often it is completed; a second countdown would release a
  // close that another deferral still holds back.
  if (done_) return;
  done_ = true;
  if (auto args = args_.lock()) args->deferralDone();
}

std::shared_ptr<ContentDialogClosingDeferral> ContentDialogClosingEventArgs::getDeferral() {
  auto d = std::make_shared<ContentDialogClosingDeferral>();
  // weak_from_this needs the args to be owned by a shared_ptr, as close creates them. The deferral
  // itself holds them weakly; while one is outstanding, the onReady_ closure keeps the args alive.
  d->args_ = weak_from_this();
  ++outstanding_;
  return d;
}

void ContentDialogClosingEventArgs::deferralDone() {
  --outstanding_;
  // raised_ holds the close back until every Closing handler has returned. If a handler takes a
  // deferral and completes it at once, outstanding_ goes 1, then 0, but raised_ is still false, so
  // nothing happens here and close itself continues. If it completes later, raised_ is true and
  // the close continues from here.
  if (outstanding_ == 0 && raised_ && onReady_) {
    // onReady_ captures the args that own it. Moving it out and clearing the member breaks that
    // cycle and makes sure it runs once; the local copy keeps the args alive during the call.
    auto ready = std::move(onReady_);
    onReady_ = nullptr;
    ready();
  }
}

// --- the dialog ------------------------------------------------------------------------------

MQ_WINUI_PROPERTY(ContentDialog, Title, dpOptions(ValueKind::Any))
MQ_WINUI_PROPERTY(ContentDialog, PrimaryButtonText,
                  dpOptions(ValueKind::String, std::u16string()).withChanged(&ContentDialog::buttonsChanged))
MQ_WINUI_PROPERTY(ContentDialog, SecondaryButtonText,
                  dpOptions(ValueKind::String, std::u16string()).withChanged(&ContentDialog::buttonsChanged))
MQ_WINUI_PROPERTY(ContentDialog, CloseButtonText,
                  dpOptions(ValueKind::String, std::u16string()).withChanged(&ContentDialog::buttonsChanged))
MQ_WINUI_PROPERTY(ContentDialog, DefaultButton,
                  dpOptions(ValueKind::Enum, ContentDialogButton::None).withEnum(&dialogButtonEnum))
MQ_WINUI_PROPERTY(ContentDialog, PrimaryButtonStyle, dpOptions(ValueKind::Object).withObjectType(&Style::staticType()))
MQ_WINUI_PROPERTY(ContentDialog, SecondaryButtonStyle,
                  dpOptions(ValueKind::Object).withObjectType(&Style::staticType()))
MQ_WINUI_PROPERTY(ContentDialog, CloseButtonStyle, dpOptions(ValueKind::Object).withObjectType(&Style::staticType()))
MQ_WINUI_PROPERTY(ContentDialog, IsPrimaryButtonEnabled, dpOptions(ValueKind::Bool, true))
MQ_WINUI_PROPERTY(ContentDialog, IsSecondaryButtonEnabled, dpOptions(ValueKind::Bool, true))

const TypeInfo& ContentDialog::staticType() noexcept {
  static const TypeInfo t(
      u"ContentDialog", &ContentControl::staticType(), &makeObject<ContentDialog>,
      {&TitleProperty(), &PrimaryButtonTextProperty(), &SecondaryButtonTextProperty(), &CloseButtonTextProperty(),
       &DefaultButtonProperty(), &PrimaryButtonStyleProperty(), &SecondaryButtonStyleProperty(),
       &CloseButtonStyleProperty(), &IsPrimaryButtonEnabledProperty(), &IsSecondaryButtonEnabledProperty()},
      &ContentProperty());
  return t;
}

ContentDialog::ContentDialog() = default;

// Looks only at popups hosted by this root, so a dialog open in another XamlRoot is not found. A
// dialog that is fading out still counts as open until endClosing.
std::shared_ptr<ContentDialog> ContentDialog::openDialog(const XamlRoot& root) {
  for (const auto& p : root.hostedPopups())
    if (auto d = as<ContentDialog>(p->child()); d && d->isShowing()) return d;
  return nullptr;
}

void ContentDialog::buttonsChanged(DependencyObject& d, const PropertyChangedArgs&) {
  static_cast<ContentDialog&>(d).arrangeButtons();
}

void ContentDialog::onApplyTemplate() {
  ContentControl::onApplyTemplate();
  // The click handlers live in the dialog's own buttons, so a strong reference here would form a
  // cycle that keeps the dialog alive.
  std::weak_ptr<ContentDialog> weak = std::static_pointer_cast<ContentDialog>(shared_from_this());
  const std::array<std::pair<std::u16string_view, ContentDialogButton>, 3> parts{
      {{u"PrimaryButton", ContentDialogButton::Primary},
       {u"SecondaryButton", ContentDialogButton::Secondary},
       {u"CloseButton", ContentDialogButton::Close}}};
  for (const auto& [name, which] : parts) {
    // A copy, not the binding: clang before 16 cannot capture a structured binding.
    const ContentDialogButton button = which;
    // A template may leave out any of these parts; a missing button is simply not wired.
    if (auto b = as<Button>(getTemplateChild(name)))
      b->click.add([weak, button](const std::shared_ptr<Object>&, RoutedEventArgs&) {
        if (auto d = weak.lock()) d->buttonClicked(button);
      });
  }
  // Button texts set before the template existed found no buttons to act on, so they are applied
  // now.
  arrangeButtons();
}

void ContentDialog::arrangeButtons() {
  // The command row has six equal columns: three buttons take two each, two take three each,
  // a single one the right half.
  const std::array<std::pair<std::u16string_view, std::u16string>, 3> parts{
      {{u"PrimaryButton", primaryButtonText()},
       {u"SecondaryButton", secondaryButtonText()},
       {u"CloseButton", closeButtonText()}}};
  int visible = 0;
  for (const auto& [name, text] : parts) visible += text.empty() ? 0 : 1;
  // With no texts the span is never used; the test only avoids dividing by zero.
  const int span = visible == 0 ? 6 : 6 / visible;
  int column = visible == 1 ? 3 : 0;
  for (const auto& [name, text] : parts) {
    auto b = as<Button>(getTemplateChild(name));
    if (!b) continue;
    b->setVisibility(text.empty() ? Visibility::Collapsed : Visibility::Visible);
    // Hidden buttons take no columns, so the visible ones close up. With only primary and close
    // texts, span is 3: primary starts at column 0 and close at 3. With all three, span is 2 and
    // they start at 0, 2 and 4.
    if (text.empty()) continue;
    Grid::setColumn(*b, column);
    Grid::setColumnSpan(*b, span);
    column += span;
  }
}

// Runs from showAsync after the popups open, so resource changes made while the dialog is open
// wait for the next showing. Wrapping is set only on a TextBlock directly under the presenter;
// text nested deeper in the content keeps its own setting.
void ContentDialog::applySizeResources() {
  auto box = as<FrameworkElement>(getTemplateChild(u"BackgroundElement"));
  if (!box) return;
  // A key that is missing or holds something other than a double gives the fallback: a
  // ContentDialogMinWidth stored as a string still yields 320.
  auto number = [&](std::u16string_view key, double fallback) {
    auto v = findResource(key);
    return v && v->holds<double>() ? v->get<double>() : fallback;
  };
  box->setMinWidth(number(u"ContentDialogMinWidth", 320));
  box->setMaxWidth(number(u"ContentDialogMaxWidth", 548));
  box->setMinHeight(number(u"ContentDialogMinHeight", 184));
  // Text bodies wrap inside the box.
  if (auto presenter = as<ContentPresenter>(getTemplateChild(u"Content")))
    for (const auto& c : presenter->visualChildren())
      if (auto text = std::dynamic_pointer_cast<TextBlock>(c))
        text->setValue(TextBlock::TextWrappingProperty(), TextWrapping::Wrap);
}

std::shared_ptr<ContentDialogShowOperation> ContentDialog::showAsync() {
  // The checks come before any member changes, so a call that throws leaves the dialog as it was.
  auto root = xamlRoot();
  if (!root) throw hresult_invalid_argument(u"A dialog needs a XamlRoot before it is shown");
  if (isShowing() || openDialog(*root))
    throw hresult_error(asyncOperationNotStarted, u"Only a single ContentDialog can be open at any time.");
  if (visualParent()) throw hresult_invalid_argument(u"A dialog that is part of a tree cannot be shown");
  auto self = std::static_pointer_cast<ContentDialog>(shared_from_this());
  operation_ = std::make_shared<ContentDialogShowOperation>();
  // endClosing empties operation_, so the caller gets this local copy, which stays valid even if
  // the dialog is closed by an Opened handler.
  auto operation = operation_;

  auto smoke = std::make_shared<SmokeLayer>(std::static_pointer_cast<const FrameworkElement>(self));
  auto smokePopup = std::make_shared<Popup>();
  smokePopup->setCoversRoot(true);
  smokePopup->setChild(smoke);
  smokePopup->setXamlRoot(root);
  // refreshSmoke finds the popup through this member, so it must be set before the call below. The
  // member is weak; the local pointer keeps the popup alive in the meantime.
  smokePopup_ = smokePopup;
  refreshSmoke();
  // The smoke is outside the dialog's tree: it takes the dialog's theme again whenever that
  // changes while the dialog is open, or it would stay in the theme it was shown in.
  smokeThemeChanged_ = actualThemeChanged.addRevocable([weak = weak_from_this()](const auto&) {
    if (auto dialog = std::static_pointer_cast<ContentDialog>(weak.lock())) dialog->refreshSmoke();
  });

  auto dialogPopup = std::make_shared<Popup>();
  dialogPopup->setCoversRoot(true);
  dialogPopup->setXamlRoot(root);
  dialogPopup->setChild(self);  // applies the template
  dialogPopup_ = dialogPopup;

  smokePopup->setIsOpen(true);
  dialogPopup->setIsOpen(true);  // Loaded
  applySizeResources();
  if (templateRoot()) {
    const auto state = defaultButton() == ContentDialogButton::Primary     ? u"PrimaryAsDefaultButton"
                       : defaultButton() == ContentDialogButton::Secondary ? u"SecondaryAsDefaultButton"
                       : defaultButton() == ContentDialogButton::Close     ? u"CloseAsDefaultButton"
                                                                           : u"NoDefaultButton";
    VisualStateManager::goToState(*this, state, false);
  }
  // Layout runs before focus is chosen, so the buttons already have their final visibility and
  // place.
  root->updateLayout();
  std::shared_ptr<UIElement> focusTarget;
  if (defaultButton() != ContentDialogButton::None) {
    const auto name = defaultButton() == ContentDialogButton::Primary     ? u"PrimaryButton"
                      : defaultButton() == ContentDialogButton::Secondary ? u"SecondaryButton"
                                                                          : u"CloseButton";
    // A default button that is hidden for want of text, or disabled, gets no focus; the first tab
    // stop is used instead. With no tab stops either, focus stays where it is.
    if (auto b = as<Button>(getTemplateChild(name)); b && b->visibility() == Visibility::Visible && b->isEnabled())
      focusTarget = b;
  }
  if (!focusTarget)
    if (auto stops = tabStops(*root); !stops.empty()) focusTarget = stops.front();
  if (focusTarget) focusTarget->focus(FocusState::Programmatic);
  opened.invoke(self);
  return operation;
}

void ContentDialog::refreshSmoke() {
  auto popup = smokePopup_.lock();
  if (!popup) return;
  popup->setRequestedTheme(actualTheme());
}

void ContentDialog::hide() { close(ContentDialogResult::None); }

void ContentDialog::buttonClicked(ContentDialogButton which) {
  ContentDialogButtonClickEventArgs args;
  // Keeps the dialog alive through the handlers, which may drop the last outside reference to it.
  auto self = shared_from_this();
  switch (which) {
    case ContentDialogButton::Primary:
      primaryButtonClick.invoke(self, args);
      break;
    case ContentDialogButton::Secondary:
      secondaryButtonClick.invoke(self, args);
      break;
    default:
      closeButtonClick.invoke(self, args);
      break;
  }
  // A handler that sets cancel keeps the dialog open, and Closing is not raised at all.
  if (args.cancel) return;
  // The close button gives None, the same result as Escape and hide(), so the result alone does
  // not tell these apart.
  close(which == ContentDialogButton::Primary     ? ContentDialogResult::Primary
        : which == ContentDialogButton::Secondary ? ContentDialogResult::Secondary
                                                  : ContentDialogResult::None);
}

void ContentDialog::onKey(const RoutedEvent& event, KeyRoutedEventArgs& args) {
  if (&event != &UIElement::KeyDownEvent() || !isShowing()) return;
  if (args.key == VirtualKey::Escape) {
    // Marked as handled first, because hide() runs the app's Closing handlers.
    args.handled = true;
    hide();
    return;
  }
  if (args.key != VirtualKey::Enter) return;
  const auto which = defaultButton();
  if (which == ContentDialogButton::None) return;
  // A box that takes new lines keeps its Enter.
  if (const auto box = std::dynamic_pointer_cast<TextBox>(args.originalSource);
      box && box->get<bool>(TextBox::AcceptsReturnProperty()))
    return;
  if (const auto rich = std::dynamic_pointer_cast<RichEditBox>(args.originalSource);
      rich && rich->get<bool>(RichEditBox::AcceptsReturnProperty()))
    return;
  const auto name = which == ContentDialogButton::Primary     ? u"PrimaryButton"
                    : which == ContentDialogButton::Secondary ? u"SecondaryButton"
                                                              : u"CloseButton";
  const auto button = std::dynamic_pointer_cast<Button>(getTemplateChild(name));
  if (!button || !button->isEnabled() || button->visibility() != Visibility::Visible) return;
  // Enter is claimed only once there is a usable default button; otherwise the key goes on
  // unhandled. invoke raises the button's Click, so this takes the same path through buttonClicked
  // as a pointer press.
  args.handled = true;
  button->invoke();
}

void ContentDialog::close(ContentDialogResult result) {
  if (!isShowing() || closingNow_) return;
  // Set before Closing is raised, so a hide() from inside a handler, or while a deferral is
  // outstanding, returns at once and does not raise Closing again.
  closingNow_ = true;
  auto args = std::make_shared<ContentDialogClosingEventArgs>(result);
  std::weak_ptr<ContentDialog> weak = std::static_pointer_cast<ContentDialog>(shared_from_this());
  // Must be in place before the event is raised. The strong capture of args keeps them alive for
  // deferrals that complete after close has returned.
  args->onReady_ = [weak, args] {
    if (auto d = weak.lock()) d->finishClosing(args);
  };
  closing.invoke(shared_from_this(), args);
  args->raised_ = true;
  if (args->outstanding_ == 0) {
    auto ready = std::move(args->onReady_);
    args->onReady_ = nullptr;
    if (ready) ready();
  }
}

void ContentDialog::finishClosing(const std::shared_ptr<ContentDialogClosingEventArgs>& args) {
  // cancel is read only here, after all deferrals, so a handler can still decide during its
  // deferred work. Clearing closingNow_ lets a later close start again with new args.
  if (args->cancel()) {
    closingNow_ = false;
    return;
  }
  // The dialog stays in the tree (still showing, ignoring further closes) while it fades out.
  Duration length{Duration::Kind::TimeSpan, TimeSpan{830'000}};
  // The fallback length stays in use when the resource is missing, is not a string or does not
  // parse; a bad value must not stop the dialog from closing.
  if (auto v = findResource(u"ControlFasterAnimationDuration"); v && v->holds<std::u16string>()) {
    try {
      length = parsePropertyValue(Timeline::DurationProperty(), v->get<std::u16string>()).get<Duration>();
    } catch (const hresult_error&) {
    }
  }
  auto fade = std::make_shared<DoubleAnimation>();
  fade->setValue(DoubleAnimation::FromProperty(), 1.0);
  fade->setValue(DoubleAnimation::ToProperty(), 0.0);
  fade->setValue(Timeline::DurationProperty(), length);
  Storyboard::setTarget(*fade, std::static_pointer_cast<DependencyObject>(shared_from_this()));
  Storyboard::setTargetProperty(*fade, u"Opacity");
  auto transition = std::make_shared<Storyboard>();
  // With Stop, the opacity returns to its own value when the fade ends. The default, HoldEnd,
  // would keep it at 0 and the dialog would be invisible when shown again.
  transition->setValue(Timeline::FillBehaviorProperty(), FillBehavior::Stop);
  transition->children().append(fade);
  closingTransition_ = transition;
  std::weak_ptr<ContentDialog> weak = std::static_pointer_cast<ContentDialog>(shared_from_this());
  // The handler must be attached before begin(), since the rest of the closing depends on it.
  transition->completed.add([weak, args](const std::shared_ptr<Object>&) {
    if (auto d = weak.lock()) d->endClosing(args);
  });
  transition->begin();
}

void ContentDialog::endClosing(const std::shared_ptr<ContentDialogClosingEventArgs>& args) {
  closingNow_ = false;
  auto self = shared_from_this();
  // The members are emptied into locals before any event is raised, so a Closed handler sees a
  // dialog that is no longer open, and the operation completed below is the one that belongs to
  // this showing.
  auto operation = std::move(operation_);
  operation_.reset();
  auto dialogPopup = std::exchange(dialogPopup_, {}).lock();
  auto smokePopup = std::exchange(smokePopup_, {}).lock();
  // Each showAsync subscribes anew, so this showing's theme subscription ends with it.
  smokeThemeChanged_.revoke();
  if (dialogPopup) {
    dialogPopup->setIsOpen(false);  // Unloaded
    // Detaches the dialog from its popup; showAsync refuses a dialog that still has a visual
    // parent.
    dialogPopup->setChild(nullptr);
  }
  if (smokePopup) smokePopup->setIsOpen(false);
  // Closed handlers run before the operation's completion handler, and both get the result stored
  // in the args when the close began.
  closed.invoke(self, ContentDialogClosedEventArgs{args->result()});
  if (operation) operation->complete(operation, args->result());
}

}  // namespace murmurquill::platform::winui
