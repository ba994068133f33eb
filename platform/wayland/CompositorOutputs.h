#pragma once
// The compositor's outputs (its monitors) and the one its focus is on, as sway tells them on its
// IPC socket (the one SWAYSOCK names; the i3 IPC protocol's GET_OUTPUTS request). Our windows are
// X windows under XWayland, and XWayland knows where the pointer is only while it is over one of
// its own windows: over a native Wayland window no client is told where the pointer is. The
// output with the compositor's focus is the closest a client gets there: the user's last click or
// key went into a window on it, and moving the pointer to another output and clicking there moves
// the focus with it.
//
// Contract:
//  1. `parseSwayOutputs` reads a GET_OUTPUTS reply (a JSON array of outputs): each active output's
//     layout rectangle ("rect": x, y, width, height) and whether it is the focused one. Inactive
//     outputs, outputs without a usable rectangle (no size, beyond 32767) and anything not an
//     array are left out; nothing for a reply that is no JSON.
//  2. `swayOutputs` asks the compositor at `socket` (a path) and waits at most `timeout` in all,
//     connect, request and reply; nothing when it does not answer, answers another message type
//     or a reply over 1 MB.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmurquill::platform::wayland {

struct CompositorOutput {
  int x = 0, y = 0, width = 0, height = 0;
  bool focused = false;
  friend bool operator==(const CompositorOutput&, const CompositorOutput&) = default;
};

std::optional<std::vector<CompositorOutput>> parseSwayOutputs(std::string_view reply);
std::optional<std::vector<CompositorOutput>> swayOutputs(const std::string& socket, std::chrono::milliseconds timeout);

}  // namespace murmurquill::platform::wayland
