/*
 * Runs readScintillaSelection against a scripted desktop whose one window answers messages from a
 * table. The cases start from the same good setup and spoil at most one condition, so a wrong
 * result points at the check responsible.
 */
#include "Services/TextInjection/Service/ScintillaSelection.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "Services/Focus/ApplicationIdentity.h"
#include "Services/Focus/FocusActivity.h"
#include "Services/Focus/FocusTestSupport.h"

namespace murmurquill {
namespace {

namespace uia = platform::uia;

TEST(ScintillaSelection, OnlyOnePlainUtf8SelectionOfNotepadPlusPlus) {
  struct Case {
    const char* name;
    std::u16string imagePath;
    std::u16string className;
    std::function<void(std::map<std::uint32_t, std::intptr_t>&)> change;
    std::optional<ScintillaSelection> expected;
  };
  // Document 0xD0C, bytes 4 to 9, matching the unspoiled answers below; the text stays empty
  // because only positions are read.
  const ScintillaSelection selected{0xD0C, 4, 9, ""};
  const std::u16string notepad = u"C:\\Program Files\\Notepad++\\notepad++.exe";
  const std::vector<Case> cases = {
      {"plain selection", notepad, u"Scintilla", [](auto&) {}, selected},
      {"another editor", u"C:\\Apps\\editor.exe", u"Scintilla", [](auto&) {}, std::nullopt},
      {"not a Scintilla window", notepad, u"Edit", [](auto&) {}, std::nullopt},
      {"multiple selections", notepad, u"Scintilla", [](auto& a) { a[2570] = 2; }, std::nullopt},
      {"rectangular selection", notepad, u"Scintilla", [](auto& a) { a[2423] = 1; }, std::nullopt},
      {"not UTF-8", notepad, u"Scintilla", [](auto& a) { a[2137] = 0; }, std::nullopt},
      {"no document", notepad, u"Scintilla", [](auto& a) { a[2357] = 0; }, std::nullopt},
      {"empty selection", notepad, u"Scintilla", [](auto& a) { a[2145] = 4; }, std::nullopt},
      {"hung window", notepad, u"Scintilla", [](auto& a) { a.clear(); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    focustest::ScriptedDesktop desktop;
    focustest::ScriptedDesktop::AppWindow app;
    app.processId = 8100;
    app.imagePath = c.imagePath;
    app.className = c.className;
    const auto window = desktop.createWindow(app);
    desktop.focusInside(window, window);
    std::map<std::uint32_t, std::intptr_t> answers = {{2570, 1},     {2423, 0}, {2137, 65001},
                                                      {2357, 0xD0C}, {2143, 4}, {2145, 9}};
    // The change must come before the handler is made, since the handler copies the table. Setting
    // 2145 to 4, for example, makes the end equal the start.
    c.change(answers);
    uia::ScriptedMessages messages;
    messages.answer = [answers](std::uint32_t message, std::uint64_t, std::int64_t) -> std::optional<std::intptr_t> {
      const auto it = answers.find(message);
      // No answer stands for a timeout; an emptied table makes the window silent from the first
      // message on.
      if (it == answers.end()) return std::nullopt;
      return it->second;
    };
    desktop.windows.setMessageHandler(window, messages);
    TargetSnapshot target;
    target.application = resolveApplicationIdentity(window);
    target.window = window;
    // Read after focusInside, so that the snapshot's focus names the scripted window; the identity
    // above likewise needs the window to exist.
    target.nativeFocus = readNativeFocusState(window);
    EXPECT_EQ(readScintillaSelection(target), c.expected);
  }
}

}  // namespace
}  // namespace murmurquill
