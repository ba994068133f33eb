#pragma once
// The signed-in runtime's published phase and the observer of it: plain records, so a page that
// only follows the phase (the root window's) does not reach the composition root that runs it.

#include <cstdint>

namespace murmurquill {

// There is no suspended phase: a runtime the host has suspended is still `running`.
enum class AuthenticatedRuntimeState : std::int32_t {
  stopped = 0,
  starting = 1,
  running = 2,
  failed = 3,
  stopping = 4,
};

class IAuthenticatedRuntimeStateObserver {
 public:
  virtual ~IAuthenticatedRuntimeStateObserver() = default;
  virtual void onAuthenticatedRuntimeStateChanged(const AuthenticatedRuntimeState& state) = 0;
};

}  // namespace murmurquill
