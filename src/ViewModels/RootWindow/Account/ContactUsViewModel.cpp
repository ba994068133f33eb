/*
 * Runs the contact form: it loads the texts, judges whether the typed message and address may be
 * sent, and derives what the dialog shows from the current fields. Sending checks canSend, builds
 * a trimmed UTF-8 record, picks its feedback id and hands both to the service with a completion.
 * The status field ties these together: send moves it to sending or failed, canSend refuses while
 * it is sending or sent, and presentation turns it into labels and error text.
 */
#include "ViewModels/RootWindow/Account/ContactUsViewModel.h"

#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/Text/Identifiers.h"
#include "ViewModels/RootWindow/Account/EmailAddressValidation.h"
#include "ViewModels/RootWindow/Account/ScreenshotAttachment.h"
#include "platform/core/Utf.h"

namespace murmurquill {

namespace {

std::string utf8(const std::u16string& text) { return platform::utf16ToUtf8(text).value_or(std::string()); }

bool sameAttachment(const std::optional<FeedbackAttachment>& a, const std::optional<FeedbackAttachment>& b) {
  // Past this line both are present or both are empty, so checking a alone is enough before
  // reading both.
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->contentType == b->contentType && a->bytes == b->bytes);
}

// Decides whether a send repeats the last one. Both records hold trimmed text, so a space added at
// the end of the message still counts as the same feedback.
bool sameFeedback(const SupportFeedback& a, const SupportFeedback& b) {
  return a.message == b.message && a.replyEmail == b.replyEmail && sameAttachment(a.attachment, b.attachment);
}

// Runs on the service's worker.
class AnsweredCallback final : public ISupportFeedbackCallback {
 public:
  explicit AnsweredCallback(std::function<void(bool)> answered) : answered_(std::move(answered)) {}
  void complete(bool accepted) override {
    // Calling an empty std::function would throw, so a send made without a handler ends quietly
    // here.
    if (answered_) answered_(accepted);
  }

 private:
  std::function<void(bool)> answered_;
};

}  // namespace

std::function<ISupportFeedbackService*()> accountBoundFeedbackService(
    std::optional<std::string> accountScope, std::function<bool(const std::string& accountScope)> stillSignedIn,
    std::function<ISupportFeedbackService*()> service) {
  // The account is checked on each call of the returned getter, not when it is made. A null result
  // makes send set the failed status.
  return [accountScope = std::move(accountScope), stillSignedIn = std::move(stillSignedIn),
          service = std::move(service)]() -> ISupportFeedbackService* {
    if (!accountScope || !stillSignedIn || !service || !stillSignedIn(*accountScope)) return nullptr;
    return service();
  };
}

void ContactUsViewModel::removeScreenshot() {
  attachment.reset();
  attachmentName.clear();
  screenshotError = false;
}

// A rejected file leaves the earlier attachment and its name in place and only raises the error
// flag; an accepted one clears the flag.
bool ContactUsViewModel::attachScreenshot(std::span<const std::uint8_t> bytes, std::u16string name) {
  auto accepted = screenshotAttachment(bytes);
  screenshotError = !accepted;
  if (!accepted) return false;
  attachment = std::move(accepted);
  attachmentName = std::move(name);
  return true;
}

bool ContactUsViewModel::send(std::function<void(bool accepted)> answered) {
  return send(service_ ? service_() : nullptr, std::make_unique<AnsweredCallback>(std::move(answered)));
}

std::size_t contactMessageCharacters(std::u16string_view message) {
  const std::u16string trimmed = trimWideWhitespace(message);
  std::size_t count = 0;
  // Skips low surrogates, so a pair counts through its high half: "a" followed by one emoji is
  // three units but two characters.
  for (const char16_t unit : trimmed) count += (unit >= 0xDC00 && unit <= 0xDFFF) ? 0 : 1;
  return count;
}

