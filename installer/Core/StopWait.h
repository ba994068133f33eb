#pragma once
// A pause that a stop request ends at once: the waits between download tries, job polls and
// readiness probes. Real time: these pace work against other processes and servers.

#include <chrono>
#include <stop_token>

namespace murmurquill::installer {

// False when a stop was requested (before or during the pause).
bool pauseUnlessStopped(std::chrono::milliseconds delay, std::stop_token stop);

}  // namespace murmurquill::installer
