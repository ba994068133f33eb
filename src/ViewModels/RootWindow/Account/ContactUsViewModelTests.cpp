// The contact form: what may be sent, the error line and button label, the request handed to
// the service and the feedback id kept across an unchanged retry.

#include "ViewModels/RootWindow/Account/ContactUsViewModel.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/Text/Identifiers.h"

namespace murmurquill {
namespace {

// A key without an entry comes back as its own name, widened character by character. That is why
// the tests can expect texts such as u"Contact_TooLong" without defining them.
class ContactLocalizer final : public IStringLocalizer {
 public:
  std::u16string localize(std::string_view key) const override {
    const auto found = texts.find(std::string(key));
    return found != texts.end() ? found->second : std::u16string(key.begin(), key.end());
  }
  // Public and changeable, so a test can swap a text before it builds another model.
  std::map<std::string, std::u16string> texts{{"Contact_Introduction", u"Write to {0} or here."}};
};

// Keeps the id and record of each submission, but drops the callback without calling it. A send
// through this service therefore gets no answer, and the tests set the model's status by hand to
// move on.
class RecordingService final : public ISupportFeedbackService {
 public:
  struct Sent {
    std::string id;
    SupportFeedback feedback;
  };
  void submitFeedback(std::string id, SupportFeedback feedback, std::unique_ptr<ISupportFeedbackCallback>) override {
    sent.push_back({std::move(id), std::move(feedback)});
  }
  std::vector<Sent> sent;
};

// Stands in where send needs a callback but the test has no interest in the answer.
class NoCompletion final : public ISupportFeedbackCallback {
 public:
  void complete(bool) override {}
};

std::unique_ptr<ISupportFeedbackCallback> completion() { return std::make_unique<NoCompletion>(); }

// With the placeholder, "Write to {0} or here." becomes the text before it, the address and the
// text after it. Without one, the whole text is the introduction, and the address stays empty
// although one was passed in.
TEST(ContactUsViewModel, TheIntroductionSplitsAroundTheSupportAddress) {
  ContactLocalizer localizer;
  const ContactUsViewModel model(localizer, u"help@example.com");
  EXPECT_EQ(model.introduction, u"Write to ");
  EXPECT_EQ(model.supportAddress, u"help@example.com");
  EXPECT_EQ(model.introductionSuffix, u" or here.");
  localizer.texts["Contact_Introduction"] = u"Write to us.";
  const ContactUsViewModel whole(localizer, u"help@example.com");
  EXPECT_EQ(whole.introduction, u"Write to us.");
  EXPECT_TRUE(whole.supportAddress.empty());
  EXPECT_TRUE(whole.introductionSuffix.empty());
}

// The limit is 4000 characters after trimming, not UTF-16 units. The third case has 4003 units
// with its white space and may still be sent.
TEST(ContactUsViewModel, MessageLengthCountsCharactersOfTheTrimmedText) {
  ContactLocalizer localizer;
  ContactUsViewModel model(localizer, u"");
  // A valid address throughout, so only the message decides whether the form can be sent.
  model.email = u"ada@example.com";
  struct Case {
    std::u16string message;
    bool sendable;
  };
  std::u16string emoji;
  // Each of these characters is a surrogate pair, so the text has 8000 units but 4000 characters
  // and just fits. One more "a" makes it 4001 and is refused.
  for (int i = 0; i < 4000; ++i) emoji += u"\U0001F600";
  for (const Case& c : std::vector<Case>{{std::u16string(4000, u'a'), true},
                                         {std::u16string(4001, u'a'), false},
                                         {u"  " + std::u16string(4000, u'a') + u"\n", true},
                                         {emoji, true},
                                         {emoji + u"a", false},
                                         {u"   \t", false},
                                         {u"", false}}) {
    model.message = c.message;
    EXPECT_EQ(model.canSend(), c.sendable) << c.message.size();
    // Only a message that is too long has an error text. Blank and empty messages cannot be sent
    // either, but they leave the error line empty.
    const bool tooLong = contactMessageCharacters(c.message) > maxContactMessageCharacters;
    EXPECT_EQ(model.presentation(false).errorText, tooLong ? u"Contact_TooLong" : u"");
  }
}

// The message is valid from the start, so the address alone opens or blocks sending. "ada@example"
// is refused because its domain has no dot and is not "localhost".
TEST(ContactUsViewModel, TheReplyAddressGatesSendingAndShowsItsErrorOnlyWhenTyped) {
  ContactLocalizer localizer;
  ContactUsViewModel model(localizer, u"");
  model.message = u"Hello";
  EXPECT_FALSE(model.canSend());
  EXPECT_FALSE(model.presentation(false).showEmailError) << "empty: no error yet";
  model.email = u"ada@example";
  EXPECT_TRUE(model.presentation(false).showEmailError);
  model.email = u"ada@example.com";
  EXPECT_TRUE(model.canSend());
  EXPECT_FALSE(model.presentation(true).canSend) << "not while a screenshot is being picked";
}

// One model goes through first send, failure, unchanged retry, three changed retries and the sent
// state. The steps build on each other, so their order matters.
TEST(ContactUsViewModel, SendsTheTrimmedRecordAndReusesTheIdForAnUnchangedRetry) {
  ContactLocalizer localizer;
  ContactUsViewModel model(localizer, u"");
  model.message = u"  It crashed.\n";
  model.email = u" ada@example.com ";
  RecordingService service;
  ASSERT_TRUE(model.send(&service, completion()));
  ASSERT_EQ(service.sent.size(), 1u);
  EXPECT_EQ(service.sent[0].feedback.message, "It crashed.");
  EXPECT_EQ(service.sent[0].feedback.replyEmail, "ada@example.com");
  EXPECT_FALSE(service.sent[0].feedback.attachment);
  EXPECT_TRUE(isLowerCaseUuidText(service.sent[0].id));
  // The service has not answered, so this is the state between a send and its completion: the form
  // is locked and the button shows progress.
  const auto sending = model.presentation(false);
  EXPECT_FALSE(sending.editable);
  EXPECT_FALSE(sending.canSend);
  EXPECT_EQ(sending.primaryLabel, u"Common_Sending");
  EXPECT_FALSE(model.send(&service, completion())) << "not twice at once";

  // Set by hand because the recording service never completes. A failed form can be sent again,
  // which the second send below relies on.
  model.status = ContactSendStatus::failed;
  EXPECT_EQ(model.presentation(false).primaryLabel, u"Common_Retry");
  EXPECT_EQ(model.presentation(false).errorText, u"Common_ErrorGeneric");
  ASSERT_TRUE(model.send(&service, completion()));
  EXPECT_EQ(service.sent[1].id, service.sent[0].id) << "an unchanged retry keeps the id";

  struct Change {
    const char* what;
    std::function<void(ContactUsViewModel&)> apply;
  };
  // Each round compares with the id of the send just before it, so every single change must bring
  // a new id. The edits add up: the screenshot round also carries the changed message and address.
  std::string previous = service.sent[1].id;
  for (const Change& change : std::vector<Change>{
           {"message", [](ContactUsViewModel& m) { m.message = u"It crashed!"; }},
           {"address", [](ContactUsViewModel& m) { m.email = u"ada@example.org"; }},
           {"screenshot",
            [](ContactUsViewModel& m) {
              // Assigned directly to the field, so the content check in attachScreenshot plays no
              // part here.
              m.attachment = FeedbackAttachment{"image/png", "\x89PNG"};
            }},
       }) {
    // The preceding send left the form waiting for an answer, and a waiting form refuses another
    // send.
    model.status = ContactSendStatus::failed;
    change.apply(model);
    ASSERT_TRUE(model.send(&service, completion()));
    EXPECT_NE(service.sent.back().id, previous) << change.what;
    previous = service.sent.back().id;
  }
  EXPECT_EQ(service.sent.back().feedback.attachment->contentType, "image/png");

  // Message and address are still filled in and valid, so the status alone blocks sending here.
  model.status = ContactSendStatus::sent;
  EXPECT_FALSE(model.canSend()) << "a sent form sends nothing more";
}

// A null service makes send return false and leaves the form failed. The attempt also drops the
// old screenshot error, so the error line changes from the screenshot text to the general one.
TEST(ContactUsViewModel, WithoutAServiceTheSendFailsAndClearsTheScreenshotError) {
  ContactLocalizer localizer;
  ContactUsViewModel model(localizer, u"");
  model.message = u"Hello";
  model.email = u"ada@example.com";
  model.screenshotError = true;
  EXPECT_EQ(model.presentation(false).errorText, u"Contact_ScreenshotError");
  EXPECT_FALSE(model.send(nullptr, completion()));
  EXPECT_EQ(model.status, ContactSendStatus::failed);
  EXPECT_FALSE(model.screenshotError);
  EXPECT_EQ(model.presentation(false).errorText, u"Common_ErrorGeneric");
}

}  // namespace
}  // namespace murmurquill

