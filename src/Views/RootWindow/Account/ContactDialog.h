#pragma once
// The contact dialog: a support message with a checked reply address, sent through its form's
// page model.
//
// 1. UI thread only. The form's answer comes on any thread; it comes back to the UI
//    thread through the dialog's dispatcher queue and goes to the caller's `answered` for the
//    form it was sent for, whether or not this dialog is still open: the form outlives the
//    dialog, and an answer dropped with the dialog would leave the form "sending" for good.
// 2. The form (`IContactFormModel`) belongs to the caller, so a draft survives closing and
//    reopening; the dialog only renders it and writes what the user types.
// 3. While the form is sending the dialog cannot be closed: closing is refused, Cancel is
//    disabled and Send shows its loading look.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ViewModels/RootWindow/Account/ContactUsPageModel.h"
#include "Views/Shared/Controls/WinUI/PageRender.h"
#include "platform/dialogs/FileDialogs.h"
#include "platform/winui/Event.h"

namespace murmurquill {

namespace platform::winui {
class Border;
class Button;
class ContentDialog;
class Grid;
class ImageIcon;
class TextBlock;
class TextBox;
class XamlRoot;
}  // namespace platform::winui

class ContactDialog final : public std::enable_shared_from_this<ContactDialog> {
 public:
  // The service's answer for `form`, on the UI thread (true: accepted).
  using Answered = std::function<void(const std::shared_ptr<IContactFormModel>& form, bool accepted)>;
  static std::shared_ptr<ContactDialog> open(const std::shared_ptr<platform::winui::XamlRoot>& root,
                                             std::shared_ptr<IContactFormModel> form, Answered answered);
  ~ContactDialog();
  ContactDialog(const ContactDialog&) = delete;
  ContactDialog& operator=(const ContactDialog&) = delete;

  void close();
  // Renders the form again (after its answer changed it).
  void refresh() { render(); }
  std::shared_ptr<platform::winui::ContentDialog> dialog() const { return dialog_; }
  std::shared_ptr<platform::winui::TextBox> messageBox() const { return messageBox_; }
  std::shared_ptr<platform::winui::TextBox> emailBox() const { return emailBox_; }
  std::shared_ptr<platform::winui::TextBlock> errorText() const { return errorText_; }
  // The screenshot chip's add button (over the whole chip without a screenshot), its remove
  // button and the label that names the chosen file.
  std::shared_ptr<platform::winui::Button> screenshotButton() const { return screenshotButton_; }
  std::shared_ptr<platform::winui::Button> removeScreenshotButton() const { return removeScreenshotButton_; }
  std::shared_ptr<platform::winui::TextBlock> attachmentName() const { return attachmentName_; }
  std::shared_ptr<platform::winui::Button> communityButton() const { return communityButton_; }
  // The screenshot chip's action: remove the attached screenshot, or choose one with the
  // desktop's file-open dialog (a cancel changes nothing). The pick does not hold the UI thread:
  // its outcome comes later through the dialog's queue, and a dialog closed or hidden by then
  // takes nothing.
  void toggleScreenshot();
  // A pick runs: the chooser is open, or the chosen file is being read.
  bool pickingScreenshot() const noexcept { return pickingScreenshot_; }

 private:
  ContactDialog(std::shared_ptr<IContactFormModel> form, Answered answered);
  void build(const std::shared_ptr<platform::winui::XamlRoot>& root);
  void screenshotChosen(const std::shared_ptr<IContactFormModel>& form,
                        const platform::dialogs::FileDialogOutcome& outcome);
  void screenshotRead(const std::shared_ptr<IContactFormModel>& form, const std::filesystem::path& path,
                      const std::optional<std::vector<std::uint8_t>>& bytes);
  std::shared_ptr<platform::winui::Grid> buildScreenshotChip(const IContactFormModel& f);
  void focusScreenshotChip();
  void render();
  void send();
  void joinReader() noexcept;

  std::shared_ptr<IContactFormModel> form_;
  // Whether the chip shows a screenshot, so that a render that changes nothing writes nothing.
  std::optional<bool> screenshotShowsAttachment_;
  Answered answered_;
  std::shared_ptr<platform::winui::ContentDialog> dialog_;
  std::shared_ptr<platform::winui::TextBox> messageBox_;
  std::shared_ptr<platform::winui::TextBox> emailBox_;
  std::shared_ptr<platform::winui::TextBlock> emailError_;
  std::shared_ptr<platform::winui::TextBlock> errorText_;
  std::shared_ptr<platform::winui::Button> screenshotButton_;
  std::shared_ptr<platform::winui::Button> removeScreenshotButton_;
  std::shared_ptr<platform::winui::Border> screenshotFrame_;
  std::shared_ptr<platform::winui::Grid> screenshotRow_;
  std::shared_ptr<platform::winui::ImageIcon> screenshotIcon_;
  std::shared_ptr<platform::winui::TextBlock> attachmentName_;
  std::shared_ptr<platform::winui::Button> communityButton_;
  bool pickingScreenshot_ = false;
  // The chooser this dialog started, while it may still show (0: none).
  platform::dialogs::FileDialogTicket chooser_ = 0;
  // Reads the chosen file; joined before the next read and when the dialog goes.
  std::thread reader_;
  bool dismissed_ = false;  // the dialog began to close
  std::vector<platform::winui::EventRevoker> handlers_;
  // A scope per render (what it writes is not the user's typing); closed with the dialog.
  winUI::PageRender render_;
};

}  // namespace murmurquill
