#include "platform/uia/AtspiBusImpl.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Utf.h"
#include "platform/input/X11Windows.h"
#include "platform/uia/AtspiText.h"

namespace murmurquill::platform::uia {

namespace {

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

bool isWindowRole(AtspiRole role) {
  return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG;
}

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

}  // namespace

std::string takeString(gchar* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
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

}  // namespace murmurquill::platform::uia
