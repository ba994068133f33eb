#pragma once
// Internal: the count of sessions whose transfer thread runs, for `activeSessionCount`.

namespace murmurquill::platform::http {

void sessionStarted() noexcept;
void sessionEnded() noexcept;

}  // namespace murmurquill::platform::http
