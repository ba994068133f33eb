#pragma once
// What the authentication host tells its observers, and the interfaces of the host that the
// shell and the sign-in views hold.

#include <cstdint>
#include <memory>
#include <string>

#include "Services/Authentication/AuthenticationRecords.h"
#include "Services/Authentication/BrowserAuthenticationCommands.h"
#include "Services/Foundation/Threading/ObserverConnection.h"

namespace murmurquill {

enum class NativeClerkHostState : std::int32_t { starting = 0, ready = 1, authorizationConflict = 2, stopped = 3 };

// One cleaned diagnostic record of the host (texts of at most 96 characters of [A-Za-z0-9._],
// numbers from 0 to 2^53 - 1; missing ones are empty or 0).
struct NativeAuthDiagnostic {
  std::string phase;
  std::string code;
  std::string providerCode;
  std::string failure;
  std::string operation;
  std::string outcome;
  std::uint64_t requestId = 0;
  std::uint64_t durationMs = 0;
  std::uint64_t status = 0;
  std::string stage;
  std::string attemptId;
};

// Notified on the UI thread.
class INativeClerkHostObserver {
 public:
  virtual ~INativeClerkHostObserver() = default;
  // A `NativeClerkHostState`: 0 starting or restarting, 1 page ready, 2 the service refused the
  // page's origin, 3 the host gave up and stopped.
  virtual void onHostStateChanged(std::int32_t state) = 0;
  virtual void onAuthDiagnostic(const NativeAuthDiagnostic& diagnostic) { (void)diagnostic; }
  virtual void onBrowserAuthenticationStage(BrowserAuthenticationStage stage) = 0;
};

class INativeClerkHost {
 public:
  virtual ~INativeClerkHost() = default;
  // Once; never raises; callable from any thread (the view is released only on the UI thread).
  virtual void shutdown() = 0;
  virtual void cancelBrowserAuthentication() = 0;
  // A sign-in callback link of the application scheme; true when the pending sign-in took it.
  virtual bool handleAuthCallback(const std::u16string& link) = 0;
  // An empty observer, or one already listed, yields an empty connection.
  virtual ObserverConnection addObserver(std::weak_ptr<INativeClerkHostObserver> observer) = 0;
};

}  // namespace murmurquill
