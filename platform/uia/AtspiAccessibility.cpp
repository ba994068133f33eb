#include "platform/uia/AtspiAccessibility.h"

#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/core/Environment.h"
#include "platform/core/Utf.h"
#include "platform/input/X11Windows.h"
#include "platform/uia/AtspiText.h"
#include "platform/uia/AutomationNodes.h"

namespace murmurquill::platform::uia {

namespace {

// Searches of the tree stop after this many objects: a browser page can hold tens of thousands,
// and nothing the reads look for lies that deep.
constexpr std::size_t searchLimit = 2000;

struct GErrorOwner {
  GError* error = nullptr;
  ~GErrorOwner() {
    if (error) g_error_free(error);
  }
  GError** out() { return &error; }
  explicit operator bool() const { return error != nullptr; }
};

// A D-Bus call the application never answered in the bus library's time is a time-out; every
// other failure means the object (or its application) is gone.
hresult errorResult(const GError* error) {
  const std::string message = error && error->message ? error->message : "";
  if (message.find("Timeout") != std::string::npos || message.find("NoReply") != std::string::npos ||
      message.find("did not receive a reply") != std::string::npos) {
    return uiaTimeout;
  }
  return elementNotAvailable;
}

std::string takeString(gchar* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

std::u16string wide(const std::string& text) { return utf8ToUtf16(text).value_or(std::u16string()); }

std::int32_t controlTypeOf(AtspiRole role) {
  switch (role) {
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_SPIN_BUTTON:
      return controlType::edit;
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_EMAIL:
    case ATSPI_ROLE_DOCUMENT_PRESENTATION:
    case ATSPI_ROLE_DOCUMENT_SPREADSHEET:
      return controlType::document;
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
      return controlType::button;
    case ATSPI_ROLE_CHECK_BOX:
      return controlType::checkBox;
    case ATSPI_ROLE_RADIO_BUTTON:
      return controlType::radioButton;
    case ATSPI_ROLE_COMBO_BOX:
      return controlType::comboBox;
    case ATSPI_ROLE_LINK:
      return controlType::hyperlink;
    case ATSPI_ROLE_PAGE_TAB_LIST:
      return controlType::tab;
    case ATSPI_ROLE_PAGE_TAB:
      return controlType::tabItem;
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
      return controlType::text;
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_SCROLL_PANE:
    case ATSPI_ROLE_VIEWPORT:
      return controlType::pane;
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_SECTION:
      return controlType::group;
    default:
      return controlType::custom;
  }
}

bool isTextRole(AtspiRole role) {
  return role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_PASSWORD_TEXT || role == ATSPI_ROLE_TEXT ||
         role == ATSPI_ROLE_SPIN_BUTTON;
}

std::int32_t pathHash(const std::string& text) {
  std::uint32_t hash = 2166136261u;
  for (const unsigned char c : text) hash = (hash ^ c) * 16777619u;
  return static_cast<std::int32_t>(hash & 0x7FFFFFFF);
}

std::string keyOf(AtspiAccessible* accessible) {
  const auto* object = ATSPI_OBJECT(accessible);
  const char* bus = object->app && object->app->bus_name ? object->app->bus_name : "";
  return std::string(bus) + "|" + (object->path ? object->path : "");
}

bool isWindowRole(AtspiRole role) {
  return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG;
}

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

// Work handed to the event thread, with its answer once done.
struct Job {
  std::function<void()> work;
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

}  // namespace

struct AtspiBus::Impl : std::enable_shared_from_this<AtspiBus::Impl> {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread eventThread;
  std::thread::id eventThreadId;

  std::mutex mutex;
  std::map<std::string, std::weak_ptr<Node>> nodes;
  std::shared_ptr<Node> focused;
  std::uint64_t focusChanges = 0;

  // What the process listens for on the bus, and only while somebody needs it: every listened
  // event wakes this process for every application's every change of its kind (a key typed
  // anywhere), so the focus is listened for while the bus is the accessibility backend of a
  // reader of other applications' focus, and text, selection and caret changes while some
  // object's are watched, and then only those objects' changes are read.
  AtspiEventListener* listener = nullptr;  // made on the event thread at connect, registered for nothing
  bool focusListened = false;              // event thread
  bool changesListened = false;            // event thread
  std::mutex listenMutex;
  std::size_t focusShares = 0;
  std::map<std::string, std::size_t> watched;  // object key, holders of its changes
  std::atomic<bool> focusListening{false};
  std::atomic<bool> changesListening{false};
  std::atomic<std::uint64_t> changeEventsHeard{0};
  std::atomic<std::uint64_t> changeEventReads{0};

  std::mutex notifyMutex;
  std::condition_variable notifyCv;
  std::deque<std::function<void()>> notifications;
  std::thread notifier;

  // Runs `work` on the event thread; false when it did not finish within `budget` (it still
  // runs later, on its own copy of what it needs). An answered job's whole time counts as the
  // caller's wait for the bus (AnsweredWaitAccount): the thread exists to talk to it, and what it
  // does besides is a few copies.
  bool run(std::function<void()> work, std::chrono::milliseconds budget) {
    AnsweredWaitAccount* account = currentAnsweredWaitAccount();
    if (account) account->begin();
    const auto answered = [account](bool ok) {
      if (account) account->end(ok);
      return ok;
    };
    if (std::this_thread::get_id() == eventThreadId) {
      work();
      return answered(true);
    }
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    auto* held = new std::shared_ptr<Job>(job);
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto& job = *static_cast<std::shared_ptr<Job>*>(data);
          job->work();
          {
            std::lock_guard lock(job->mutex);
            job->done = true;
          }
          job->cv.notify_all();
          return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::shared_ptr<Job>*>(data); });
    std::unique_lock lock(job->mutex);
    return answered(job->cv.wait_for(lock, budget, [&] { return job->done; }));
  }

