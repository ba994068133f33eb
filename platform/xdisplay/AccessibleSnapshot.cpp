/*
 * Flattens a window's visual tree into a list of nodes for assistive technology, each node
 * pointing to its parent by index in that list. One walk starts at the window's content and then
 * at each hosted popup; for each element it decides the role, then the name, and from both whether
 * the element gets a node. Ids come from a table that the caller keeps between snapshots, so an
 * element that stays alive keeps its id from one snapshot to the next. A node comparison then
 * tells whether anything a reader would notice has changed.
 */
#include "platform/xdisplay/AccessibleSnapshot.h"

#include "platform/core/Utf.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/Control.h"
#include "platform/winui/InputControls.h"
#include "platform/winui/Layout.h"
#include "platform/winui/ListView.h"
#include "platform/winui/Popup.h"
#include "platform/winui/RichText.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/ToggleControls.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill::platform::xdisplay {
namespace {

namespace winui = platform::winui;

// Text that can't be converted becomes an empty string, so one bad name does not stop the
// snapshot.
std::string snapshotUtf8(const std::u16string& text) { return utf16ToUtf8(text).value_or(std::string()); }

bool rawView(const winui::UIElement& e) {
  return e.get<winui::AccessibilityView>(winui::AutomationProperties::AccessibilityViewProperty()) ==
         winui::AccessibilityView::Raw;
}

// What kind of element assistive technology is told `e` is; none for elements it is not told of
// unless they carry a name. `leaf`: the element's own subtree is its look, not more elements.
struct Kind {
  // False means the element gets a node only if it has a name; `role` is then the role that node
  // takes.
  bool known = false;
  AccessibleRole role = AccessibleRole::panel;
  bool leaf = false;
};

// The first match wins, so narrower classes must stand before broader ones: with the ButtonBase
// line first, a check box that is also a ButtonBase would be told as a plain push button.
Kind kindOf(const winui::UIElement& e) {
  const auto* p = &e;
  if (dynamic_cast<const winui::CheckBox*>(p)) return {true, AccessibleRole::checkBox, true};
  if (dynamic_cast<const winui::RadioButton*>(p)) return {true, AccessibleRole::radioButton, true};
  if (dynamic_cast<const winui::ToggleButton*>(p)) return {true, AccessibleRole::toggleButton, true};
  if (dynamic_cast<const winui::ButtonBase*>(p)) return {true, AccessibleRole::pushButton, true};
  if (dynamic_cast<const winui::ToggleSwitch*>(p)) return {true, AccessibleRole::toggleButton, true};
  if (auto box = dynamic_cast<const winui::TextBox*>(p))
    return {true,
            box->get<bool>(winui::TextBox::AcceptsReturnProperty()) ? AccessibleRole::text : AccessibleRole::entry,
            true};
  if (dynamic_cast<const winui::PasswordBox*>(p)) return {true, AccessibleRole::passwordText, true};
  if (dynamic_cast<const winui::RichEditBox*>(p)) return {true, AccessibleRole::text, true};
  if (dynamic_cast<const winui::ComboBox*>(p)) return {true, AccessibleRole::comboBox, true};
  if (dynamic_cast<const winui::ListViewItem*>(p)) return {true, AccessibleRole::listItem, false};
  if (dynamic_cast<const winui::ListView*>(p)) return {true, AccessibleRole::list, false};
  if (dynamic_cast<const winui::ProgressBar*>(p)) return {true, AccessibleRole::progressBar, true};
  if (dynamic_cast<const winui::ContentDialog*>(p)) return {true, AccessibleRole::dialog, false};
  if (dynamic_cast<const winui::TextBlock*>(p)) return {true, AccessibleRole::label, true};
  // A picture without a name gets no node; with one it is an image whose subtree is not walked.
  if (dynamic_cast<const winui::Image*>(p)) return {false, AccessibleRole::image, true};
  // Anything else, such as a layout container, becomes a panel when named, and its children are
  // still walked.
  return {};
}

// Whether a user could see or reach `e`: shown, and either drawn (not fully transparent) or
// under the pointer's reach. Row actions that wait transparent for a hover stay readable; a
// picture kept in place, transparent and out of the pointer's reach until it is shown (a tip
// the carousel does not show), is nothing to read.
bool perceivable(const winui::UIElement& e) {
  return e.visibility() == winui::Visibility::Visible && (e.opacity() > 0 || e.isHitTestVisible());
}

// The text the text blocks under `e` show, joined by spaces (how a control without a name is
// named by what it shows).
// A control's template may hide its presenter from readers (the control itself stands for it);
// only text blocks hidden themselves are decoration.
void shownText(const winui::UIElement& e, std::u16string& out) {
  // A hidden element takes its whole subtree with it.
  if (!perceivable(e)) return;
  if (auto block = dynamic_cast<const winui::TextBlock*>(&e)) {
    if (rawView(e)) return;
    const auto text = block->text();
    if (!text.empty()) {
      // The space goes in only between non-empty pieces: blocks "Save", "" and "Ctrl+S" give "Save
      // Ctrl+S".
      if (!out.empty()) out += u' ';
      out += text;
    }
    return;
  }
  for (const auto& child : e.visualChildren()) shownText(*child, out);
}

std::u16string headerText(const winui::Value& header) { return header.text(); }

// An explicit automation name wins, then the header or placeholder, then text content, and last
// the text shown inside. Text, password, rich edit and combo boxes return early even with an empty
// name, so text drawn in their subtree is never taken for their name.
std::u16string nameOf(const winui::UIElement& e, AccessibleRole role) {
  auto name = winui::AutomationProperties::getName(e);
  if (!name.empty()) return name;
  if (auto box = dynamic_cast<const winui::TextBox*>(&e)) {
    name = headerText(box->header());
    if (name.empty()) name = box->get<std::u16string>(winui::TextBox::PlaceholderTextProperty());
    return name;
  }
  if (auto box = dynamic_cast<const winui::PasswordBox*>(&e)) {
    name = headerText(box->header());
    if (name.empty()) name = box->get<std::u16string>(winui::PasswordBox::PlaceholderTextProperty());
    return name;
  }
  if (auto box = dynamic_cast<const winui::RichEditBox*>(&e))
    return box->get<std::u16string>(winui::RichEditBox::PlaceholderTextProperty());
  if (auto box = dynamic_cast<const winui::ComboBox*>(&e)) return headerText(box->header());
  if (auto toggle = dynamic_cast<const winui::ToggleSwitch*>(&e)) {
    name = toggle->getValue(winui::ToggleSwitch::HeaderProperty()).text();
    if (!name.empty()) return name;
  }
  if (auto block = dynamic_cast<const winui::TextBlock*>(&e)) return block->text();
  if (auto content = dynamic_cast<const winui::ContentControl*>(&e)) {
    name = content->content().text();
    if (!name.empty()) return name;
  }
  // Containers are left out, or each would be named by all the text beneath it. For unknown
  // elements, whose role is panel, that name would also give every layout container around some
  // text a node of its own.
  if (role != AccessibleRole::panel && role != AccessibleRole::list && role != AccessibleRole::dialog)
    shownText(e, name);
  return name;
}

// An element counts as disabled when it or any control above it is, so a button inside a disabled
// control is told as disabled too.
bool enabledChain(const winui::UIElement& e) {
  for (const winui::UIElement* x = &e; x; x = x->visualParent().get())
    if (auto c = dynamic_cast<const winui::Control*>(x); c && !c->isEnabled()) return false;
  return true;
}

// State of one walk. Nodes are appended parent first, so a node's parent index is always smaller
// than its own index, and -1 marks a top-level node.
struct Walker {
  AccessibleIdentities& identities;
  const winui::UIElement* focused = nullptr;
  AccessibleSnapshot snapshot;