namespace murmurquill {
namespace {

// The form as its page model: screenshots checked by their content, sending through the service
// it was made with, the answer handed back as it came.
class AnsweringService final : public ISupportFeedbackService {
 public:
  void submitFeedback(std::string, SupportFeedback feedback, std::unique_ptr<ISupportFeedbackCallback> done) override {
    sent.push_back(std::move(feedback));
    completions.push_back(std::move(done));
  }
  std::vector<SupportFeedback> sent;
  // Kept so that a test decides when an answer arrives. The entry at an index belongs to the
  // record at the same index in sent.
  std::vector<std::unique_ptr<ISupportFeedbackCallback>> completions;
};

TEST(ContactUsViewModel, ThePageModelChecksScreenshotsAndSendsThroughItsService) {
  ContactLocalizer localizer;
  AnsweringService service;
  bool available = false;
  // The model gets a function rather than a service, and the lambda reads the flag by reference.
  // Changing the flag later therefore changes what the same model finds when it sends.
  ContactUsViewModel model(localizer, u"help@example.com",
                           [&]() -> ISupportFeedbackService* { return available ? &service : nullptr; });
  IContactFormModel& form = model;
  // Refused although the file name ends like a picture's. A refusal raises screenshotError and
  // leaves neither an attachment nor a name behind.
  const std::vector<std::uint8_t> notAPicture{'G', 'I', 'F', '8', '9', 'a'};
  EXPECT_FALSE(form.attachScreenshot(notAPicture, u"shot.gif"));
  EXPECT_TRUE(form.screenshotError);
  EXPECT_FALSE(form.hasAttachment());
  EXPECT_TRUE(form.attachmentName.empty());
  EXPECT_FALSE(form.attachScreenshot({}, u"empty.png")) << "an unreadable or empty file";
  // Nothing is attached at this point; removing still clears the error left by the refused files.
  form.removeScreenshot();
  EXPECT_FALSE(form.screenshotError);

  form.message = u"The widget hides.";
  form.email = u"ada@example.org";
  std::vector<bool> answers;
  // The failed attempt keeps the message and address, so the next send passes without filling in
  // the form again.
  EXPECT_FALSE(form.send([&](bool accepted) { answers.push_back(accepted); })) << "no service takes messages";
  available = true;
  ASSERT_TRUE(form.send([&](bool accepted) { answers.push_back(accepted); }));
  ASSERT_EQ(service.sent.size(), 1u);
  EXPECT_EQ(service.sent[0].message, "The widget hides.");
  EXPECT_EQ(service.sent[0].replyEmail, "ada@example.org");
  // Still empty after both sends: the one without a service reported its failure only through the
  // return value, and the accepted one waits for its completion.
  EXPECT_TRUE(answers.empty());
  service.completions[0]->complete(false);
  EXPECT_EQ(answers, std::vector<bool>{false});
}

}  // namespace
}  // namespace murmurquill
