/*
 * Keeps the desktop's window list, top first, in two bands: topmost windows ahead of normal ones.
 * The band is the wsExTopmost bit in a window's exStyle and the list position has to agree with
 * it, so moveInZOrderLocked settles the bits first, then takes the moving windows out and puts
 * them back band by band. Owner links decide which other windows change band or travel along.
 * liveZOrder hands out a copy of the list and takes the mutex itself.
 */
#include "platform/winmsg/NativeWindowsState.h"

namespace murmurquill::platform::winmsg {

// ---- Z-order. Every function here is called with the desktop's mutex held. ----

bool topmostLocked(const Desktop& d, WindowHandle handle) {
  auto it = d.windows.find(handle);
  return it != d.windows.end() && (it->second->exStyle & wsExTopmost) != 0;
}

namespace {

void setBandLocked(Desktop& d, WindowHandle handle, bool topmost) {
  auto it = d.windows.find(handle);
  if (it == d.windows.end()) return;
  if (topmost) {
    it->second->exStyle |= wsExTopmost;
  } else {
    it->second->exStyle &= ~wsExTopmost;
  }
}

// An owner that is not in the window map counts as none, so walks up the owners stop there. They
// end only if the owner links form no cycle.
WindowHandle ownerLocked(const Desktop& d, WindowHandle handle) {
  auto it = d.windows.find(handle);
  if (it == d.windows.end() || d.windows.count(it->second->owner) == 0) return 0;
  return it->second->owner;
}

bool ownedByOrSelfLocked(const Desktop& d, WindowHandle window, WindowHandle owner) {
  for (WindowHandle w = window; w != 0; w = ownerLocked(d, w)) {
    if (w == owner) return true;
  }
  return false;
}

// `root` and every window it owns, directly or not, in z-order.
std::vector<WindowHandle> ownerTreeLocked(const Desktop& d, WindowHandle root) {
  std::vector<WindowHandle> tree;
  for (const WindowHandle w : d.zOrder) {
    if (ownedByOrSelfLocked(d, w, root)) tree.push_back(w);
  }
  return tree;
}

// Just below the lowest topmost window: the top of the normal band.
std::size_t topOfNormalBandLocked(const Desktop& d) {
  // Scans from the bottom: for [T, A, B] with only T topmost it stops at i = 1, the index where
  // the normal band starts.
  for (std::size_t i = d.zOrder.size(); i > 0; --i) {
    if (topmostLocked(d, d.zOrder[i - 1])) return i;
  }
  return 0;
}

}  // namespace

void insertAtTopOfBandLocked(Desktop& d, WindowHandle handle) {
  // Taken out first, so that the index below is computed on the list it is used on. A handle not
  // yet listed is simply added.
  std::erase(d.zOrder, handle);
  const std::size_t at = topmostLocked(d, handle) ? 0 : topOfNormalBandLocked(d);
  d.zOrder.insert(d.zOrder.begin() + static_cast<std::ptrdiff_t>(at), handle);
}

// SetWindowPos's z-order change for a live window and a valid insert-after value.
void moveInZOrderLocked(Desktop& d, WindowHandle handle, WindowHandle insertAfter, bool withOwners) {
  const bool wasTopmost = topmostLocked(d, handle);
  if (insertAfter == handle || (insertAfter == hwndNoTopmost && !wasTopmost)) return;
  bool topmost = wasTopmost;
  if (insertAfter == hwndTopmost) {
    topmost = true;
  } else if (insertAfter == hwndNoTopmost || insertAfter == hwndBottom) {
    topmost = false;
  } else if (insertAfter != hwndTop) {
    // A window placed behind another takes over that one's band.
    topmost = topmostLocked(d, insertAfter);
  }
  const std::vector<WindowHandle> tree = ownerTreeLocked(d, handle);
  if (topmost && !wasTopmost) {
    for (const WindowHandle w : tree) setBandLocked(d, w, true);
  } else if (!topmost && wasTopmost) {
    for (const WindowHandle w : tree) setBandLocked(d, w, false);
    // Leaving the topmost band takes the owners along, or a topmost owner would stay above the
    // window it owns. Entering it sets the bit only on the window and what it owns.
    for (WindowHandle o = ownerLocked(d, handle); o != 0; o = ownerLocked(d, o)) setBandLocked(d, o, false);
  }

  // The group that moves: the window and what it owns on top, then the rest of its owner tree.
  std::vector<WindowHandle> group{handle};
  if (withOwners) {
    WindowHandle root = handle;
    while (const WindowHandle o = ownerLocked(d, root)) root = o;
    group = tree;
    for (const WindowHandle w : ownerTreeLocked(d, root)) {
      if (std::find(group.begin(), group.end(), w) == group.end()) group.push_back(w);
    }
  }
  const bool afterWindow =
      insertAfter != hwndTop && insertAfter != hwndBottom && insertAfter != hwndTopmost && insertAfter != hwndNoTopmost;
  // A target inside the group would be erased with it and leave no place to insert at, so the
  // window then moves alone.
  if (afterWindow && std::find(group.begin(), group.end(), insertAfter) != group.end()) group = {handle};
  for (const WindowHandle w : group) std::erase(d.zOrder, w);

  std::vector<WindowHandle> inTopmost, inNormal;
  for (const WindowHandle w : group) (topmostLocked(d, w) ? inTopmost : inNormal).push_back(w);
  auto insertAt = [&d](std::size_t at, const std::vector<WindowHandle>& windows) {
    d.zOrder.insert(d.zOrder.begin() + static_cast<std::ptrdiff_t>(std::min(at, d.zOrder.size())), windows.begin(),
                    windows.end());
  };
  if (afterWindow) {
    const bool targetTopmost = topmostLocked(d, insertAfter);
    const auto target = std::find(d.zOrder.begin(), d.zOrder.end(), insertAfter);
    // With T1, T2 topmost and A, B normal, moving B behind T1 has already set B's bit, so [T1, T2,
    // A] becomes [T1, B, T2, A].
    insertAt(static_cast<std::size_t>(target - d.zOrder.begin()) + 1, targetTopmost ? inTopmost : inNormal);
    if (targetTopmost) {
      // Measured after the insertion above, which shifts the start of the normal band.
      insertAt(topOfNormalBandLocked(d), inNormal);
    } else {
      insertAt(0, inTopmost);
    }
  } else if (insertAfter == hwndBottom) {
    insertAt(topOfNormalBandLocked(d), inTopmost);
    insertAt(d.zOrder.size(), inNormal);
  } else {
    insertAt(0, inTopmost);
    insertAt(topOfNormalBandLocked(d), inNormal);
  }
}

std::vector<WindowHandle> liveZOrder() {
  std::vector<WindowHandle> order;
  {
    Desktop& d = desktop();
    std::lock_guard lock(d.mutex);
    order = d.zOrder;
  }
  std::erase_if(order, [](WindowHandle w) { return find(w) == nullptr; });
  return order;
}

}  // namespace murmurquill::platform::winmsg
