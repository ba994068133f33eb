#pragma once
// The contact form: its texts, the message and reply address as typed, one optional screenshot,
// the state of the last send and the feedback id that goes with it. An unchanged retry sends the
// same id, so the backend can tell a repeat from a new message.
//
// UI thread only; the dialog and the screenshot picker write the typed fields directly.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Services/Backend/SupportFeedback.h"
#include "ViewModels/RootWindow/Account/ContactUsPageModel.h"

namespace murmurquill {

class IStringLocalizer;

// Characters of the trimmed text: a surrogate pair counts once.
std::size_t contactMessageCharacters(std::u16string_view message);

// The service getter of a form written under `accountScope`: `service()` only while
// `stillSignedIn(accountScope)` holds (there is an account and it is that one), else null, so a
// draft sent after the account changed fails rather than going out as the next account's message.
std::function<ISupportFeedbackService*()> accountBoundFeedbackService(
    std::optional<std::string> accountScope, std::function<bool(const std::string& accountScope)> stillSignedIn,
    std::function<ISupportFeedbackService*()> service);

class ContactUsViewModel final : public IContactFormModel {
 public:
  // `supportAddress` stands in the introduction's "{0}" (a configuration value); `service` is
  // asked at each send (null: no signed-in runtime takes messages); `openCommunity` opens the
  // community link (none: the button does nothing).
  ContactUsViewModel(const IStringLocalizer& localizer, std::u16string supportAddress,
                     std::function<ISupportFeedbackService*()> service = {},
                     std::function<void()> openCommunity = {});

  bool canSend() const override;
  std::u16string messageError() const override;
  ContactPresentation presentation(bool pickingScreenshot) const override;
  bool hasAttachment() const override { return attachment.has_value(); }
  void removeScreenshot() override;
  bool attachScreenshot(std::span<const std::uint8_t> bytes, std::u16string name) override;
  bool send(std::function<void(bool accepted)> answered) override;
  void openCommunity() override;
  // True when the request went to the service; otherwise `completion` is dropped uncalled.
  bool send(ISupportFeedbackService* service, std::unique_ptr<ISupportFeedbackCallback> completion);

  std::optional<FeedbackAttachment> attachment;
  std::optional<SupportFeedback> lastSubmission;
  std::string feedbackId;

 private:
  std::function<ISupportFeedbackService*()> service_;
  std::function<void()> openCommunity_;
};

}  // namespace murmurquill
