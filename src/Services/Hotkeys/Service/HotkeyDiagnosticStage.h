#pragma once
// The stages of a press that the hotkey path and the dictation controller write into the hotkey
// diagnostic log, from the hook's input to the capture's stop. The log itself only carries the
// stage's written name; the names here are the ones the file shows.

#include <cstdint>

#include "Services/Foundation/Diagnostics/HotkeyDiagnosticLog.h"

namespace murmurquill {

enum class HotkeyDiagnosticStage : std::int32_t {
  started = 0,
  stopped = 1,
  input = 2,
  injectedIgnored = 3,
  classified = 4,
  repeats = 5,
  commandQueued = 6,
  commandDelivered = 7,
  commandRouted = 8,
  postFailed = 9,
  recovered = 10,
  stopSubmitted = 11,
  stopHandled = 12,
  captureStopRequested = 13,
  captureStopped = 14,
  stateMismatch = 15,
  holdRecovered = 16,
};

// The name written to the file; "unknown" for any value outside the table. The text lives for
// the whole process, as a record's stage must.
const char* hotkeyDiagnosticStageName(HotkeyDiagnosticStage stage) noexcept;

// A record of `stage` with every other field empty, for the caller to fill in and `record`.
HotkeyDiagnosticEvent hotkeyDiagnosticEvent(HotkeyDiagnosticStage stage) noexcept;

}  // namespace murmurquill
