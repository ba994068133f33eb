#include "Services/Focus/ApplicationIdentity.h"

#include <gtest/gtest.h>

#include "platform/input/InputTestControl.h"
#include "platform/uia/DesktopWindowsTestControl.h"

namespace murmurquill {
namespace {

using platform::input::InputTestControl;
using platform::input::ScriptedWindow;
using platform::uia::DesktopWindowsTestControl;
using platform::uia::ScriptedProcess;
using platform::uia::WindowFacts;

WindowFacts classFacts(std::u16string className) {
  WindowFacts facts;
  facts.className = std::move(className);
  return facts;
}

ApplicationIdentity identityOf(std::u16string path, std::string aumid = {}) {
  ApplicationIdentity identity;
  identity.processId = 10;
  identity.executablePath = std::move(path);
  identity.appUserModelId = std::move(aumid);
  return identity;
}

TEST(ApplicationKey, KeysAndCanonicalNamesFollowTheExactRules) {
  struct Case {
    std::string_view name;
    ApplicationIdentity identity;
    std::string key;
    std::string canonical;
  };
  const std::string longName(124, 'a');
  const Case cases[] = {
      {"notepad++ has its backend name", identityOf(u"C:\\Program Files\\Notepad++\\notepad++.exe"), "notepad++.exe",
       "windows.notepad-plus-plus"},
      {"upper-case file name is lowered", identityOf(u"C:\\Tools\\MyApp.EXE"), "myapp.exe", "myapp.exe"},
      {"frame host answers with the packaged id, case kept",
       identityOf(u"C:\\Windows\\System32\\ApplicationFrameHost.exe", "Microsoft.Calc_8wekyb!App"),
       "Microsoft.Calc_8wekyb!App", "Microsoft.Calc_8wekyb!App"},
      {"frame host without packaged id has no key", identityOf(u"C:\\Windows\\System32\\ApplicationFrameHost.exe"), "",
       ""},
      {"component of exactly 128 bytes is kept", identityOf(u"C:\\x\\" + std::u16string(124, u'a') + u".exe"),
       longName + ".exe", longName + ".exe"},
      {"component over 128 bytes has no key", identityOf(u"C:\\x\\" + std::u16string(125, u'a') + u".exe"), "", ""},
      {"drive-relative name with a colon has no key", identityOf(u"C:notepad.exe"), "", ""},
      {"forward slashes separate too", identityOf(u"D:/apps/Tool.exe"), "tool.exe", "tool.exe"},
      {"non-ASCII letters keep their case", identityOf(u"C:\\x\\\u00C4pp.EXE"), "\xC3\x84pp.exe", "\xC3\x84pp.exe"},
      {"empty identity has no key", ApplicationIdentity{}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = appIdentityKey(c.identity);
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(canonicalApplicationName(key), c.canonical);
  }
}

TEST(ApplicationKey, InvalidUtf16PathFallsBackToTheNormalizedPathOnlyWhenThePathIsEmpty) {
  ApplicationIdentity identity = identityOf(std::u16string(u"C:\\x\\a") + char16_t(0xD800) + u".exe");
  identity.normalizedExecutablePath = "c:\\x\\other.exe";
  EXPECT_EQ(appIdentityKey(identity), "");
  identity.executablePath.clear();
  EXPECT_EQ(appIdentityKey(identity), "other.exe");
}

TEST(DefaultDisplayName, StemOfTheLastComponent) {
  struct Case {
    std::string_view name;
    std::u16string path;
    std::u16string expected;
  };
  const Case cases[] = {
      {"extension cut", u"C:\\Windows\\notepad.exe", u"notepad"},
      {"only the last dot cuts", u"D:\\Apps\\my.tool.exe", u"my.tool"},
      {"leading dot keeps the name", u"C:\\x\\.hidden", u".hidden"},
      {"two dots stay whole", u"C:\\x\\..", u".."},
      {"final dot only is dropped", u"C:\\x\\name.", u"name"},
      {"alternate stream ignored", u"C:\\x\\tool.exe:stream", u"tool"},
      {"drive-relative root skipped", u"C:notepad.exe", u"notepad"},
      {"empty path", u"", u"Unknown application"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(defaultDisplayName(c.path), c.expected);
  }
}

class IdentityFixture : public ::testing::Test {
 protected:
  WindowHandle window(std::uint32_t pid, WindowFacts facts = {}) {
    ScriptedWindow scripted;
    scripted.processId = pid;
    scripted.threadId = pid + 1;
    const WindowHandle handle = input.createWindow(scripted);
    desktop.setWindowFacts(handle, std::move(facts));
    return handle;
  }
  InputTestControl input;
  DesktopWindowsTestControl desktop;
};

TEST_F(IdentityFixture, NullOrUnknownWindowHasAnEmptyIdentity) {
  EXPECT_EQ(resolveApplicationIdentity(0), ApplicationIdentity{});
  EXPECT_EQ(resolveApplicationIdentity(0xdead0), ApplicationIdentity{});
}

TEST_F(IdentityFixture, DesktopApplicationGetsItsStemAndLowerCasedPath) {
  desktop.setProcess(4100, ScriptedProcess{u"C:\\Windows\\Notepad.EXE", std::nullopt});
  const auto identity = resolveApplicationIdentity(window(4100));
  EXPECT_EQ(identity.processId, 4100u);
  EXPECT_EQ(identity.executablePath, u"C:\\Windows\\Notepad.EXE");
  EXPECT_EQ(identity.normalizedExecutablePath, "c:\\windows\\notepad.exe");
  EXPECT_EQ(identity.displayName, u"Notepad");
  EXPECT_EQ(identity.appUserModelId, "");
}

TEST_F(IdentityFixture, ProcessThatCannotBeOpenedIsAnUnknownApplication) {
  const auto identity = resolveApplicationIdentity(window(4200));
  EXPECT_EQ(identity.processId, 4200u);
  EXPECT_EQ(identity.executablePath, u"");
  EXPECT_EQ(identity.displayName, u"Unknown application");
  EXPECT_EQ(appIdentityKey(identity), "");
}

TEST_F(IdentityFixture, FrameWindowTakesThePackagedApplicationOfItsCoreWindowChild) {
  desktop.setProcess(4300, ScriptedProcess{u"C:\\Windows\\System32\\ApplicationFrameHost.exe", std::nullopt});
  desktop.setProcess(4310, ScriptedProcess{u"C:\\Program Files\\WindowsApps\\calc.exe", u"Microsoft.Calc!App"});
  desktop.setAppsFolderName(u"Microsoft.Calc!App", u"Calculator");
  const WindowHandle frame = window(4300, classFacts(u"ApplicationFrameWindow"));
  WindowFacts child = classFacts(u"Windows.UI.Core.CoreWindow");
  child.parent = frame;
  window(4310, child);
  const auto identity = resolveApplicationIdentity(frame);
  EXPECT_EQ(identity.appUserModelId, "Microsoft.Calc!App");
  EXPECT_EQ(identity.displayName, u"Calculator");
  EXPECT_EQ(appIdentityKey(identity), "Microsoft.Calc!App");
}

TEST_F(IdentityFixture, UnidentifiedFrameWindowHasNeitherKeyNorDisplayName) {
  desktop.setProcess(4400, ScriptedProcess{u"C:\\Windows\\System32\\ApplicationFrameHost.exe", std::nullopt});
  const auto identity = resolveApplicationIdentity(window(4400, classFacts(u"ApplicationFrameWindow")));
  EXPECT_EQ(identity.displayName, u"");
  EXPECT_EQ(appIdentityKey(identity), "");
}

TEST_F(IdentityFixture, PackagedProcessTheShellCannotNameKeepsItsStem) {
  desktop.setProcess(4500, ScriptedProcess{u"C:\\Apps\\tool.exe", u"Vendor.Tool!App"});
  const auto identity = resolveApplicationIdentity(window(4500));
  EXPECT_EQ(identity.displayName, u"tool");
  EXPECT_EQ(identity.appUserModelId, "");
}

TEST_F(IdentityFixture, DisplayNameCacheIsEmptiedWhenItHolds64Names) {
  for (int i = 0; i < 65; ++i) {
    const std::u16string id = u"Cache.App" + std::u16string(1, static_cast<char16_t>(u'A' + i));
    desktop.setAppsFolderName(id, u"name");
  }
  // Fill with 64 names, then a 65th clears the cache before it goes in.
  for (int i = 0; i < 65; ++i) {
    packagedApplicationDisplayName(u"Cache.App" + std::u16string(1, static_cast<char16_t>(u'A' + i)));
  }
  const auto before = desktop.appsFolderLookups();
  packagedApplicationDisplayName(u"Cache.App" + std::u16string(1, static_cast<char16_t>(u'A' + 64)));
  EXPECT_EQ(desktop.appsFolderLookups(), before) << "the newest name stays cached";
  packagedApplicationDisplayName(u"Cache.AppA");
  EXPECT_EQ(desktop.appsFolderLookups(), before + 1) << "an earlier name is asked again";
}

TEST_F(IdentityFixture, FailedDisplayNameLookupsAreRetried) {
  const auto before = desktop.appsFolderLookups();
  EXPECT_EQ(packagedApplicationDisplayName(u"Missing.App"), u"");
  EXPECT_EQ(packagedApplicationDisplayName(u"Missing.App"), u"");
  EXPECT_EQ(desktop.appsFolderLookups(), before + 2);
}

}  // namespace
}  // namespace murmurquill
