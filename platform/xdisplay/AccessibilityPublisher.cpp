/*
 * Shows the process's windows to assistive technology as a tree of ATK objects, which the ATK
 * bridge puts on the accessibility bus. `update` and `remove` may run on another thread: they only
 * count and post, and the bus thread does the work in `apply` and `drop`. `apply` matches a
 * snapshot's nodes to existing objects by id, stores the new data in each object's `Entry`, then
 * emits signals for what differs. The ATK callbacks answer readers from those entries without
 * touching the UI; only focus and actions are queued to the element's own thread.
 */
#include "platform/xdisplay/AccessibilityPublisher.h"

#include <atk-bridge.h>
#include <atk/atk.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/core/Utf.h"
#include "platform/uia/AtspiAccessibility.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ToggleControls.h"
#include "platform/winui/UIElement.h"

namespace murmurquill::platform::xdisplay {
namespace {

namespace winui = platform::winui;

// --- what each published object holds (bus thread only) ------------------------------------------

// Where a window lies and how its layout pixels map to the screen; shared by its objects.
struct Geometry {
  int screenX = 0, screenY = 0, width = 0, height = 0;
  double scale = 1;
  bool shown = false;
  winui::DispatcherQueue queue;
};

// Decides which part of an `Entry` counts: `node` is filled for elements alone, `active` for
// windows alone, and the application has no geometry.
enum class EntryKind { application, window, element };

// The C++ state behind one ATK object. It is made and deleted with the object, so it outlives
// `retire` for as long as a reader still holds a reference; `defunct` marks that time.
struct Entry {
  EntryKind kind = EntryKind::element;
  AccessibleNode node;  // elements
  bool active = false;  // windows
  bool defunct = false;
  std::shared_ptr<Geometry> geometry;
  std::vector<AtkObject*> children;  // each held by its window's table, never by this list
  // A list told whole (its node's `itemNames`): the objects of its items without a container,
  // made when a reader first asks for one and held here, by item index.
  std::map<gint, AtkObject*> unrealised;
  // Such an object is missing from `children` and has no geometry, so its box is empty, it never
  // counts as showing, and focus or action requests on it are refused.
  bool unrealisedItem = false;  // one of those
  // The text as UTF-8, made when a reader first asks, for the text it was made from.
  std::shared_ptr<const std::u16string> utf8Of;
  std::string utf8;
};

// The instance layout GObject allocates. `parent` has to come first, since a pointer to this
// struct is also used as an AtkObject pointer. `entry` is a plain pointer because GObject hands
// out zeroed memory and runs no C++ constructors; `baseInstanceInit` and `finalize` do that work.
struct MqAccessible {
  AtkObject parent;
  Entry* entry;
};
struct MqAccessibleClass {
  AtkObjectClass parent;
};

GType baseType();
GType actionType();
GType textType();

// Makes no type check. An object that may come from elsewhere, such as a parent, has to be tested
// against `baseType()` first.
Entry& entryOf(gpointer object) { return *reinterpret_cast<MqAccessible*>(object)->entry; }

// Text that cannot be converted is published as an empty string.
std::string publishedUtf8(const std::u16string& text) { return utf16ToUtf8(text).value_or(std::string()); }

// A role without a case of its own is published as a panel, a plain container to the reader.
AtkRole atkRole(AccessibleRole role) {
  switch (role) {
    case AccessibleRole::label:
      return ATK_ROLE_LABEL;
    case AccessibleRole::pushButton:
      return ATK_ROLE_PUSH_BUTTON;
    case AccessibleRole::toggleButton:
      return ATK_ROLE_TOGGLE_BUTTON;
    case AccessibleRole::checkBox:
      return ATK_ROLE_CHECK_BOX;
    case AccessibleRole::radioButton:
      return ATK_ROLE_RADIO_BUTTON;
    case AccessibleRole::link:
      return ATK_ROLE_LINK;
    case AccessibleRole::entry:
      return ATK_ROLE_ENTRY;
    case AccessibleRole::passwordText:
      return ATK_ROLE_PASSWORD_TEXT;
    case AccessibleRole::text:
      return ATK_ROLE_TEXT;
    case AccessibleRole::comboBox:
      return ATK_ROLE_COMBO_BOX;
    case AccessibleRole::list:
      return ATK_ROLE_LIST;
    case AccessibleRole::listItem:
      return ATK_ROLE_LIST_ITEM;
    case AccessibleRole::progressBar:
      return ATK_ROLE_PROGRESS_BAR;
    case AccessibleRole::dialog:
      return ATK_ROLE_DIALOG;
    case AccessibleRole::image:
      return ATK_ROLE_IMAGE;
    case AccessibleRole::panel:
    default:
      return ATK_ROLE_PANEL;
  }
}

// These roles get the text interface in `typeFor`, the single or multi line state in `refStateSet`
// and the text signals in `apply`. The three places have to agree, so they ask here.
bool isTextRole(AccessibleRole role) {
  return role == AccessibleRole::entry || role == AccessibleRole::passwordText || role == AccessibleRole::text;
}

// UTF-16 units to characters (the bus counts characters).
gint characterOffset(const std::u16string& text, std::int32_t units) {
  // Counts each unit except the second half of a surrogate pair. In "a", one emoji, "b" (4 units),
  // 3 units give 2 characters. An offset below 0 counts as 0, and one past the end as the end.
  gint characters = 0;
  const auto end = std::min<std::size_t>(static_cast<std::size_t>(std::max(units, 0)), text.size());
  for (std::size_t i = 0; i < end; ++i) characters += (text[i] & 0xFC00) != 0xDC00;
  return characters;
}

// The cache is checked by pointer, not by content. Holding `utf8Of` keeps the old text alive, so a
// new text cannot turn up at the same address and be taken for it. The reference returned is good
// until the next call after the node's text changed.
const std::string& utf8Text(Entry& e) {
  if (e.utf8Of != e.node.text) {
    e.utf8Of = e.node.text;
    e.utf8 = e.node.text ? publishedUtf8(*e.node.text) : std::string();
  }
  return e.utf8;
}

// --- AtkObject ----------------------------------------------------------------------------------

AtkObjectClass* baseParentClass = nullptr;

AtkObject* makeObject(GType type, EntryKind kind, AtkRole role);

// A list told whole has every item as a child, by the item's index, then its other children.
gint itemCount(const Entry& e) { return e.node.itemNames ? static_cast<gint>(e.node.itemNames->size()) : 0; }

// The place of child `child` of `parent` as a reader counts it; -1 when it is none of them.
gint childIndex(const Entry& parent, AtkObject* child) {
  // A list of 5 named items with containers for items 1 and 3 and a scroll bar gives the
  // containers places 1 and 3 and the scroll bar 5, although the bar is third in `children`.
  // `nChildren` then says 6. `childIndex`, `nChildren` and `refChild` share this numbering and
  // have to change together.
  const Entry& c = entryOf(child);
  const gint items = itemCount(parent);
  if (items > 0 && c.node.itemIndex >= 0 && c.node.itemIndex < items) return c.node.itemIndex;
  gint others = 0;
  for (AtkObject* sibling : parent.children) {
    if (sibling == child) return items + others;
    const auto& n = entryOf(sibling).node;
    if (items == 0 || n.itemIndex < 0 || n.itemIndex >= items) ++others;
  }
  return -1;
}

// Containers of named items are left out of the second count, since the item count already covers
// them.
gint nChildren(AtkObject* object) {
  const Entry& e = entryOf(object);
  const gint items = itemCount(e);
  if (items == 0) return static_cast<gint>(e.children.size());
  gint others = 0;
  for (AtkObject* child : e.children)
    if (const auto& n = entryOf(child).node; n.itemIndex < 0 || n.itemIndex >= items) ++others;
  return items + others;
}

// An item of a list told whole that has no container: a list item named from the list's data,
// neither showing nor reachable on the screen until the list realises it.
AtkObject* unrealisedItem(AtkObject* list, gint index) {
  // `index` has to be below the number of names, which `refChild` sees to. The object is made once
  // per index and the map keeps the reference from its creation until `retire` gives it up, so a
  // reader that asks twice gets the same object.
  Entry& e = entryOf(list);
  auto& held = e.unrealised[index];
  if (!held) {
    held = makeObject(baseType(), EntryKind::element, ATK_ROLE_LIST_ITEM);
    Entry& item = entryOf(held);
    item.unrealisedItem = true;
    item.node.role = AccessibleRole::listItem;
    item.node.enabled = e.node.enabled;
    item.node.itemIndex = index;
    item.node.name = utf16ToUtf8((*e.node.itemNames)[static_cast<std::size_t>(index)]).value_or(std::string());
    if (!item.node.name.empty()) atk_object_set_name(held, item.node.name.c_str());
    atk_object_set_parent(held, list);
  }
  return held;
}

AtkObject* refChild(AtkObject* object, gint i) {
  Entry& e = entryOf(object);
  const gint items = itemCount(e);
  if (i < 0) return nullptr;
  if (i < items) {
    for (AtkObject* child : e.children)
      if (entryOf(child).node.itemIndex == i) return ATK_OBJECT(g_object_ref(child));
    return ATK_OBJECT(g_object_ref(unrealisedItem(object, i)));
  }
  // Starts at the item count, so `i` is compared with places that follow the items. Without item
  // names it starts at 0 and counts plain list positions.
  gint others = items;
  for (AtkObject* child : e.children) {
    const auto& n = entryOf(child).node;
    if (items > 0 && n.itemIndex >= 0 && n.itemIndex < items) continue;
    if (others++ == i) return ATK_OBJECT(g_object_ref(child));
  }
  return nullptr;
}

gint indexInParent(AtkObject* object) {
  AtkObject* parent = atk_object_get_parent(object);
  // -1 stands for no known place: the object has no parent, or the parent is not one of these
  // objects and so has no `Entry` to read.
  if (!parent || !G_TYPE_CHECK_INSTANCE_TYPE(parent, baseType())) return -1;
  // The parent's `children` does not list this object, so its place is the index it was made for.
  if (entryOf(object).unrealisedItem) return entryOf(object).node.itemIndex;
  return childIndex(entryOf(parent), object);
}

// Builds a new set on each call, which the caller owns. The states follow from the entry as it
// stands, while `stateChange` tells of the changes, so a state added here that can change also
// needs its signal in `apply`.
AtkStateSet* refStateSet(AtkObject* object) {
  AtkStateSet* set = atk_state_set_new();
  Entry& e = entryOf(object);
  // A retired object reports this one state, because its other data describes something that is
  // gone.
  if (e.defunct) {
    atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
    return set;
  }
  // The application counts as shown at all times. An element follows its window, whose geometry it
  // shares, so hiding the window hides all its objects without touching their nodes.
  const bool shown = e.kind == EntryKind::application || (e.geometry && e.geometry->shown && !e.unrealisedItem);
  if (shown) {
    atk_state_set_add_state(set, ATK_STATE_VISIBLE);
    atk_state_set_add_state(set, ATK_STATE_SHOWING);
  }
  if (e.kind != EntryKind::element) {
    atk_state_set_add_state(set, ATK_STATE_ENABLED);
    atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
    if (e.kind == EntryKind::window) {
      atk_state_set_add_state(set, ATK_STATE_RESIZABLE);
      if (e.active) atk_state_set_add_state(set, ATK_STATE_ACTIVE);
    }
    return set;
  }
  const auto& n = e.node;
  if (n.enabled) {
    atk_state_set_add_state(set, ATK_STATE_ENABLED);
    atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
  }
  if (n.focusable) atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
  if (n.focused) atk_state_set_add_state(set, ATK_STATE_FOCUSED);
  if (n.checkable) atk_state_set_add_state(set, ATK_STATE_CHECKABLE);
  if (n.checked)
    atk_state_set_add_state(set, n.role == AccessibleRole::toggleButton ? ATK_STATE_PRESSED : ATK_STATE_CHECKED);
  if (n.role == AccessibleRole::listItem) atk_state_set_add_state(set, ATK_STATE_SELECTABLE);
  if (n.selected) atk_state_set_add_state(set, ATK_STATE_SELECTED);
  // A read-only field loses EDITABLE even when its node says editable; `apply` compares the same
  // combination when it tells of a change.
  if (n.editable && !n.readOnly) atk_state_set_add_state(set, ATK_STATE_EDITABLE);
  if (n.readOnly) atk_state_set_add_state(set, ATK_STATE_READ_ONLY);
  if (isTextRole(n.role)) atk_state_set_add_state(set, n.multiLine ? ATK_STATE_MULTI_LINE : ATK_STATE_SINGLE_LINE);
  return set;
}

// Runs when the last reference goes. The parent class comes last, since its finalizer takes apart
// the AtkObject part that still has to be intact here.
void finalize(GObject* object) {
  delete reinterpret_cast<MqAccessible*>(object)->entry;
  reinterpret_cast<MqAccessible*>(object)->entry = nullptr;
  G_OBJECT_CLASS(baseParentClass)->finalize(object);
}

// Runs for the base type alone. The derived types start from a copy of this class's function table
// and so need no class initialiser of their own.
void baseClassInit(gpointer klass, gpointer) {
  baseParentClass = ATK_OBJECT_CLASS(g_type_class_peek_parent(klass));
  auto* atk = ATK_OBJECT_CLASS(klass);
  atk->get_n_children = nChildren;
  atk->ref_child = refChild;
  atk->get_index_in_parent = indexInParent;
  atk->ref_state_set = refStateSet;
  G_OBJECT_CLASS(klass)->finalize = finalize;
}

// GObject runs this for instances of derived types too, before `g_object_new` returns, so
// `entryOf` works on any object `makeObject` has just created.
void baseInstanceInit(GTypeInstance* instance, gpointer) {
  reinterpret_cast<MqAccessible*>(instance)->entry = new Entry;
}

// --- AtkComponent -------------------------------------------------------------------------------

// The object's box in device pixels of the screen.
AtkRectangle screenBox(const Entry& e) {
  AtkRectangle r{0, 0, 0, 0};
  if (!e.geometry) return r;
  const auto& g = *e.geometry;
  if (e.kind == EntryKind::window) return {g.screenX, g.screenY, g.width, g.height};
  const auto& n = e.node;
  // The edges are rounded, not the sizes, so neighbours meet without a gap. At scale 1.25 an
  // element at 1 with width 1 spans 1.25 to 2.5, rounded to 1 and 3: width 2. The next, at 2,
  // starts at 3. Rounding the width alone would give 1 and leave a column uncovered.
  const double left = n.x * g.scale, top = n.y * g.scale;
  r.x = g.screenX + static_cast<int>(std::lround(left));
  r.y = g.screenY + static_cast<int>(std::lround(top));
  r.width = static_cast<int>(std::lround((n.x + n.width) * g.scale) - std::lround(left));
  r.height = static_cast<int>(std::lround((n.y + n.height) * g.scale) - std::lround(top));
  return r;
}

// Takes the box in screen coordinates and subtracts the origin asked for. The application's box is
// 0, 0, 0, 0, so a window's position relative to its parent equals its screen position. A caller
// may pass null for values it does not want.
void getExtents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height, AtkCoordType type) {
  const Entry& e = entryOf(component);
  AtkRectangle r = screenBox(e);
  if (type == ATK_XY_WINDOW && e.geometry) {
    r.x -= e.geometry->screenX;
    r.y -= e.geometry->screenY;
  } else if (type == ATK_XY_PARENT) {
    AtkObject* parent = atk_object_get_parent(ATK_OBJECT(component));
    if (parent && G_TYPE_CHECK_INSTANCE_TYPE(parent, baseType())) {
      const AtkRectangle p = screenBox(entryOf(parent));
      r.x -= p.x;
      r.y -= p.y;
    }
  }
  if (x) *x = r.x;
  if (y) *y = r.y;
  if (width) *width = r.width;
  if (height) *height = r.height;
}

bool contains(const AtkRectangle& r, gint x, gint y) {
  // The right and bottom edges are outside, so a point on the line between two neighbours belongs
  // to one of them, and an empty box contains nothing.
  return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
}

AtkObject* refAccessibleAtPoint(AtkComponent* component, gint x, gint y, AtkCoordType type) {
  Entry& e = entryOf(component);
  // Brings the point to screen coordinates first, because `screenBox` answers in those for every
  // level of the descent.
  if (type == ATK_XY_WINDOW && e.geometry) {
    x += e.geometry->screenX;
    y += e.geometry->screenY;
  } else if (type == ATK_XY_PARENT) {
    const AtkRectangle own = screenBox(e);
    x += own.x;
    y += own.y;
  }
  // The last child under the point lies on top; the deepest one is the answer.
  AtkObject* found = nullptr;
  for (Entry* at = &e;;) {
    AtkObject* next = nullptr;
    for (auto it = at->children.rbegin(); it != at->children.rend(); ++it)
      if (contains(screenBox(entryOf(*it)), x, y)) {
        next = *it;
        break;
      }
    // The descent follows only children whose box holds the point, so a child reaching outside its
    // parent's box is not found there. With no child under the point the answer is null, not the
    // object itself.
    if (!next) break;
    found = next;
    at = &entryOf(next);
  }
  return found ? ATK_OBJECT(g_object_ref(found)) : nullptr;
}

// Runs `work` with the element on its UI thread.
bool onElementThread(const Entry& e, std::function<void(winui::UIElement&)> work) {
  // True means the work was queued, not that it ran or had an effect. Windows, the application and
  // items without a container are turned away here.
  if (e.kind != EntryKind::element || !e.geometry || !e.geometry->queue) return false;
  // The queued work holds the element weakly, so it does not keep it alive. The lock is taken
  // inside the work, on the UI thread; an element gone by then makes it do nothing.
  std::weak_ptr<winui::UIElement> element = e.node.element;
  // The callers are functions ATK calls from C, so no exception may leave them.
  try {
    return e.geometry->queue.tryEnqueue([element, work = std::move(work)] {
      if (auto live = element.lock()) work(*live);
    });
  } catch (...) {
    return false;  // the caller hears the work did not run, as from a queue that refused it
  }
}

gboolean grabFocus(AtkComponent* component) {
  const Entry& e = entryOf(component);
  // Judged by the last snapshot, so a reader gets FALSE at once, without a trip to the UI thread.
  if (!e.node.focusable || !e.node.enabled) return FALSE;
  return onElementThread(e, [](winui::UIElement& element) { element.focus(winui::FocusState::Programmatic); });
}

void componentInit(gpointer iface, gpointer) {
  auto* c = static_cast<AtkComponentIface*>(iface);
  c->get_extents = getExtents;
  c->ref_accessible_at_point = refAccessibleAtPoint;
  c->grab_focus = grabFocus;
}

// --- AtkAction ----------------------------------------------------------------------------------

gint nActions(AtkAction* action) { return entryOf(action).node.actionable ? 1 : 0; }

// The one action has index 0; its name is a literal that the caller must not free.
const gchar* actionName(AtkAction* action, gint i) {
  return i == 0 && entryOf(action).node.actionable ? "click" : nullptr;
}

gboolean doAction(AtkAction* action, gint i) {
  const Entry& e = entryOf(action);
  if (i != 0 || !e.node.actionable || !e.node.enabled) return FALSE;
  // Buttons are invoked and toggle switches toggled; for another kind of element the queued work
  // does nothing, although the reader was told TRUE.
  return onElementThread(e, [](winui::UIElement& element) {
    if (auto button = dynamic_cast<winui::ButtonBase*>(&element))
      button->invoke();
    else if (auto toggle = dynamic_cast<winui::ToggleSwitch*>(&element))
      toggle->toggle();
  });
}

void actionInit(gpointer iface, gpointer) {
  auto* a = static_cast<AtkActionIface*>(iface);
  a->get_n_actions = nActions;
  a->get_name = actionName;
  a->do_action = doAction;
}

// --- AtkText ------------------------------------------------------------------------------------

gint characterCount(AtkText* text) {
  const auto& t = utf8Text(entryOf(text));
  return static_cast<gint>(g_utf8_strlen(t.data(), static_cast<gssize>(t.size())));
}

// Offsets count characters. A negative `end`, or one past the text, means its end: for "hello", 1
// and -1 give "ello". An empty or reversed range gives an empty string, not null, and the caller
// frees the result.
gchar* getText(AtkText* text, gint start, gint end) {
  const auto& t = utf8Text(entryOf(text));
  const glong count = g_utf8_strlen(t.data(), static_cast<gssize>(t.size()));
  if (end < 0 || end > count) end = static_cast<gint>(count);
  if (start < 0) start = 0;
  if (start >= end) return g_strdup("");
  return g_utf8_substring(t.c_str(), start, end);
}

gunichar characterAt(AtkText* text, gint offset) {
  const auto& t = utf8Text(entryOf(text));
  const glong count = g_utf8_strlen(t.data(), static_cast<gssize>(t.size()));
  // 0 is the answer for an offset outside the text; without the check the pointer walk would leave
  // the string.
  if (offset < 0 || offset >= count) return 0;
  return g_utf8_get_char(g_utf8_offset_to_pointer(t.c_str(), offset));
}

// The node keeps the caret in UTF-16 units, so it is converted on the way out, as are the
// selection's ends.
gint caretOffset(AtkText* text) {
  const Entry& e = entryOf(text);
  return e.node.text ? characterOffset(*e.node.text, e.node.caret) : 0;
}

gint nSelections(AtkText* text) { return entryOf(text).node.selectionLength > 0 ? 1 : 0; }

gchar* getSelection(AtkText* text, gint i, gint* start, gint* end) {
  const Entry& e = entryOf(text);
  // Only selection 0 can exist. Without one the offsets are still set, so the caller does not read
  // values it never initialised.
  if (i != 0 || e.node.selectionLength <= 0 || !e.node.text) {
    if (start) *start = 0;
    if (end) *end = 0;
    return nullptr;
  }
  // Both ends are converted from the start of the text, since a length in units is not a length in
  // characters. In an emoji followed by "ab", a selection at unit 2 of length 1 becomes characters
  // 1 to 2, "a".
  const gint from = characterOffset(*e.node.text, e.node.selectionStart);
  const gint to = characterOffset(*e.node.text, e.node.selectionStart + e.node.selectionLength);
  if (start) *start = from;
  if (end) *end = to;
  return getText(text, from, to);
}

void textInit(gpointer iface, gpointer) {
  auto* t = static_cast<AtkTextIface*>(iface);
  t->get_text = getText;
  t->get_character_count = characterCount;
  t->get_character_at_offset = characterAt;
  t->get_caret_offset = caretOffset;
  t->get_n_selections = nSelections;
  t->get_selection = getSelection;
}

// --- the types ----------------------------------------------------------------------------------

GType baseType() {
  // A type name can be registered once per process. The local static does it at the first call and
  // makes other threads wait for it.
  static const GType type = [] {
    const GTypeInfo info{sizeof(MqAccessibleClass), nullptr, nullptr,          baseClassInit, nullptr, nullptr,
                         sizeof(MqAccessible),      0,       baseInstanceInit, nullptr};
    const GType t = g_type_register_static(ATK_TYPE_OBJECT, "MqAccessible", &info, GTypeFlags{});
    const GInterfaceInfo component{componentInit, nullptr, nullptr};
    g_type_add_interface_static(t, ATK_TYPE_COMPONENT, &component);
    return t;
  }();
  return type;
}

// Each derived type adds exactly one interface to the base and no data, so the sizes are those of
// the base. `name` has to be unique among the process's types.
GType derivedType(const char* name, GType iface, GInterfaceInitFunc init) {
  const GTypeInfo info{sizeof(MqAccessibleClass), nullptr, nullptr, nullptr, nullptr, nullptr,
                       sizeof(MqAccessible),      0,       nullptr, nullptr};
  const GType t = g_type_register_static(baseType(), name, &info, GTypeFlags{});
  const GInterfaceInfo interface { init, nullptr, nullptr };
  g_type_add_interface_static(t, iface, &interface);
  return t;
}

GType actionType() {
  static const GType type = derivedType("MqAccessibleAction", ATK_TYPE_ACTION, actionInit);
  return type;
}

GType textType() {
  static const GType type = derivedType("MqAccessibleText", ATK_TYPE_TEXT, textInit);
  return type;
}

// A window: the window interface's signals (create, activate, deactivate, destroy) are how a
// reader learns which window is in front.
GType windowType() {
  // No init function is given: the interface is added for its signals and there are no callbacks
  // to fill in.
  static const GType type = derivedType("MqAccessibleWindow", ATK_TYPE_WINDOW, nullptr);
  return type;
}

// The caller owns the one reference the new object starts with. The kind is set here because
// `baseInstanceInit` makes each entry an element.
AtkObject* makeObject(GType type, EntryKind kind, AtkRole role) {
  auto* object = ATK_OBJECT(g_object_new(type, nullptr));
  entryOf(object).kind = kind;
  atk_object_set_role(object, role);
  return object;
}

// --- the toolkit's side of ATK: the root, and the global listeners the bridge asks for ----------

AtkObject* processRoot = nullptr;
std::string toolkitName = "MurmurQuill";

// Both ids are needed to take a hook off again: GObject finds a hook by its signal and its number.
struct Listener {
  guint signal = 0;
  gulong hook = 0;
};
// Never destroyed, so a listener removed while the process exits still finds the map.
std::map<guint, Listener>& listeners() {
  static auto* all = new std::map<guint, Listener>;
  return *all;
}

// "Toolkit:Type:signal", as the bridge names what it listens to.
guint addGlobalEventListener(GSignalEmissionHook listener, const gchar* eventType) {
  // At most three parts are made and all three have to be there, though the first is not looked
  // at. A malformed name, an unknown type or an unknown signal gives id 0, which no listener has.
  gchar** parts = g_strsplit(eventType, ":", 3);
  guint id = 0;
  if (parts && parts[0] && parts[1] && parts[2]) {
    const GType type = g_type_from_name(parts[1]);
    if (type != 0) {
      // The signals of a class or interface exist once it was initialised.
      gpointer held = G_TYPE_IS_INTERFACE(type) ? g_type_default_interface_ref(type) : g_type_class_ref(type);
      const guint signal = g_signal_lookup(parts[2], type);
      if (signal != 0) {
        static guint next = 1;
        id = next++;
        // The hook gets its own copy of the event's name as data, and GObject frees it with
        // `g_free` when the hook is removed.
        const gulong hook = g_signal_add_emission_hook(signal, 0, listener, g_strdup(eventType), g_free);
        listeners()[id] = Listener{signal, hook};
      }
      (void)held;  // kept: the signals stay registered for as long as the listener
    }
  }
  g_strfreev(parts);
  return id;
}

void removeGlobalEventListener(guint id) {
  auto it = listeners().find(id);
  // An unknown id, 0 included, is ignored.
  if (it == listeners().end()) return;
  g_signal_remove_emission_hook(it->second.signal, it->second.hook);
  listeners().erase(it);
}

AtkObject* getRoot() { return processRoot; }
const gchar* getToolkitName() { return toolkitName.c_str(); }
const gchar* getToolkitVersion() { return "1.0"; }

void installToolkit() {
  auto* util = static_cast<AtkUtilClass*>(g_type_class_ref(ATK_TYPE_UTIL));
  util->add_global_event_listener = addGlobalEventListener;
  util->remove_global_event_listener = removeGlobalEventListener;
  util->get_root = getRoot;
  util->get_toolkit_name = getToolkitName;
  util->get_toolkit_version = getToolkitVersion;
  // The class stays referenced: its functions are ours for the life of the process.
}

// --- keeping a window's objects in step with its snapshots (bus thread) ------------------------

void setName(AtkObject* object, const std::string& name) {
  // An object never given a name returns null. For that case an empty new name counts as no
  // change, so no signal is sent for it.
  const char* old = atk_object_get_name(object);
  if (old ? name != old : !name.empty()) atk_object_set_name(object, name.c_str());
}

void setDescription(AtkObject* object, const std::string& description) {
  const char* old = atk_object_get_description(object);
  if (old ? description != old : !description.empty()) atk_object_set_description(object, description.c_str());
}

// Sends a signal only for a real difference, so `apply` can pass every pair of values without
// checking them.
void stateChange(AtkObject* object, AtkState state, bool was, bool now) {
  if (was != now) atk_object_notify_state_change(object, state, now);
}

// What a reader is told of a text's change: the run that differs, as one removal and one
// insertion, in characters. A run longer than this is not carried in the events (the reader
// reads the text again); the change itself is still told.
constexpr std::size_t longestToldRun = 65536;

void textChange(AtkObject* object, const std::shared_ptr<const std::u16string>& was,
                const std::shared_ptr<const std::u16string>& now) {
  static const std::u16string none;
  const std::u16string& a = was ? *was : none;
  const std::u16string& b = now ? *now : none;
  // The pointers are compared first, which spares going through a long text that did not change.
  if (was == now || a == b) return;
  std::size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  while (prefix > 0 && (a[prefix] & 0xFC00) == 0xDC00) --prefix;  // never inside a pair
  std::size_t suffix = 0;
  // The limits keep the common end from overlapping the common start. From "aa" to "aaa" the
  // prefix is 2, so the suffix stays 0 and one "a" is inserted at 2. From "abcd" to "abXd" the
  // prefix is 2 and the suffix 1: "c" is removed and "X" inserted at 2.
  while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
         a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
    ++suffix;
  while (suffix > 0 && (a[a.size() - suffix] & 0xFC00) == 0xDC00) --suffix;
  const gint at = characterOffset(a, static_cast<std::int32_t>(prefix));
  const std::u16string removed = a.substr(prefix, a.size() - prefix - suffix);
  const std::u16string inserted = b.substr(prefix, b.size() - prefix - suffix);
  auto tell = [&](const char* signal, const std::u16string& run) {
    // A pure insertion sends no removal, and a pure removal no insertion.
    if (run.empty()) return;
    const gint length = characterOffset(run, static_cast<std::int32_t>(run.size()));
    const std::string text = run.size() <= longestToldRun ? publishedUtf8(run) : std::string();
    g_signal_emit_by_name(object, signal, at, length, text.c_str());
  };
  // The removal is told first, so the insertion's offset fits the text as the reader then has it.
  // Both use the same offset, as everything before it is unchanged.
  tell("text-remove", removed);
  tell("text-insert", inserted);
}

// Owns the references to the frame and to the element objects, by node id. The `children` lists
// only point at them, so an object has to leave its parent's list before it is released.
struct Window {
  AtkObject* frame = nullptr;  // held
  std::shared_ptr<Geometry> geometry = std::make_shared<Geometry>();
  std::unordered_map<std::uint64_t, AtkObject*> objects;  // held
};

// Text roles come first: a derived type carries one interface, so a text element that is also
// actionable gets the text interface and no action.
GType typeFor(const AccessibleNode& n) {
  if (isTextRole(n.role)) return textType();
  if (n.actionable) return actionType();
  return baseType();
}

void retire(AtkObject* object);

// The items without a container a reader was given, once the list's names changed: a new
// reading names them anew.
void retireUnrealised(Entry& list) {
  // Moved out before the loop, because `retire` emits signals and a listener may ask for a child
  // at once. It must neither find an item on its way out nor change the map being walked.
  auto held = std::move(list.unrealised);
  list.unrealised.clear();
  for (auto& [index, item] : held) retire(item);
}

// Gives up the reference of the map that held the object. A reader may hold its own, so the object
// is first cut off from its children and marked, then announced, and released last; nothing may
// use `object` after that. The recursion ends after one level, since items without a container
// hold none themselves.
void retire(AtkObject* object) {
  Entry& e = entryOf(object);
  retireUnrealised(e);
  e.children.clear();
  e.defunct = true;
  atk_object_notify_state_change(object, ATK_STATE_DEFUNCT, TRUE);
  g_object_unref(object);
}

// Turns the old list into `next` and tells the reader each step. From A, B, C to A, D it tells: C
// removed at 2, B removed at 1, D added at 1. The objects leaving have to be alive still, so
// `apply` retires them only afterwards.
void childrenChanged(AtkObject* parent, std::vector<AtkObject*> next) {
  Entry& p = entryOf(parent);
  auto& current = p.children;
  if (current == next) return;
  const std::unordered_set<AtkObject*> staying(next.begin(), next.end());
  // Goes from the back so that removing one child does not shift the places of those still to be
  // checked. The place is taken while the child is still in the list.
  for (std::size_t i = current.size(); i-- > 0;) {
    if (staying.count(current[i])) continue;
    AtkObject* gone = current[i];
    // An item of a list told whole keeps its place when its container goes: it is still there.
    if (itemCount(p) == 0 || entryOf(gone).node.itemIndex < 0)
      g_signal_emit_by_name(parent, "children-changed::remove", static_cast<guint>(childIndex(p, gone)), gone);
    current.erase(current.begin() + static_cast<std::ptrdiff_t>(i));
  }
  const std::unordered_set<AtkObject*> before(current.begin(), current.end());
  // The whole new list is in place before the first addition is told, so a listener that reads the
  // children then sees the final state.
  current = std::move(next);
  for (std::size_t i = 0; i < current.size(); ++i) {
    if (before.count(current[i])) continue;
    if (atk_object_get_parent(current[i]) != parent) atk_object_set_parent(current[i], parent);
    const gint index = childIndex(p, current[i]);
    // A realised item takes the place of the object a reader had for it.
    if (const auto held = p.unrealised.find(index); itemCount(p) > 0 && held != p.unrealised.end()) {
      // Taken out of the map before the signal, so a listener asking for this index gets the
      // container. The old object is released only after its removal was told, and both signals
      // name the same place.
      AtkObject* was = held->second;
      p.unrealised.erase(held);
      g_signal_emit_by_name(parent, "children-changed::remove", static_cast<guint>(index), was);
      retire(was);
    }
    g_signal_emit_by_name(parent, "children-changed::add", static_cast<guint>(index), current[i]);
  }
}

}  // namespace

