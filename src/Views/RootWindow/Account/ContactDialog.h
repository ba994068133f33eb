#pragma once
// The contact dialog: a support message with a checked reply address, sent through the
// signed-in runtime's support-feedback service; a success closes it and shows a toast.
//
// 1. UI thread only. The service completes on its own worker; the result comes back to the UI
//    thread through the dialog's dispatcher queue and does nothing once the dialog is gone.
// 2. The form (`ContactUsViewModel`) belongs to the caller, so a draft survives closing and
//    reopening; the dialog only renders it and writes what the user types.

#include <functional>
#include <memory>
#include <vector>

#include "ViewModels/RootWindow/Account/ContactUsViewModel.h"
#include "platform/winui/Event.h"

namespace murmurquill {

namespace platform::winui {
class Button;
class ContentDialog;
class TextBlock;
class TextBox;
class XamlRoot;
}  // namespace platform::winui

namespace winUI {
class MessageToast;
}

class ContactDialog final : public std::enable_shared_from_this<ContactDialog> {
 public:
  // `service` is asked at each send (null: the runtime is gone); `sent` runs after a success.
  static std::shared_ptr<ContactDialog> open(const std::shared_ptr<platform::winui::XamlRoot>& root,
                                             std::shared_ptr<ContactUsViewModel> form,
                                             std::function<ISupportFeedbackService*()> service,
                                             std::shared_ptr<winUI::MessageToast> toast, std::function<void()> sent);
  ~ContactDialog();
  ContactDialog(const ContactDialog&) = delete;
  ContactDialog& operator=(const ContactDialog&) = delete;

  void close();
  std::shared_ptr<platform::winui::ContentDialog> dialog() const { return dialog_; }
  std::shared_ptr<platform::winui::TextBox> messageBox() const { return messageBox_; }
  std::shared_ptr<platform::winui::TextBox> emailBox() const { return emailBox_; }
  std::shared_ptr<platform::winui::TextBlock> errorText() const { return errorText_; }
  std::shared_ptr<platform::winui::Button> screenshotButton() const { return screenshotButton_; }
  // The screenshot button's action: remove the attached screenshot, or choose one with the
  // desktop's file-open dialog (a cancel changes nothing).
  void toggleScreenshot();

 private:
  ContactDialog(std::shared_ptr<ContactUsViewModel> form, std::function<ISupportFeedbackService*()> service,
                std::shared_ptr<winUI::MessageToast> toast, std::function<void()> sent);
  void build(const std::shared_ptr<platform::winui::XamlRoot>& root);
  void render();
  void send();
  void completed(bool accepted);

  std::shared_ptr<ContactUsViewModel> form_;
  std::function<ISupportFeedbackService*()> service_;
  std::shared_ptr<winUI::MessageToast> toast_;
  std::function<void()> sent_;
  std::shared_ptr<platform::winui::ContentDialog> dialog_;
  std::shared_ptr<platform::winui::TextBox> messageBox_;
  std::shared_ptr<platform::winui::TextBox> emailBox_;
  std::shared_ptr<platform::winui::TextBlock> emailError_;
  std::shared_ptr<platform::winui::TextBlock> errorText_;
  std::shared_ptr<platform::winui::Button> screenshotButton_;
  bool pickingScreenshot_ = false;
  std::vector<platform::winui::EventRevoker> handlers_;
  bool closed_ = false;
  bool rendering_ = false;
};

}  // namespace murmurquill