  void post(std::function<void()> work) {
    auto* held = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  void notify(std::function<void()> call) {
    {
      std::lock_guard lock(notifyMutex);
      notifications.push_back(std::move(call));
    }
    notifyCv.notify_one();
  }

  void notifierLoop() {
    for (;;) {
      std::function<void()> call;
      {
        std::unique_lock lock(notifyMutex);
        notifyCv.wait(lock, [&] { return !notifications.empty(); });
        call = std::move(notifications.front());
        notifications.pop_front();
      }
      call();
    }
  }

  // On the event thread: the node mirroring `accessible`, the same one while anybody holds it.
  std::shared_ptr<Node> nodeFor(AtspiAccessible* accessible);
  // On the event thread: the mirrored node of `accessible` when one is held, else null.
  std::shared_ptr<Node> existingNode(AtspiAccessible* accessible) {
    std::lock_guard lock(mutex);
    auto it = nodes.find(keyOf(accessible));
    return it == nodes.end() ? nullptr : it->second.lock();
  }
  void onEvent(AtspiEvent* event);
  std::shared_ptr<Node> searchFocus();

  // On the event thread: registers or removes the listener's event types to match the shares.
  void syncListeners();
  // A share of the focus (no key) or of one object's changes; the listener is registered, within
  // `budget`, before the answer comes back, so nothing after it is missed on our side.
  std::shared_ptr<void> share(std::optional<std::string> key, std::chrono::milliseconds budget);
};

namespace {

class AtspiObjectSource final : public LiveAccessible {
 public:
  AtspiObjectSource(AtspiAccessible* accessible, std::weak_ptr<AtspiBus::Impl> bus)
      : accessible_(ATSPI_ACCESSIBLE(g_object_ref(accessible))), bus_(std::move(bus)), key_(keyOf(accessible)) {}
  ~AtspiObjectSource() override {
    // The bus library's objects belong to the event thread.
    if (auto bus = bus_.lock()) {
      auto* accessible = accessible_;
      bus->post([accessible] { g_object_unref(accessible); });
    }
  }

  AtspiAccessible* accessible() const { return accessible_; }

  std::shared_ptr<void> watchChanges(std::chrono::milliseconds budget) override {
    auto bus = bus_.lock();
    return bus ? bus->share(key_, budget) : nullptr;
  }

  hresult refresh(const std::shared_ptr<Node>& node, std::string_view what, LiveReach reach,
                  std::chrono::milliseconds budget, LiveRefresh& out) override {
    auto bus = bus_.lock();
    if (!bus) return elementNotAvailable;
    auto answer = std::make_shared<std::pair<hresult, LiveRefresh>>(hr::ok, LiveRefresh{});
    const unsigned parts = partsFor(what);
    const bool finished = bus->run(
        [bus, node, parts, reach, answer] { answer->first = readTree(*bus, node, parts, reach, answer->second); },
        budget);
    if (!finished) return uiaTimeout;
    out = std::move(answer->second);
    return answer->first;
  }

  hresult refreshCache(const std::shared_ptr<Node>& node, const std::vector<std::int32_t>& properties, LiveReach reach,
                       std::chrono::milliseconds budget, LiveRefresh& out) override {
    auto bus = bus_.lock();
    if (!bus) return elementNotAvailable;
    auto answer = std::make_shared<std::pair<hresult, LiveRefresh>>(hr::ok, LiveRefresh{});
    const unsigned parts = partsForCache(properties);
    const bool finished = bus->run(
        [bus, node, parts, reach, answer] { answer->first = readCacheOf(*bus, node, parts, reach, answer->second); },
        budget);
    if (!finished) return uiaTimeout;
    out = std::move(answer->second);
    return answer->first;
  }

