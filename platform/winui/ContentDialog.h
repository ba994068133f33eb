#pragma once
// Modal dialogs shown over a window.
//
// 1. `showAsync` needs the dialog's XamlRoot (`setXamlRoot`) and a dialog that is in no tree. It
//    opens two popups hosted on that root, both covering the window: first the smoke layer (a
//    Rectangle named "SmokeLayerBackground" filled with "ContentDialogSmokeFill" as the dialog's
//    resources resolve it, again on every theme change while open), then the dialog itself, whose template centres its
//    box. Each showing loads the dialog again (Loaded), moves it to its default-button state, focuses the default
//    button (else the first tab stop) and raises Opened. Only one dialog can be open per
//    XamlRoot: showing a second, or the same one twice, throws hresult_error
//    (E_ASYNC_OPERATION_NOT_STARTED, as the platform does).
// 2. The template's parts: the visual-state group "DefaultButtonStates" (states
//    "NoDefaultButton", "PrimaryAsDefaultButton", "SecondaryAsDefaultButton",
//    "CloseAsDefaultButton": the default button takes "AccentButtonStyle"), the Border
//    "BackgroundElement" sized by "ContentDialogMinWidth", "ContentDialogMaxWidth" and
//    "ContentDialogMinHeight" as the dialog resolves them, the Grid "CommandSpace" with the
//    Buttons "PrimaryButton", "SecondaryButton" and "CloseButton". A button whose text is empty
//    is collapsed; the visible ones share the command row in equal parts, a single one takes the
//    right half.
// 3. A click on a button raises its Click event (`primaryButtonClick`…, which may cancel) and
//    hides the dialog with Primary, Secondary or None. Escape (KeyDown reaching the dialog
//    unhandled) hides it with None. Enter reaching it unhandled clicks the default button when
//    that button is shown and enabled, unless it comes from a text box that takes new lines.
// 4. Hiding raises Closing; a handler may set Cancel (the dialog stays) or take deferrals, and
//    the dialog waits for all of them to complete before it decides. Then the dialog fades out
//    over "ControlFasterAnimationDuration" on the queue's clock, still in the tree and showing
//    (further closes do nothing); at the end both popups close (Unloaded), Closed is raised and
//    the show operation completes with the result. Without a dispatcher queue that is at once.
// 5. UI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/Errors.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Popup.h"

namespace murmurquill::platform::winui {

enum class ContentDialogResult : std::int32_t { None = 0, Primary = 1, Secondary = 2 };
enum class ContentDialogButton : std::int32_t { None = 0, Primary = 1, Secondary = 2, Close = 3 };
enum class AsyncStatus : std::int32_t { Started = 0, Completed = 1, Canceled = 2, Error = 3 };

// E_ASYNC_OPERATION_NOT_STARTED: what showing a dialog while another is open throws.
inline constexpr ::murmurquill::platform::hresult asyncOperationNotStarted = static_cast<hresult>(0x80000019u);

// The running showing of a dialog (IAsyncOperation<ContentDialogResult>).
class ContentDialogShowOperation {
 public:
  using Completed = std::function<void(const std::shared_ptr<ContentDialogShowOperation>&, AsyncStatus)>;
  AsyncStatus status() const noexcept { return status_; }
  // The result once completed; None before.
  ContentDialogResult getResults() const noexcept { return result_; }
  // Runs `handler` when the showing ends (at once when it has ended).
  void setCompleted(Completed handler);

 private:
  friend class ContentDialog;
  void complete(const std::shared_ptr<ContentDialogShowOperation>& self, ContentDialogResult result);
  AsyncStatus status_ = AsyncStatus::Started;
  ContentDialogResult result_ = ContentDialogResult::None;
  Completed handler_;
};

class ContentDialogClosingEventArgs;
class Storyboard;

class ContentDialogClosingDeferral {
 public:
  // Lets the closing go on; a second call does nothing.
  void complete();

 private:
  friend class ContentDialogClosingEventArgs;
  class Storyboard;
  std::weak_ptr<ContentDialogClosingEventArgs> args_;
  bool done_ = false;
};

class ContentDialogClosingEventArgs : public std::enable_shared_from_this<ContentDialogClosingEventArgs> {
 public:
  explicit ContentDialogClosingEventArgs(ContentDialogResult result) : result_(result) {}
  ContentDialogResult result() const noexcept { return result_; }
  bool cancel() const noexcept { return cancel_; }
  void setCancel(bool v) noexcept { cancel_ = v; }
  std::shared_ptr<ContentDialogClosingDeferral> getDeferral();

