#include "App/NativeShell/Activation/NativeInstanceGuard.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "App/NativeShell/SignInCallbacks/AuthCallbackForwarding.h"
#include "App/NativeShell/Activation/ToneShareLink.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/KnownFolders.h"
#include "platform/fs/File.h"
#include "platform/process/ProcessInfo.h"
#include "platform/sync/NamedMutex.h"
#include "platform/winmsg/Window.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
namespace winmsg = platform::winmsg;
using namespace std::chrono_literals;

constexpr std::u16string_view authOpenPrefix = u"murmurquill://auth/open";

std::intptr_t instanceWindowProcedure(winmsg::MessageOnlyWindow& window, const winmsg::Message& message);

}  // namespace

struct NativeInstanceGuard::Impl {
  NativeInstanceStatus status = NativeInstanceStatus::Refused;
  platform::fs::FileHandle lockFile;
  fs::path profileDirectory;
  std::string environment;
  std::unique_ptr<winmsg::MessageOnlyWindow> window;
  ObserverList<INativeInstanceObserver> observers;
  bool observerAttached = false;
  bool pendingShow = false;
  std::vector<std::u16string> pendingLinks;

  std::intptr_t onCopyData(const winmsg::Message& message);
  std::intptr_t onRequestExit(const winmsg::Message& message);
  std::intptr_t onActivation(const winmsg::Message& message);
};

namespace {

std::intptr_t instanceWindowProcedure(winmsg::MessageOnlyWindow& window, const winmsg::Message& message) {
  if (message.id == winmsg::wmNcCreate) {
    window.setUserData(message.creationParameter);
    return winmsg::defaultWindowProcedure(window, message);
  }
  auto* guard = static_cast<NativeInstanceGuard::Impl*>(window.userData());
  if (message.id == winmsg::wmCopyData && guard != nullptr) {
    try {
      return guard->onCopyData(message);
    } catch (...) {
      writeRecordingDiagnostic("stage=instance_message_failed reason=", platform::currentExceptionKind());
      return 0;
    }
  }
  return winmsg::defaultWindowProcedure(window, message);
}

}  // namespace

bool isValidActivationText(std::u16string_view text) {
  if (text.size() > maxApplicationLinkUnits) return false;
  for (char16_t c : text) {
    if (c == u'\0' || c == u'"') return false;
  }
  if (text.empty()) return true;
  if (text == u"murmurquill://hotkey/press" || text == u"murmurquill://hotkey/release") return true;
  if (text.size() >= authCallbackPrefix.size() && text.starts_with(authCallbackPrefix)) return true;
  return parseToneShareLink(text).has_value();
}

std::optional<std::u16string> NativeInstanceGuard::parseActivationPayload(const winmsg::CopyData* data) {
  if (data == nullptr || data->tag != activationMessageTag || !data->present) return std::nullopt;
  const auto bytes = data->bytes.size();
  if (bytes < 2 || bytes > 32770 || bytes % 2 != 0) return std::nullopt;
  std::u16string units(bytes / 2, u'\0');
  std::memcpy(units.data(), data->bytes.data(), bytes);
  if (units.back() != u'\0') return std::nullopt;
  units.pop_back();
  if (!isValidActivationText(units)) return std::nullopt;
  return units;
}

std::intptr_t NativeInstanceGuard::Impl::onCopyData(const winmsg::Message& message) {
  // Only processes of this same user, identified by the connection itself, may hand this
  // instance an activation or ask it to end.
  if (!message.sender || message.sender->processId == 0 ||
      message.sender->userId != platform::process::currentUserId()) {
    return 0;
  }
  if (message.copyData != nullptr && message.copyData->tag == requestExitMessageTag) return onRequestExit(message);
  return onActivation(message);
}

std::intptr_t NativeInstanceGuard::Impl::onRequestExit(const winmsg::Message& message) {
  const auto* data = message.copyData;
  if (data == nullptr || !data->present || data->bytes.size() != 56) return 0;
  std::u16string expected(requestExitText);
  expected.push_back(u'\0');
  if (std::memcmp(data->bytes.data(), expected.data(), 56) != 0) return 0;
  // The sender was checked by the connection (onCopyData); the window named in wParam is not
  // trusted for anything.
  NativeExitOutcome outcome = NativeExitOutcome::refused;
  observers.notify([&](INativeInstanceObserver& observer) {
    if (outcome != NativeExitOutcome::exitScheduled) outcome = observer.onNativeInstanceExitRequested();
  });
  return static_cast<std::intptr_t>(outcome);
}

std::intptr_t NativeInstanceGuard::Impl::onActivation(const winmsg::Message& message) {
  auto text = parseActivationPayload(message.copyData);
  if (!text) return 0;
  if (text->size() >= authOpenPrefix.size() && text->starts_with(authOpenPrefix)) {
    const bool matches = (environment == "test" && *text == u"murmurquill://auth/open?environment=test") ||
                         (environment == "production" && *text == u"murmurquill://auth/open?environment=production");
    if (!matches) return 0;
    text->clear();
  }
  if (observerAttached) {
    const std::u16string delivered = *text;
    observers.notify([&](INativeInstanceObserver& observer) { observer.onNativeInstanceActivation(delivered); });
  } else if (parseToneShareLink(*text)) {
    pendingLinks.push_back(std::move(*text));
  } else {
    pendingShow = true;
  }
  return 1;
}

