#include "Services/Focus/ProgramLists.h"

#include <algorithm>
#include <array>
#include <string>

#include "Services/Focus/ApplicationIdentity.h"
#include "Services/Focus/TargetEligibility.h"
#include "platform/core/Utf.h"
#include "platform/uia/DesktopWindows.h"

namespace murmurquill {

namespace {

constexpr std::array<std::string_view, 39> terminals = {
    // Windows
    "cmd.exe", "powershell.exe", "pwsh.exe", "windowsterminal.exe", "conhost.exe", "openconsole.exe", "mintty.exe",
    "wsl.exe", "putty.exe", "wezterm-gui.exe", "alacritty.exe", "git-bash.exe", "bash.exe",
    // Linux
    "xterm", "uxterm", "lxterm", "gnome-terminal-server", "kgx", "konsole", "xfce4-terminal", "lxterminal",
    "mate-terminal", "qterminal", "tilix", "terminology", "sakura", "kitty", "alacritty", "wezterm-gui", "foot",
    "urxvt", "urxvtd", "rxvt", "rxvt-unicode", "st", "stterm", "mlterm", "tilda", "putty"};

// Window classes of Linux terminals, some of which run under an interpreter (terminator, guake).
constexpr std::array<std::string_view, 25> terminalWindowClasses = {"xterm",
                                                                    "uxterm",
                                                                    "gnome-terminal",
                                                                    "kgx",
                                                                    "org.gnome.console",
                                                                    "konsole",
                                                                    "xfce4-terminal",
                                                                    "lxterminal",
                                                                    "mate-terminal",
                                                                    "qterminal",
                                                                    "tilix",
                                                                    "terminology",
                                                                    "sakura",
                                                                    "kitty",
                                                                    "alacritty",
                                                                    "org.wezfurlong.wezterm",
                                                                    "foot",
                                                                    "urxvt",
                                                                    "rxvt",
                                                                    "st-256color",
                                                                    "mlterm",
                                                                    "tilda",
                                                                    "terminator",
                                                                    "guake",
                                                                    "putty"};

constexpr std::array<std::string_view, 17> chats = {
    // Windows
    "whatsapp.exe", "whatsapp.root.exe", "telegram.exe", "slack.exe", "discord.exe", "lark.exe", "feishu.exe",
    "claude.exe", "doubao.exe",
    // Linux
    "whatsapp-for-linux", "telegram-desktop", "telegram", "slack", "discord", "lark", "feishu", "bytedance-feishu"};

constexpr std::array<std::string_view, 17> browsers = {
    // Windows
    "chrome.exe", "msedge.exe", "brave.exe", "opera.exe", "vivaldi.exe", "quark.exe", "firefox.exe",
    // Linux
    "chrome", "google-chrome", "chromium", "msedge", "microsoft-edge", "brave", "opera", "vivaldi-bin", "firefox",
    "firefox-esr"};

constexpr std::array<std::string_view, 11> passwordManagers = {
    // Windows
    "1password.exe", "bitwarden.exe", "keepass.exe", "keepassxc.exe", "lastpass.exe", "dashlane.exe",
    // Linux
    "1password", "bitwarden", "keepassxc", "keepass2", "enpass"};

constexpr std::array<std::string_view, 10> documentEditors = {
    // Windows
    "notepad.exe",
    // Linux
    "gedit", "gnome-text-editor", "mousepad", "pluma", "xed", "leafpad", "l3afpad", "featherpad", "kwrite"};

constexpr std::array<std::string_view, 7> codeEditors = {
    // Windows
    "notepad++.exe", "code.exe",
    // Linux
    "code", "codium", "geany", "kate", "gvim"};

template <std::size_t N>
bool listed(std::string_view name, const std::array<std::string_view, N>& list) {
  return !name.empty() && std::find(list.begin(), list.end(), name) != list.end();
}

std::string lowerUtf8(std::u16string_view text) {
  return asciiLower(platform::utf16ToUtf8(text).value_or(std::string()));
}

}  // namespace

bool isTerminalProgram(std::string_view appKey) { return listed(appKey, terminals); }
bool isTerminalWindowClass(std::string_view windowClass) { return listed(windowClass, terminalWindowClasses); }
bool isChatProgram(std::string_view appKey) { return listed(appKey, chats); }
bool isBrowserProgram(std::string_view imageName) { return listed(imageName, browsers); }
bool isPasswordManagerProgram(std::string_view appKey) { return listed(appKey, passwordManagers); }
bool isDocumentEditorProgram(std::string_view appKey) { return listed(appKey, documentEditors); }
bool isCodeEditorProgram(std::string_view appKey) { return listed(appKey, codeEditors); }

bool isTerminalTarget(const TargetSnapshot& snapshot) {
  if (isTerminalProgram(appIdentityKey(snapshot.application))) return true;
  if (snapshot.descriptor) {
    const std::string cls = lowerUtf8(snapshot.descriptor->className);
    // "terminal" is the accessibility bus's role name of a terminal's text.
    if (cls == "terminal" || cls == "cascadia_hosting_window_class" ||
        (cls.size() > 4 && cls.find("xterm") != std::string::npos)) {
      return true;
    }
  }
  return snapshot.window != 0 && isTerminalWindowClass(lowerUtf8(platform::uia::windowClassName(snapshot.window)));
}

bool pastesOnlyPrimarySelection(const TargetSnapshot& snapshot) {
  // Shift+Insert inserts the primary selection in all of these; none pastes the clipboard with
  // Ctrl+Shift+V in its stock setup (rxvt-unicode's clipboard paste is Ctrl+Meta+V, st's
  // differs between versions), so the primary selection is the one paste they all share.
  constexpr std::array<std::string_view, 9> programs = {"xterm", "uxterm",       "lxterm", "urxvt", "urxvtd",
                                                        "rxvt",  "rxvt-unicode", "st",     "stterm"};
  constexpr std::array<std::string_view, 5> classes = {"xterm", "uxterm", "urxvt", "rxvt", "st-256color"};
  const std::string key = appIdentityKey(snapshot.application);
  if (std::find(programs.begin(), programs.end(), key) != programs.end()) return true;
  if (snapshot.window == 0) return false;
  const std::string cls = lowerUtf8(platform::uia::windowClassName(snapshot.window));
  return std::find(classes.begin(), classes.end(), cls) != classes.end();
}

}  // namespace murmurquill
