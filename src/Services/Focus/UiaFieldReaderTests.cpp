#include "Services/Focus/UiaFieldReader.h"

#include <gtest/gtest.h>

#include <mutex>

#include "Services/Focus/FocusActivity.h"
#include "Services/Focus/FocusedFieldExamination.h"
#include "Services/Focus/FocusTestSupport.h"
#include "Services/Focus/ScriptedApplicationsTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/uia/AutomationTestControl.h"

namespace murmurquill {
namespace {

namespace uia = platform::uia;
using focustest::ScriptedDesktop;

constexpr std::uint64_t scriptedStart = 133000000000000000ull;  // the scripted processes' start time

class RecordingReceiver final : public IWindowsPairReadSignal {
 public:
  void onFieldSignal(const std::string& label, bool selectionChanged) override {
    std::lock_guard lock(mutex);
    signals.emplace_back(label, selectionChanged);
  }
  std::vector<std::pair<std::string, bool>> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(signals, {});
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, bool>> signals;
};

// Applications with their windows, fields and processes, and a reader bound against them; time
// runs on a manual clock that slow providers advance.
class FieldReaderTest : public ::testing::Test {
 public:
  void SetUp() override { tree.setProviderClock(&clock); }

  // A top-level window of `pid` (image `path`) in front, its native focus on `focus` (itself when 0).
  WindowHandle frontWindow(std::uint32_t pid, std::u16string path, std::u16string className = u"AppWindow") {
    ScriptedDesktop::AppWindow app;
    app.processId = pid;
    app.imagePath = std::move(path);
    app.className = std::move(className);
    app.rect = uia::Rect{100, 100, 900, 700};
    const WindowHandle window = desktop.createWindow(app);
    desktop.focusInside(window, window);
    desktop.input.setForegroundWindow(window);
    return window;
  }
  WindowHandle childWindow(WindowHandle parent, std::uint32_t pid, std::u16string className, std::uint64_t style = 0) {
    ScriptedDesktop::AppWindow app;
    app.processId = pid;
    app.className = std::move(className);
    app.parent = parent;
    const WindowHandle child = desktop.createWindow(app);
    auto facts = desktop.windows.windowFacts(child);
    facts.style = style;
    desktop.windows.setWindowFacts(child, facts);
    return child;
  }

  uia::ScriptedElement textField(std::vector<std::int32_t> runtimeId, std::uint32_t pid, std::u16string text) {
    uia::ScriptedElement e;
    e.runtimeId = std::move(runtimeId);
    e.processId = pid;
    e.keyboardFocus = true;
    e.hasTextPattern = true;
    e.text = std::move(text);
    e.selections = {{e.text.size(), 0}};
    e.automationId = u"body";
    e.bounds = uia::Rect{120, 150, 520, 350};
    return e;
  }

  uia::ElementId focus(uia::ScriptedElement element, uia::ElementId parent = 0) {
    const auto id = tree.addElement(std::move(element), parent);
    tree.setFocusedElement(id);
    return id;
  }

  // The snapshot a capture of `window` would have taken with `elementKey` focused.
  TargetSnapshot snapshotOf(WindowHandle window, std::optional<std::string> elementKey,
                            std::int32_t controlType = uia::controlType::edit, std::u16string className = {}) {
    TargetSnapshot s;
    s.sessionId.bytes[15] = 7;
    s.application = resolveApplicationIdentity(window);
    s.window = window;
    s.targetId = formatTargetId(s.application.processId, window);
    s.elementKey = std::move(elementKey);
    s.traits.editability = Editability::editable;
    s.nativeFocus = readNativeFocusState(window);
    ElementDescriptor d;
    d.controlType = controlType;
    d.automationId = u"body";
    d.className = std::move(className);
    d.left = 20;
    d.top = 50;
    d.width = 400;
    d.height = 200;
    d.boundsValid = true;
    s.descriptor = d;
    return s;
  }

