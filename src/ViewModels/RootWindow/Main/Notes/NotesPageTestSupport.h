#pragma once
// What tests of the Notes page build a page on: the backend stand-in with its notes service, a
// scripted token provider and authentication state, recorded metrics and a notes file.

#include "Services/Analytics/Metrics/MetricsTestSupport.h"
#include "Services/Authentication/AuthenticationTestSupport.h"
#include "Services/Backend/BackendTestSupport.h"
#include "Services/Backend/HistoryService.h"
#include "Services/Foundation/Threading/RepeatingTimer.h"
#include "Services/Notes/NotesTestSupport.h"
#include "platform/http/HttpClient.h"
#include "standins/backend/BackendRestStandin.h"

namespace murmurquill::notes::testing {

// A synchronisation timer that never ticks: tests ask for runs themselves.
class IdleTimer final : public IRepeatingTimer {
 public:
  void start(std::chrono::milliseconds, std::function<void()>) override {}
  void stop() noexcept override {}
};

}  // namespace murmurquill::notes::testing
