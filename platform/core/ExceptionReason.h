#pragma once
// The reason of the exception being handled, in a form a diagnostic line can carry.
//
// Contract:
// 1. Call these only while an exception is being handled (inside a catch block, or from a function
//    such a block calls); outside one they answer "no_exception".
// 2. They never throw. Should building the text run out of memory, the answer is the fixed text of
//    that failure.
// 3. `currentExceptionReason` is what `what()` says, cut to at most `maxBytes` without splitting a
//    UTF-8 sequence, with every control character (a line feed included) turned into a space so one
//    diagnostic line stays one line. It says "unknown_exception" for anything not derived from
//    `std::exception`.
// 4. `currentExceptionKind` names only the kind ("bad_alloc", "system_error:<category>:<code>",
//    "std_exception", "unknown_exception") and never a message: use it where an exception's text can
//    hold what no log may keep (a token, a page's content, what the user dictated).

#include <cstddef>
#include <string>

namespace murmurquill::platform {

std::string currentExceptionReason(std::size_t maxBytes = 160) noexcept;
std::string currentExceptionKind() noexcept;

}  // namespace murmurquill::platform