  // What a read asks of the application beyond the object's role and process.
  static constexpr unsigned partText = 1;          // text, selections and caret
  static constexpr unsigned partBounds = 2;        // the extents on the screen
  static constexpr unsigned partWindow = 4;        // the X window it lives in
  static constexpr unsigned partDescriptions = 8;  // description, toolkit and accessible id
  static constexpr unsigned partValue = 16;        // a field's text, a document's address
  static constexpr unsigned partStates = 32;       // the states and the name
  static constexpr unsigned allParts = 63;
  static unsigned partsFor(std::string_view what) {
    if (what == "getText" || what == "selection" || what == "documentRange" || what == "value" || what == "move" ||
        what == "expand" || what == "compare")
      return partStates | partText;
    if (what == "legacyValue" || what == "valueProperty") return partStates | partValue;
    if (what == "bounds") return partStates | partBounds;
    if (what == "nativeWindow") return partStates | partWindow;
    if (what == "helpText" || what == "frameworkId" || what == "automationId") return partStates | partDescriptions;
    if (what == "cache" || what == "property") return allParts;
    return partStates;
  }
  // A cache of the window and the control type (a walk up to the window) needs the role, and the
  // window of a top-level object; every other property is read as a read of it would.
  static unsigned partsForCache(const std::vector<std::int32_t>& properties) {
    unsigned parts = 0;
    for (const std::int32_t id : properties) {
      if (id == propertyId::nativeWindowHandle) {
        parts |= partWindow;
      } else if (id != propertyId::controlType && id != propertyId::runtimeId && id != propertyId::processId) {
        return allParts;
      }
    }
    return parts;
  }

  // On the event thread: the properties of one object, `parts` of them asked again and the rest
  // as they were last read (the object's own copy, kept on the event thread).
  static hresult readElement(AtspiAccessible* accessible, unsigned parts, ScriptedElement& e);
  // The same for a mirrored node, starting from and updating its last answers.
  static hresult readNode(const std::shared_ptr<Node>& node, unsigned parts, ScriptedElement& e);

 private:
  static hresult readTree(AtspiBus::Impl& bus, const std::shared_ptr<Node>& node, unsigned parts, LiveReach reach,
                          LiveRefresh& out);
  static hresult readCacheOf(AtspiBus::Impl& bus, const std::shared_ptr<Node>& node, unsigned parts, LiveReach reach,
                             LiveRefresh& out);
  static hresult readChildren(AtspiBus::Impl& bus, const std::shared_ptr<Node>& node,
                              std::vector<std::shared_ptr<Node>>& children);