  static FieldResolveRequest requestFor(const TargetSnapshot& snapshot) {
    FieldResolveRequest request;
    request.snapshot = snapshot;
    return request;
  }

  bool resolve(const TargetSnapshot& snapshot, std::u16string expectedText = {}, std::string label = {}) {
    category.clear();
    FieldResolveRequest request = requestFor(snapshot);
    request.observationLabel = std::move(label);
    request.expectedText = std::move(expectedText);
    return reader.resolveFocusedField(request, category);
  }

  FieldReadResult read(std::string_view purpose = "poll") {
    FieldReadResult result;
    reader.readFieldText(result, purpose);
    return result;
  }

  std::string keyPrefix(std::uint32_t pid, WindowHandle window) {
    return std::to_string(pid) + ":" + std::to_string(scriptedStart) + ":" + std::to_string(window) + ":";
  }

  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  ScriptedDesktop desktop;
  uia::AutomationTestControl tree;
  UiaFieldReader reader = makeUiaFieldReader();
  std::string category;
};

TEST_F(FieldReaderTest, IdentityKeysNameProcessWindowElementAndWhatTheFieldShows) {
  // A plain editor: process, start, window and element.
  const WindowHandle plain = frontWindow(7100, u"C:\\Apps\\editor.exe");
  focus(textField({42, 7}, 7100, u"draft"));
  ASSERT_TRUE(resolve(snapshotOf(plain, "uia:42.7"))) << reader.status().reason;
  EXPECT_EQ(reader.identityKey(), keyPrefix(7100, plain) + "uia:42.7");
  EXPECT_EQ(reader.controlTypeName(), "Edit");
  EXPECT_EQ(reader.processStartTime(), scriptedStart);
  EXPECT_TRUE(reader.status().reason.empty());
  EXPECT_TRUE(reader.isForegroundUnchanged());

  // A field of a hosted editor process names its provider.
  reader = makeUiaFieldReader();
  desktop.windows.setProcess(7102, uia::ScriptedProcess{u"C:\\Apps\\editorhost.exe", std::nullopt, scriptedStart + 5});
  const WindowHandle host = frontWindow(7101, u"C:\\Apps\\shell.exe");
  focus(textField({50, 1}, 7102, u"hosted"));
  auto hostedSnapshot = snapshotOf(host, "uia:50.1");
  hostedSnapshot.hostedEditor = HostedEditor{"uia:50", 7102, scriptedStart + 5};
  ASSERT_TRUE(resolve(hostedSnapshot)) << reader.status().reason;
  EXPECT_EQ(reader.identityKey(),
            keyPrefix(7101, host) + "uia:50.1:provider:7102:" + std::to_string(scriptedStart + 5));
}

TEST_F(FieldReaderTest, TabbedEditorKeyEndsWithTheSelectedTabAndATabSwitchEndsTheBinding) {
  const WindowHandle window = frontWindow(7200, u"C:\\Windows\\System32\\notepad.exe");
  const auto editor = focustest::TabbedEditor::add(tree, window, 7200, 2, 1);
  focus(textField({9, 9}, 7200, u"tab text"), editor.top);

  ASSERT_TRUE(resolve(snapshotOf(window, "uia:9.9"))) << reader.status().reason;
  EXPECT_EQ(reader.identityKey(), keyPrefix(7200, window) + "uia:9.9:tab:3.2");
  EXPECT_EQ(reader.classification().fieldRole, "document");
  EXPECT_TRUE(reader.isForegroundUnchanged());

  editor.select(tree, 0);
  EXPECT_FALSE(reader.isForegroundUnchanged()) << "another tab shows another document";
  const auto result = read();
  EXPECT_EQ(result.reason, "document_changed");
  EXPECT_EQ(result.status, FieldReadStatus::notRead);

  // A strip without one selected tab cannot name the document.
  editor.select(tree, std::nullopt);
  UiaFieldReader other = makeUiaFieldReader();
  std::string why;
  EXPECT_FALSE(other.resolveFocusedField(requestFor(snapshotOf(window, "uia:9.9")), why));
  EXPECT_EQ(other.status().reason, "selected_tab_unavailable");
  EXPECT_EQ(why, "no_focused_field");
}

TEST_F(FieldReaderTest, ScintillaEditorIsBoundNativelyByItsDocumentAndADocumentSwitchEndsTheBinding) {
  const WindowHandle window = frontWindow(7300, u"C:\\Program Files\\Notepad++\\notepad++.exe");
  const WindowHandle control = childWindow(window, 7300, u"Scintilla");
  desktop.focusInside(window, control);
  focustest::ScintillaDocumentWindow scintilla{0xABC0, u"int main() {}"};
  desktop.windows.setMessageHandler(control, scintilla.messages());
  const auto snapshot = snapshotOf(window, nativeFocusKey(control), uia::controlType::document, u"Scintilla");

  ASSERT_TRUE(resolve(snapshot)) << reader.status().reason;
  EXPECT_EQ(reader.controlTypeName(), "Scintilla");
  EXPECT_EQ(reader.identityKey(),
            keyPrefix(7300, window) + "native:" + std::to_string(control) + ":doc:" + std::to_string(0xABC0));
  EXPECT_TRUE(reader.isForegroundUnchanged());
  auto result = read("dictation");
  EXPECT_EQ(result.status, FieldReadStatus::textPresent);
  EXPECT_EQ(result.text, u"int main() {}");
  EXPECT_EQ(result.method, "win32_window_text");
  EXPECT_EQ(result.controlTypeName, "Edit");

  scintilla.document = 0xDEF0;  // the same window now shows another file
  EXPECT_FALSE(reader.isForegroundUnchanged());
  result = read();
  EXPECT_EQ(result.reason, "document_changed");
  EXPECT_TRUE(result.text.empty());

  scintilla.document = 0;
  UiaFieldReader other = makeUiaFieldReader();
  std::string why;
  EXPECT_FALSE(other.resolveFocusedField(requestFor(snapshot), why));
  EXPECT_EQ(other.status().reason, "native_document_unavailable");
}

TEST_F(FieldReaderTest, ResolveFailuresCarryTheirCategoryAndDetail) {
  struct Case {
    std::string_view name;
    std::function<TargetSnapshot(FieldReaderTest&)> arrange;
    std::string category;
    std::string detail;
  };
  const Case cases[] = {
      {"password-style edit window",
       [](FieldReaderTest& t) {
         const WindowHandle w = t.frontWindow(7400, u"C:\\Apps\\login.exe");
         const WindowHandle edit = t.childWindow(w, 7400, u"RichEdit20W", uia::esPassword);
         t.desktop.focusInside(w, edit);
         t.focus(t.textField({4, 1}, 7400, u""));
         return t.snapshotOf(w, "uia:4.1");
       },
       "secure_input", "password_control"},
      {"password field",
       [](FieldReaderTest& t) {
         const WindowHandle w = t.frontWindow(7401, u"C:\\Apps\\login.exe");
         auto field = t.textField({4, 2}, 7401, u"");
         field.password = true;
         t.focus(field);
         return t.snapshotOf(w, "uia:4.2");
       },
       "secure_input", "password_control"},
      {"window now owned by another process (its id reused)",
       [](FieldReaderTest& t) {
         const WindowHandle w = t.frontWindow(7402, u"C:\\Apps\\editor.exe");
         t.focus(t.textField({4, 3}, 7402, u""));
         auto s = t.snapshotOf(w, "uia:4.3");
         s.application.processId = 7403;
         t.desktop.windows.setProcess(7403, uia::ScriptedProcess{u"C:\\Apps\\editor.exe", std::nullopt});
         return s;
       },
       "no_focused_field", "target_invalid"},
      {"process exited",
       [](FieldReaderTest& t) {
         const WindowHandle w = t.frontWindow(7404, u"C:\\Apps\\editor.exe");
         t.focus(t.textField({4, 4}, 7404, u""));
         auto s = t.snapshotOf(w, "uia:4.4");
         uia::ScriptedProcess gone{u"C:\\Apps\\editor.exe", std::nullopt};
         gone.running = false;
         t.desktop.windows.setProcess(7404, gone);
         return s;
       },
       "no_focused_field", "process_unavailable"},
      {"password manager",
       [](FieldReaderTest& t) {
         const WindowHandle w = t.frontWindow(7405, u"C:\\Apps\\KeePassXC.exe");
         t.focus(t.textField({4, 5}, 7405, u""));
         return t.snapshotOf(w, "uia:4.5");
       },
       "denylisted_app", "application_policy"},
      {"no focused field in the snapshot",
       [](FieldReaderTest& t) {
         const WindowHandle w = t.frontWindow(7406, u"C:\\Apps\\editor.exe");
         return t.snapshotOf(w, std::nullopt);
       },
       "no_focused_field", "application_policy"},
      {"search box",
       [](FieldReaderTest& t) {
         const WindowHandle w = t.frontWindow(7407, u"C:\\Apps\\editor.exe");
         auto field = t.textField({4, 7}, 7407, u"");
         field.ariaRole = u"SearchBox";
         t.focus(field);
         return t.snapshotOf(w, "uia:4.7");
       },
       "field_excluded", "field_policy"},
      {"element without runtime id",
       [](FieldReaderTest& t) {
         const WindowHandle w = t.frontWindow(7408, u"C:\\Apps\\editor.exe");
         t.focus(t.textField({}, 7408, u""));
         return t.snapshotOf(w, "uia:");
       },
       "no_focused_field", "element_unavailable"},
      {"another field has the focus",
       [](FieldReaderTest& t) {
         const WindowHandle w = t.frontWindow(7409, u"C:\\Apps\\editor.exe");
         t.focus(t.textField({4, 99}, 7409, u""));
         return t.snapshotOf(w, "uia:4.9");
       },
       "no_focused_field", "element_unavailable"},
      {"hosted editor process restarted",
       [](FieldReaderTest& t) {
         const WindowHandle w = t.frontWindow(7410, u"C:\\Apps\\shell.exe");
         t.desktop.windows.setProcess(7411,
                                      uia::ScriptedProcess{u"C:\\Apps\\host.exe", std::nullopt, scriptedStart + 9});
         t.focus(t.textField({4, 10}, 7411, u""));
         auto s = t.snapshotOf(w, "uia:4.10");
         s.hostedEditor = HostedEditor{"uia:4", 7411, scriptedStart + 1};
         return s;
       },
       "no_focused_field", "hosted_process_changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reader = makeUiaFieldReader();
    const TargetSnapshot snapshot = c.arrange(*this);
    EXPECT_FALSE(resolve(snapshot));
    EXPECT_EQ(category, c.category);
    EXPECT_EQ(reader.status().reason, c.detail);
  }
}

TEST_F(FieldReaderTest, ChangeSignalsCarryTheLabelUntilUnsubscribed) {
  const WindowHandle window = frontWindow(7500, u"C:\\Apps\\editor.exe");
  const auto field = focus(textField({8, 1}, 7500, u"first"));
  ASSERT_TRUE(resolve(snapshotOf(window, "uia:8.1"), u"first", "pair-17"));
  auto receiver = std::make_shared<RecordingReceiver>();
  reader.subscribeChanges(receiver);
  EXPECT_EQ(tree.eventHandlers(), 3u) << "text, selection and property registrations";

  tree.update(field, [](auto& e) { e.text = u"first second"; });
  tree.update(field, [](auto& e) { e.selections = {{0, 5}}; });
  tree.update(field, [](auto& e) { e.controlType = uia::controlType::document; });
  EXPECT_EQ(receiver->taken(),
            (std::vector<std::pair<std::string, bool>>{{"pair-17", false}, {"pair-17", true}, {"pair-17", false}}));

  reader.subscribeChanges(receiver);  // again: replaces, never doubles
  EXPECT_EQ(tree.eventHandlers(), 3u);
  reader.unsubscribeChanges();
  EXPECT_EQ(tree.eventHandlers(), 0u);
  tree.update(field, [](auto& e) { e.text = u"gone"; });
  EXPECT_TRUE(receiver->taken().empty());

  reader.subscribeChanges(receiver);
  receiver.reset();  // a receiver that is gone drops the signal without harm
  tree.update(field, [](auto& e) { e.text = u"later"; });
  reader = makeUiaFieldReader();
  EXPECT_EQ(tree.eventHandlers(), 0u) << "destroying the reader unsubscribes";
}

TEST_F(FieldReaderTest, UnresponsiveApplicationTimesOutInsteadOfHanging) {
  const WindowHandle window = frontWindow(7600, u"C:\\Apps\\editor.exe");
  const auto field = focus(textField({6, 1}, 7600, u"text"));
  ASSERT_TRUE(resolve(snapshotOf(window, "uia:6.1")));

  struct Case {
    std::string_view name;
    std::chrono::milliseconds latency;
    bool hung;
  };
  const Case cases[] = {
      {"slower than the transaction time-out", std::chrono::milliseconds(5000), false},
      {"hung provider", std::chrono::milliseconds(0), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tree.update(field, [&](auto& e) {
      e.latency = c.latency;
      e.hung = c.hung;
    });
    const auto before = platform::steadyNow();
    EXPECT_FALSE(reader.isForegroundUnchanged());
    const auto result = read();
    EXPECT_EQ(result.reason, "invalid_element");
    EXPECT_TRUE(result.text.empty());
    EXPECT_LT(platform::steadyNow() - before, std::chrono::seconds(2)) << "every call waited its time-out at most";
  }

  // A provider a little slow still answers.
  tree.update(field, [](auto& e) {
    e.hung = false;
    e.latency = std::chrono::milliseconds(20);
  });
  const auto result = read("dictation");
  EXPECT_EQ(result.text, u"text");
}

TEST_F(FieldReaderTest, FieldsUpToTheLimitAreReadWholeAndLongerOnesAsAWindowAroundTheInsertion) {
  const WindowHandle window = frontWindow(7700, u"C:\\Apps\\editor.exe");
  const auto field = focus(textField({7, 1}, 7700, std::u16string(20000, u'a')));
  ASSERT_TRUE(resolve(snapshotOf(window, "uia:7.1")));
  auto result = read("dictation");
  EXPECT_EQ(result.status, FieldReadStatus::textPresent);
  EXPECT_EQ(result.text.size(), 20000u);
  EXPECT_TRUE(result.complete);
  EXPECT_EQ(result.textOffset, 0u);
  EXPECT_EQ(result.sourceLength, 20000u);
  EXPECT_EQ(result.method, "uia_text_pattern");
  EXPECT_EQ(result.sequence, 1u);
  EXPECT_EQ(result.identityKey, reader.identityKey());

  std::u16string longer(20001, u'b');
  for (std::size_t i = 0; i < longer.size(); i += 1000) longer[i] = u'|';
  tree.update(field, [&](auto& e) { e.text = longer; });
  reader.setInsertionAnchor(InsertionAnchor{12000, 15000});
  result = read();
  EXPECT_FALSE(result.complete);
  EXPECT_EQ(result.textOffset, 2000u) << "10000 units before the insertion point";
  EXPECT_EQ(result.text, longer.substr(2000)) << "and up to 10000 after it, cut at the end";
  EXPECT_EQ(result.sequence, 2u);

  reader.setInsertionAnchor(InsertionAnchor{std::nullopt, 10});
  tree.update(field, [](auto& e) { e.selections = {}; });
  result = read();
  EXPECT_EQ(result.reason, "read_unavailable") << "no caret to read around";
}

TEST_F(FieldReaderTest, LongValueIsReadAroundTheExpectedCaretWithoutSplittingSurrogatePairs) {
  const WindowHandle window = frontWindow(7710, u"C:\\Apps\\editor.exe");
  auto field = textField({7, 2}, 7710, u"");
  field.hasTextPattern = false;
  field.hasValuePattern = true;
  field.value = std::u16string(25000, u'v');
  field.value[12000 - 4000] = 0xDC00;  // the window would start on the second half of a pair
  field.value[12000 - 4000 - 1] = 0xD800;
  focus(field);
  FieldResolveRequest request = requestFor(snapshotOf(window, "uia:7.2"));
  request.expectedCaretOffset = 12000;
  request.expectedText = std::u16string(500, u'x');
  ASSERT_TRUE(reader.resolveFocusedField(request, category));
  const auto result = read();
  EXPECT_EQ(result.method, "uia_value_pattern");
  EXPECT_FALSE(result.complete);
  EXPECT_EQ(result.textOffset, 8001u) << "half width 4000 around 12000, moved off the low surrogate";
  EXPECT_EQ(result.text.size(), 16000u - 8001u);
  EXPECT_EQ(result.sourceLength, 25000u);
}

TEST_F(FieldReaderTest, PlaceholderOnlyEditorReadsAsBlank) {
  const WindowHandle window = frontWindow(7800, u"C:\\Apps\\chat.exe");
  auto field = textField({12, 1}, 7800, u"Write a message");
  field.selections = {{0, 0}};
  // The shown words equal the field's text once canonical.
  const auto editor = focustest::PlaceholderEditor::add(tree, field, u"Write a  message");
  tree.setFocusedElement(editor.field);

  ASSERT_TRUE(resolve(snapshotOf(window, "uia:12.1")));
  auto result = read();
  EXPECT_TRUE(result.placeholderDetected);
  EXPECT_TRUE(result.text.empty());
  EXPECT_EQ(result.status, FieldReadStatus::textBlank);

  const auto deadline = platform::steadyNow() + std::chrono::milliseconds(250);
  auto automation = uia::Automation::create().value;
  const auto element = automation->focusedElement().value;
  EXPECT_FALSE(isPlaceholderOnly(automation, element, u"Write a reply", deadline)) << "other text is the user's";
  EXPECT_FALSE(isPlaceholderOnly(automation, element, u"Write a message", platform::steadyNow()))
      << "nothing is asked after the deadline";
  uia::ScriptedElement content;  // a second child beside the placeholder: real content
  content.className = u"span";
  tree.addElement(content, editor.field);
  EXPECT_FALSE(isPlaceholderOnly(automation, element, u"Write a message", deadline));
}

TEST_F(FieldReaderTest, BlankAndMalformedTextAndTheBaselineSelection) {
  const WindowHandle window = frontWindow(7900, u"C:\\Apps\\editor.exe");
  const auto field = focus(textField({13, 1}, 7900, u"hello there"));
  ASSERT_TRUE(resolve(snapshotOf(window, "uia:13.1")));
  tree.update(field, [](auto& e) { e.selections = {{6, 5}}; });

  auto result = read(dictationBaselinePurpose);
  EXPECT_EQ(result.selection, std::make_pair(std::uint64_t{6}, std::uint64_t{5}));
  result = read(dictationPurpose);
  EXPECT_FALSE(result.selection) << "later dictation reads skip the selection";

  struct Case {
    std::string_view name;
    std::u16string text;
    FieldReadStatus status;
    std::string reason;
    std::u16string stored;
  };
  const Case cases[] = {
      {"spaces only", u"   ", FieldReadStatus::textBlank, "", u"   "},
      {"empty", u"", FieldReadStatus::textBlank, "", u""},
      {"zero-width only", u"\u200B\uFEFF", FieldReadStatus::textBlank, "", u"\u200B\uFEFF"},
      {"text ending in half a pair", u"ok\xD83D", FieldReadStatus::textPresent, "", u"ok"},
      {"lone low surrogate", u"a\xDC00z", FieldReadStatus::notRead, "invalid_text", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tree.update(field, [&](auto& e) {
      e.text = c.text;
      e.selections = {{0, 0}};
    });
    result = read();
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(result.text, c.stored);
  }
}

TEST_F(FieldReaderTest, RecreatedFieldIsReboundOnlyWhenItHoldsTheInsertedTextOnce) {
  const WindowHandle window = frontWindow(8000, u"C:\\Apps\\editor.exe");
  const auto original = focus(textField({20, 1}, 8000, u"before"));
  ASSERT_TRUE(resolve(snapshotOf(window, "uia:20.1"), u"dictated words", "pair-3"));
  const std::string boundKey = reader.identityKey();
  auto receiver = std::make_shared<RecordingReceiver>();
  reader.subscribeChanges(receiver);

  // The application throws the field away and shows a new one in its place.
  const auto twice =
      focustest::recreateField(tree, original, textField({20, 2}, 8000, u"dictated words, dictated words"));
  auto result = read();
  EXPECT_FALSE(result.rebound) << "the inserted text twice cannot tell which field it is";
  EXPECT_EQ(result.reason, "invalid_element");

  const auto recreated = focustest::recreateField(tree, twice, textField({20, 3}, 8000, u"before dictated words"));
  result = read();
  ASSERT_TRUE(result.rebound);
  EXPECT_EQ(result.capturedElementBound, false);
  EXPECT_EQ(result.snapshotIdentity, "uia:20.3");
  EXPECT_EQ(result.identityKey, keyPrefix(8000, window) + "uia:20.3");
  EXPECT_NE(result.identityKey, boundKey);
  EXPECT_EQ(result.text, u"before dictated words");
  EXPECT_EQ(reader.identityKey(), result.identityKey);
  EXPECT_EQ(tree.eventHandlers(), 3u) << "the new field is watched instead";
  tree.update(recreated, [](auto& e) { e.text = u"before dictated words!"; });
  EXPECT_EQ(receiver->taken().size(), 1u);
}

TEST_F(FieldReaderTest, PreferredMethodIsTheOneThatLastGaveText) {
  const WindowHandle window = frontWindow(8100, u"C:\\Apps\\form.exe");
  auto field = textField({21, 1}, 8100, u"");
  field.hasTextPattern = false;
  field.hasValuePattern = true;
  field.value = u"value text";
  field.hasLegacyPattern = true;
  field.legacyRole = uia::roleSystemText;
  field.legacyValue = u"legacy text";
  const auto id = focus(field);
  ASSERT_TRUE(resolve(snapshotOf(window, "uia:21.1")));
  EXPECT_EQ(read().method, "uia_value_pattern");
  tree.update(id, [](auto& e) { e.failures["value"] = platform::hr::fail; });
  const auto result = read();
  EXPECT_EQ(result.reason, "read_unavailable") << "only the value pattern is tried once it worked";

  UiaFieldReader fresh = makeUiaFieldReader();
  ASSERT_TRUE(fresh.resolveFocusedField(requestFor(snapshotOf(window, "uia:21.1")), category));
  FieldReadResult legacy;
  fresh.readFieldText(legacy, "poll");
  EXPECT_EQ(legacy.method, "uia_legacy_accessible");
  EXPECT_EQ(legacy.text, u"legacy text");
  tree.update(id, [](auto& e) { e.legacyState = uia::stateSystemReadOnly; });
  UiaFieldReader readOnly = makeUiaFieldReader();
  ASSERT_TRUE(readOnly.resolveFocusedField(requestFor(snapshotOf(window, "uia:21.1")), category));
  readOnly.readFieldText(legacy, "poll");
  EXPECT_EQ(legacy.reason, "read_unavailable") << "a read-only or protected text is not a field";
}

}  // namespace
}  // namespace murmurquill
