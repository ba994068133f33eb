#pragma once
// What assistive technology may read of one window's element tree, taken on the window's UI
// thread as plain values, so the accessibility bus's thread (AccessibilityPublisher.h) can answer
// from it without touching an element.
//
// 1. Which elements: every shown element (Visible; drawn or within the pointer's reach, so not
//    both fully transparent and out of hit testing; in an open popup when inside one) that is a
//    control of a kind assistive technology knows (buttons, toggle and check boxes, radio buttons,
//    switches, hyperlink buttons, text and password boxes, rich edit boxes, combo boxes, list
//    views and their items, progress bars, dialogs), a text block, or any other element with an
//    automation name (AutomationProperties.Name), in tree order, the open popups hosted on the
//    root after the content. An element whose AutomationProperties.AccessibilityView is Raw is
//    left out, and so are the parts of a control's own template (a button is one element, its
//    content's text is its name) except the elements of a content control that hosts controls.
// 2. Names: AutomationProperties.Name; else a control's header, a content control's text
//    content or the text of the text blocks its content shows, a text block's text, a box's
//    placeholder text.
// 3. States: enabled (it and every control above it), focusable (a tab stop), focused (the
//    root's focused element), checked, selected, read-only, multi-line; bounds in the window's
//    layout pixels.
// 4. Text: a text box's and rich edit box's text shared with the element (no copy), with the
//    caret and selection in UTF-16 units; a password box gives only as many bullets as it holds
//    characters, never the password.
// 5. Each node names its element with an identity that stays the same while the element lives
//    (`id`), so the tree on the bus is changed in place rather than made anew.
// 6. A list that virtualises is told whole: its node carries every item's name by index
//    (`itemNames`, the list's own value, not a copy) and each realised item's node its index
//    (`itemIndex`), so a reader counts and names the items that have no container.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace murmurquill::platform::winui {
class UIElement;
class XamlRoot;
}  // namespace murmurquill::platform::winui

namespace murmurquill::platform::xdisplay {

enum class AccessibleRole : std::int32_t {
  panel,
  label,
  pushButton,
  toggleButton,
  checkBox,
  radioButton,
  link,
  entry,
  passwordText,
  text,
  comboBox,
  list,
  listItem,
  progressBar,
  dialog,
  image,
};

struct AccessibleNode {
  std::uint64_t id = 0;
  std::int32_t parent = -1;  // index of the parent node; -1: the window itself
  AccessibleRole role = AccessibleRole::panel;
  std::string name;         // UTF-8
  std::string description;  // AutomationProperties.HelpText, UTF-8
  bool enabled = true, focusable = false, focused = false, checkable = false, checked = false, selected = false,
       editable = false, readOnly = false, multiLine = false, actionable = false;
  // Layout pixels of the window (device pixels are these times the window's scale).
  double x = 0, y = 0, width = 0, height = 0;
  // For text roles: the text as the element holds it (null for others), caret and selection in
  // UTF-16 units.
  std::shared_ptr<const std::u16string> text;
  std::int32_t caret = 0, selectionStart = 0, selectionLength = 0;
  // The element, for actions taken on its UI thread.
  std::weak_ptr<winui::UIElement> element;
  // Rule 6: a list told whole, and an item of one (else null and -1).
  std::shared_ptr<const std::vector<std::u16string>> itemNames;
  std::int32_t itemIndex = -1;

  // Everything a reader could see differ (the element aside).
  bool sameAs(const AccessibleNode& other) const;
};

struct AccessibleSnapshot {
  std::vector<AccessibleNode> nodes;  // pre-order: parents before their children
};

// The identities of one window's elements (5): an element keeps its number while it lives; one
// made later at the same address gets a new one.
class AccessibleIdentities {
 public:
  std::uint64_t idOf(const std::shared_ptr<winui::UIElement>& element);
  // Drops what it knew of elements that are gone.
  void forgetGone();

 private:
  std::map<const winui::UIElement*, std::pair<std::weak_ptr<winui::UIElement>, std::uint64_t>> known_;
  std::uint64_t next_ = 1;
};

// The tree of `root` as it was last laid out (call after layout). UI thread.
AccessibleSnapshot takeAccessibleSnapshot(const winui::XamlRoot& root, AccessibleIdentities& identities);

}  // namespace murmurquill::platform::xdisplay