ContactUsViewModel::ContactUsViewModel(const IStringLocalizer& localizer, std::u16string support,
                                       std::function<ISupportFeedbackService*()> service,
                                       std::function<void()> openCommunity)
    : service_(std::move(service)), openCommunity_(std::move(openCommunity)) {
  title = localizer.localize("Contact_Title");
  introduction = localizer.localize("Contact_Introduction");
  messageLabel = localizer.localize("Contact_Message");
  emailLabel = localizer.localize("Contact_Email");
  messagePlaceholder = localizer.localize("Contact_MessagePlaceholder");
  invalidEmailText = localizer.localize("Authentication_ErrorInvalidEmail");
  tooLongText = localizer.localize("Contact_TooLong");
  addScreenshotText = localizer.localize("Contact_Add");
  removeScreenshotText = localizer.localize("Contact_Remove");
  screenshotErrorText = localizer.localize("Contact_ScreenshotError");
  noFileChooserText = localizer.localize("Contact_NoFileChooser");
  communityTitle = localizer.localize("Main_JoinDiscordAction");
  communityDetail = localizer.localize("Contact_DiscordDetail");
  cancelText = localizer.localize("Common_Cancel");
  sendText = localizer.localize("Contact_Send");
  retryText = localizer.localize("Common_Retry");
  sendingText = localizer.localize("Common_Sending");
  genericErrorText = localizer.localize("Common_ErrorGeneric");
  sentText = localizer.localize("Contact_Sent");
  // Splits the introduction around the placeholder so the address can stand between the halves.
  // "Write to {0} today" has it at 9, giving "Write to " and, from 12, " today". The suffix must
  // be copied before resize cuts it off. Without a placeholder the text stays whole and
  // supportAddress stays empty.
  const auto at = introduction.find(u"{0}");
  if (introduction.size() >= 3 && at != std::u16string::npos) {
    introductionSuffix = introduction.substr(at + 3);
    introduction.resize(at);
    supportAddress = std::move(support);
  }
}

std::u16string ContactUsViewModel::messageError() const {
  return contactMessageCharacters(message) > maxContactMessageCharacters ? tooLongText : std::u16string();
}

bool ContactUsViewModel::canSend() const {
  return status != ContactSendStatus::sending && status != ContactSendStatus::sent &&
         !trimWideWhitespace(message).empty() && messageError().empty() && isValidEmailAddress(email);
}

ContactPresentation ContactUsViewModel::presentation(bool pickingScreenshot) const {
  ContactPresentation p;
  const bool sending = status == ContactSendStatus::sending;
  p.editable = !sending;
  p.canSend = !pickingScreenshot && canSend();
  p.attachmentEnabled = !pickingScreenshot && !sending;
  p.hasAttachment = attachment.has_value();
  // An address field left blank shows no error, though canSend still tests it.
  p.showEmailError = !trimWideWhitespace(email).empty() && !isValidEmailAddress(email);
  p.primaryLabel = sending ? sendingText : status == ContactSendStatus::failed ? retryText : sendText;
  p.attachmentLabel = attachment ? attachmentName : addScreenshotText;
  // One error shows at a time, the first that applies: an overlong message, then no file chooser,
  // a rejected screenshot, and last a failed send.
  if (auto error = messageError(); !error.empty()) {
    p.errorText = std::move(error);
  } else if (noFileChooser) {
    p.errorText = noFileChooserText;
  } else if (screenshotError) {
    p.errorText = screenshotErrorText;
  } else if (status == ContactSendStatus::failed) {
    p.errorText = genericErrorText;
  }
  return p;
}

bool ContactUsViewModel::send(ISupportFeedbackService* service, std::unique_ptr<ISupportFeedbackCallback> completion) {
  // A refused send returns before any field is touched, so status and a shown screenshot error
  // stay as they were.
  if (!canSend()) return false;
  screenshotError = false;
  if (!service) {
    status = ContactSendStatus::failed;
    return false;
  }
  SupportFeedback record{utf8(trimWideWhitespace(message)), utf8(trimWideWhitespace(email)), attachment};
  // A new id is drawn only when the content differs from the last submission. The copy is kept
  // here because record is moved into the service call below.
  if (!lastSubmission || !sameFeedback(*lastSubmission, record)) {
    feedbackId = formatUuid(randomUuid());
    lastSubmission = record;
  }
  // Set before the call, so the form already counts as sending should the answer arrive before
  // submitFeedback returns.
  status = ContactSendStatus::sending;
  service->submitFeedback(feedbackId, std::move(record), std::move(completion));
  return true;
}

void ContactUsViewModel::openCommunity() {
  if (openCommunity_) openCommunity_();
}

}  // namespace murmurquill
