#pragma once
// Records a failed start stage that carries no HRESULT, with the classification of the
// exception that ended it, into a capture's start diagnostics.

#include <exception>

#include "Services/Audio/AudioCaptureRecords.h"

namespace murmurquill {

// Sets `lastStage` to `stage` (clearing its HRESULT); when no stage was recorded before, also
// `firstStage` (without HRESULT) and `firstMode` = the current `mode`. Then classifies the
// exception into `exceptionKind`: "out_of_memory" (bad allocation), "system", "generic" or
// "other_category" (a system error by its category, with `exceptionCode` = its value),
// "std_exception" (another standard exception), "unknown_exception" (anything else, a null
// pointer included). `stage` must be a static text. Never throws.
void recordStageFailure(StageFailure& failure, const char* stage, std::exception_ptr error) noexcept;

}  // namespace murmurquill
