#include "Services/System/WindowsSystemIntegrationService.h"

#include <stdexcept>
#include <utility>

#include "Services/Foundation/Threading/WeakMemberWorkItem.h"
#include "Services/System/ProfileImage.h"
#include "platform/core/Utf.h"
#include "platform/process/ShellOpen.h"
#include "platform/winmsg/FileDialogs.h"
#include "platform/winmsg/NativeWindows.h"

namespace murmurquill {
namespace {

namespace wm = platform::winmsg;
using Callback = std::unique_ptr<IProfileImageSelectionCallback>;

constexpr std::uint32_t dialogOptions =
    wm::fileDialogOption::forceFileSystem | wm::fileDialogOption::pathMustExist | wm::fileDialogOption::fileMustExist;

std::vector<std::string> allowList(const ExternalLinkConfiguration& links) {
  std::vector<std::string> allowed{std::string(systemIntegration::startupAppsSettingsLink)};
  // An unset link allows nothing, in particular not the empty text.
  if (!links.communityInviteLink.empty()) allowed.push_back(links.communityInviteLink);
  if (!links.feedbackFormLink.empty()) allowed.push_back(links.feedbackFormLink);
  return allowed;
}

ProfileImageSelectionResult resultOf(ProfileImageSelectionStatus status) {
  ProfileImageSelectionResult result;
  result.status = status;
  return result;
}

}  // namespace

std::shared_ptr<WindowsSystemIntegrationService> WindowsSystemIntegrationService::create(
    std::uint64_t ownerWindow, ISerialExecutor& ui, ISerialExecutor& worker, ExternalLinkConfiguration links) {
  return std::make_shared<WindowsSystemIntegrationService>(ownerWindow, ui, worker, std::move(links));
}

WindowsSystemIntegrationService::WindowsSystemIntegrationService(std::uint64_t ownerWindow, ISerialExecutor& ui,
                                                                 ISerialExecutor& worker,
                                                                 ExternalLinkConfiguration links)
    : ownerWindow_(ownerWindow), ui_(ui), worker_(worker), allowedLinks_(allowList(links)) {}

WindowsSystemIntegrationService::~WindowsSystemIntegrationService() {
  // A dialog still up ends as cancelled; its handler finds the service gone and drops the callback.
  closeOpenDialog();
}

void WindowsSystemIntegrationService::selectProfileImage(std::u16string fileTypeLabel, Callback callback) {
  if (!callback) return;
  if (closing_ || busy_ || !wm::isWindow(ownerWindow_)) {
    callback->result(resultOf(ProfileImageSelectionStatus::cancelled));
    return;
  }
  busy_ = true;
  const std::uint64_t request = ++generation_;
  dialog_.reset();
  auto made = wm::createFileOpenDialog();
  if (!made.dialog) {
    // "File picker unavailable"
    endUnposted(std::move(callback), ProfileImageSelectionStatus::failed);
    return;
  }
  dialog_ = made.dialog;
  if (platform::failed(
          dialog_->setFileTypes({{std::move(fileTypeLabel), std::u16string(systemIntegration::imageFilePattern)}})) ||
      platform::failed(dialog_->setOptions(dialogOptions))) {
    // "File picker configuration failed"
    endUnposted(std::move(callback), ProfileImageSelectionStatus::failed);
    return;
  }
  // The outcome handler owns the callback until the dialog has ended; a service gone by then
  // destroys it uncalled with the handler.
  auto held = std::make_shared<Callback>(std::move(callback));
  std::weak_ptr<WindowsSystemIntegrationService> weak = weak_from_this();
  // The dialog holds its handler until it ends, so the handler holds the dialog only weakly; the
  // service keeps it while the request is current.
  std::weak_ptr<platform::winmsg::FileOpenDialog> dialog = dialog_;
  const platform::hresult shown = dialog_->show(ownerWindow_, [weak, request, dialog, held](platform::hresult outcome) {
    if (auto self = weak.lock()) self->onDialogClosed(request, dialog.lock(), std::move(*held), outcome);
  });
  if (platform::failed(shown)) {
    // "File picker failed"
    endUnposted(std::move(*held), ProfileImageSelectionStatus::failed);
  }
}

void WindowsSystemIntegrationService::onDialogClosed(std::uint64_t request,
                                                     std::shared_ptr<platform::winmsg::FileOpenDialog> dialog,
                                                     Callback callback, std::int32_t outcome) {
  if (!callback) return;
  if (closing_ || request != generation_) {
    // Cancelled or shut down while the dialog was open: whatever the user did, the request ends
    // cancelled, and the service (perhaps busy with a newer request by now) is left alone.
    callback->result(resultOf(ProfileImageSelectionStatus::cancelled));
    return;
  }
  if (outcome == platform::hr::cancelled) {
    endUnposted(std::move(callback), ProfileImageSelectionStatus::cancelled);
    return;
  }
  std::u16string path;
  if (platform::failed(outcome) || !dialog || platform::failed(dialog->resultPath(path)) || path.empty()) {
    // "File picker failed", "Selected image unavailable", "Selected image path unavailable"
    endUnposted(std::move(callback), ProfileImageSelectionStatus::failed);
    return;
  }
  dialog_.reset();
  postWeakMember<WindowsSystemIntegrationService>(worker_, weak_from_this(),
                                                  &WindowsSystemIntegrationService::prepareSelectedImage,
                                                  std::move(path), request, std::move(callback));
}

void WindowsSystemIntegrationService::endUnposted(Callback callback, ProfileImageSelectionStatus status) {
  dialog_.reset();
  busy_ = false;
  callback->result(resultOf(status));
}

void WindowsSystemIntegrationService::closeOpenDialog() {
  if (auto dialog = std::exchange(dialog_, nullptr)) dialog->close(platform::hr::cancelled);
}

void WindowsSystemIntegrationService::cancelProfileImageSelection() {
  ++generation_;
  busy_ = false;
  closeOpenDialog();
}

void WindowsSystemIntegrationService::shutdown() {
  ++generation_;
  closing_ = true;
  closeOpenDialog();
}

void WindowsSystemIntegrationService::prepareSelectedImage(std::u16string path, std::uint64_t request,
                                                           Callback callback) {
  ProfileImageSelectionResult result = resultOf(ProfileImageSelectionStatus::failed);
  try {
    const auto narrow = platform::utf16ToUtf8(path);
    if (!narrow) throw std::runtime_error("Selected image path unavailable");
    const auto bytes = readProfileImageFile(std::filesystem::path(*narrow));
    result.image = prepareProfileImage(bytes);
    result.status = ProfileImageSelectionStatus::selected;
  } catch (const std::exception&) {
    // The texts stay here; the page shows its own words for a failure.
    result.image.reset();
    result.status = ProfileImageSelectionStatus::failed;
  }
  postWeakMember<WindowsSystemIntegrationService>(ui_, weak_from_this(),
                                                  &WindowsSystemIntegrationService::deliverProfileImageResult, request,
                                                  std::move(callback), std::move(result));
}

void WindowsSystemIntegrationService::deliverProfileImageResult(std::uint64_t request, Callback callback,
                                                                ProfileImageSelectionResult result) {
  if (closing_ || request != generation_ || !callback) return;
  busy_ = false;
  callback->result(std::move(result));
}

bool WindowsSystemIntegrationService::isAllowedExternalLink(const std::string& link) const {
  for (const auto& allowed : allowedLinks_) {
    if (link == allowed) return true;
  }
  return false;
}

bool WindowsSystemIntegrationService::openExternalLink(const std::string& link) {
  if (closing_ || !isAllowedExternalLink(link)) return false;
  const auto wide = platform::utf8ToUtf16(link);
  if (!wide) return false;
  return platform::process::shellOpen(ownerWindow_, *wide) > 32;
}

}  // namespace murmurquill