  void element(const std::shared_ptr<winui::UIElement>& e, std::int32_t parent) {
    if (!perceivable(*e)) return;
    if (auto popup = dynamic_cast<const winui::Popup*>(e.get()); popup && !popup->isOpen()) return;
    const bool raw = rawView(*e);
    const Kind kind = kindOf(*e);
    std::u16string name;
    bool shown = false;
    // Raw hides only this element. Its children are still walked and attach to the nearest
    // ancestor that has a node; this holds for a raw button too, since `leaf` counts only for
    // elements that are shown.
    if (!raw) {
      name = nameOf(*e, kind.role);
      shown = kind.known ? !(kind.role == AccessibleRole::label && name.empty()) : !name.empty();
    }
    std::int32_t here = parent;
    if (shown) {
      // Taken before the push, so it is the new node's own index: with 4 nodes in the list this
      // one becomes 4, and its children get 4 as parent.
      here = static_cast<std::int32_t>(snapshot.nodes.size());
      snapshot.nodes.push_back(node(e, kind.known ? kind.role : kind.role, name, parent));
      if (kind.leaf) return;
    }
    for (const auto& child : e->visualChildren()) element(child, here);
  }

  AccessibleNode node(const std::shared_ptr<winui::UIElement>& e, AccessibleRole role, const std::u16string& name,
                      std::int32_t parent) {
    AccessibleNode n;
    n.id = identities.idOf(e);
    n.parent = parent;
    n.role = role;
    n.name = snapshotUtf8(name);
    n.description = snapshotUtf8(e->get<std::u16string>(winui::AutomationProperties::HelpTextProperty()));
    n.enabled = enabledChain(*e);
    n.focused = e.get() == focused;
    if (auto control = dynamic_cast<const winui::Control*>(e.get()))
      n.focusable = control->get<bool>(winui::Control::IsTabStopProperty());
    // The box in window coordinates: the corners through every transform above it.
    const auto size = e->renderSize();
    // A transform may mirror the element and swap the corners: with a.x = 120 and b.x = 20, x is
    // 20 and width 100, not negative.
    const auto a = winui::transformPoint(*e, nullptr, {0, 0});
    const auto b = winui::transformPoint(*e, nullptr, {size.width, size.height});
    n.x = std::min(a.x, b.x);
    n.y = std::min(a.y, b.y);
    n.width = std::abs(b.x - a.x);
    n.height = std::abs(b.y - a.y);
    if (auto toggle = dynamic_cast<const winui::ToggleButton*>(e.get())) {
      n.checkable = true;
      n.checked = toggle->isChecked();
    } else if (auto toggle = dynamic_cast<const winui::ToggleSwitch*>(e.get())) {
      n.checkable = true;
      n.checked = toggle->isOn();
    }
    if (auto item = dynamic_cast<const winui::ListViewItem*>(e.get())) {
      n.selected = item->isSelected();
      // Only items of a virtualizing list get an index. Their containers cover just part of the
      // list, so the index ties an item to its place in `itemNames`.
      if (const auto list = item->owner(); list && list->isVirtualizing()) n.itemIndex = list->indexFromContainer(*item);
    }
    if (auto list = dynamic_cast<const winui::ListView*>(e.get()); list && list->isVirtualizing())
      n.itemNames = list->itemAutomationNames();
    n.actionable = dynamic_cast<const winui::ButtonBase*>(e.get()) || dynamic_cast<const winui::ToggleSwitch*>(e.get());
    if (auto box = dynamic_cast<const winui::TextBox*>(e.get())) {
      n.editable = true;
      n.readOnly = box->get<bool>(winui::TextBox::IsReadOnlyProperty());
      n.multiLine = box->get<bool>(winui::TextBox::AcceptsReturnProperty());
      n.text = box->getValue(winui::TextBox::TextProperty()).sharedText();
      // A text box always has a text, even an empty one; `sameAs` treats null and empty as
      // different.
      if (!n.text) n.text = std::make_shared<const std::u16string>();
      selection(n, *box);
    } else if (auto box = dynamic_cast<const winui::PasswordBox*>(e.get())) {
      // As many bullets as the box holds characters: never the password itself.
      n.editable = true;
      const auto shared = box->getValue(winui::PasswordBox::PasswordProperty()).sharedText();
      std::size_t characters = 0;
      // Low surrogates are skipped, so a surrogate pair counts once: "a", a pair and "b" are 4
      // units but give 3 bullets, with the caret after the third.
      if (shared)
        for (char16_t c : *shared) characters += (c & 0xFC00) != 0xDC00;
      n.text = std::make_shared<const std::u16string>(characters, u'\u25CF');
      n.caret = static_cast<std::int32_t>(characters);
    } else if (auto box = dynamic_cast<const winui::RichEditBox*>(e.get())) {
      n.editable = true;
      n.readOnly = box->get<bool>(winui::RichEditBox::IsReadOnlyProperty());
      n.multiLine = true;
      // Builds a new string at every snapshot, so `sameAs` has to compare its characters, not just
      // the pointer.
      n.text = std::make_shared<const std::u16string>(
          box->document() ? box->document()->getText(winui::TextGetOptions::None) : std::u16string());
      selection(n, *box);
    }
    n.element = e;
    return n;
  }

