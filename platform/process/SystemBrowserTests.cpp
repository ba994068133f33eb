/*
 * Checks which addresses get through to the opener and how its answer becomes the result of the
 * launch. Most tests install a script inside the process, so no program is started. The last one
 * names small shell programs through the environment variable instead, runs them for real and
 * reads back the file each writes beside itself.
 */
#include "platform/process/SystemBrowser.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <stdexcept>
#include <vector>

#include "platform/core/Environment.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill::platform::process {
namespace {

const std::vector<std::u16string> signInHosts = {u"accounts.example.com", u"api.example.com"};

// `opened` is the result expected from the launch and from the check alone, so the two cannot
// drift apart.
struct BrowserAddressCase {
  const char* name;
  std::u16string url;
  bool opened;
};

TEST(SystemBrowser, OnlyHttpsAddressesOfTheNamedHostsReachTheOpener) {
  // In the too long case the part before the filler is 29 units, which makes 29 + 16384 = 16413,
  // over the limit of 16384.
  const std::vector<BrowserAddressCase> cases = {
      {"canonical", u"https://accounts.example.com/o/oauth2/auth?state=x&nonce=y", true},
      {"second host, explicit 443", u"https://api.example.com:443/auth/desktop/sign-in?browser_key=k", true},
      {"host in another letter case", u"https://API.Example.com/x", true},
      {"http", u"http://accounts.example.com/x", false},
      {"other port", u"https://accounts.example.com:8443/x", false},
      {"user name", u"https://user@accounts.example.com/x", false},
      {"user and password", u"https://user:pw@accounts.example.com/x", false},
      {"other host", u"https://evil.example.net/x", false},
      {"allowed host as a suffix only", u"https://accounts.example.com.evil.net/x", false},
      {"allowed host as a user name", u"https://accounts.example.com@evil.net/x", false},
      {"file", u"file:///etc/passwd", false},
      {"app scheme", u"murmurquill://auth/?code=1", false},
      {"option-like", u"--help", false},
      {"blank inside", u"https://accounts.example.com/a b", false},
      {"newline inside", u"https://accounts.example.com/a\nb", false},
      {"empty", u"", false},
      {"too long", u"https://accounts.example.com/" + std::u16string(maxBrowserUrlUnits, u'a'), false},
  };
  for (const auto& c : cases) {
    // Each case gets a new script with an empty list. It answers true, so a false result can only
    // come from the checks.
    ScopedBrowserLaunchScript script([](const std::u16string&) { return true; });
    EXPECT_EQ(launchUriInBrowser(c.url, signInHosts), c.opened) << c.name;
    EXPECT_EQ(isBrowserLaunchAllowed(c.url, signInHosts), c.opened) << c.name;
    const auto launched = script.launched();
    if (c.opened) {
      ASSERT_EQ(launched.size(), 1u) << c.name;
      // The address must arrive unchanged: the capitals in API.Example.com are ignored for the
      // comparison but kept in what is handed on.
      EXPECT_EQ(launched[0], c.url) << c.name;
    } else {
      EXPECT_TRUE(launched.empty()) << c.name;
    }
  }
}

TEST(SystemBrowser, NoAllowedHostOpensNothing) {
  ScopedBrowserLaunchScript script([](const std::u16string&) { return true; });
  EXPECT_FALSE(launchUriInBrowser(u"https://accounts.example.com/", {}));
  // Unlike the empty list above, this one has an entry, but one that names no host and must not
  // match every address.
  const std::vector<std::u16string> emptyHost = {u""};
  EXPECT_FALSE(launchUriInBrowser(u"https://accounts.example.com/", emptyHost));
  EXPECT_TRUE(script.launched().empty());
}

TEST(SystemBrowser, TheOpenersAnswerIsTheResultAndAFailureCountsAsNotOpened) {
  {
    ScopedBrowserLaunchScript script([](const std::u16string&) { return false; });
    EXPECT_FALSE(launchUriInBrowser(u"https://accounts.example.com/", signInHosts));
    // The address is listed although the answer was false: the list holds what was handed over,
    // not what was opened.
    EXPECT_EQ(script.launched().size(), 1u);
  }
  {
    // The exception must not reach the caller of the launch, which sees a plain false.
    ScopedBrowserLaunchScript script([](const std::u16string&) -> bool { throw std::runtime_error("no desktop"); });
    EXPECT_FALSE(launchUriInBrowser(u"https://accounts.example.com/", signInHosts));
  }
}

// A scripted browser: records the address it is given and exits with `code`.
std::filesystem::path scriptedBrowser(const std::filesystem::path& folder, const std::string& name, int code) {
  const auto program = folder / name;
  // `$0` is the path the program was started by, so one named opens writes opens.seen in the same
  // folder. `printf '%s'` adds no newline, which lets the tests compare the text exactly.
  std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.seen\"\nexit " << code << "\n";
  ::chmod(program.c_str(), 0700);
  return program;
}

// A file that does not exist reads as an empty string, so a program that never ran gives an empty
// result.
std::string seenBy(const std::filesystem::path& program) {
  std::ifstream in(program.string() + ".seen");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SystemBrowser, ALocalRunsScriptedBrowserIsRunInsteadOfTheDesktopsOpener) {
  testing::TempFolder folder;
  const auto opens = scriptedBrowser(folder.path(), "opens", 0);
  const auto fails = scriptedBrowser(folder.path(), "fails", 3);
  const std::u16string url = u"https://accounts.example.com/o/oauth2/auth?state=x";
  {
    ScopedEnvironmentVariable browser("MURMURQUILL_BROWSER_PROGRAM", opens.string());
    // The launch waits for the program to exit, for up to `openerPatience`, so the file is written
    // by the time it is read below.
    EXPECT_TRUE(launchUriInBrowser(url, signInHosts));
    EXPECT_EQ(seenBy(opens), "https://accounts.example.com/o/oauth2/auth?state=x");
    EXPECT_FALSE(launchUriInBrowser(u"https://evil.example.net/", signInHosts));
    // Another run would have overwritten the file, so finding the earlier address shows that the
    // program was not started again.
    EXPECT_EQ(seenBy(opens), "https://accounts.example.com/o/oauth2/auth?state=x") << "a refused address runs nothing";
  }
  {
    ScopedEnvironmentVariable browser("MURMURQUILL_BROWSER_PROGRAM", fails.string());
    EXPECT_FALSE(launchUriInBrowser(url, signInHosts)) << "its exit code is the answer";
    // The program did run, so the false above comes from its exit code 3 and not from a failed
    // start.
    EXPECT_FALSE(seenBy(fails).empty());
  }
  // Only an absolute path to an executable file is taken; anything else leaves the desktop's opener.
  const auto notExecutable = folder.path() / "plain";
  // A stream creates the file without execute permission, so the path is absolute and a regular
  // file, and only the access check turns it down.
  std::ofstream(notExecutable) << "#!/bin/sh\nexit 0\n";
  struct Case {
    const char* name;
    std::string named;
    std::string runs;
  };
  const Case cases[] = {
      {"absolute executable", opens.string(), opens.string()},
      {"relative name", "opens", "/usr/bin/xdg-open"},
      {"not executable", notExecutable.string(), "/usr/bin/xdg-open"},
      {"a folder", folder.path().string(), "/usr/bin/xdg-open"},
      {"missing", (folder.path() / "missing").string(), "/usr/bin/xdg-open"},
      {"empty", "", "/usr/bin/xdg-open"},
  };
  for (const auto& c : cases) {
    ScopedEnvironmentVariable browser("MURMURQUILL_BROWSER_PROGRAM", c.named);
    // This asks only for the choice of program and starts nothing, so the desktop's opener need
    // not be installed for the test.
    EXPECT_EQ(browserOpenerProgram(), c.runs) << c.name;
  }
}

}  // namespace
}  // namespace murmurquill::platform::process
