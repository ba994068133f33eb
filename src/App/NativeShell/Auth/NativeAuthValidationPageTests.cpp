#include "App/NativeShell/Auth/NativeAuthValidationPage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "App/NativeShell/Auth/NativeAuthValidationTestSupport.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "platform/core/Utf.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/InputControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/WinuiTestSupport.h"

// The page composed over a scripted sign-in service: what reaches the service from the page's
// controls, and the bootstrap status file.
namespace murmurquill {
namespace {

using namespace auth_validation_testing;

struct ValidationPageRig {
  ValidationPageRig() {
    ui.bindToCurrentThread();
    page =
        std::make_unique<NativeAuthValidationPage>(host, service, ui, worker, localizer, folder / "auth-result.json");
    view = page->view();
  }
  void settle() {
    while (worker.runUntilIdle() + ui.runUntilIdle() > 0) {
    }
  }
  void hostState(std::int32_t state) { host->observer.lock()->onHostStateChanged(state); }
  std::string statusFile() const { return platform::testing::readFileBytes(folder / "auth-result.json"); }
  const NativeAuthValidationView::Controls& c() const { return view->controls(); }
  std::string statusLine() const { return platform::utf16ToUtf8OrThrow(c().status->text()); }

  PageUiThread uiThread;
  platform::testing::TempFolder folder;
  ManualSerialExecutor ui;
  ManualSerialExecutor worker;
  KeyLocalizer localizer;
  std::shared_ptr<FakeValidationHost> host = std::make_shared<FakeValidationHost>();
  ScriptedValidationService service;
  std::unique_ptr<NativeAuthValidationPage> page;
  std::shared_ptr<NativeAuthValidationView> view;
};

std::string statusJson(bool restored, bool completed, bool succeeded, bool busy) {
  const auto b = [](bool v) { return v ? "true" : "false"; };
  return std::string("{\"accountRestored\":") + b(restored) + ",\"bootstrapCompleted\":" + b(completed) +
         ",\"bootstrapSucceeded\":" + b(succeeded) + ",\"busy\":" + b(busy) + ",\"schemaVersion\":1}";
}

TEST(NativeAuthValidationPage, ANewPageShowsTheStateDisabledAndWritesTheStatusFile) {
  ValidationPageRig rig;
  EXPECT_EQ(rig.statusFile(), statusJson(false, false, false, false));
  const auto& c = rig.c();
  EXPECT_EQ(rig.view->root()->content().get<std::shared_ptr<platform::winui::StackPanel>>(), c.content);
  ASSERT_EQ(c.content->children().size(), 12u);
  EXPECT_EQ(c.content->children().at(2), c.actions);
  EXPECT_EQ(c.content->children().at(4), c.password);
  EXPECT_EQ(c.content->children().at(11), c.hostArea);
  EXPECT_EQ(c.content->spacing(), 10);
  EXPECT_EQ(c.content->margin(), (platform::winui::Thickness{24, 0, 0, 0}));
  EXPECT_EQ(c.password->passwordRevealMode(), platform::winui::PasswordRevealMode::Hidden);
  EXPECT_EQ(platform::utf16ToUtf8OrThrow(c.headline->text()), "Authentication_Headline");
  EXPECT_EQ(rig.statusLine(), "SignIn_InProgress");
  ASSERT_EQ(c.actions->items().size(), 12u);
  EXPECT_EQ(c.actions->selectedIndex(), 0);
  EXPECT_FALSE(c.run->isEnabled());
  EXPECT_FALSE(c.actions->isEnabled());
  EXPECT_FALSE(c.cancel->isEnabled());
  EXPECT_TRUE(c.hostArea->content().empty());
}

TEST(NativeAuthValidationPage, TheStatusFileFollowsRestoreSignInAndSignOut) {
  ValidationPageRig rig;
  rig.service.restore = {RestoreSessionStatus::noSession, std::nullopt, std::nullopt};
  rig.hostState(1);
  EXPECT_EQ(rig.statusFile(), statusJson(false, false, false, true)) << "busy while the restore runs";
  EXPECT_TRUE(rig.c().cancel->isEnabled());
  EXPECT_FALSE(rig.c().run->isEnabled());
  rig.settle();
  EXPECT_EQ(rig.statusFile(), statusJson(false, true, true, false)) << "no session is still a finished bootstrap";
  EXPECT_TRUE(rig.c().run->isEnabled());

  rig.service.signIn = {SignInStatus::signedIn, "user_1", profileOf("ann@example.com"), "sess_1", {}, false};
  rig.c().email->setText(u"ann@example.com");
  rig.c().fullName->setText(u"Ann Lee");
  rig.c().password->setPassword(u"pw");
  rig.c().code->setText(u"123");
  rig.c().actions->setSelectedIndex(static_cast<std::int32_t>(NativeAuthAction::signInWithPassword));
  rig.c().run->invoke();
  EXPECT_TRUE(rig.c().password->password().empty()) << "secrets are emptied as the step starts";
  EXPECT_TRUE(rig.c().code->text().empty());
  EXPECT_EQ(rig.c().email->text(), u"ann@example.com");
  EXPECT_EQ(rig.c().fullName->text(), u"Ann Lee");
  rig.settle();
  EXPECT_EQ(rig.service.seen.back(), "ann@example.com/pw");
  EXPECT_EQ(rig.statusFile(), statusJson(true, true, true, false)) << "signed in without a restore";
  EXPECT_EQ(platform::utf16ToUtf8OrThrow(rig.c().account->text()), "ann@example.com");
  EXPECT_EQ(rig.c().actions->selectedIndex(), 1) << "the selection survives renders";

  rig.service.signOutResult.status = SignOutStatus::signedOut;
  rig.c().actions->setSelectedIndex(static_cast<std::int32_t>(NativeAuthAction::signOut));
  rig.c().run->invoke();
  rig.settle();
  EXPECT_EQ(rig.statusFile(), statusJson(false, true, true, false));
}

TEST(NativeAuthValidationPage, AnInputThatIsNotUtf16IsRefusedWithAnErrorWhileAnEmptyOneRuns) {
  ValidationPageRig rig;
  rig.hostState(1);
  rig.settle();
  const std::size_t calls = rig.service.calls.size();
  rig.c().actions->setSelectedIndex(static_cast<std::int32_t>(NativeAuthAction::signInWithPassword));
  rig.c().email->setText(u"ann@example.com");
  rig.c().password->setPassword(u"pw" + std::u16string(1, char16_t{0xD800}));
  rig.c().run->invoke();
  rig.settle();
  EXPECT_EQ(rig.service.calls.size(), calls) << "it was sent as an empty password before";
  EXPECT_EQ(rig.statusLine(), "Common_ErrorGeneric");

  rig.c().password->setPassword(u"");
  rig.c().run->invoke();
  rig.settle();
  ASSERT_EQ(rig.service.calls.size(), calls + 1) << "an empty input is the user's to send";
  EXPECT_EQ(rig.service.seen.back(), "ann@example.com/");
}

TEST(NativeAuthValidationPage, RunWithNothingSelectedChangesNothingAndCloseIsFinal) {
  ValidationPageRig rig;
  rig.hostState(1);
  rig.settle();
  const std::string before = rig.statusFile();
  const std::size_t calls = rig.service.calls.size();
  rig.c().actions->setSelectedIndex(-1);
  rig.c().run->invoke();
  rig.settle();
  EXPECT_EQ(rig.service.calls.size(), calls);
  EXPECT_EQ(rig.statusFile(), before);

  rig.page->close();
  rig.page->close();
  EXPECT_EQ(rig.host->shutdowns, 1);
  std::filesystem::remove(rig.folder / "auth-result.json");
  rig.page->statusWriter().onNativeAuthValidationChanged(NativeAuthValidationState{});
  rig.view->onNativeAuthValidationChanged(NativeAuthValidationState{});
  EXPECT_FALSE(std::filesystem::exists(rig.folder / "auth-result.json")) << "a closed page writes nothing";
  EXPECT_EQ(rig.statusLine(), "Common_SignIn");
}

}  // namespace
}  // namespace murmurquill
