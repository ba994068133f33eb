#include "App/NativeShell/SignInCallbacks/NativeAuthActivation.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "App/NativeShell/SignInCallbacks/AuthCallbackForwarding.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

namespace winmsg = platform::winmsg;

constexpr std::size_t maxCallbackBytes = (16384 + 1) * 2;

// The link of a well-formed payload, without its terminating NUL; nothing otherwise.
std::optional<std::u16string> callbackLinkOf(const winmsg::CopyData* data) {
  if (!data || data->tag != authCallbackMessageTag || !data->present) return std::nullopt;
  const std::size_t size = data->bytes.size();
  if (size < 2 || size > maxCallbackBytes || size % 2 != 0) return std::nullopt;
  std::u16string units(size / 2, u'\0');
  std::memcpy(units.data(), data->bytes.data(), size);
  if (units.back() != u'\0') return std::nullopt;
  units.pop_back();
  if (units.find(u'\0') != std::u16string::npos) return std::nullopt;
  return units;
}

}  // namespace

NativeAuthActivation::~NativeAuthActivation() {
  window_.reset();
  mutex_.close();
  onActivate_ = nullptr;
  host_.reset();
}

std::unique_ptr<NativeAuthActivation> acquireNativeAuthActivation(const std::filesystem::path& stateRoot,
                                                                  std::string_view environment,
                                                                  std::weak_ptr<INativeClerkHost> host,
                                                                  std::function<void()> onActivate) {
  std::unique_ptr<NativeAuthActivation> activation(new NativeAuthActivation());
  activation->host_ = std::move(host);
  activation->onActivate_ = std::move(onActivate);
  const std::u16string identity = nativeAuthActivationName(stateRoot, environment);
  const std::optional<std::string> mutexName = platform::utf16ToUtf8(u"Local\\" + identity);
  if (!mutexName) throw std::runtime_error("Activation ownership unavailable");
  platform::sync::NamedMutexOpen opened = platform::sync::NamedMutex::createOrOpen(*mutexName);
  if (!opened.mutex.valid()) throw std::runtime_error("Activation ownership unavailable");
  if (opened.alreadyExisted) {
    opened.mutex.close();
    throw std::runtime_error("Native authentication is already running");
  }
  activation->mutex_ = std::move(opened.mutex);
  const platform::win32Error registered =
      winmsg::registerWindowClass(nativeAuthActivationWindowClass, nativeAuthActivationWindowProc);
  if (registered != platform::win32::success && registered != platform::win32::classAlreadyExists) {
    activation->mutex_.close();
    throw std::runtime_error("Activation window class unavailable");
  }
  activation->window_ = winmsg::MessageOnlyWindow::create(nativeAuthActivationWindowClass, identity, activation.get());
  if (!activation->window_) {
    activation->mutex_.close();
    throw std::runtime_error("Activation window unavailable");
  }
  return activation;
}

std::intptr_t nativeAuthActivationWindowProc(winmsg::MessageOnlyWindow& window, const winmsg::Message& message) {
  if (message.id == winmsg::wmNcCreate) {
    window.setUserData(message.creationParameter);
    return winmsg::defaultWindowProcedure(window, message);
  }
  auto* owner = static_cast<NativeAuthActivation*>(window.userData());
  if (message.id == authActivationMessage) {
    if (!owner) return winmsg::defaultWindowProcedure(window, message);
    if (owner->onActivate_) owner->onActivate_();
    return 1;
  }
  if (message.id == winmsg::wmCopyData) {
    if (!owner) return winmsg::defaultWindowProcedure(window, message);
    try {
      const std::optional<std::u16string> link = callbackLinkOf(message.copyData);
      if (!link) return 0;
      const std::shared_ptr<INativeClerkHost> host = owner->host_.lock();
      if (!host) return 0;
      return host->handleAuthCallback(*link) ? 1 : 0;
    } catch (...) {
      writeRecordingDiagnostic("stage=auth_callback_handoff_failed reason=", platform::currentExceptionKind());
      return 0;
    }
  }
  return winmsg::defaultWindowProcedure(window, message);
}

}  // namespace murmurquill
