#pragma once
// The session a start request becomes, before the attempt is admitted: the target it is for (the
// practice page's field, the focused control read now, the foreground delivered by hand, or an
// unknown one), its selection (read at once, or by copying while the capture runs), the settings
// its capture was requested with, and what the tone service chose for its application. And what
// the tone service is told of an attempt's application.
//
// Called on the controller's executor, without its lock: it calls the focus, edit and tone
// services.

#include <chrono>
#include <optional>

#include "Services/Dictation/DictationController.h"

namespace murmurquill {

class AttemptOpening {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  AttemptOpening(IFocusService* focus, IEditApplicationService* edits, const DictationSessionFactory& factory) noexcept
      : focus_(focus), edits_(edits), factory_(factory) {}

  struct Request {
    SessionId id;
    ActivationSource source = ActivationSource::hotkey;
    RecordingInteraction interaction = RecordingInteraction::pushToTalk;
    bool practice = false;
    std::optional<OnboardingPracticeSelection> practiceSelection;
    TimePoint requestedAt{};
    std::optional<ForegroundContext> foreground;
    // The settings its capture was requested with.
    TranscriptionSettings settings;
    IToneDataSession* tone = nullptr;
  };
  struct Opened {
    DictationSession session;
    // The selection is read by copying while the capture runs.
    bool deferSelection = false;
  };
  // None when the factory refuses the target.
  std::optional<Opened> open(Request request) const;

 private:
  IFocusService* focus_;
  IEditApplicationService* edits_;
  const DictationSessionFactory& factory_;
};

// The tone service learns of the attempt's application, under its own name when it converts (its
// key otherwise); nothing outside a tone-enabled dictation of a known application.
void registerToneApplication(IToneDataSession* tone, const DictationSession& session);

}  // namespace murmurquill
