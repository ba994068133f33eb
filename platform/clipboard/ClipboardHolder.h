#pragma once
// Keeping the user's copy on the desktop's clipboard once this process is gone. On X (and on a
// Wayland session through data control) a copy lives in the program that owns the selection; a
// paste stages its text over the user's copy and puts the copy back as ours, so without more the
// copy would die with us, though the program that made it still runs. Two ways keep it:
//   - the desktop's clipboard manager, where one holds CLIPBOARD_MANAGER, takes it over when we
//     quit (X11Selection contract 9);
//   - otherwise a holder: a small program of ours (clipboard-holder/, installed beside the
//     application) that owns the selection with the saved targets and ends when it loses it.
//
// Contract:
//  1. `ClipboardHolder` is the application's side. The holder is started, detached in a session
//     of its own (outside the application's process group, so Ctrl+C and the launcher's stop of
//     the application leave it), at the first `hold`, and lives beside the application from then
//     on. `hold` hands it the copy we now own, target by target; `forget` tells it that the
//     selection holds something it must not bring back (a paste's staged text, another program's
//     copy). Either goes out at once; a holder that cannot be started or reached is started again
//     at the next `hold`, three times at most.
//  2. So a crash loses nothing held: when the application's end closes the holder's channel
//     without `takeOver`, the holder waits (up to `ownerGoneLimit`) for the selection to be left
//     without an owner, as the server leaves it when its owner's client is gone, and then owns it
//     with the copy it holds. A selection that another program owns meanwhile keeps its owner, and
//     the holder ends.
//  3. `takeOver` (an orderly quit) has the holder own the selection at once with the copy, and
//     answers whether it does, within `limit`.
//  4. The holder ends when another client takes the selection from it, when it holds nothing at
//     the application's end, or when the selection cannot be reached.
//  5. The channel is a stream socket: one byte per message ('H' with the targets, 'F', 'T'); the
//     holder says 'R' once it reached the selection (a start without it within 5 s failed) and
//     answers 'T' with 'K' (kept) or 'N'. Sizes are little-endian; names are at most 1024
//     bytes, a copy at most `heldByteLimit` bytes in all; anything else ends the holder.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/clipboard/X11Selection.h"

namespace murmurquill::platform::clipboard {

inline constexpr std::size_t heldByteLimit = 256u << 20;
inline constexpr auto ownerGoneLimit = std::chrono::seconds(5);

// The holder program beside this process's executable; tests name the build's own.
std::filesystem::path defaultClipboardHolderProgram();

class ClipboardHolder {
 public:
  // `wayland`: the selection is the Wayland session's, through data control.
  ClipboardHolder(std::filesystem::path program, bool wayland);
  ~ClipboardHolder();  // closes the channel: a holder holding a copy then acts as on a crash
  ClipboardHolder(const ClipboardHolder&) = delete;
  ClipboardHolder& operator=(const ClipboardHolder&) = delete;

  // False when the holder could not be started or reached.
  bool hold(const X11Selection::Targets& targets);
  void forget();
  bool takeOver(std::chrono::milliseconds limit);
  // Closes the channel as the application's end does (2).
  void close();

 private:
  bool ensureStarted();
  bool send(const void* data, std::size_t size);

  std::filesystem::path program_;
  bool wayland_;
  int channel_ = -1;
  bool held_ = false;  // the holder has a copy (the last message was 'H')
  int failures_ = 0;   // starts in a row that failed: a few, then no more tries
};

// The holder program's work, on `channel` (its end of the socket) with the selection it keeps.
// Returns when it ends (4).
int runClipboardHolder(int channel, std::shared_ptr<X11Selection> selection);

}  // namespace murmurquill::platform::clipboard
