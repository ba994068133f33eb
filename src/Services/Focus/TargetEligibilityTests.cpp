#include "Services/Focus/TargetEligibility.h"

#include <gtest/gtest.h>

#include "Services/Focus/FocusTestSupport.h"
#include "platform/core/Thread.h"

namespace murmurquill {
namespace {

using focustest::ScriptedDesktop;

class EligibilityTest : public ::testing::Test {
 protected:
  ScriptedDesktop desktop;
};

TEST_F(EligibilityTest, WindowsThatMayReceiveDictation) {
  struct Case {
    std::string_view name;
    ScriptedDesktop::AppWindow window;
    std::set<std::string> excluded;
    bool eligible;
    bool windowsDirectoryUnreadable = false;
  };
  const std::uint32_t self = platform::currentProcessId();
  auto app = [](std::uint32_t pid, std::u16string path) {
    ScriptedDesktop::AppWindow w;
    w.processId = pid;
    w.imagePath = std::move(path);
    return w;
  };
  auto with = [](ScriptedDesktop::AppWindow w, auto change) {
    change(w);
    return w;
  };
  const Case cases[] = {
      {"visible editor", app(8001, u"C:\\Windows\\notepad.exe"), {}, true},
      {"hidden editor", with(app(8002, u"C:\\Windows\\notepad.exe"), [](auto& w) { w.visible = false; }), {}, false},
      {"cloaked editor", with(app(8003, u"C:\\Windows\\notepad.exe"), [](auto& w) { w.cloaked = true; }), {}, false},
      {"own floating widget",
       with(app(self, u""), [](auto& w) { w.extendedStyle = platform::uia::wsExToolWindow; }),
       {},
       false},
      {"own no-activate window",
       with(app(self, u""), [](auto& w) { w.extendedStyle = platform::uia::wsExNoActivate; }),
       {},
       false},
      {"own ordinary window", app(self, u""), {}, true},
      {"tool window of another process",
       with(app(8004, u"C:\\x\\tool.exe"), [](auto& w) { w.extendedStyle = platform::uia::wsExToolWindow; }),
       {},
       true},
      {"taskbar",
       with(app(8005, u"C:\\Windows\\explorer.exe"), [](auto& w) { w.className = u"Shell_TrayWnd"; }),
       {},
       false},
      {"desktop worker",
       with(app(8006, u"C:\\Windows\\explorer.exe"), [](auto& w) { w.className = u"WorkerW"; }),
       {},
       false},
      {"class differing only in case is not a shell class",
       with(app(8007, u"C:\\x\\a.exe"), [](auto& w) { w.className = u"progman"; }),
       {},
       true},
      {"shell experience host", app(8008, u"C:\\Windows\\SystemApps\\ShellExperienceHost.exe"), {}, false},
      {"lock screen", app(8009, u"C:\\Windows\\System32\\LogonUI.exe"), {}, false},
      {"lock app in a subfolder",
       app(8010, u"C:\\Windows\\SystemApps\\Microsoft.LockApp_cw5n1h2txyewy\\LockApp.exe"),
       {},
       false},
      {"consent copy outside Windows", app(8011, u"D:\\copies\\consent.exe"), {}, true},
      {"process without image path", app(8012, u""), {}, false},
      {"excluded by file name", app(8013, u"d:\\tools\\myapp.exe"), {"MyApp.EXE"}, false},
      {"excluded by full path", app(8014, u"d:\\tools\\myapp.exe"), {"D:\\Tools\\MyApp.exe"}, false},
      {"full path excludes only that path", app(8015, u"e:\\other\\myapp.exe"), {"d:\\tools\\myapp.exe"}, true},
      {"editor, Windows directory unreadable", app(8016, u"D:\\Apps\\notepad.exe"), {}, true, true},
      {"lock screen anywhere, Windows directory unreadable", app(8017, u"D:\\x\\LogonUI.exe"), {}, false, true},
      {"lock app anywhere, Windows directory unreadable", app(8018, u"E:\\LockApp.exe"), {}, false, true},
      {"credential broker anywhere, Windows directory unreadable",
       app(8019, u"D:\\y\\CredentialUIBroker.exe"),
       {},
       false,
       true},
      {"consent copy, Windows directory unreadable", app(8020, u"D:\\copies\\consent.exe"), {}, false, true},
      {"shell experience host anywhere, Windows directory unreadable",
       app(8021, u"D:\\z\\ShellExperienceHost.exe"),
       {},
       false,
       true},
      {"shell host anywhere, Windows directory unreadable", app(8022, u"D:\\z\\shellhost.exe"), {}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    desktop.windows.setWindowsDirectory(c.windowsDirectoryUnreadable ? u"" : u"C:\\Windows");
    const WindowHandle window = desktop.createWindow(c.window);
    EXPECT_EQ(isEligibleTargetWindow(window, resolveApplicationIdentity(window), c.excluded, 0), c.eligible);
  }
  EXPECT_FALSE(isEligibleTargetWindow(0, ApplicationIdentity{}, {}, 0));
}

TEST_F(EligibilityTest, ExtraOwnProcessToolWindowIsNotEligible) {
  ScriptedDesktop::AppWindow widget;
  widget.processId = 8100;
  widget.imagePath = u"C:\\x\\widget.exe";
  widget.extendedStyle = platform::uia::wsExToolWindow;
  const WindowHandle window = desktop.createWindow(widget);
  EXPECT_TRUE(isEligibleTargetWindow(window, resolveApplicationIdentity(window), {}, 0));
  EXPECT_FALSE(isEligibleTargetWindow(window, resolveApplicationIdentity(window), {}, 8100));
  EXPECT_TRUE(isOwnToolWindow(window, 8100));
  EXPECT_FALSE(isOwnToolWindow(window, 0));
}

TEST(WindowsPaths, PathsUnderTheWindowsDirectory) {
  struct Case {
    std::string_view name;
    std::u16string path;
    std::u16string directory;
    bool under;
  };
  const Case cases[] = {
      {"long prefix, case and trailing separator", u"\\\\?\\C:\\WINDOWS\\explorer.exe", u"C:\\Windows\\", true},
      {"sibling folder with the same prefix", u"C:\\WindowsApps\\x.exe", u"C:\\Windows", false},
      {"forward slashes", u"c:/windows/system32/a.exe", u"C:\\Windows", true},
      {"the directory itself", u"C:\\Windows", u"C:\\Windows", false},
      {"empty directory", u"C:\\Windows\\a.exe", u"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isPathUnderDirectory(c.path, c.directory), c.under);
  }
  EXPECT_EQ(normalizeWindowsPath(u"C:\\"), u"c:\\");
  EXPECT_EQ(lowercaseFileName(u"C:\\X\\LogonUI.EXE"), u"logonui.exe");
  EXPECT_EQ(lowercaseFileName(u"C:Consent.exe"), u"consent.exe");
  EXPECT_EQ(lowercaseFileName(u"C:\\X\\"), u"");
  EXPECT_TRUE(isLockOrCredentialProcess(u"C:\\Windows\\System32\\consent.exe", u"C:\\Windows"));
  EXPECT_TRUE(isLockOrCredentialProcess(u"D:\\copies\\consent.exe", u"")) << "unknown Windows directory: by name";
  EXPECT_FALSE(isLockOrCredentialProcess(u"D:\\copies\\consent.exe", u"C:\\Windows"));
}

TEST(PasswordManagers, RecognisedByApplicationKey) {
  auto identity = [](std::u16string path) {
    ApplicationIdentity id;
    id.executablePath = std::move(path);
    return id;
  };
  EXPECT_TRUE(isPasswordManagerProcess(identity(u"C:\\Program Files\\KeePassXC\\KeePassXC.exe")));
  EXPECT_TRUE(isPasswordManagerProcess(identity(u"C:\\x\\1Password.exe")));
  EXPECT_FALSE(isPasswordManagerProcess(identity(u"C:\\Tools\\keepass2.exe")));
  ApplicationIdentity framed = identity(u"C:\\Windows\\System32\\ApplicationFrameHost.exe");
  framed.appUserModelId = "bitwarden.exe";
  EXPECT_TRUE(isPasswordManagerProcess(framed)) << "compared with the key exactly, whatever formed it";
}

TEST(PropertyList, ValuesOfAriaPropertyLists) {
  struct Case {
    std::string_view name;
    std::u16string list;
    std::optional<std::u16string> expected;
  };
  const Case cases[] = {
      {"plain pair", u"type=search;placeholder=Find", u"Find"},
      {"escaped separator and further equals", u"placeholder=a\\;b=c", u"a;b=c"},
      {"repeated key", u"placeholder=x;placeholder=y", std::nullopt},
      {"dangling escape", u"placeholder=x\\", std::nullopt},
      {"pair without equals", u"flag;placeholder=x", u"x"},
      {"key compared with case", u"PlaceHolder=x", std::nullopt},
      {"value of 256 units", u"placeholder=" + std::u16string(256, u'v'), std::u16string(256, u'v')},
      {"value of 257 units", u"placeholder=" + std::u16string(257, u'v'), std::nullopt},
      {"list of 4096 units", u"placeholder=x;" + std::u16string(4096 - 14, u'z'), u"x"},
      {"list of 4097 units", u"placeholder=x;" + std::u16string(4097 - 14, u'z'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(findPropertyListValue(c.list, u"placeholder"), c.expected);
  }
}

}  // namespace
}  // namespace murmurquill
