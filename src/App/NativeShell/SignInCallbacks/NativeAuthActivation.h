#pragma once
// The receiving side of sign-in callback hand-over between instances: the running instance that
// owns the sign-in callbacks of one state root and backend environment holds a named mutex and a
// message-only window; a second start hands it a "murmurquill://auth/" link (WM_COPYDATA) or asks
// it to come forward (the activation message). The sending side is AuthCallbackForwarding.h.
//
// Contract:
//  1. Acquire on the UI thread; the window belongs to that thread and its messages, so the host's
//     `handleAuthCallback` and the on-activate action, run there.
//  2. One owner per identity: a second acquire, in this process or another, throws
//     std::runtime_error("Native authentication is already running") and creates no window. Other
//     failures throw "Activation hash unavailable", "Activation ownership unavailable",
//     "Activation window class unavailable" or "Activation window unavailable".
//  3. A link reaches the host only in a well-formed payload: tag "MQA1", an even byte count from 2
//     to 32770, one NUL unit at its end and none before. The host decides whether it takes the
//     link; the window answers 1 only when it did, 0 for everything else (also a host that is gone
//     or a check that throws).
//  4. The destructor destroys the window, then closes the mutex; the identity is free again.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "App/NativeShell/Auth/NativeClerkHostObserver.h"
#include "platform/sync/NamedMutex.h"
#include "platform/winmsg/Window.h"

namespace murmurquill {

class NativeAuthActivation {
 public:
  ~NativeAuthActivation();
  NativeAuthActivation(const NativeAuthActivation&) = delete;
  NativeAuthActivation& operator=(const NativeAuthActivation&) = delete;

 private:
  friend std::unique_ptr<NativeAuthActivation> acquireNativeAuthActivation(const std::filesystem::path&,
                                                                           std::string_view,
                                                                           std::weak_ptr<INativeClerkHost>,
                                                                           std::function<void()>);
  friend std::intptr_t nativeAuthActivationWindowProc(platform::winmsg::MessageOnlyWindow&,
                                                      const platform::winmsg::Message&);
  NativeAuthActivation() = default;

  std::weak_ptr<INativeClerkHost> host_;
  std::function<void()> onActivate_;
  platform::sync::NamedMutex mutex_;
  std::unique_ptr<platform::winmsg::MessageOnlyWindow> window_;
};

// `onActivate` may be empty; it must not throw.
std::unique_ptr<NativeAuthActivation> acquireNativeAuthActivation(const std::filesystem::path& stateRoot,
                                                                  std::string_view environment,
                                                                  std::weak_ptr<INativeClerkHost> host,
                                                                  std::function<void()> onActivate);

// The activation window class's procedure.
std::intptr_t nativeAuthActivationWindowProc(platform::winmsg::MessageOnlyWindow& window,
                                             const platform::winmsg::Message& message);

}  // namespace murmurquill