  AtspiAccessible* accessible_;
  std::weak_ptr<AtspiBus::Impl> bus_;
  std::string key_;
  ScriptedElement last_;  // event thread only
  bool read_ = false;
};

// A web document's address as the browsers publish it on the Document interface: "DocURL" (Gecko),
// else "URI" (Chromium). Absent when the document names none; a failure when neither could be read.
hresult documentAddress(AtspiAccessible* accessible, std::optional<std::u16string>& address) {
  address.reset();
  AtspiDocument* document = atspi_accessible_get_document_iface(accessible);
  if (!document) return hr::ok;
  hresult result = hr::ok;
  bool anyRead = false;
  for (const char* name : {"DocURL", "URI"}) {
    GErrorOwner error;
    const std::string value =
        takeString(atspi_document_get_attribute_value(document, const_cast<gchar*>(name), error.out()));
    if (error) {
      result = errorResult(error.error);
      continue;
    }
    anyRead = true;
    if (!value.empty()) {
      address = wide(value);
      break;
    }
  }
  g_object_unref(document);
  return anyRead ? hr::ok : result;
}

AtspiAccessible* accessibleOf(const std::shared_ptr<Node>& node) {
  return static_cast<AtspiObjectSource*>(node->live.get())->accessible();
}

hresult AtspiObjectSource::readNode(const std::shared_ptr<Node>& node, unsigned parts, ScriptedElement& e) {
  auto& source = *static_cast<AtspiObjectSource*>(node->live.get());
  e = source.last_;
  // An object's first read with its states reads all of it once (a search matches its
  // descriptions); a walk's read of the role alone leaves that to the first read that needs it.
  const unsigned asked = source.read_ || (parts & partStates) == 0 ? parts : parts | partDescriptions;
  const hresult hr = readElement(source.accessible_, asked, e);
  if (succeeded(hr)) {
    source.last_ = e;
    if ((asked & partDescriptions) != 0) source.read_ = true;
  }
  return hr;
}

hresult AtspiObjectSource::readElement(AtspiAccessible* accessible, unsigned parts, ScriptedElement& e) {
  GErrorOwner error;
  const AtspiRole role = atspi_accessible_get_role(accessible, error.out());
  if (error) return errorResult(error.error);
  e.controlType = controlTypeOf(role);
  e.className = wide(takeString(atspi_role_get_name(role)));
  if ((parts & partStates) == 0 && !((parts & partWindow) != 0 && isWindowRole(role))) {
    // A walk's read: the role, the process and (for a top-level object) the window; the rest
    // keeps its last answers. An object that is gone fails the role's read.
    if (e.processId == 0) {
      GErrorOwner pidError;
      e.processId = atspi_accessible_get_process_id(accessible, pidError.out());
      if (pidError) return errorResult(pidError.error);
      e.runtimeId = {static_cast<std::int32_t>(e.processId), pathHash(keyOf(accessible))};
    }
    if ((parts & partWindow) != 0) e.nativeWindow = 0;
    return hr::ok;
  }
  AtspiStateSet* states = atspi_accessible_get_state_set(accessible);
  const auto has = [&](AtspiStateType state) { return states && atspi_state_set_contains(states, state); };
  if (has(ATSPI_STATE_DEFUNCT)) {
    if (states) g_object_unref(states);
    return elementNotAvailable;
  }
  const bool password = role == ATSPI_ROLE_PASSWORD_TEXT;
  const bool editable = has(ATSPI_STATE_EDITABLE);
  const bool active = has(ATSPI_STATE_ACTIVE);
  const bool document = controlTypeOf(role) == controlType::document;
  e.password = password;
  e.enabled = has(ATSPI_STATE_ENABLED) || has(ATSPI_STATE_SENSITIVE);
  e.offscreen = !has(ATSPI_STATE_SHOWING);
  e.keyboardFocusable = has(ATSPI_STATE_FOCUSABLE);
  e.keyboardFocus = has(ATSPI_STATE_FOCUSED);
  e.selected = has(ATSPI_STATE_SELECTED);
  if (states) g_object_unref(states);

  if (e.processId == 0) {  // an object's process never changes
    GErrorOwner pidError;
    e.processId = atspi_accessible_get_process_id(accessible, pidError.out());
    if (pidError) return errorResult(pidError.error);
    e.runtimeId = {static_cast<std::int32_t>(e.processId), pathHash(keyOf(accessible))};
  }
  {
    GErrorOwner ignored;
    e.name = wide(takeString(atspi_accessible_get_name(accessible, ignored.out())));
  }
  if ((parts & partDescriptions) != 0) {
    GErrorOwner description;
    e.helpText = wide(takeString(atspi_accessible_get_description(accessible, description.out())));
    GErrorOwner toolkit;
    e.frameworkId = wide(takeString(atspi_accessible_get_toolkit_name(accessible, toolkit.out())));
    GErrorOwner id;
    e.automationId = wide(takeString(atspi_accessible_get_accessible_id(accessible, id.out())));
  }
  if ((parts & partWindow) != 0) {
    // Only the object that stands for a top-level window has one: the controls inside it draw
    // into their window rather than own one, so a walk up from a field reaches the window at its
    // frame, past the documents on the way. X tells which window is active; of the process's
    // frames, the active one, or the one named by that window's title.
    e.nativeWindow = 0;
    auto display = isWindowRole(role) ? input::activeX11Display() : nullptr;
    const auto window = display ? display->activeWindow() : 0;
    if (window != 0 && display->processId(window) == e.processId) {
      GErrorOwner parentError;
      AtspiAccessible* parent = atspi_accessible_get_parent(accessible, parentError.out());
      const bool topLevel = parent && atspi_accessible_get_role(parent, nullptr) == ATSPI_ROLE_APPLICATION;
      if (parent) g_object_unref(parent);
      const bool named = wide(display->title(window).value_or(std::string())) == e.name;
      if (topLevel && (active || named)) e.nativeWindow = window;
    }
  }
  AtspiComponent* component = (parts & partBounds) != 0 ? atspi_accessible_get_component_iface(accessible) : nullptr;
  if ((parts & partBounds) != 0) e.bounds.reset();
  if (component) {
    GErrorOwner ignored;
    if (AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, ignored.out())) {
      e.bounds = Rect{rect->x, rect->y, rect->x + rect->width, rect->y + rect->height};
      g_free(rect);
    }
    g_object_unref(component);
  }

