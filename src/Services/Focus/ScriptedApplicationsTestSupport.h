#pragma once
// Applications whose fields a bound-field reader meets, scripted on the accessibility tree model
// and the window facts: an editor whose empty field shows only its placeholder, a tabbed editor
// with a tab strip, a field the application re-creates under a new runtime id, and a Scintilla
// editor window whose document can switch under a bound field. For the tests of any area.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/uia/AutomationTestControl.h"
#include "platform/uia/DesktopWindowsTestControl.h"

namespace murmurquill::focustest {

// An editor field that shows its placeholder while empty: the field holds a "placeholder" child,
// which holds a paragraph named with the placeholder text and a trailing break.
struct PlaceholderEditor {
  platform::uia::ElementId field = 0;
  platform::uia::ElementId placeholder = 0;

  static PlaceholderEditor add(platform::uia::AutomationTestControl& tree, platform::uia::ScriptedElement field,
                               std::u16string placeholderText) {
    PlaceholderEditor editor;
    const std::uint32_t pid = field.processId;
    editor.field = tree.addElement(std::move(field));
    platform::uia::ScriptedElement node;
    node.processId = pid;
    node.className = u"placeholder";
    editor.placeholder = tree.addElement(node, editor.field);
    node.className = u"p";
    node.name = std::move(placeholderText);
    tree.addElement(node, editor.placeholder);
    node.className = u"ProseMirror-trailingBreak";
    node.name.clear();
    tree.addElement(node, editor.placeholder);
    return editor;
  }
};

// A tabbed editor's window element with a tab strip (a selection container of tab items) below a
// layout node that only the raw view shows; one tab is selected.
struct TabbedEditor {
  platform::uia::ElementId top = 0;
  platform::uia::ElementId strip = 0;
  std::vector<platform::uia::ElementId> tabs;

  // Tabs get the runtime ids {3, 1}, {3, 2}, ...; tab `selected` is the selected one.
  static TabbedEditor add(platform::uia::AutomationTestControl& tree, platform::uia::WindowHandle window,
                          std::uint32_t pid, std::size_t tabCount, std::size_t selected) {
    namespace uia = platform::uia;
    TabbedEditor editor;
    uia::ScriptedElement node;
    node.runtimeId = {1};
    node.processId = pid;
    node.controlType = uia::controlType::pane;
    editor.top = tree.addElement(node);
    tree.setWindowElement(window, editor.top);
    node.runtimeId = {1, 1};
    node.controlElement = false;
    const auto layout = tree.addElement(node, editor.top);
    node.runtimeId = {1, 2};
    node.controlElement = true;
    node.controlType = uia::controlType::tab;
    node.hasSelectionPattern = true;
    editor.strip = tree.addElement(node, layout);
    for (std::size_t i = 0; i < tabCount; ++i) {
      uia::ScriptedElement tab;
      tab.processId = pid;
      tab.controlType = uia::controlType::tabItem;
      tab.runtimeId = {3, static_cast<std::int32_t>(i + 1)};
      tab.selected = i == selected;
      editor.tabs.push_back(tree.addElement(tab, editor.strip));
    }
    return editor;
  }

  // Selects tab `index`; nullopt leaves no tab selected.
  void select(platform::uia::AutomationTestControl& tree, std::optional<std::size_t> index) const {
    for (std::size_t i = 0; i < tabs.size(); ++i) {
      tree.update(tabs[i], [&](platform::uia::ScriptedElement& e) { e.selected = index && *index == i; });
    }
  }
};

// The application throws a field away and shows a new one in its place: `replacement` (with a new
// runtime id) is added under the same parent and takes the focus.
inline platform::uia::ElementId recreateField(platform::uia::AutomationTestControl& tree, platform::uia::ElementId old,
                                              platform::uia::ScriptedElement replacement,
                                              platform::uia::ElementId parent = 0) {
  tree.removeElement(old);
  const auto id = tree.addElement(std::move(replacement), parent);
  tree.setFocusedElement(id);
  return id;
}

// A Scintilla editor window as the editor answers its messages: the document pointer (0: none)
// and the text, both changeable while a field is bound.
struct ScintillaDocumentWindow {
  std::intptr_t document = 0xABC0;
  std::u16string text;

  platform::uia::ScriptedMessages messages() {
    constexpr std::uint32_t sciGetDocPointer = 2357;
    constexpr std::uint32_t wmGetTextLength = 0x000E;
    return platform::uia::ScriptedMessages{
        [this](std::uint32_t message, std::uint64_t, std::int64_t) -> std::optional<std::intptr_t> {
          if (message == sciGetDocPointer) return document;
          if (message == wmGetTextLength) return static_cast<std::intptr_t>(text.size());
          return 0;
        },
        [this] { return text; }};
  }
};

}  // namespace murmurquill::focustest
