#pragma once
// The contact form: its texts, the message and reply address as typed, one optional screenshot,
// the state of the last send and the feedback id that goes with it. An unchanged retry sends the
// same id, so the backend can tell a repeat from a new message.
//
// UI thread only; the dialog and the screenshot picker write the typed fields directly.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Services/Backend/SupportFeedback.h"

namespace murmurquill {

class IStringLocalizer;

inline constexpr std::size_t maxContactMessageCharacters = 4000;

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

// Characters of the trimmed text: a surrogate pair counts once.
std::size_t contactMessageCharacters(std::u16string_view message);

class ContactUsViewModel {
 public:
  // `supportAddress` stands in the introduction's "{0}" (a configuration value).
  ContactUsViewModel(const IStringLocalizer& localizer, std::u16string supportAddress);

  bool canSend() const;
  std::u16string messageError() const;
  ContactPresentation presentation(bool pickingScreenshot) const;
  // True when the request went to the service; otherwise `completion` is dropped uncalled.
  bool send(ISupportFeedbackService* service, std::unique_ptr<ISupportFeedbackCallback> completion);

  std::u16string title, introduction, introductionSuffix, supportAddress, messageLabel, emailLabel, messagePlaceholder,
      invalidEmailText, tooLongText, addScreenshotText, removeScreenshotText, screenshotErrorText, communityTitle,
      communityDetail, cancelText, sendText, retryText, sendingText, genericErrorText, sentText;

  std::u16string message;
  std::u16string email;
  std::u16string attachmentName;
  std::optional<FeedbackAttachment> attachment;
  bool screenshotError = false;
  ContactSendStatus status = ContactSendStatus::idle;
  std::optional<SupportFeedback> lastSubmission;
  std::string feedbackId;
};

}  // namespace murmurquill
