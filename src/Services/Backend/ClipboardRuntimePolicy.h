#pragma once
// What clipboard history may do right now, shared by the composition root, the clipboard-sync
// runtime and the backend client. Every field is a sequentially consistent atomic: the client's
// worker and submitting threads write it, the clipboard-sync runtime reads it on its own thread.
//
// Every user change of the history switch, turning data sync off and the end of the clipboard
// session raise the generation; a clipboard result computed under an older generation is
// discarded instead of overwriting newer flags.

#include <atomic>
#include <cstdint>
#include <memory>

namespace murmurquill {

struct ClipboardRuntimePolicy {
  // The clipboard session of the signed-in runtime ended; every clipboard operation fails.
  std::atomic<bool> sessionEnded{false};
  // Clipboard history is on, as far as this device knows now.
  std::atomic<bool> enabled{false};
  // Clips may travel through the cloud now.
  std::atomic<bool> syncActive{false};
  // The user turned history off here and the backend has not confirmed it yet.
  std::atomic<bool> localDisablePending{false};
  std::atomic<std::uint64_t> generation{0};
};

// The generation of `policy`, 0 when the client holds none.
inline std::uint64_t clipboardGeneration(const std::shared_ptr<ClipboardRuntimePolicy>& policy) noexcept {
  return policy ? policy->generation.load() : 0;
}

}  // namespace murmurquill
