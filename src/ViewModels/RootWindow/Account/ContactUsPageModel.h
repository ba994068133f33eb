#pragma once
// The contact form's page model: its texts, the message and reply address as typed, one optional
// screenshot, the state of the last send. Service-free; the contact dialog includes only this.
//
// UI thread only; the dialog writes the typed fields directly and hands chosen screenshots to
// `attachScreenshot`.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace murmurquill {

inline constexpr std::size_t maxContactMessageCharacters = 4000;
// The largest screenshot a message may carry.
inline constexpr std::size_t maxScreenshotBytes = 5242880;

enum class ContactSendStatus : std::int32_t { idle = 0, sending = 1, failed = 2, sent = 3 };

struct ContactPresentation {
  bool editable = true;
  bool canSend = false;
  bool attachmentEnabled = true;
  bool hasAttachment = false;
  bool showEmailError = false;
  std::u16string primaryLabel;
  std::u16string attachmentLabel;
  std::u16string errorText;
};

class IContactFormModel {
 public:
  virtual ~IContactFormModel() = default;
  virtual bool canSend() const = 0;
  virtual std::u16string messageError() const = 0;
  virtual ContactPresentation presentation(bool pickingScreenshot) const = 0;
  virtual bool hasAttachment() const = 0;
  virtual void removeScreenshot() = 0;
  // Takes the chosen file's bytes (read at most one byte past the limit): true when they are a
  // screenshot it accepts, which then replaces the one attached; false sets `screenshotError`.
  virtual bool attachScreenshot(std::span<const std::uint8_t> bytes, std::u16string name) = 0;
  // True when the message went out; `answered` then runs once, on any thread, with whether the
  // service accepted it. Otherwise it is dropped uncalled.
  virtual bool send(std::function<void(bool accepted)> answered) = 0;
  // Opens the product's community chat in the desktop's browser; what the browser does is not
  // waited for, and a link that cannot be opened is only logged.
  virtual void openCommunity() = 0;

  std::u16string title, introduction, introductionSuffix, supportAddress, messageLabel, emailLabel, messagePlaceholder,
      invalidEmailText, tooLongText, addScreenshotText, removeScreenshotText, screenshotErrorText, noFileChooserText, communityTitle,
      communityDetail, cancelText, sendText, retryText, sendingText, genericErrorText, sentText;
  std::u16string message;
  std::u16string email;
  std::u16string attachmentName;
  bool screenshotError = false;
  // The last pick could not start: this desktop has no file chooser program.
  bool noFileChooser = false;
  ContactSendStatus status = ContactSendStatus::idle;
};

}  // namespace murmurquill
