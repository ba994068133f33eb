#pragma once
// One clipboard state as the clipboard-history sync moves it between the capture, the backend
// client's outbox and the backend.

#include <cstdint>
#include <string>

namespace murmurquill {

struct ClipboardTransfer {
  std::string transferId;  // 36-character clip id
  std::string kind;        // "text", "link" or "image"
  std::string mimeType;
  std::string content;        // UTF-8 text or the encoded image
  std::string capturedAt;     // "{:%FT%T}Z", UTC
  std::int64_t revision = 0;  // the clipboard policy revision it was captured under
  bool replay = false;        // sent again after a pause

  friend bool operator==(const ClipboardTransfer&, const ClipboardTransfer&) = default;
};

}  // namespace murmurquill
