// Each built-in program list knows the Windows programs and the Linux programs that play the same
// part, compared exactly as application keys are.

#include "Services/Focus/ProgramLists.h"

#include <gtest/gtest.h>

#include <functional>
#include <string_view>
#include <vector>

namespace murmurquill {
namespace {

TEST(ProgramLists, WindowsAndLinuxProgramsOfEachListMatchExactly) {
  struct Case {
    const char* list;
    std::function<bool(std::string_view)> member;
    std::vector<std::string_view> members;
    std::vector<std::string_view> others;
  };
  const std::vector<Case> cases = {
      {"terminals",
       isTerminalProgram,
       {"cmd.exe", "windowsterminal.exe", "xterm", "gnome-terminal-server", "konsole", "xfce4-terminal", "lxterminal",
        "alacritty"},
       {"cmd", "xterm.exe", "python3", "bash", "XTerm"}},
      {"terminal windows",
       isTerminalWindowClass,
       {"xterm", "lxterminal", "terminator", "gnome-terminal"},
       {"XTerm", "gedit"}},
      {"chat applications",
       isChatProgram,
       {"slack.exe", "discord.exe", "slack", "discord", "telegram-desktop"},
       {"slack.ex", "signal-desktop"}},
      {"browsers",
       isBrowserProgram,
       {"chrome.exe", "firefox.exe", "chromium", "firefox-esr", "google-chrome", "msedge"},
       {"chromium-headless-shell", "chrome.ex", ""}},
      {"password managers", isPasswordManagerProgram, {"keepassxc.exe", "keepassxc", "bitwarden"}, {"keepassx"}},
      {"text editors", isDocumentEditorProgram, {"notepad.exe", "gedit", "mousepad", "featherpad"}, {"notepad"}},
      {"code editors", isCodeEditorProgram, {"notepad++.exe", "code.exe", "code", "geany"}, {"gedit"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    for (const auto name : c.members) EXPECT_TRUE(c.member(name)) << name;
    for (const auto name : c.others) EXPECT_FALSE(c.member(name)) << name;
  }
}

// Of the terminals, the xterm and rxvt families and st paste the primary selection with their
// keys (Shift+Insert; Ctrl+Shift+V is no paste of theirs); the others paste the clipboard.
TEST(ProgramLists, OnlyTerminalsWhosePasteKeysInsertThePrimarySelectionAreLentIt) {
  struct Case {
    const char16_t* path;
    bool primaryOnly;
  };
  for (const Case& c : {Case{u"/usr/bin/xterm", true}, Case{u"/usr/bin/uxterm", true},
                        Case{u"/usr/bin/lxterminal", false}, Case{u"/usr/bin/konsole", false},
                        Case{u"/usr/bin/urxvt", true}, Case{u"/usr/bin/rxvt-unicode", true},
                        Case{u"/usr/bin/urxvtd", true}, Case{u"/usr/bin/st", true}, Case{u"/usr/bin/stterm", true},
                        Case{u"/usr/bin/gnome-terminal-server", false}, Case{u"/usr/bin/gedit", false}}) {
    TargetSnapshot target;
    target.application.executablePath = c.path;
    target.application.normalizedExecutablePath = std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path));
    EXPECT_EQ(pastesOnlyPrimarySelection(target), c.primaryOnly) << target.application.normalizedExecutablePath;
  }
}

}  // namespace
}  // namespace murmurquill