// Shared by the publisher and by the work it posts, so work still queued after the publisher is
// gone finds it alive. The two counters are the only members used from several threads.
struct AccessibilityPublisher::Impl {
  std::shared_ptr<uia::AtspiBus> bus;
  std::atomic<std::uint64_t> posted{0}, applied{0};
  // Bus thread only.
  std::map<std::uint64_t, Window> windows;

  void start(const std::string& applicationName, bool& ok) {
    toolkitName = "MurmurQuill";
    installToolkit();
    // The functions and the root have to be in place before the bridge starts, because it asks ATK
    // for the root and registers its listeners through them.
    processRoot = makeObject(baseType(), EntryKind::application, ATK_ROLE_APPLICATION);
    (void)windowType();  // the window interface is known before the bridge asks for its signals
    atk_object_set_name(processRoot, applicationName.c_str());
    ok = atk_bridge_adaptor_init(nullptr, nullptr) == 0;
    // The bridge attaches its connection to the process's default context; it belongs on the bus
    // thread's, where the bus library's connection (the same one) is dispatched.
    if (ok) atk_bridge_set_event_context(static_cast<GMainContext*>(bus->glibContext()));
  }

  // Brings one window up to its snapshot; an unknown key creates the window. New data is stored
  // before signals about it go out, because listeners may read the objects during the signal.
  void apply(std::uint64_t key, AccessibleWindow next) {
    auto [it, made] = windows.try_emplace(key);
    Window& w = it->second;
    if (made) {
      w.frame = makeObject(windowType(), EntryKind::window, ATK_ROLE_FRAME);
      entryOf(w.frame).geometry = w.geometry;
    }
    Entry& frame = entryOf(w.frame);
    Geometry& g = *w.geometry;
    // Kept before the overwrite, since the signals below need both values.
    const bool wasShown = g.shown, wasActive = frame.active;
    g.screenX = next.screenX;
    g.screenY = next.screenY;
    g.width = next.width;
    g.height = next.height;
    g.scale = next.scale;
    g.shown = next.shown;
    g.queue = next.queue;
    frame.active = next.active;
    // The title is set before the window is added and its creation told, so a reader that asks at
    // once gets it.
    setName(w.frame, next.title);
    if (made) {
      atk_object_set_parent(w.frame, processRoot);
      auto& top = entryOf(processRoot).children;
      top.push_back(w.frame);
      g_signal_emit_by_name(processRoot, "children-changed::add", static_cast<guint>(top.size() - 1), w.frame);
      g_signal_emit_by_name(w.frame, "create");
    }
    stateChange(w.frame, ATK_STATE_SHOWING, wasShown, g.shown);
    stateChange(w.frame, ATK_STATE_VISIBLE, wasShown, g.shown);
    stateChange(w.frame, ATK_STATE_ACTIVE, wasActive, frame.active);
    if (wasActive != frame.active) g_signal_emit_by_name(w.frame, frame.active ? "activate" : "deactivate");

    // The objects of this snapshot, reused by identity; the ones it no longer holds are retired.
    auto& nodes = next.tree.nodes;
    // Runs parallel to `nodes`, so a node's `parent` index finds the object directly; a negative
    // index means the frame.
    std::vector<AtkObject*> objects(nodes.size());
    std::vector<AtkObject*> focused;
    std::unordered_map<std::uint64_t, AtkObject*> kept;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      auto& n = nodes[i];
      AtkObject* object = nullptr;
      // A found object is taken out of the map, so what remains after the loop is what this
      // snapshot no longer holds. This is also why ids have to be unique within a snapshot: each
      // object can be handed out once.
      if (auto found = w.objects.find(n.id); found != w.objects.end()) {
        object = found->second;
        w.objects.erase(found);
        Entry& e = entryOf(object);
        // A copy, because the entry takes the new node before the first signal while the
        // comparisons below still need the old one.
        const AccessibleNode was = e.node;
        e.node = n;
        // Comes after the new node is stored, so an item asked for from here on is named from the
        // new list.
        if (was.itemNames != n.itemNames) retireUnrealised(e);
        if (atk_object_get_role(object) != atkRole(n.role)) atk_object_set_role(object, atkRole(n.role));
        setName(object, n.name);
        setDescription(object, n.description);
        stateChange(object, ATK_STATE_ENABLED, was.enabled, n.enabled);
        stateChange(object, ATK_STATE_SENSITIVE, was.enabled, n.enabled);
        stateChange(object, ATK_STATE_FOCUSABLE, was.focusable, n.focusable);
        stateChange(object, n.role == AccessibleRole::toggleButton ? ATK_STATE_PRESSED : ATK_STATE_CHECKED, was.checked,
                    n.checked);
        stateChange(object, ATK_STATE_SELECTED, was.selected, n.selected);
        stateChange(object, ATK_STATE_EDITABLE, was.editable && !was.readOnly, n.editable && !n.readOnly);
        if (isTextRole(n.role)) {
          textChange(object, was.text, n.text);
          if (was.caret != n.caret && n.text)
            g_signal_emit_by_name(object, "text-caret-moved", characterOffset(*n.text, n.caret));
          if (was.selectionStart != n.selectionStart || was.selectionLength != n.selectionLength)
            g_signal_emit_by_name(object, "text-selection-changed");
        }
        // A focus that leaves is told at once; one that comes, last, once the tree is as it now is.
        if (was.focused && !n.focused) atk_object_notify_state_change(object, ATK_STATE_FOCUSED, FALSE);
        if (!was.focused && n.focused) focused.push_back(object);
      } else {
        object = makeObject(typeFor(n), EntryKind::element, atkRole(n.role));
        Entry& e = entryOf(object);
        e.node = n;
        // Shared with the frame, so a later move or rescale of the window reaches this object
        // without a visit.
        e.geometry = w.geometry;
        if (!n.name.empty()) atk_object_set_name(object, n.name.c_str());
        if (!n.description.empty()) atk_object_set_description(object, n.description.c_str());
        if (n.focused) focused.push_back(object);
      }
      objects[i] = object;
      kept[n.id] = object;
    }
    std::vector<AtkObject*> gone;
    for (auto& [id, object] : w.objects) gone.push_back(object);
    w.objects = std::move(kept);

