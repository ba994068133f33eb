#pragma once
// Cancelling a desktop sign-in attempt at the backend, once the application gives it up (the
// page linked another one, the sign-in could not be committed, the page restarted, the
// application exits). Nobody waits for the outcome, and nothing is reported.
//
// Contract:
//  1. At most 4 sends within 30 s of the start; each send is bounded by that overall deadline.
//  2. A status below 500 other than 429 ends it (done, or refused for good). A status of 500 or
//     more, a 429, or a failed send is retried after 1, 2 and 4 s; a 429's "Retry-After" (whole
//     seconds, header name in any letter case) replaces that wait, values below 2 counting as 1 s.
//     A retry is made only when it can start at least 10 s before the overall deadline.
//  3. Waits are on the platform clock; the stop token ends them (and the sending) early.
//  4. The request's copies are wiped after each send (NativeAuthHttpRequest's destructor).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "App/NativeShell/Auth/NativeAuthProxy.h"

namespace murmurquill {

using DesktopAttemptSender = std::function<NativeAuthHttpResponse(NativeAuthHttpRequest request, std::stop_token)>;

// Waits until a platform-clock time; false when the stop token ended the wait first.
using DesktopAttemptWait =
    std::function<bool(std::chrono::steady_clock::time_point until, const std::stop_token& stopToken)>;

// Runs the schedule on the calling thread; returns the number of sends made. `wait` empty: the
// calling thread sleeps in slices of the platform clock.
int runDesktopAttemptCancel(const NativeAuthHttpRequest& request, const DesktopAttemptSender& send,
                            std::stop_token stopToken = {}, const DesktopAttemptWait& wait = {});

// The seconds of the first "Retry-After" line of a header block ("Name: value" lines ended by CR
// LF), when it is a whole number.
std::optional<std::uint64_t> retryAfterSeconds(std::string_view headerBlock);

// Replaces the cancel request's body by {"contract_version":2,"reason":<reason>}; the old body is
// wiped.
void setDesktopAttemptCancelReason(NativeAuthHttpRequest& request, std::string_view reason);

}  // namespace murmurquill