  AtspiText* text = atspi_accessible_get_text_iface(accessible);
  // The editable state is what says a field takes typed and pasted text: browsers' fields (a
  // textarea, a contenteditable element) carry it with a Text interface but no EditableText.
  const bool writable = editable && text != nullptr;
  e.hasTextPattern = text != nullptr;
  e.hasValuePattern = text != nullptr && isTextRole(role);
  e.valueReadOnly = !writable;
  e.readOnlyAttribute = !writable;
  e.hasLegacyPattern = true;
  e.legacyRole = isTextRole(role) ? roleSystemText : 0;
  e.legacyState = (isTextRole(role) && !writable ? stateSystemReadOnly : 0u) | (password ? stateSystemProtected : 0u);
  e.hasSelectionPattern = role == ATSPI_ROLE_PAGE_TAB_LIST;
  e.hasInvokePattern = role == ATSPI_ROLE_PUSH_BUTTON || role == ATSPI_ROLE_LINK;
  // A field's value is its text; a document's is its address, never the whole page's text.
  const bool readText = (parts & partText) != 0 || ((parts & partValue) != 0 && !document);
  if (!text || password || readText) {
    e.text.clear();
    e.selections.clear();
  }
  if (text && readText && !password) {
    GErrorOwner textError;
    const std::string utf8 = takeString(atspi_text_get_text(text, 0, -1, textError.out()));
    if (textError) {
      g_object_unref(text);
      return errorResult(textError.error);
    }
    std::vector<std::pair<int, int>> ranges;
    GErrorOwner ignored;
    const gint selections = atspi_text_get_n_selections(text, ignored.out());
    for (gint i = 0; i < selections; ++i) {
      GErrorOwner rangeError;
      if (AtspiRange* range = atspi_text_get_selection(text, i, rangeError.out())) {
        ranges.emplace_back(range->start_offset, range->end_offset);
        g_free(range);
      }
    }
    std::optional<int> caret;
    GErrorOwner caretError;
    const gint offset = atspi_text_get_caret_offset(text, caretError.out());
    if (!caretError) caret = offset;
    auto read = fieldTextFromCharacters(utf8, ranges, caret);
    e.text = std::move(read.text);
    e.selections = std::move(read.selections);
  }
  if (text) g_object_unref(text);
  if (e.hasValuePattern) {
    e.value = e.text;
    e.valueProperty = e.text;
    e.legacyValue = e.text;
  } else if (document) {
    e.value.clear();
    if ((parts & partValue) != 0) {
      std::optional<std::u16string> address;
      if (const hresult hr = documentAddress(accessible, address); failed(hr)) return hr;
      e.valueProperty = address;
      e.legacyValue = address;
    }
  } else {
    e.value.clear();
    e.valueProperty.reset();
    e.legacyValue.reset();
  }
  return hr::ok;
}

hresult AtspiObjectSource::readChildren(AtspiBus::Impl& bus, const std::shared_ptr<Node>& node,
                                        std::vector<std::shared_ptr<Node>>& children) {
  AtspiAccessible* accessible = accessibleOf(node);
  GErrorOwner error;
  const gint count = atspi_accessible_get_child_count(accessible, error.out());
  if (error) return errorResult(error.error);
  for (gint i = 0; i < count && children.size() < searchLimit; ++i) {
    GErrorOwner childError;
    AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible, i, childError.out());
    if (!child) continue;
    children.push_back(bus.nodeFor(child));
    g_object_unref(child);
  }
  return hr::ok;
}

hresult AtspiObjectSource::readCacheOf(AtspiBus::Impl& bus, const std::shared_ptr<Node>& node, unsigned parts,
                                       LiveReach reach, LiveRefresh& out) {
  if (reach != LiveReach::parent) {
    ScriptedElement own;
    if (const hresult hr = readNode(node, parts, own); failed(hr)) return hr;
    out.data.emplace_back(node, std::move(own));
    return hr::ok;
  }
  // The parent's cache: the link and the parent's properties, not the node's own.
  GErrorOwner error;
  AtspiAccessible* parent = atspi_accessible_get_parent(accessibleOf(node), error.out());
  if (error) return errorResult(error.error);
  std::shared_ptr<Node> parentNode = parent ? bus.nodeFor(parent) : nullptr;
  if (parent) g_object_unref(parent);
  out.parents.emplace_back(node, parentNode);
  if (!parentNode) return hr::ok;
  out.keep.push_back(parentNode);
  ScriptedElement data;
  if (const hresult hr = readNode(parentNode, parts, data); failed(hr)) return hr;
  out.data.emplace_back(parentNode, std::move(data));
  return hr::ok;
}

hresult AtspiObjectSource::readTree(AtspiBus::Impl& bus, const std::shared_ptr<Node>& node, unsigned parts,
                                    LiveReach reach, LiveRefresh& out) {
  ScriptedElement own;
  if (const hresult hr = readNode(node, parts, own); failed(hr)) return hr;
  out.data.emplace_back(node, std::move(own));
  if (reach == LiveReach::element) return hr::ok;

  if (reach == LiveReach::parent) {
    // The parent's own properties are read when it is read.
    GErrorOwner error;
    AtspiAccessible* parent = atspi_accessible_get_parent(accessibleOf(node), error.out());
    std::shared_ptr<Node> parentNode = parent ? bus.nodeFor(parent) : nullptr;
    if (parent) g_object_unref(parent);
    out.parents.emplace_back(node, parentNode);
    if (parentNode) out.keep.push_back(parentNode);
    return hr::ok;
  }

  if (reach == LiveReach::links) {
    GErrorOwner error;
    AtspiAccessible* parent = atspi_accessible_get_parent(accessibleOf(node), error.out());
    std::shared_ptr<Node> parentNode = parent ? bus.nodeFor(parent) : nullptr;
    if (parent) g_object_unref(parent);
    out.parents.emplace_back(node, parentNode);
    std::vector<std::shared_ptr<Node>> children;
    (void)readChildren(bus, node, children);
    for (const auto& child : children) {
      ScriptedElement data;
      if (succeeded(readNode(child, partStates, data))) out.data.emplace_back(child, std::move(data));
      out.parents.emplace_back(child, node);
      out.keep.push_back(child);
    }
    out.children.emplace_back(node, std::move(children));
    if (parentNode) {
      ScriptedElement data;
      if (succeeded(readNode(parentNode, partStates, data))) out.data.emplace_back(parentNode, std::move(data));
      std::vector<std::shared_ptr<Node>> siblings;
      (void)readChildren(bus, parentNode, siblings);
      for (const auto& sibling : siblings) {
        out.parents.emplace_back(sibling, parentNode);
        out.keep.push_back(sibling);
      }
      out.children.emplace_back(parentNode, std::move(siblings));
      out.keep.push_back(parentNode);
    }
    return hr::ok;
  }

  // A search: every descendant, breadth first, up to the limit.
  std::deque<std::shared_ptr<Node>> pending{node};
  std::size_t visited = 0;
  while (!pending.empty() && visited < searchLimit) {
    auto current = pending.front();
    pending.pop_front();
    std::vector<std::shared_ptr<Node>> children;
    (void)readChildren(bus, current, children);
    for (const auto& child : children) {
      ScriptedElement data;
      if (failed(readNode(child, partStates, data))) continue;
      out.data.emplace_back(child, std::move(data));
      out.parents.emplace_back(child, current);
      out.keep.push_back(child);
      pending.push_back(child);
      ++visited;
    }
    out.children.emplace_back(current, std::move(children));
  }
  return hr::ok;
}

}  // namespace

