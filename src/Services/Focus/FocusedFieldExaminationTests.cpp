#include "Services/Focus/FocusedFieldExamination.h"

#include <gtest/gtest.h>

#include "Services/Focus/FocusService.h"
#include "Services/Focus/FocusTestSupport.h"
#include "platform/uia/AutomationTestControl.h"

namespace murmurquill {
namespace {

namespace uia = platform::uia;

TEST(ApplicationRules, RowsMatchExecutableControlTypeAndEditability) {
  auto descriptor = [](std::int32_t type) {
    ElementDescriptor d;
    d.controlType = type;
    return std::optional<ElementDescriptor>(d);
  };
  struct Case {
    std::string_view name;
    std::u16string path;
    Editability editability;
    std::optional<ElementDescriptor> descriptor;
    ApplicationRuleValues expected;
  };
  const Case cases[] = {
      {"code editor edit control",
       u"C:\\x\\Code.exe",
       Editability::editable,
       descriptor(uia::controlType::edit),
       {true, 1, false}},
      {"code editor other control",
       u"C:\\x\\code.exe",
       Editability::editable,
       descriptor(uia::controlType::document),
       {}},
      {"insiders build",
       u"C:\\x\\Code - Insiders.exe",
       Editability::editable,
       descriptor(uia::controlType::edit),
       {true, 1, false}},
      {"notes document",
       u"C:\\x\\ONENOTE.EXE",
       Editability::editable,
       descriptor(uia::controlType::document),
       {true, 0, true}},
      {"notes pane needs undetermined",
       u"C:\\x\\onenote.exe",
       Editability::editable,
       descriptor(uia::controlType::pane),
       {}},
      {"not editable never matches",
       u"C:\\x\\code.exe",
       Editability::notEditable,
       descriptor(uia::controlType::edit),
       {}},
      {"no descriptor", u"C:\\x\\code.exe", Editability::editable, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(applyApplicationRules(c.path, c.editability, c.descriptor), c.expected);
  }
}

class InspectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = desktop.editor(6600);
    desktop.focusInside(window, window);
    desktop.input.setForegroundWindow(window);
    setFocusHookActive(true);
    context.processId = 6600;
    context.executablePath = u"C:\\Windows\\notepad.exe";
    context.window = window;
    automation = uia::Automation::create().value;
  }
  void TearDown() override { setFocusHookActive(false); }

  FocusedFieldCapture inspect(uia::ScriptedElement element, uia::ElementId parent = 0) {
    const auto id = tree.addElement(std::move(element), parent);
    tree.setFocusedElement(id);
    return inspectFocusedField(automation, window, session, context, true);
  }
  uia::ScriptedElement edit() {
    uia::ScriptedElement e;
    e.runtimeId = {5, 1};
    e.processId = 6600;
    e.keyboardFocus = true;
    e.hasValuePattern = true;
    e.value = u"abc";
    return e;
  }

  focustest::ScriptedDesktop desktop;
  uia::AutomationTestControl tree;
  std::shared_ptr<uia::Automation> automation;
  WindowHandle window = 0;
  ForegroundContext context;
  SessionId session;
};

TEST_F(InspectionTest, ConfirmedFocusedOffscreenEditIsNotRejected) {
  auto element = edit();
  element.offscreen = true;
  const auto capture = inspect(element);
  EXPECT_TRUE(capture.focusedOffscreenInput);
  EXPECT_EQ(capture.traits.editability, Editability::editable);
  EXPECT_EQ(capture.elementKey, "uia:5.1");

  setFocusHookActive(false);  // focus no longer provably unchanged: the offscreen field is rejected
  const auto rejected = inspect(element);
  EXPECT_FALSE(rejected.focusedOffscreenInput);
  EXPECT_EQ(rejected.traits.editability, Editability::notEditable);
  EXPECT_FALSE(rejected.elementKey);
  EXPECT_TRUE(rejected.descriptor) << "a rejected field keeps its descriptor";
}

TEST_F(InspectionTest, AriaRolesDecideSearchAndTextInputTraits) {
  struct Case {
    std::string_view name;
    std::int32_t controlType;
    std::optional<std::u16string> role;
    bool searchField;
    bool textInputRole;
  };
  const Case cases[] = {
      {"search box", uia::controlType::edit, u"searchbox", true, true},
      {"textbox role on a group", uia::controlType::group, u"textbox", false, true},
      {"edit without role", uia::controlType::edit, std::nullopt, false, true},
      {"edit with another role", uia::controlType::edit, u"combobox", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto element = edit();
    element.controlType = c.controlType;
    element.ariaRole = c.role;
    const auto capture = inspect(element);
    EXPECT_EQ(capture.traits.searchField, c.searchField);
    EXPECT_EQ(capture.traits.textInputRole, c.textInputRole);
  }
}

TEST_F(InspectionTest, ButtonLikeControlsAndFocusInAnotherProcessNeedManualSelection) {
  uia::ScriptedElement button;
  button.runtimeId = {6};
  button.processId = 6600;
  button.controlType = uia::controlType::button;
  auto capture = inspect(button);
  EXPECT_EQ(capture.traits.editability, Editability::notEditable);
  EXPECT_FALSE(capture.elementKey);

  auto foreign = edit();
  foreign.processId = 6601;  // a field of another process that no host element leads to
  capture = inspect(foreign);
  EXPECT_FALSE(capture.elementKey);
  EXPECT_FALSE(capture.nativeFocus);
}

TEST_F(InspectionTest, HostedEditorOfAnotherProcessIsTiedToItsHostOnlyWhenUnique) {
  desktop.windows.setProcess(6602, platform::uia::ScriptedProcess{u"C:\\x\\host.exe", std::nullopt});
  uia::ScriptedElement host;
  host.runtimeId = {9};
  host.processId = 6600;
  const auto hostId = tree.addElement(host);
  tree.setWindowElement(window, hostId);
  auto field = edit();
  field.runtimeId = {9, 1};
  field.processId = 6602;
  const auto hosted = inspect(field, hostId);
  ASSERT_TRUE(hosted.hostedEditor) << "the host is an ancestor of the focused field";
  EXPECT_EQ(hosted.hostedEditor->hostKey, "uia:9");
  EXPECT_EQ(hosted.hostedEditor->processId, 6602u);
  EXPECT_EQ(hosted.elementKey, "uia:9.1");

  // A field the tree does not lead to from the host, while two elements under the host claim focus.
  auto second = edit();
  second.runtimeId = {9, 2};
  second.processId = 6602;
  tree.addElement(second, hostId);
  auto detached = edit();
  detached.runtimeId = {9, 1};
  detached.processId = 6602;
  const auto capture = inspect(detached);
  EXPECT_FALSE(capture.hostedEditor);
  EXPECT_FALSE(capture.elementKey);
}

}  // namespace
}  // namespace murmurquill