    // The children of every object as the snapshot has them; removals are told before the
    // retired objects go.
    std::unordered_map<AtkObject*, std::vector<AtkObject*>> childrenOf;
    childrenOf[w.frame];
    for (auto* object : objects) childrenOf[object];
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      AtkObject* parent = nodes[i].parent < 0 ? w.frame : objects[static_cast<std::size_t>(nodes[i].parent)];
      childrenOf[parent].push_back(objects[i]);
      if (atk_object_get_parent(objects[i]) != parent) atk_object_set_parent(objects[i], parent);
    }
    // Parents first, so a subtree that arrives is told from its top.
    childrenChanged(w.frame, std::move(childrenOf[w.frame]));
    for (auto* object : objects) childrenChanged(object, std::move(childrenOf[object]));
    // By now no list of children points at these objects any more, so giving up their references
    // leaves no dangling pointer.
    for (auto* object : gone) retire(object);
    for (auto* object : focused) atk_object_notify_state_change(object, ATK_STATE_FOCUSED, TRUE);
    // Counted at the very end, so a caller that sees the counts agree knows the signals were
    // emitted too. `drop` counts on both of its ways out.
    applied.fetch_add(1, std::memory_order_release);
  }

  void drop(std::uint64_t key) {
    auto it = windows.find(key);
    if (it == windows.end()) {
      // A key with no window still counts as applied; otherwise `caughtUp` would stay false for
      // good.
      applied.fetch_add(1, std::memory_order_release);
      return;
    }
    // Taken out of the table first, then told in order: deactivated if it was in front, destroyed,
    // removed from the application. Only then are the references given up.
    Window w = std::move(it->second);
    windows.erase(it);
    if (entryOf(w.frame).active) g_signal_emit_by_name(w.frame, "deactivate");
    g_signal_emit_by_name(w.frame, "destroy");
    auto& top = entryOf(processRoot).children;
    if (auto at = std::find(top.begin(), top.end(), w.frame); at != top.end()) {
      // The place is worked out before the erase, so it is the one the reader knows the window by.
      const auto index = static_cast<guint>(at - top.begin());
      g_signal_emit_by_name(processRoot, "children-changed::remove", index, w.frame);
      top.erase(at);
    }
    for (auto& [id, object] : w.objects) retire(object);
    retire(w.frame);
    applied.fetch_add(1, std::memory_order_release);
  }
};

