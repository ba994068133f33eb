#include "platform/uia/AtspiBusImpl.h"

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <string>

#include "platform/uia/DesktopWindows.h"

namespace murmurquill::platform::uia {

namespace {

// The events a subscriber of some object's changes needs; the focus is listened for apart from them.
constexpr const char* focusEventType = "object:state-changed:focused";
constexpr std::array<const char*, 3> changeEventTypes = {"object:text-changed", "object:text-selection-changed",
                                                         "object:text-caret-moved"};

// A holder's share of what the process listens for; letting go of the last share stops it.
struct ListenShare {
  std::function<void()> release;
  ~ListenShare() {
    if (release) release();
  }
};

}  // namespace

std::shared_ptr<Node> AtspiBus::Impl::nodeFor(AtspiAccessible* accessible) {
  noteApplication(ATSPI_OBJECT(accessible)->app);
  const std::string key = keyOf(accessible);
  std::lock_guard lock(mutex);
  if (auto it = nodes.find(key); it != nodes.end()) {
    if (auto node = it->second.lock()) return node;
  }
  // Forget the objects nobody holds any more before adding one.
  std::erase_if(nodes, [](const auto& entry) { return entry.second.expired(); });
  auto node = std::make_shared<Node>();
  node->live = std::make_shared<AtspiObjectSource>(accessible, weak_from_this());
  nodes[key] = node;
  return node;
}

// What a screen reader reads of an application's windows as it meets them, the relations and the
// attributes: Chromium takes a client's first such read as the sign that assistive technology
// runs, and only then builds its pages' objects (it never does for a client that walks children
// and states alone). Toolkits that publish everything from the start answer it and change nothing.
// True when the application's windows hold nothing yet (the frames alone): then they are worth a
// wait for the objects such a read makes.
bool readAsAssistiveTechnology(AtspiAccessible* application) {
  bool bare = true;
  GErrorOwner attributesError;
  if (GHashTable* attributes = atspi_accessible_get_attributes(application, attributesError.out()))
    g_hash_table_unref(attributes);
  GErrorOwner countError;
  const gint frames = std::min<gint>(atspi_accessible_get_child_count(application, countError.out()), 16);
  for (gint i = 0; i < frames; ++i) {
    GErrorOwner frameError;
    AtspiAccessible* frame = atspi_accessible_get_child_at_index(application, i, frameError.out());
    if (!frame) continue;
    GErrorOwner childrenError;
    if (atspi_accessible_get_child_count(frame, childrenError.out()) > 0) bare = false;
    GErrorOwner relationsError;
    if (GArray* relations = atspi_accessible_get_relation_set(frame, relationsError.out())) {
      for (guint r = 0; r < relations->len; ++r) g_object_unref(g_array_index(relations, AtspiRelation*, r));
      g_array_free(relations, TRUE);
    }
    g_object_unref(frame);
  }
  return bare;
}

std::shared_ptr<Node> AtspiBus::Impl::searchFocus(std::optional<std::uint32_t> activeProcess, bool& activeOnBus,
                                                  bool& wokeActive) {
  activeOnBus = false;
  wokeActive = false;
  AtspiAccessible* activeApplication = nullptr;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return nullptr;
  std::shared_ptr<Node> found;
  std::deque<AtspiAccessible*> pending;
  // Every application keeps the focus of its own windows, active or not, and some (Qt) keep the
  // focused state on the field of a window behind: when the active window's application is on
  // the bus, only its focus is the focused element, and until it says which, there is none.
  // Without it on the bus (a program without accessibility, a process the display names by
  // another number), the others' are searched as the best answer there is.
  std::vector<AtspiAccessible*> others;
  GErrorOwner error;
  const gint applications = desktopApplicationCount(desktop, error.out());
  for (gint i = 0; i < applications; ++i) {
    GErrorOwner ignored;
    AtspiAccessible* application = desktopApplication(desktop, i, ignored.out());
    if (!application) continue;
    GErrorOwner pidError;
    const bool active =
        activeProcess && atspi_accessible_get_process_id(application, pidError.out()) == *activeProcess && !pidError;
    if (active) {
      activeOnBus = true;
      if (!activeApplication) activeApplication = ATSPI_ACCESSIBLE(g_object_ref(application));
      pending.push_back(application);
    } else {
      others.push_back(application);
    }
  }
  for (AtspiAccessible* application : others) {
    if (activeOnBus) {
      g_object_unref(application);
    } else {
      pending.push_back(application);
    }
  }
  g_object_unref(desktop);
  std::size_t visited = 0;
  while (!pending.empty()) {
    AtspiAccessible* current = pending.front();
    pending.pop_front();
    if (!found && visited++ < searchLimit) {
      AtspiStateSet* states = atspi_accessible_get_state_set(current);
      const bool focusedHere = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
      const bool showing = !states || atspi_state_set_contains(states, ATSPI_STATE_SHOWING) ||
                           atspi_accessible_get_role(current, nullptr) == ATSPI_ROLE_APPLICATION;
      if (states) g_object_unref(states);
      if (focusedHere) {
        found = nodeFor(current);
      } else if (showing) {
        GErrorOwner ignored;
        const gint count = atspi_accessible_get_child_count(current, ignored.out());
        for (gint i = 0; i < count; ++i) {
          GErrorOwner childError;
          if (AtspiAccessible* child = atspi_accessible_get_child_at_index(current, i, childError.out()))
            pending.push_back(child);
        }
      }
    }
    g_object_unref(current);
  }
  if (activeApplication) {
    if (!found) wokeActive = readAsAssistiveTechnology(activeApplication);
    g_object_unref(activeApplication);
  }
  return found;
}

void AtspiBus::Impl::onEvent(AtspiEvent* event) {
  if (!event || !event->source || !event->type) return;
  // The sender is there now, whatever the library kept of its bus name from an earlier connection.
  reviveApplication(ATSPI_OBJECT(event->source)->app);
  const std::string type = event->type;
  if (type.starts_with(focusEventType)) {
    if (event->detail1 == 0) return;
    auto node = nodeFor(event->source);
    {
      std::lock_guard lock(mutex);
      focused = node;
      ++focusChanges;
    }
    focusChanged.notify_all();
    notify([node] { deliverFocusChanged(node); });
    // The focus hooks hear of it as a focus event of the window it happened in.
    GErrorOwner pidError;
    const std::uint32_t pid = atspi_accessible_get_process_id(event->source, pidError.out());
    if (!pidError) detail::reportAccessibleFocus(pid, pathHash(keyOf(event->source)));
    return;
  }
  const bool change = std::any_of(changeEventTypes.begin(), changeEventTypes.end(),
                                  [&](const char* kind) { return type.starts_with(kind); });
  if (!change) return;
  changeEventsHeard.fetch_add(1);
  // Only the watched objects' changes are read and told: the listener hears every application's.
  {
    std::lock_guard lock(listenMutex);
    if (!watched.contains(keyOf(event->source))) return;
  }
  auto node = existingNode(event->source);
  if (!node) return;
  if (type.starts_with("object:text-changed")) {
    std::optional<std::u16string> value;
    ScriptedElement data;
    changeEventReads.fetch_add(1);
    if (succeeded(AtspiObjectSource::readNode(node, AtspiObjectSource::partText, data)) && data.hasValuePattern)
      value = data.text;
    notify([node, value] {
      deliverAutomationEvent(node, eventId::textChanged);
      if (value) deliverPropertyChanged(node, propertyId::value, PropertyValue(*value));
    });
  } else {
    notify([node] { deliverAutomationEvent(node, eventId::textSelectionChanged); });
  }
}

void AtspiBus::Impl::syncListeners() {
  bool wantFocus = false;
  bool wantChanges = false;
  {
    std::lock_guard lock(listenMutex);
    wantFocus = focusShares > 0;
    wantChanges = !watched.empty();
  }
  if (!listener || !libraryUp) return;
  const auto apply = [this](const char* kind, bool on) {
    GErrorOwner error;
    return on ? atspi_event_listener_register(listener, kind, error.out()) != FALSE
              : atspi_event_listener_deregister(listener, kind, error.out()) != FALSE;
  };
  if (wantFocus != focusListened) {
    // A registration that failed is tried again at the next change of the shares; a removal
    // that failed leaves nothing registered worth keeping.
    if (apply(focusEventType, wantFocus) || !wantFocus) focusListened = wantFocus;
    // Focus moves went untold while nothing listened: the last one told proves nothing now.
    std::lock_guard lock(mutex);
    focused.reset();
  }
  if (wantChanges != changesListened) {
    bool all = true;
    for (const char* kind : changeEventTypes) all = apply(kind, wantChanges) && all;
    if (all || !wantChanges) changesListened = wantChanges;
  }
  focusListening.store(focusListened);
  changesListening.store(changesListened);
}

void AtspiBus::Impl::dropListeners() {
  if (listener) {
    GErrorOwner focusError;
    if (focusListened) atspi_event_listener_deregister(listener, focusEventType, focusError.out());
    if (changesListened) {
      for (const char* kind : changeEventTypes) {
        GErrorOwner changeError;
        atspi_event_listener_deregister(listener, kind, changeError.out());
      }
    }
  }
  focusListened = false;
  changesListened = false;
  focusListening.store(false);
  changesListening.store(false);
}

std::shared_ptr<void> AtspiBus::Impl::share(std::optional<std::string> key, std::chrono::milliseconds budget) {
  {
    std::lock_guard lock(listenMutex);
    if (key) {
      ++watched[*key];
    } else {
      ++focusShares;
    }
  }
  auto self = shared_from_this();
  (void)run([self] { self->syncListeners(); }, budget);
  auto held = std::make_shared<ListenShare>();
  held->release = [self, key] {
    {
      std::lock_guard lock(self->listenMutex);
      if (key) {
        if (auto it = self->watched.find(*key); it != self->watched.end() && --it->second == 0) self->watched.erase(it);
      } else if (self->focusShares > 0) {
        --self->focusShares;
      }
    }
    // Never waited for: the last holder may let go under a lock of its own.
    self->post([self] { self->syncListeners(); });
  };
  return held;
}

}  // namespace murmurquill::platform::uia
