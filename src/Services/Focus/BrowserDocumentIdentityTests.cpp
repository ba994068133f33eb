#include "Services/Focus/BrowserDocumentIdentity.h"

#include <gtest/gtest.h>

#include "Services/Focus/FocusTestSupport.h"
#include "platform/uia/AutomationTestControl.h"

namespace murmurquill {
namespace {

namespace uia = platform::uia;

TEST(DocumentId, OnlyEditorDocumentAddressesOverHttpsGiveAnId) {
  const std::string id44(44, 'a');
  struct Case {
    std::string_view name;
    std::string url;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"further path and query dropped", "https://docs.google.com/document/d/" + id44 + "/edit?tab=t.0#heading",
       "https://docs.google.com/document/d/" + id44},
      {"presentation", "https://docs.google.com/presentation/d/Ab-_9/edit",
       "https://docs.google.com/presentation/d/Ab-_9"},
      {"upper-case host accepted and lowered", "https://DOCS.Google.com/document/d/x1",
       "https://docs.google.com/document/d/x1"},
      {"plain http refused", "http://docs.google.com/document/d/x1", std::nullopt},
      {"no id", "https://docs.google.com/document/d/", std::nullopt},
      {"dot in the id", "https://docs.google.com/document/d/a.b", std::nullopt},
      {"another host", "https://example.org/document/d/x1", std::nullopt},
      {"spreadsheet path", "https://docs.google.com/spreadsheets/d/x1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(documentIdFromUrl(c.url), c.expected);
  }
}

TEST(BrowserProcess, ImageNamesOfSupportedBrowsers) {
  struct Case {
    std::string_view name;
    std::u16string path;
    bool browser;
  };
  const Case cases[] = {
      {"mixed case", u"C:\\Program Files\\Google\\Chrome.EXE", true},
      {"firefox", u"C:\\Program Files\\Mozilla Firefox\\firefox.exe", true},
      {"without extension", u"C:\\x\\chrome", false},
      {"editor", u"C:\\Windows\\notepad.exe", false},
      {"Linux browser", u"/usr/lib/chromium/chromium", true},
      {"Linux browser of a Windows name", u"/opt/x/chrome.exe", true},
      {"Linux program", u"/usr/bin/gedit", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ApplicationIdentity identity;
    identity.executablePath = c.path;
    EXPECT_EQ(isBrowserProcess(identity), c.browser);
  }
  ApplicationIdentity normalizedOnly;
  normalizedOnly.normalizedExecutablePath = "c:\\x\\msedge.exe";
  EXPECT_TRUE(isBrowserProcess(normalizedOnly));
}

class BrowserPageTest : public ::testing::Test {
 protected:
  // A browser window in front with an outer document, an embedded frame document and a field.
  void SetUp() override {
    window = desktop.editor(6100, u"C:\\Apps\\chrome.exe");
    desktop.focusInside(window, window);
    desktop.input.setForegroundWindow(window);
    uia::ScriptedElement root;
    root.runtimeId = {1};
    root.nativeWindow = window;
    const auto rootId = automation.addElement(root);
    uia::ScriptedElement outer;
    outer.runtimeId = {2};
    outer.controlType = uia::controlType::document;
    outer.valueProperty = u"https://docs.google.com/document/d/OuterDoc/edit";
    outerId = automation.addElement(outer, rootId);
    uia::ScriptedElement frame = outer;
    frame.runtimeId = {3};
    frame.valueProperty = u"https://frames.example.net/embedded";
    const auto frameId = automation.addElement(frame, outerId);
    uia::ScriptedElement field;
    field.runtimeId = {4, 5};
    field.processId = 6100;
    fieldId = automation.addElement(field, frameId);
    automation.setFocusedElement(fieldId);
    snapshot.application.executablePath = u"C:\\Apps\\chrome.exe";
    snapshot.window = window;
    snapshot.elementKey = "uia:4.5";
  }

  focustest::ScriptedDesktop desktop;
  uia::AutomationTestControl automation;
  WindowHandle window = 0;
  uia::ElementId outerId = 0;
  uia::ElementId fieldId = 0;
  TargetSnapshot snapshot;
};

TEST_F(BrowserPageTest, OutermostDocumentBelowTheWindowDecides) {
  std::string reason;
  EXPECT_EQ(browserDocumentId(snapshot, &reason), "https://docs.google.com/document/d/OuterDoc");
  EXPECT_EQ(reason, "none");
  const auto page = readBrowserPage(snapshot, "4.5");
  ASSERT_TRUE(page.page);
  EXPECT_EQ(page.page->host, "docs.google.com");
}

TEST_F(BrowserPageTest, ReadsAnswerWithTheirReasons) {
  struct Case {
    std::string_view name;
    std::function<void()> change;
    std::string focusIdentity;
    std::string reason;
  };
  const Case cases[] = {
      {"focus moved to another element", [] {}, "9.9", "focus_changed"},
      {"no identity", [] {}, "", "no_focus_identity"},
      {"window in the back", [&] { desktop.input.setForegroundWindow(desktop.editor(6101)); }, "4.5",
       "foreground_changed"},
      {"automation refused", [&] { automation.refuseAutomation(platform::hr::fail); }, "4.5", "automation_unavailable"},
      {"address unreadable",
       [&] { automation.update(outerId, [](auto& e) { e.failures["valueProperty"] = platform::hr::fail; }); }, "4.5",
       "url_property_read_failed"},
      // The walk's moves up: a parent that cannot be read, an ancestor whose window is unreadable.
      {"parent unreadable",
       [&] { automation.update(outerId, [](auto& e) { e.failures["parent"] = platform::hr::fail; }); }, "4.5",
       "parent_read_failed"},
      {"window of an ancestor unreadable",
       [&] {
         automation.update(outerId, [](auto& e) {
           e.failures.erase("parent");
           e.failures["nativeWindow"] = platform::hr::fail;
         });
       },
       "4.5", "control_read_failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    EXPECT_EQ(readBrowserPageUrl(snapshot, c.focusIdentity, 80).reason, c.reason);
    desktop.input.setForegroundWindow(window);
    automation.refuseAutomation(0);
  }
  ApplicationIdentity editor;
  editor.executablePath = u"C:\\Windows\\notepad.exe";
  TargetSnapshot other = snapshot;
  other.application = editor;
  EXPECT_EQ(readBrowserPageUrl(other, "4.5", 80).reason, "unsupported_browser");
}

}  // namespace
}  // namespace murmurquill
