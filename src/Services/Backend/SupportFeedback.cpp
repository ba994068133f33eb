#include "Services/Backend/SupportFeedback.h"

#include <nlohmann/json.hpp>

namespace murmurquill {
namespace {

constexpr std::string_view crlf = "\r\n";

void appendPartHead(std::string& body, const std::string& boundary, std::string_view disposition) {
  body.append("--").append(boundary).append(crlf);
  body.append("Content-Disposition: form-data; name=").append(disposition).append(crlf);
}

void appendTextPart(std::string& body, const std::string& boundary, std::string_view name, std::string_view value) {
  appendPartHead(body, boundary, "\"" + std::string(name) + "\"");
  body.append(crlf).append(value).append(crlf);
}

}  // namespace

std::string supportFeedbackBoundary(const std::string& feedbackId) { return "MurmurQuill-" + feedbackId; }

std::string supportFeedbackBody(const std::string& feedbackId, const SupportFeedback& feedback,
                                std::string_view appVersion) {
  const std::string boundary = supportFeedbackBoundary(feedbackId);
  std::string body;
  appendTextPart(body, boundary, "feedback_id", feedbackId);
  appendTextPart(body, boundary, "message", feedback.message);
  appendTextPart(body, boundary, "reply_email", feedback.replyEmail);
  appendTextPart(body, boundary, "platform", "windows");
  appendTextPart(body, boundary, "app_version", appVersion);
  if (feedback.attachment) {
    const FeedbackAttachment& image = *feedback.attachment;
    const std::string_view fileName = image.contentType == "image/png" ? "screenshot.png" : "screenshot.jpg";
    appendPartHead(body, boundary, "\"screenshot\"; filename=\"" + std::string(fileName) + "\"");
    body.append("Content-Type: ").append(image.contentType).append(crlf);
    body.append(crlf).append(image.bytes).append(crlf);
  }
  body.append("--").append(boundary).append("--").append(crlf);
  return body;
}

bool feedbackAccepted(std::string_view replyBody, const std::string& feedbackId) {
  const nlohmann::json reply = nlohmann::json::parse(replyBody, nullptr, false);
  if (!reply.is_object()) return false;
  const auto it = reply.find("feedback_id");
  if (it == reply.end()) return feedbackId.empty();  // missing counts as empty
  return it->is_string() && it->get<std::string>() == feedbackId;
}

}  // namespace murmurquill
