#pragma once
// Why a start of the application failed before it became ready, as its launcher learns it: the
// failure result the application writes in its state folder at a failed launch ("result.json":
// {"ready": false, "hresult", "diagnostic"}). Both sides build and read it here.
//
// 1. A launch the system refused a thread it needs (EAGAIN under a process or memory limit) has
//    the diagnostic `threadStartRefusedDiagnostic`; every other failure has a text of its own.
// 2. `startFailureCauseOf` reads a result's text: `threadStartRefused` for a failure result
//    (an object whose "ready" is false) with that diagnostic; `unknown` for anything else
//    (another failure, a ready start, a damaged or empty file). Never throws.

#include <string_view>

namespace murmurquill {

inline constexpr std::string_view threadStartRefusedDiagnostic =
    "Native startup failed: the system refused to start a thread the start needs";

enum class StartFailureCause { unknown, threadStartRefused };

StartFailureCause startFailureCauseOf(std::string_view resultText) noexcept;

}  // namespace murmurquill
