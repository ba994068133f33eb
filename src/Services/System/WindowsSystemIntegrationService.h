#pragma once
// The desktop services the views use: the profile picture chosen through the shell's file-open
// dialog and prepared into an upload-ready JPEG, and the opening of allowed links.
//
// 1. Public calls and every callback belong to the UI thread; reading, decoding and encoding the
//    picked file run on the worker executor (the shell's worker, shared with start at login) in
//    work items that hold the service weakly. Only the path, the request number and the callback
//    travel with the work.
// 2. One selection at a time: while one is in progress (dialog shown or picture being prepared)
//    another `selectProfileImage` is answered cancelled at once and does not disturb it.
// 3. Each request has a number; `cancelProfileImageSelection` and `shutdown` move the number on,
//    so a result that arrives for an older number is discarded and its callback destroyed
//    uncalled. A dialog still open is closed as cancelled.
// 4. After `shutdown` every selection is answered cancelled at once and no link opens.
// 5. Links open only when they equal one entry of the allow-list byte for byte: no case folding,
//    no trimming, no other query or fragment.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Services/Foundation/Threading/SerialExecutor.h"
#include "Services/System/SystemIntegrationService.h"

namespace murmurquill {

namespace platform::winmsg {
class FileOpenDialog;
}

namespace systemIntegration {
inline constexpr std::string_view startupAppsSettingsLink = "ms-settings:startupapps";
inline constexpr std::u16string_view imageFilePattern = u"*.jpg;*.jpeg;*.png;*.webp";
}  // namespace systemIntegration

// The links the application may open besides the system's start-up settings page.
struct ExternalLinkConfiguration {
  std::string communityInviteLink;
  std::string feedbackFormLink;
};
// The links the service configuration of `serviceEnvironment` names.
ExternalLinkConfiguration configuredExternalLinks(std::string_view serviceEnvironment);

class WindowsSystemIntegrationService final : public ISystemIntegrationService,
                                              public std::enable_shared_from_this<WindowsSystemIntegrationService> {
 public:
  // `ownerWindow` is the main window's handle (the dialog's owner); the executors outlive the
  // service.
  static std::shared_ptr<WindowsSystemIntegrationService> create(std::uint64_t ownerWindow, ISerialExecutor& ui,
                                                                 ISerialExecutor& worker,
                                                                 ExternalLinkConfiguration links);
  WindowsSystemIntegrationService(std::uint64_t ownerWindow, ISerialExecutor& ui, ISerialExecutor& worker,
                                  ExternalLinkConfiguration links);
  ~WindowsSystemIntegrationService() override;

  void selectProfileImage(std::u16string fileTypeLabel,
                          std::unique_ptr<IProfileImageSelectionCallback> callback) override;
  void cancelProfileImageSelection() override;
  bool openExternalLink(const std::string& link) override;
  // Once, at exit, on the UI thread.
  void shutdown();

  bool isAllowedExternalLink(const std::string& link) const;
  bool busy() const { return busy_; }

 private:
  void closeOpenDialog();
  void onDialogClosed(std::uint64_t request, std::shared_ptr<platform::winmsg::FileOpenDialog> dialog,
                      std::unique_ptr<IProfileImageSelectionCallback> callback, std::int32_t outcome);
  void endUnposted(std::unique_ptr<IProfileImageSelectionCallback> callback, ProfileImageSelectionStatus status);
  void prepareSelectedImage(std::u16string path, std::uint64_t request,
                            std::unique_ptr<IProfileImageSelectionCallback> callback);
  void deliverProfileImageResult(std::uint64_t request, std::unique_ptr<IProfileImageSelectionCallback> callback,
                                 ProfileImageSelectionResult result);

  const std::uint64_t ownerWindow_;
  ISerialExecutor& ui_;
  ISerialExecutor& worker_;
  std::shared_ptr<platform::winmsg::FileOpenDialog> dialog_;
  std::uint64_t generation_ = 0;
  bool closing_ = false;
  bool busy_ = false;
  const std::vector<std::string> allowedLinks_;
};

}  // namespace murmurquill
