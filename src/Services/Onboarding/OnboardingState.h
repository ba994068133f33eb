#pragma once
// Where the signed-in user stands in the first-run flow, how readers follow it, and what the entry
// pages may ask of it. The onboarding controller implements both interfaces; tests and pages that
// need a fixed answer implement them too.

#include <cstdint>
#include <memory>
#include <string>

#include "Services/Foundation/Threading/ObserverConnection.h"
#include "Services/Hotkeys/Shortcuts/RecordingShortcuts.h"

namespace murmurquill {

// Phase 2 is the welcome-back page, 3 the onboarding steps, 4 the state after completion; steps 2
// and 3 are the dictation and editing practice.
struct OnboardingState {
  std::int32_t phase = 0;
  std::int32_t step = 0;
  friend bool operator==(const OnboardingState&, const OnboardingState&) = default;
};

namespace onboarding {
inline constexpr std::int32_t signedOutPhase = 0;
inline constexpr std::int32_t awaitingPreferencesPhase = 1;
inline constexpr std::int32_t welcomeBackPhase = 2;
inline constexpr std::int32_t inProgressPhase = 3;
inline constexpr std::int32_t completedPhase = 4;

inline constexpr std::int32_t shortcutStep = 0;
inline constexpr std::int32_t languagesStep = 1;
inline constexpr std::int32_t dictationPracticeStep = 2;
inline constexpr std::int32_t editingPracticeStep = 3;
inline constexpr std::int32_t completionStep = 4;
}  // namespace onboarding

class IOnboardingStateObserver {
 public:
  virtual ~IOnboardingStateObserver() = default;
  virtual void onOnboardingStateChanged(const OnboardingState& state) = 0;
};

class IOnboardingStateSource {
 public:
  virtual ~IOnboardingStateSource() = default;
  // Any thread.
  virtual OnboardingState state() const = 0;
  virtual ObserverConnection addObserver(std::weak_ptr<IOnboardingStateObserver> observer) = 0;
};

enum class OnboardingCommandResult : std::int32_t { succeeded = 0, failed = 1 };

// Told at most once, then destroyed.
class IOnboardingCommandCallback {
 public:
  virtual ~IOnboardingCommandCallback() = default;
  virtual void onCommandFinished(OnboardingCommandResult result) = 0;
};

// What the entry pages may ask of onboarding. A command the current state does not allow throws
// std::runtime_error with a fixed English sentence and changes nothing; an allowed one has told
// the observers of its new state before it returns. The step arguments are the step the caller
// shows, so a late or repeated click is refused with "Onboarding step changed".
class IOnboardingCommands {
 public:
  virtual ~IOnboardingCommands() = default;
  // (3, 0) to the welcome-back phase; otherwise "Shortcut is not active".
  virtual void returnToWelcomeBack() = 0;
  // From the welcome-back phase (2) to the onboarding steps (phase 3, step 0); in any other phase
  // "Welcome back is not active".
  virtual void leaveWelcomeBack() = 0;
  virtual void advance(std::int32_t step) = 0;
  virtual void goBack(std::int32_t step) = 0;
  virtual void selectHotkey(const RecordingShortcut& shortcut) = 0;
  virtual void finishDictationPractice(std::string transcript) = 0;
  virtual void finishEditingPractice(std::string transcript) = 0;
  // Refused with "Completion is unavailable" (the callback destroyed untold) outside (3, 4).
  virtual void complete(std::unique_ptr<IOnboardingCommandCallback> callback) = 0;
  // Replaying onboarding is not offered: always answers failed.
  virtual void replay(std::unique_ptr<IOnboardingCommandCallback> callback) = 0;
};

}  // namespace murmurquill
