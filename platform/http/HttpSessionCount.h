#pragma once
// Internal: the count of sessions not yet fully closed, for `activeSessionCount`.

namespace murmurquill::platform::http {

void sessionStarted() noexcept;
void sessionEnded() noexcept;

}  // namespace murmurquill::platform::http