NativeInstanceGuard::NativeInstanceGuard(fs::path profileDirectory, std::u16string activationText,
                                         std::string environment, bool quiet)
    : impl_(std::make_shared<Impl>()) {
  if (!profileDirectory.is_absolute() || !isValidActivationText(activationText)) {
    throw std::invalid_argument("Invalid instance activation");
  }
  auto& self = *impl_;
  self.profileDirectory = std::move(profileDirectory);
  self.environment = std::move(environment);
  const std::u16string title = self.profileDirectory.u16string();

  // Start-up gate.
  auto gateOpen = platform::sync::NamedMutex::createOrOpen(nativeInstanceStartupGate);
  if (gateOpen.error != platform::win32::success || !gateOpen.mutex.valid()) {
    throw std::runtime_error("Instance startup gate unavailable");
  }
  platform::sync::NamedMutex gate = std::move(gateOpen.mutex);
  const auto waited = gate.wait(5000ms);
  if (waited != platform::wait::object0 && waited != platform::wait::abandoned) {
    gate.close();
    return;  // Refused
  }
  auto releaseGate = [&] {
    gate.release();
    gate.close();
  };

  auto owner = winmsg::findWindow(nativeInstanceWindowClass, title);
  if (!owner) {
    try {
      fs::create_directories(self.profileDirectory);
    } catch (...) {
      releaseGate();
      throw;
    }
    platform::fs::FileOpenOptions lockOptions;
    lockOptions.access = platform::fs::fileAccess::write;
    lockOptions.share = platform::fs::fileShare::read;
    lockOptions.disposition = platform::fs::CreateDisposition::createAlways;
    lockOptions.deleteOnClose = true;
    auto lock = platform::fs::openFile(self.profileDirectory / "native.lock", lockOptions);
    if (lock.error != platform::win32::success || !lock.handle.valid()) {
      releaseGate();
      return;  // Refused
    }
    self.lockFile = std::move(lock.handle);
    const auto registered = winmsg::registerWindowClass(nativeInstanceWindowClass, instanceWindowProcedure);
    if (registered != platform::win32::success && registered != platform::win32::classAlreadyExists) {
      self.lockFile.close();
      releaseGate();
      return;
    }
    platform::win32Error windowError = platform::win32::success;
    self.window = winmsg::MessageOnlyWindow::create(nativeInstanceWindowClass, title, &self, &windowError);
    if (!self.window) {
      self.lockFile.close();
      releaseGate();
      // Another start that made its window meanwhile holds the instance: refused, as before the
      // lock. Anything else (the system refused the window's thread or socket) is this start's
      // failure, never a sign of another instance that the launcher would wait for and retry.
      if (windowError == platform::win32::alreadyExists) return;  // Refused
      throw std::runtime_error("Instance window could not be created (system error " +
                               std::to_string(windowError) + ")");
    }
    self.status = NativeInstanceStatus::Owner;
    if (parseToneShareLink(activationText)) self.pendingLinks.push_back(activationText);
    releaseGate();
    return;
  }

  releaseGate();
  if (quiet) {
    self.status = NativeInstanceStatus::HandedOver;
    return;
  }
  auto pid = winmsg::windowProcessId(*owner);
  if (!pid) return;
  winmsg::allowSetForegroundWindow(*pid);
  std::u16string payload = activationText;
  payload.push_back(u'\0');
  winmsg::CopyData data{
      activationMessageTag,
      std::span<const std::byte>(reinterpret_cast<const std::byte*>(payload.data()), payload.size() * 2), true};
  auto sent = winmsg::sendMessageTimeout(*owner, winmsg::wmCopyData, 0, 0, &data, 3000ms);
  if (sent.ok() && sent.result != 0) self.status = NativeInstanceStatus::HandedOver;
}

NativeInstanceGuard::~NativeInstanceGuard() {
  impl_->observers.close();
  impl_->window.reset();
  impl_->lockFile.close();
  impl_->pendingLinks.clear();
  impl_->observers.close();
}

NativeInstanceStatus NativeInstanceGuard::status() const noexcept { return impl_->status; }

ObserverConnection NativeInstanceGuard::addObserver(std::weak_ptr<INativeInstanceObserver> observer) {
  auto connection = impl_->observers.add(observer);
  if (!connection.isConnected()) return connection;
  impl_->observerAttached = true;
  auto target = observer.lock();
  if (!target) return connection;
  auto links = std::move(impl_->pendingLinks);
  impl_->pendingLinks.clear();
  for (const auto& link : links) target->onNativeInstanceActivation(link);
  if (impl_->pendingShow) {
    impl_->pendingShow = false;
    target->onNativeInstanceActivation(std::u16string());
  }
  return connection;
}

const platform::fs::FileHandle* NativeInstanceGuard::lockHandleFor(const fs::path& directory) const {
  if (!impl_->lockFile.valid()) return nullptr;
  auto wanted = platform::fs::fileIdentity(directory);
  auto own = platform::fs::fileIdentity(impl_->profileDirectory);
  if (!wanted || !own || !(*wanted == *own)) return nullptr;
  return &impl_->lockFile;
}

fs::path defaultInstanceProfileDirectory() {
  auto roaming = platform::knownFolderPath(platform::KnownFolder::roamingAppData);
  if (!roaming) throw std::runtime_error("Instance profile directory unavailable");
  return *roaming / "MurmurQuill" / "UserData";
}

}  // namespace murmurquill
