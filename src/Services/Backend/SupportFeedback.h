#pragma once
// The contact dialog's message to support and the multipart body it travels in.
//
// Contract
// 1. `submitFeedback` refuses an empty completion with std::invalid_argument("Feedback completion
//    is required") and queues nothing; otherwise it queues the submission and returns.
// 2. The completion is called exactly once, on the backend client's worker thread, with true only
//    when the backend answered 202 with the submitted "feedback_id"; then destroyed.
// 3. The message, the reply address and the screenshot never reach a log.

#include <memory>
#include <optional>
#include <string>

namespace murmurquill {

struct FeedbackAttachment {
  std::string contentType;  // as given, e.g. "image/png"
  std::string bytes;        // the encoded image
};

struct SupportFeedback {
  std::string message;     // UTF-8
  std::string replyEmail;  // UTF-8; may be empty
  std::optional<FeedbackAttachment> attachment;
};

class ISupportFeedbackCallback {
 public:
  virtual ~ISupportFeedbackCallback() = default;
  virtual void complete(bool accepted) = 0;
};

class ISupportFeedbackService {
 public:
  virtual ~ISupportFeedbackService() = default;
  virtual void submitFeedback(std::string feedbackId, SupportFeedback feedback,
                              std::unique_ptr<ISupportFeedbackCallback> completion) = 0;
};

// "MurmurQuill-" followed by the feedback id.
std::string supportFeedbackBoundary(const std::string& feedbackId);

// The multipart/form-data body: the parts "feedback_id", "message", "reply_email", "platform"
// ("windows"), "app_version" and, with an attachment, "screenshot" ("screenshot.png" for exactly
// "image/png", else "screenshot.jpg"), then the closing line. Values go in unchanged.
std::string supportFeedbackBody(const std::string& feedbackId, const SupportFeedback& feedback,
                                std::string_view appVersion);

// True only for a reply object whose "feedback_id" is a string equal to `feedbackId`.
bool feedbackAccepted(std::string_view replyBody, const std::string& feedbackId);

}  // namespace murmurquill