std::shared_ptr<Node> AtspiBus::Impl::nodeFor(AtspiAccessible* accessible) {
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

std::shared_ptr<Node> AtspiBus::Impl::searchFocus() {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return nullptr;
  std::shared_ptr<Node> found;
  std::deque<AtspiAccessible*> pending;
  // Every application keeps the focus of its own windows, active or not: the one that owns the
  // active window is searched first, so the focus it holds is the one found.
  std::optional<std::uint32_t> activeProcess;
  if (auto display = input::activeX11Display()) {
    if (const auto window = display->activeWindow(); window != 0) activeProcess = display->processId(window);
  }
  GErrorOwner error;
  const gint applications = atspi_accessible_get_child_count(desktop, error.out());
  for (gint i = 0; i < applications; ++i) {
    GErrorOwner ignored;
    AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, ignored.out());
    if (!application) continue;
    GErrorOwner pidError;
    const bool active =
        activeProcess && atspi_accessible_get_process_id(application, pidError.out()) == *activeProcess && !pidError;
    if (active) {
      pending.push_front(application);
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
  return found;
}

void AtspiBus::Impl::onEvent(AtspiEvent* event) {
  if (!event || !event->source || !event->type) return;
  const std::string type = event->type;
  if (type.starts_with(focusEventType)) {
    if (event->detail1 == 0) return;
    auto node = nodeFor(event->source);
    {
      std::lock_guard lock(mutex);
      focused = node;
      ++focusChanges;
    }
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
  if (!listener) return;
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

AtspiBus::AtspiBus(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
AtspiBus::~AtspiBus() = default;

void AtspiBus::post(std::function<void()> work) { impl_->post(std::move(work)); }
bool AtspiBus::onEventThread() const { return std::this_thread::get_id() == impl_->eventThreadId; }
void* AtspiBus::glibContext() const { return impl_->context; }

namespace {

struct Process {
  std::mutex mutex;
  bool tried = false;
  std::shared_ptr<AtspiBus> bus;
  std::shared_ptr<AtspiBus> scoped;
  bool scopedSet = false;
  AccessibilityBackend chosen = AccessibilityBackend::scripted;
  bool chose = false;
  std::shared_ptr<void> chosenFocusShare;  // the chosen bus's readers want the focus for the whole run
};

Process& process() {
  static Process* p = new Process();
  return *p;
}

// Whether a D-Bus bus at `address` accepts us within `timeout`.
bool busAnswers(const std::string& address, std::chrono::milliseconds timeout, std::string* a11yAddress) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
  bool ok = connection != nullptr && dbus_bus_register(connection, &error);
  if (ok && a11yAddress) {
    ok = false;
    DBusMessage* call = dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
    DBusMessage* reply =
        call ? dbus_connection_send_with_reply_and_block(connection, call, static_cast<int>(timeout.count()), &error)
             : nullptr;
    const char* text = nullptr;
    if (reply && dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID) && text && *text) {
      *a11yAddress = text;
      ok = true;
    }
    if (reply) dbus_message_unref(reply);
    if (call) dbus_message_unref(call);
  }
  if (connection) {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
  }
  dbus_error_free(&error);
  return ok;
}

// The bus library ends the process when it cannot reach the accessibility bus, so the bus is
// reached here first: AT_SPI_BUS_ADDRESS, else the address the session bus's launcher gives.
bool accessibilityBusAnswers(std::chrono::milliseconds timeout) {
  if (const auto direct = environmentVariable("AT_SPI_BUS_ADDRESS"); direct && !direct->empty())
    return busAnswers(*direct, timeout, nullptr);
  const auto session = environmentVariable("DBUS_SESSION_BUS_ADDRESS");
  if (!session || session->empty()) return false;
  std::string address;
  return busAnswers(*session, timeout, &address) && busAnswers(address, timeout, nullptr);
}

void eventCallback(AtspiEvent* event, void* data) {
  static_cast<AtspiBus::Impl*>(data)->onEvent(event);
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

}  // namespace

std::shared_ptr<AtspiBus> AtspiBus::connect(std::chrono::milliseconds timeout) {
  auto& p = process();
  std::lock_guard lock(p.mutex);
  if (p.tried) return p.bus;
  // Without a session bus the library would start one of its own through the display.
  if (!environmentVariable("DBUS_SESSION_BUS_ADDRESS") && !environmentVariable("AT_SPI_BUS_ADDRESS")) return nullptr;
  p.tried = true;
  if (!accessibilityBusAnswers(timeout)) return nullptr;

  // Never destroyed: the bus library keeps process-wide state that cannot be started twice.
  auto impl = std::shared_ptr<Impl>(new Impl());
  impl->context = g_main_context_new();
  impl->loop = g_main_loop_new(impl->context, FALSE);
  struct Start {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
  };
  auto start = std::make_shared<Start>();
  impl->eventThread = std::thread([impl, start] {
    g_main_context_push_thread_default(impl->context);
    bool ok = atspi_init() <= 1;
    if (ok) {
      atspi_set_main_context(impl->context);
      AtspiAccessible* desktop = atspi_get_desktop(0);
      GErrorOwner error;
      ok = desktop != nullptr && atspi_accessible_get_child_count(desktop, error.out()) >= 0 && !error;
      if (desktop) g_object_unref(desktop);
    }
    // Registered for nothing yet (see Impl::listener): a process that only publishes its own
    // windows' elements, as the launcher does, never listens.
    if (ok) impl->listener = atspi_event_listener_new(eventCallback, impl.get(), nullptr);
    {
      std::lock_guard lock(start->mutex);
      start->done = true;
      start->ok = ok;
    }
    start->cv.notify_all();
    if (ok) g_main_loop_run(impl->loop);  // sleeps in poll until the bus or a caller wakes it
  });
  impl->eventThreadId = impl->eventThread.get_id();
  std::unique_lock wait(start->mutex);
  const bool answered = start->cv.wait_for(wait, timeout, [&] { return start->done; });
  if (!answered || !start->ok) {
    // Either way the thread stays with the process: a late answer is not taken.
    impl->eventThread.detach();
    return nullptr;
  }
  impl->eventThread.detach();
  impl->notifier = std::thread([impl] { impl->notifierLoop(); });
  impl->notifier.detach();
  p.bus = std::make_shared<AtspiBus>(impl);
  return p.bus;
}

std::shared_ptr<Node> AtspiBus::focusedNode(std::chrono::milliseconds budget) {
  // The object the bus last told focused, while it still says so; otherwise (it went away, or the
  // focus left for something whose event has not come yet) a search of the showing windows.
  auto answer = std::make_shared<std::shared_ptr<Node>>();
  auto impl = impl_;
  const bool finished = impl_->run(
      [impl, answer] {
        std::shared_ptr<Node> last;
        {
          std::lock_guard lock(impl->mutex);
          last = impl->focused;
        }
        if (last) {
          AtspiStateSet* states = atspi_accessible_get_state_set(accessibleOf(last));
          const bool still = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED) &&
                             !atspi_state_set_contains(states, ATSPI_STATE_DEFUNCT);
          if (states) g_object_unref(states);
          if (still) {
            *answer = last;
            return;
          }
        }
        *answer = impl->searchFocus();
        if (*answer) {
          std::lock_guard lock(impl->mutex);
          impl->focused = *answer;
        }
      },
      budget);
  return finished ? *answer : nullptr;
}

std::shared_ptr<Node> AtspiBus::windowNode(WindowHandle window, std::chrono::milliseconds budget) {
  auto display = input::activeX11Display();
  if (!display || window == 0) return nullptr;
  const auto pid = display->processId(window);
  if (!pid) return nullptr;
  const auto title = display->title(window).value_or(std::string());
  auto answer = std::make_shared<std::shared_ptr<Node>>();
  auto impl = impl_;
  const std::uint32_t processId = *pid;
  const bool finished = impl_->run(
      [impl, answer, processId, title] {
        AtspiAccessible* desktop = atspi_get_desktop(0);
        if (!desktop) return;
        GErrorOwner error;
        const gint applications = atspi_accessible_get_child_count(desktop, error.out());
        for (gint i = 0; i < applications && !*answer; ++i) {
          GErrorOwner ignored;
          AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, ignored.out());
          if (!application) continue;
          GErrorOwner pidError;
          if (atspi_accessible_get_process_id(application, pidError.out()) == processId && !pidError) {
            // The frame with the window's title, else the application's first frame.
            GErrorOwner countError;
            const gint frames = atspi_accessible_get_child_count(application, countError.out());
            for (gint f = 0; f < frames; ++f) {
              GErrorOwner frameError;
              AtspiAccessible* frame = atspi_accessible_get_child_at_index(application, f, frameError.out());
              if (!frame) continue;
              GErrorOwner nameError;
              const std::string name = takeString(atspi_accessible_get_name(frame, nameError.out()));
              if (!*answer || name == title) *answer = impl->nodeFor(frame);
              g_object_unref(frame);
              if (name == title) break;
            }
          }
          g_object_unref(application);
        }
        g_object_unref(desktop);
      },
      budget);
  return finished ? *answer : nullptr;
}

std::uint64_t AtspiBus::focusChanges() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->focusChanges;
}

std::shared_ptr<void> AtspiBus::shareFocusListening(std::chrono::milliseconds budget) {
  return impl_->share(std::nullopt, budget);
}

bool AtspiBus::listensForFocus() const { return impl_->focusListening.load(); }
bool AtspiBus::listensForChanges() const { return impl_->changesListening.load(); }
std::uint64_t AtspiBus::changeEventsHeard() const { return impl_->changeEventsHeard.load(); }
std::uint64_t AtspiBus::changeEventReads() const { return impl_->changeEventReads.load(); }

AccessibilityBackend chooseAccessibilityBackend(std::chrono::milliseconds timeout) {
  auto& p = process();
  {
    std::lock_guard lock(p.mutex);
    if (p.chose) return p.chosen;
  }
  const auto bus = AtspiBus::connect(timeout);
  // Taken before the lock: registering waits for the event thread, whose work may ask for the bus.
  auto focusShare = bus ? bus->shareFocusListening(timeout) : nullptr;
  std::lock_guard lock(p.mutex);
  if (!p.chose) {
    p.chose = true;
    p.chosen = bus ? AccessibilityBackend::atspi : AccessibilityBackend::scripted;
    p.chosenFocusShare = std::move(focusShare);
  }
  return p.chosen;
}

AccessibilityBackend currentAccessibilityBackend() {
  auto& p = process();
  std::lock_guard lock(p.mutex);
  return p.chose ? p.chosen : AccessibilityBackend::scripted;
}

std::shared_ptr<AtspiBus> activeAtspiBus() {
  auto& p = process();
  std::lock_guard lock(p.mutex);
  if (p.scopedSet) return p.scoped;
  return p.chose && p.chosen == AccessibilityBackend::atspi ? p.bus : nullptr;
}

ScopedAtspiBus::ScopedAtspiBus(std::shared_ptr<AtspiBus> bus)
    : focusShare_(bus ? bus->shareFocusListening(std::chrono::milliseconds(5000)) : nullptr) {
  auto& p = process();
  std::lock_guard lock(p.mutex);
  previous_ = p.scopedSet ? p.scoped : nullptr;
  wasSet_ = p.scopedSet;
  p.scoped = std::move(bus);
  p.scopedSet = true;
}

ScopedAtspiBus::~ScopedAtspiBus() {
  auto& p = process();
  std::lock_guard lock(p.mutex);
  p.scoped = previous_;
  p.scopedSet = wasSet_;
}

}  // namespace murmurquill::platform::uia
