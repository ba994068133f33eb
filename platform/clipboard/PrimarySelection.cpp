#include "platform/clipboard/PrimarySelection.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard/X11Selection.h"
#include "platform/core/Thread.h"
#include "platform/core/Utf.h"

namespace murmurquill::platform::clipboard {

namespace {

using namespace std::chrono_literals;

// A selected text is read from its owner at once or not at all: a paste does not wait for it.
constexpr auto primaryPreviousReadLimit = 500ms;

const std::vector<std::string> primaryTextTargets = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"};

std::vector<std::byte> lentBytesOf(std::string_view text) {
  const auto* data = reinterpret_cast<const std::byte*>(text.data());
  return {data, data + text.size()};
}

std::mutex primaryMutex;
std::shared_ptr<X11Selection> preferredPrimary;

// The process's one connection for the primary selection (see 3); null without a display. The
// server behind one display name can end and another come up under it while the program runs
// (a Wayland compositor ends its X server when no X client is left and starts one again on
// demand): a connection that failed, or none made yet, is made anew for the next lease.
std::shared_ptr<X11Selection> primarySelection() {
  static std::shared_ptr<X11Selection> connection;
  static std::optional<std::string> display;
  std::lock_guard lock(primaryMutex);
  if (preferredPrimary) return preferredPrimary;
  const char* named = std::getenv("DISPLAY");
  const std::string current = named ? named : "";
  if (display != current || !connection || connection->connectionLost()) {
    display = current;
    connection = current.empty() ? nullptr : X11Selection::connect("PRIMARY");
  }
  return connection;
}

}  // namespace

void preferPrimarySelection(std::shared_ptr<X11Selection> selection) {
  std::lock_guard lock(primaryMutex);
  preferredPrimary = std::move(selection);
}

struct PrimarySelectionLease::State {
  std::shared_ptr<X11Selection> selection;
  std::optional<std::vector<std::byte>> previous;  // the earlier owner's text; none when nobody had one
  std::atomic<bool> requested{false};
  mutable std::mutex askersMutex;
  std::vector<std::uint32_t> askers;  // processes of the clients that asked, 0 for one the server cannot tell
};

PrimarySelectionLease::PrimarySelectionLease(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<PrimarySelectionLease> PrimarySelectionLease::offer(std::u16string_view text) {
  auto selection = primarySelection();
  if (!selection) return nullptr;
  const auto utf8 = utf16ToUtf8(text);
  if (!utf8) return nullptr;
  auto state = std::make_shared<State>();
  state->selection = selection;
  if (selection->owner() != 0) {
    // Ours from an earlier lease, or another client's selection: either way its text is read now,
    // to be offered again afterwards.
    for (const auto& target : primaryTextTargets) {
      state->previous = selection->read(target, primaryPreviousReadLimit);
      if (state->previous) break;
    }
  }
  const auto lent = lentBytesOf(*utf8);
  std::weak_ptr<State> weak = state;
  const std::uint32_t self = currentProcessId();
  const bool owned = selection->own(
      {}, primaryTextTargets,
      [weak, lent, self](std::string_view, std::uint32_t requestor) -> std::optional<std::vector<std::byte>> {
        if (auto lease = weak.lock(); lease && requestor != self) {
          lease->requested = true;
          std::lock_guard guard(lease->askersMutex);
          if (std::find(lease->askers.begin(), lease->askers.end(), requestor) == lease->askers.end())
            lease->askers.push_back(requestor);
        }
        return lent;
      });
  if (!owned) return nullptr;
  return std::make_unique<PrimarySelectionLease>(std::move(state));
}

PrimarySelectionLease::~PrimarySelectionLease() {
  auto& selection = *state_->selection;
  if (!selection.ownedByUs()) return;  // a client selected something since: that stays
  if (state_->previous) {
    X11Selection::Targets targets;
    for (const auto& target : primaryTextTargets) targets[target] = *state_->previous;
    selection.own(std::move(targets));
  } else {
    selection.release();
  }
}

bool PrimarySelectionLease::requested() const { return state_->requested.load(); }

bool PrimarySelectionLease::requestedBy(std::uint32_t processId) const {
  if (processId == 0) return requested();
  std::lock_guard guard(state_->askersMutex);
  const auto& askers = state_->askers;
  return std::find(askers.begin(), askers.end(), processId) != askers.end() ||
         std::find(askers.begin(), askers.end(), 0u) != askers.end();
}

}  // namespace murmurquill::platform::clipboard