  static void selection(AccessibleNode& n, const winui::EditableText& box) {
    n.caret = box.caretIndex();
    n.selectionStart = box.selectionStart();
    n.selectionLength = box.selectionLength();
  }
};

}  // namespace

std::uint64_t AccessibleIdentities::idOf(const std::shared_ptr<winui::UIElement>& element) {
  // The table is keyed by address, and a new element may get the address of one that is gone.
  // Comparing owners tells the two apart and gives the newcomer a fresh id. Id 0 marks an entry
  // this lookup has just created.
  auto& entry = known_[element.get()];
  if (entry.second == 0 || entry.first.owner_before(element) || element.owner_before(entry.first) ||
      entry.first.expired()) {
    entry = {element, next_++};
  }
  return entry.second;
}

// Drops only elements that no longer exist; one that is merely hidden keeps its id for when it
// shows again.
void AccessibleIdentities::forgetGone() {
  std::erase_if(known_, [](const auto& entry) { return entry.second.first.expired(); });
}

// `element` is not compared. Equal text pointers settle the text at once, without reading a long
// document. A new field that readers are told about must be added here, or its changes go
// unnoticed.
bool AccessibleNode::sameAs(const AccessibleNode& o) const {
  const bool sameText = text == o.text || (text && o.text && *text == *o.text);
  return id == o.id && parent == o.parent && role == o.role && name == o.name && description == o.description &&
         enabled == o.enabled && focusable == o.focusable && focused == o.focused && checkable == o.checkable &&
         checked == o.checked && selected == o.selected && editable == o.editable && readOnly == o.readOnly &&
         multiLine == o.multiLine && actionable == o.actionable && x == o.x && y == o.y && width == o.width &&
         height == o.height && sameText && caret == o.caret && selectionStart == o.selectionStart &&
         selectionLength == o.selectionLength && itemNames == o.itemNames && itemIndex == o.itemIndex;
}

// Popups come after the content as further top-level nodes. With nothing focused, `walker.focused`
// is null and no node is marked focused.
AccessibleSnapshot takeAccessibleSnapshot(const winui::XamlRoot& root, AccessibleIdentities& identities) {
  Walker walker{identities, nullptr, {}};
  auto focused = root.focusedElement();
  walker.focused = focused.get();
  if (auto content = root.content()) walker.element(content, -1);
  for (const auto& popup : root.hostedPopups()) walker.element(popup, -1);
  // Runs after the walk, so the table does not grow with every element that ever lived.
  identities.forgetGone();
  // A member is not moved on return by itself; without the move the whole node list would be
  // copied.
  return std::move(walker.snapshot);
}

}  // namespace murmurquill::platform::xdisplay