 private:
  friend class ContentDialog;
  friend class ContentDialogClosingDeferral;
  void deferralDone();
  ContentDialogResult result_;
  bool cancel_ = false;
  int outstanding_ = 0;
  bool raised_ = false;  // every Closing handler has run
  std::function<void()> onReady_;
};

struct ContentDialogButtonClickEventArgs {
  bool cancel = false;
};

struct ContentDialogClosedEventArgs {
  ContentDialogResult result = ContentDialogResult::None;
};

class ContentDialog : public ContentControl {
 public:
  MQ_WINUI_TYPE()
  ContentDialog();
  static const DependencyProperty& TitleProperty();
  static const DependencyProperty& PrimaryButtonTextProperty();
  static const DependencyProperty& SecondaryButtonTextProperty();
  static const DependencyProperty& CloseButtonTextProperty();
  static const DependencyProperty& DefaultButtonProperty();
  static const DependencyProperty& PrimaryButtonStyleProperty();
  static const DependencyProperty& SecondaryButtonStyleProperty();
  static const DependencyProperty& CloseButtonStyleProperty();
  static const DependencyProperty& IsPrimaryButtonEnabledProperty();
  static const DependencyProperty& IsSecondaryButtonEnabledProperty();

  Value title() const { return getValue(TitleProperty()); }
  void setTitle(Value v) { setValue(TitleProperty(), std::move(v)); }
  std::u16string primaryButtonText() const { return get<std::u16string>(PrimaryButtonTextProperty()); }
  void setPrimaryButtonText(std::u16string v) { setValue(PrimaryButtonTextProperty(), std::move(v)); }
  std::u16string secondaryButtonText() const { return get<std::u16string>(SecondaryButtonTextProperty()); }
  void setSecondaryButtonText(std::u16string v) { setValue(SecondaryButtonTextProperty(), std::move(v)); }
  std::u16string closeButtonText() const { return get<std::u16string>(CloseButtonTextProperty()); }
  void setCloseButtonText(std::u16string v) { setValue(CloseButtonTextProperty(), std::move(v)); }
  ContentDialogButton defaultButton() const { return get<ContentDialogButton>(DefaultButtonProperty()); }
  void setDefaultButton(ContentDialogButton v) { setValue(DefaultButtonProperty(), v); }
  void setPrimaryButtonStyle(std::shared_ptr<Style> s) { setValue(PrimaryButtonStyleProperty(), std::move(s)); }
  void setSecondaryButtonStyle(std::shared_ptr<Style> s) { setValue(SecondaryButtonStyleProperty(), std::move(s)); }
  void setCloseButtonStyle(std::shared_ptr<Style> s) { setValue(CloseButtonStyleProperty(), std::move(s)); }
  std::shared_ptr<Style> primaryButtonStyle() const {
    return get<std::shared_ptr<Style>>(PrimaryButtonStyleProperty());
  }
  std::shared_ptr<Style> secondaryButtonStyle() const {
    return get<std::shared_ptr<Style>>(SecondaryButtonStyleProperty());
  }
  std::shared_ptr<Style> closeButtonStyle() const { return get<std::shared_ptr<Style>>(CloseButtonStyleProperty()); }
  void setIsPrimaryButtonEnabled(bool v) { setValue(IsPrimaryButtonEnabledProperty(), v); }
  void setIsSecondaryButtonEnabled(bool v) { setValue(IsSecondaryButtonEnabledProperty(), v); }

  std::shared_ptr<ContentDialogShowOperation> showAsync();
  // Closes with the result None (through Closing, which may cancel). Nothing when not open.
  void hide();
  bool isShowing() const noexcept { return operation_ != nullptr; }

  // The dialog open on `root`, or null.
  static std::shared_ptr<ContentDialog> openDialog(const XamlRoot& root);

  Event<const std::shared_ptr<Object>&> opened;
  Event<const std::shared_ptr<Object>&, const std::shared_ptr<ContentDialogClosingEventArgs>&> closing;
  Event<const std::shared_ptr<Object>&, const ContentDialogClosedEventArgs&> closed;
  Event<const std::shared_ptr<Object>&, ContentDialogButtonClickEventArgs&> primaryButtonClick;
  Event<const std::shared_ptr<Object>&, ContentDialogButtonClickEventArgs&> secondaryButtonClick;
  Event<const std::shared_ptr<Object>&, ContentDialogButtonClickEventArgs&> closeButtonClick;

 protected:
  void onApplyTemplate() override;
  void onKey(const RoutedEvent& event, KeyRoutedEventArgs& args) override;

 private:
  static void buttonsChanged(DependencyObject& d, const PropertyChangedArgs& args);
  void arrangeButtons();
  void applySizeResources();
  void buttonClicked(ContentDialogButton which);
  void close(ContentDialogResult result);
  void finishClosing(const std::shared_ptr<ContentDialogClosingEventArgs>& args);
  void endClosing(const std::shared_ptr<ContentDialogClosingEventArgs>& args);
  void refreshSmoke();

  std::shared_ptr<ContentDialogShowOperation> operation_;
  // The window's root keeps open popups alive; the dialog only refers to them.
  std::weak_ptr<Popup> smokePopup_;
  std::weak_ptr<Popup> dialogPopup_;
  EventRevoker smokeThemeChanged_;
  bool closingNow_ = false;
  std::shared_ptr<Storyboard> closingTransition_;
};

}  // namespace murmurquill::platform::winui
