#pragma once
// The one screenshot a support message may carry: a PNG or a JPEG of at most 5 MiB, its type
// decided by its content (never by its name), and accepted only when it decodes within the
// imaging layer's pixel bound and ends where its format ends.

#include <cstdint>
#include <optional>
#include <span>

#include "Services/Backend/SupportFeedback.h"
#include "ViewModels/RootWindow/Account/ContactUsPageModel.h"

namespace murmurquill {

// The attachment ("image/png" or "image/jpeg" with the bytes), or nothing when the file is empty,
// too large, of another type, cut short, followed by trailing bytes, or does not decode.
std::optional<FeedbackAttachment> screenshotAttachment(std::span<const std::uint8_t> bytes);

}  // namespace murmurquill
