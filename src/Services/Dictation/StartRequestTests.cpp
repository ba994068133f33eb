/*
 * Checks the routing of start requests and the settling steps with two tables of cases, each run
 * by one loop. A small builder makes the session states, so a row names only the fields its
 * decision reads. The functions are called directly with plain values, without a controller or a
 * lock. The diagnostic writer is not exercised.
 */
#include "Services/Dictation/StartRequest.h"

#include <gtest/gtest.h>

#include <variant>

namespace murmurquill {
namespace {

using Route = StartRequestRoute;

// Source and interaction default to none, since routing reads them only while arming; rows in
// other phases can leave them out.
SessionState inPhase(ControllerPhase phase, std::optional<ActivationSource> source = std::nullopt,
                     std::optional<RecordingInteraction> interaction = std::nullopt) {
  SessionState state;
  state.phase = phase;
  state.activationSource = source;
  state.interaction = interaction;
  return state;
}

TEST(StartRequest, ARequestIsRoutedByWhatItMeets) {
  const auto hotkey = ActivationSource::hotkey;
  const auto click = ActivationSource::toolkitClick;
  struct Case {
    const char* name;
    bool running;
    bool systemAvailable;
    bool retryRunning;
    SessionState state;
    ActivationSource source;
    Route route;
  };
  // The second row meets all three refusal reasons at once and still expects refuseNotStarted,
  // which pins the order of the checks. Of the arming rows, one meets the whole hands-free hotkey
  // condition, and three break one part each (the interaction, the source that armed it, the
  // source of the press) and expect settleThenOpen.
  const Case cases[] = {
      {"a controller not started refuses", false, true, false, inPhase(ControllerPhase::ready), hotkey,
       Route::refuseNotStarted},
      {"not started comes before unavailable", false, false, true, inPhase(ControllerPhase::ready), hotkey,
       Route::refuseNotStarted},
      {"an unavailable system refuses", true, false, false, inPhase(ControllerPhase::ready), hotkey,
       Route::refuseUnavailable},
      {"a history retry refuses", true, true, true, inPhase(ControllerPhase::ready), click, Route::refuseUnavailable},
      {"a ready controller opens", true, true, false, inPhase(ControllerPhase::ready), click, Route::settleThenOpen},
      {"the hotkey stops the recording", true, true, false, inPhase(ControllerPhase::recording), hotkey,
       Route::stopRecording},
      {"another source leaves the recording", true, true, false, inPhase(ControllerPhase::recording), click,
       Route::ignore},
      {"the hotkey stops its hands-free arming", true, true, false,
       inPhase(ControllerPhase::arming, hotkey, RecordingInteraction::handsFree), hotkey, Route::stopRecording},
      {"the hotkey leaves a push-to-talk arming to be settled", true, true, false,
       inPhase(ControllerPhase::arming, hotkey, RecordingInteraction::pushToTalk), hotkey, Route::settleThenOpen},
      {"the hotkey leaves a click's hands-free arming to be settled", true, true, false,
       inPhase(ControllerPhase::arming, click, RecordingInteraction::handsFree), hotkey, Route::settleThenOpen},
      {"another source leaves a hands-free arming to be settled", true, true, false,
       inPhase(ControllerPhase::arming, hotkey, RecordingInteraction::handsFree), click, Route::settleThenOpen},
      {"a result shown is settled first", true, true, false, inPhase(ControllerPhase::failed), hotkey,
       Route::settleThenOpen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled by position: the first three values are all bools, so reordering those members would
    // still compile and quietly swap their meaning. The foreground stays empty because routing
    // never reads it.
    const StartRequestSeen seen{c.running, c.systemAvailable, c.retryRunning, c.state, std::nullopt};
    EXPECT_EQ(routeStartRequest(seen, c.source), c.route);
  }
}

TEST(StartRequest, WhatTheLastAttemptLeftIsSettledInOrder) {
  // The outcome of one step, reduced to a plain value so that a row can state what it expects of
  // both.
  enum class Settles { nothing, clearResult, wake };
  struct Case {
    const char* name;
    ControllerPhase phase;
    bool practice;
    Settles clearStep;
    Settles wakeStep;
  };
  const Case cases[] = {
      {"a ready controller has nothing to settle", ControllerPhase::ready, true, Settles::nothing, Settles::nothing},
      {"a failed result is cleared", ControllerPhase::failed, false, Settles::clearResult, Settles::nothing},
      {"a cancelled result is cleared", ControllerPhase::cancelled, true, Settles::clearResult, Settles::nothing},
      {"a practice wakes an unavailable controller", ControllerPhase::unavailable, true, Settles::nothing,
       Settles::wake},
      {"a dictation does not wake it", ControllerPhase::unavailable, false, Settles::nothing, Settles::nothing},
      {"a recording is not settled", ControllerPhase::recording, true, Settles::nothing, Settles::nothing},
  };
  // Maps a step's event to Settles. An event that is not ResultCleared has to be
  // AvailabilityChanged carrying true; anything else fails the check inside, even though wake is
  // still returned.
  const auto settles = [](const std::optional<SessionEvent>& event) {
    if (!event) return Settles::nothing;
    if (std::holds_alternative<sessionEvents::ResultCleared>(*event)) return Settles::clearResult;
    const auto* woken = std::get_if<sessionEvents::AvailabilityChanged>(&*event);
    EXPECT_TRUE(woken && woken->available);
    return Settles::wake;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both steps are asked of this same state, so each row shows what a step answers by itself: a
    // failed result gives clearResult for the first and nothing for the second.
    const SessionState seen = inPhase(c.phase);
    EXPECT_EQ(settles(startSettling(seen, c.practice, StartSettlingStep::clearResult)), c.clearStep);
    EXPECT_EQ(settles(startSettling(seen, c.practice, StartSettlingStep::wakeForPractice)), c.wakeStep);
  }
}

}  // namespace
}  // namespace murmurquill