AccessibilityPublisher::AccessibilityPublisher(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
AccessibilityPublisher::~AccessibilityPublisher() = default;

// Starts the bridge at most once per process and hands every caller the same publisher. A null bus
// does not count as a try, so a later call with a bus can still succeed. After a failed or late
// start `tried` stays set, and later calls return an empty pointer.
std::shared_ptr<AccessibilityPublisher> AccessibilityPublisher::forProcess(const std::shared_ptr<uia::AtspiBus>& bus,
                                                                           const std::string& applicationName) {
  static std::mutex mutex;
  static bool tried = false;
  static std::shared_ptr<AccessibilityPublisher>* chosen = new std::shared_ptr<AccessibilityPublisher>;
  // Held through the wait below, so a second caller waits for the first one's result instead of
  // seeing a half-made start.
  std::lock_guard lock(mutex);
  if (tried || !bus) return *chosen;
  tried = true;
  auto impl = std::make_shared<Impl>();
  impl->bus = bus;
  struct Start {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false, ok = false;
  };
  // Shared with the posted work, which may run after this function has given up waiting; on the
  // stack it would be gone by then.
  auto start = std::make_shared<Start>();
  bus->post([impl, start, applicationName] {
    bool ok = false;
    impl->start(applicationName, ok);
    {
      std::lock_guard lock(start->mutex);
      start->done = true;
      start->ok = ok;
    }
    start->cv.notify_all();
  });
  std::unique_lock wait(start->mutex);
  // A hang guard: the bus thread answers at once unless a reader of other applications holds it.
  if (!start->cv.wait_for(wait, std::chrono::seconds(10), [&] { return start->done; }) || !start->ok) return nullptr;
  *chosen = std::make_shared<AccessibilityPublisher>(impl);
  return *chosen;
}

// Keys start at 1, so 0 is never given out, and they are not reused after a window is removed.
std::uint64_t AccessibilityPublisher::newWindowKey() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

void AccessibilityPublisher::update(std::uint64_t key, AccessibleWindow window) {
  auto impl = impl_;
  // Behind a shared pointer, so the work can be copied without copying the snapshot. `apply` then
  // moves the snapshot out, which is right because the work runs once.
  auto held = std::make_shared<AccessibleWindow>(std::move(window));
  // Counted before the post, so the bus thread cannot finish work that is not yet counted.
  impl_->posted.fetch_add(1);
  impl_->bus->post([impl, key, held] { impl->apply(key, std::move(*held)); });
}

void AccessibilityPublisher::remove(std::uint64_t key) {
  auto impl = impl_;
  impl_->posted.fetch_add(1);
  impl_->bus->post([impl, key] { impl->drop(key); });
}

// True when everything posted so far has been applied. It is a momentary answer: another thread
// may post right after it.
bool AccessibilityPublisher::caughtUp() const {
  return impl_->applied.load(std::memory_order_acquire) == impl_->posted.load(std::memory_order_acquire);
}

}  // namespace murmurquill::platform::xdisplay
