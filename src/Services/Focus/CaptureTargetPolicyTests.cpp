#include "Services/Focus/CaptureTargetPolicy.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "Services/Focus/BlankText.h"

namespace murmurquill {
namespace {

TEST(BlankText, ClassifiesEmptyZeroWidthWhitespaceAndVisibleText) {
  struct Case {
    std::string_view name;
    std::u16string text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"empty", u"", "empty_string"},
      {"zero-width space alone", u"\u200B", "zero_width"},
      {"every zero-width character", u"\u200B\u200C\u200D\u2060\uFEFF", "zero_width"},
      {"space and byte order mark", u" \uFEFF", "whitespace_only"},
      {"line breaks and a no-break space", u"\r\n\u00A0\t", "whitespace_only"},
      {"a letter between spaces", u" a ", "none"},
      {"a letter outside the basic plane", u"\U0001F600", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classifyBlankText(c.text), c.expected);
  }
  for (const std::u16string& bad :
       {std::u16string(u"a\xD800"), std::u16string(u"\xDC00 "), std::u16string(u"x\xD800y")}) {
    try {
      classifyBlankText(bad);
      ADD_FAILURE() << "an unpaired surrogate must be refused";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), "Invalid UTF-16 Pair text");
    }
  }
}

TargetSnapshot target(std::u16string path, std::u16string automationId = {}, std::u16string className = {},
                      std::int32_t controlType = 50004) {
  TargetSnapshot s;
  s.application.processId = 10;
  s.application.executablePath = std::move(path);
  s.application.displayName = u"Some App";
  s.elementKey = "uia:1.2";
  ElementDescriptor d;
  d.controlType = controlType;
  d.automationId = std::move(automationId);
  d.className = std::move(className);
  s.descriptor = d;
  return s;
}

TargetSnapshot onPage(TargetSnapshot s, std::optional<std::string> host) {
  std::promise<BrowserPageReadResult> promise;
  s.browserPage = promise.get_future().share();
  if (host) promise.set_value({BrowserPage{*host, "/"}, ""});  // else still pending
  return s;
}

TEST(CaptureTargetPolicy, RolesAndSkipReasons) {
  struct Case {
    std::string_view name;
    TargetSnapshot snapshot;
    std::u16string role;
    std::u16string properties;
    std::string fieldRole;
    std::optional<std::string> skip;
    bool scintilla = false;
  };
  auto unresolved = target(u"C:\\x\\notepad.exe");
  unresolved.manualRequired = true;
  auto noElement = target(u"C:\\x\\notepad.exe");
  noElement.elementKey.reset();
  const Case cases[] = {
      {"password manager's search box", target(u"C:\\x\\1Password.exe"), u"searchbox", u"", "search_field",
       "field_excluded"},
      {"password manager's field", target(u"C:\\x\\1Password.exe"), u"textbox", u"", "unknown", "denylisted_app"},
      {"console host class in any case", target(u"C:\\x\\host.exe", u"", u"CASCADIA_HOSTING_WINDOW_CLASS"), u"", u"",
       "terminal", std::nullopt},
      {"terminal application", target(u"C:\\x\\WindowsTerminal.exe"), u"", u"", "terminal", std::nullopt},
      {"terminal automation id", target(u"C:\\x\\code.exe", u"terminal-input"), u"", u"", "terminal", std::nullopt},
      {"xterm class", target(u"C:\\x\\chrome.exe", u"", u"xterm-helper-textarea"), u"", u"", "terminal", std::nullopt},
      {"browser address bar", target(u"C:\\x\\firefox.exe", u"urlbar-input"), u"", u"", "address_bar", std::nullopt},
      {"omnibox class", target(u"C:\\x\\chrome.exe", u"", u"OmniboxViewViews"), u"", u"", "address_bar", std::nullopt},
      {"textbox on a listed chat page", onPage(target(u"C:\\x\\chrome.exe"), "claude.ai"), u"textbox", u"", "chat",
       std::nullopt},
      {"single-line textbox on a listed chat page", onPage(target(u"C:\\x\\chrome.exe"), "claude.ai"), u"textbox",
       u"multiline=false", "browser_text", std::nullopt},
      {"textbox on an unlisted page", onPage(target(u"C:\\x\\chrome.exe"), "example.org"), u"textbox", u"",
       "browser_text", std::nullopt},
      {"page lookup still pending", onPage(target(u"C:\\x\\chrome.exe"), std::nullopt), u"textbox", u"", "browser_text",
       std::nullopt},
      {"composer id anywhere with multiline textbox", target(u"C:\\x\\msedge.exe", u"prompt-textarea"), u"textbox",
       u"multiline=true", "chat", std::nullopt},
      {"prose editor of the chat application", target(u"C:\\x\\ChatGPT.exe", u"", u"ProseMirror ProseMirror-focused"),
       u"", u"", "chat", std::nullopt},
      {"prose document of the chat application",
       target(u"C:\\x\\ChatGPT.exe", u"", u"ProseMirror ProseMirror-focused", 50030), u"", u"", "unknown",
       std::nullopt},
      {"messenger input", target(u"C:\\x\\WeChat.exe", u"chat_input_field"), u"", u"", "chat", std::nullopt},
      {"chat application", target(u"C:\\x\\Slack.exe"), u"", u"", "chat", std::nullopt},
      {"plain editor", target(u"C:\\x\\notepad.exe"), u"", u"", "document", std::nullopt},
      {"code editor", target(u"C:\\x\\notepad++.exe", u"", u"Scintilla"), u"", u"", "code_app", std::nullopt, true},
      // The Linux programs of the same lists.
      {"Linux terminal", target(u"/usr/bin/xfce4-terminal"), u"", u"", "terminal", std::nullopt},
      {"terminal role over the accessibility bus", target(u"/usr/bin/python3", u"", u"terminal"), u"", u"", "terminal",
       std::nullopt},
      {"Linux browser", target(u"/usr/lib/chromium/chromium"), u"textbox", u"", "browser_text", std::nullopt},
      {"Linux chat application", target(u"/usr/lib/slack/slack"), u"", u"", "chat", std::nullopt},
      {"Linux text editor", target(u"/usr/bin/gedit"), u"", u"", "document", std::nullopt},
      {"Linux code editor", target(u"/usr/share/code/code"), u"", u"", "code_app", std::nullopt},
      {"Linux password manager", target(u"/usr/bin/keepassxc"), u"textbox", u"", "unknown", "denylisted_app"},
      {"unresolved target", unresolved, u"", u"", "unknown", "no_focused_field"},
      {"no focused element", noElement, u"", u"", "unknown", "no_focused_field"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = classifyCaptureTarget(c.snapshot, c.role, c.properties);
    EXPECT_EQ(result.fieldRole, c.fieldRole);
    EXPECT_EQ(result.skipReason, c.skip);
    EXPECT_EQ(result.scintillaEditor, c.scintilla);
    EXPECT_EQ(result.appName, "Some App");
  }
}

TEST(CaptureTargetPolicy, UnknownApplicationKey) {
  auto snapshot = target(u"C:\\x\\a:b.exe");  // a name no key can be formed from
  const auto result = classifyCaptureTarget(snapshot, u"", u"");
  EXPECT_EQ(result.appBundle, "unknown");
  EXPECT_EQ(result.fieldRole, "unknown");
  EXPECT_FALSE(result.skipReason);
}

}  // namespace
}  // namespace murmurquill
