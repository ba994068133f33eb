#pragma once
// What the views ask of the desktop: a profile picture chosen from a file, prepared as a small
// JPEG ready for upload, and the opening of one of the few links the application may hand to the
// system.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmurquill {

inline constexpr std::size_t maxPreparedProfileImageBytes = 614400;

struct PreparedProfileImage {
  std::string contentType = "image/jpeg";
  std::vector<std::uint8_t> bytes;  // a whole JPEG file, at most maxPreparedProfileImageBytes
};

enum class ProfileImageSelectionStatus : std::int32_t { selected = 0, cancelled = 1, failed = 2 };

struct ProfileImageSelectionResult {
  ProfileImageSelectionStatus status = ProfileImageSelectionStatus::cancelled;
  std::optional<PreparedProfileImage> image;  // present exactly when selected
};

class IProfileImageSelectionCallback {
 public:
  virtual ~IProfileImageSelectionCallback() = default;
  // At most once, on the UI thread.
  virtual void result(ProfileImageSelectionResult result) = 0;
};

class ISystemIntegrationService {
 public:
  virtual ~ISystemIntegrationService() = default;
  // UI thread. Asks the user for a picture; the service owns `callback` from now on and calls it
  // once with the outcome, or destroys it uncalled when the request was cancelled, superseded or
  // the service closed before the outcome arrived.
  virtual void selectProfileImage(std::u16string fileTypeLabel,
                                  std::unique_ptr<IProfileImageSelectionCallback> callback) = 0;
  // UI thread. Ends the request in progress: an open dialog ends as cancelled, a preparation on
  // its way is discarded.
  virtual void cancelProfileImageSelection() = 0;
  // UI thread. Opens `link` when it is one of the allowed links exactly; true when the system took it.
  virtual bool openExternalLink(const std::string& link) = 0;
};

}  // namespace murmurquill
