#include "Services/Audio/StageFailureRecording.h"

#include <new>
#include <stdexcept>
#include <system_error>

namespace murmurquill {

void recordStageFailure(StageFailure& failure, const char* stage, std::exception_ptr error) noexcept {
  failure.lastStage = stage;
  failure.lastHresult = 0;
  failure.hasLastHresult = false;
  if (failure.firstStage == nullptr) {
    failure.firstStage = stage;
    failure.firstHresult = 0;
    failure.hasFirstHresult = false;
    failure.firstMode = failure.mode;
  }
  try {
    if (error) std::rethrow_exception(error);
    failure.exceptionKind = "unknown_exception";
  } catch (const std::bad_alloc&) {
    failure.exceptionKind = "out_of_memory";
  } catch (const std::system_error& e) {
    const auto& category = e.code().category();
    if (category == std::system_category()) {
      failure.exceptionKind = "system";
    } else if (category == std::generic_category()) {
      failure.exceptionKind = "generic";
    } else {
      failure.exceptionKind = "other_category";
    }
    failure.exceptionCode = e.code().value();
    failure.hasExceptionCode = true;
  } catch (const std::exception&) {
    failure.exceptionKind = "std_exception";
  } catch (...) {
    // The stage failure is recorded with its kind, which is all an unknown exception can give.
    failure.exceptionKind = "unknown_exception";
  }
}

}  // namespace murmurquill
