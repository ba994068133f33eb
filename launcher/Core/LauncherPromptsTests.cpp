// What the launcher asks the user, and in which words: the restore-failure box after the restart
// budget ran out (Retry starts again) and when the activation state cannot be restored.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "App/Startup/StartFailure.h"
#include "launcher/Core/LauncherApplication.h"
#include "launcher/Core/LauncherNames.h"
#include "launcher/Core/LauncherTexts.h"
#include "platform/sysinfo/SystemIdentity.h"
#include "platform/winmsg/MessageBoxes.h"

namespace murmurquill::launcher {
namespace {

namespace fs = std::filesystem;
namespace winmsg = platform::winmsg;

TEST(LauncherTexts, TheUsersFirstShippedLanguageChoosesTheRow) {
  struct Case {
    const char* tag;
    const char* supported;  // "" for none
  };
  for (const auto& c :
       {Case{"en-GB", "en-US"}, Case{"EN", "en-US"}, Case{"pt", "pt-BR"}, Case{"pt-BR", "pt-BR"}, Case{"pt-PT", ""},
        Case{"zh", "zh-Hans"}, Case{"zh-CN", "zh-Hans"}, Case{"zh-Hans-TW", "zh-Hans"}, Case{"zh-TW", ""},
        Case{"zh-Hant", ""}, Case{"zh-HK", ""}, Case{"zh-x-tw", "zh-Hans"}, Case{"fr-FR", ""}, Case{"en_US", ""},
        Case{"en--US", ""}, Case{"en-abcdefghi", ""}, Case{"", ""}}) {
    EXPECT_EQ(supportedLanguageOf(c.tag), c.supported) << c.tag;
  }
  EXPECT_EQ(launcherLanguageFor({"fr-FR", "pt-BR", "en-US"}), "pt-BR");
  EXPECT_EQ(launcherLanguageFor({"fr-FR"}), "en-US");
  EXPECT_EQ(launcherLanguageFor({}), "en-US");
  EXPECT_EQ(launcherTextsFor("pt-BR").restoreFailure,
            u"O Murmur Quill n\u00E3o conseguiu restaurar este recurso. Tente novamente ou feche o aplicativo e "
            u"abra-o novamente.");
  EXPECT_EQ(launcherTextsFor("fr-FR").restoreFailure,
            u"Murmur Quill could not restore this feature. Try again, or close the app and reopen it.");
  EXPECT_EQ(launcherTextsFor("zh-Hans").restoreFailure.substr(0, 12), u"Murmur Quill");
}

// The user's default interface language is taken when it is shipped, before any of the preferred
// list; the list decides only when it is not.
TEST(LauncherTexts, TheDefaultInterfaceLanguageComesBeforeThePreferredList) {
  struct Case {
    const char* name;
    std::optional<std::string> defaultLanguage;
    std::vector<std::string> preferred;
    const char* chosen;
  };
  const Case cases[] = {
      {"a shipped default before a shipped list", "pt-BR", {"en-US", "pt-BR"}, "pt-BR"},
      {"a shipped default before an unshipped list", "zh-CN", {"fr-FR"}, "zh-Hans"},
      {"an unshipped default gives way to the list", "fr-FR", {"de-DE", "pt"}, "pt-BR"},
      {"no default", std::nullopt, {"zh-TW", "en-GB"}, "en-US"},
      {"nothing shipped", "fr-FR", {"de-DE"}, "en-US"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::sysinfo::ScopedSystemIdentityOverride facts(
        {.uiLanguages = c.preferred, .defaultUiLanguage = std::optional<std::string>(c.defaultLanguage)});
    EXPECT_EQ(preferredUiLanguage(), c.chosen);
  }
}

class LauncherPrompts : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "state");
    fs::create_directories(root / "versions" / "1.0.0" / "app");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path root = fs::temp_directory_path() / ("mq-launcher-prompts-" + randomHexToken());
  platform::sysinfo::ScopedSystemIdentityOverride language{
      {.uiLanguages = std::vector<std::string>{"pt-PT", "pt"}, .defaultUiLanguage = std::optional<std::string>()}};
};

TEST_F(LauncherPrompts, TheRestartPromptAsksRetryOrCancelAndRetryIsTheOnlyYes) {
  LauncherApplication launcher(LauncherSettings{root, root / "logs", {}, {}, {}});
  winmsg::ScopedMessageBoxScript script({winmsg::idRetry, winmsg::idCancel, 0});
  EXPECT_TRUE(launcher.askRetry());
  EXPECT_FALSE(launcher.askRetry());
  EXPECT_FALSE(launcher.askRetry()) << "a box that could not be shown counts as Cancel";
  const winmsg::MessageBoxRequest expected{std::u16string(launcherTextsFor("pt-BR").restoreFailure), u"Murmur Quill",
                                           winmsg::mbIconError | winmsg::mbRetryCancel};
  EXPECT_EQ(script.shown(), (std::vector<winmsg::MessageBoxRequest>(3, expected)));

  // A launcher that is stopping asks nothing more.
  launcher.requestStop();
  EXPECT_FALSE(launcher.askRetry());
  EXPECT_EQ(script.shown().size(), 3u);
}

// The box after the restart budget ran out says what failed when the application's own failure
// result says the system refused it a thread; any other end before readiness keeps the general
// text.
TEST_F(LauncherPrompts, TheRestartPromptSaysSoWhenTheLastStartWasRefusedAThread) {
  const fs::path result = root / "state" / "native-validation" / "result.json";
  struct Row {
    const char* name;
    std::optional<std::string> result;
    std::u16string_view text;
  };
  const auto failure = [](std::string_view diagnostic) {
    return R"({"diagnostic":")" + std::string(diagnostic) + R"(","hresult":-2147467259,"ready":false})";
  };
  const Row rows[] = {
      {"a start the system refused a thread", failure(threadStartRefusedDiagnostic),
       launcherTextsFor("pt-BR").threadStartRefused},
      {"another failed start", failure("Native authentication startup failed"),
       launcherTextsFor("pt-BR").restoreFailure},
      {"an end that wrote no result", std::nullopt, launcherTextsFor("pt-BR").restoreFailure},
      {"a damaged result", std::string("{ damaged"), launcherTextsFor("pt-BR").restoreFailure},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(result);
    if (row.result) {
      fs::create_directories(result.parent_path());
      std::ofstream(result, std::ios::binary) << *row.result;
    }
    LauncherApplication launcher(LauncherSettings{root, root / "logs", {}, {}, {}});
    launcher.reportNotReady(1, "unknown", "exited_before_ready");
    winmsg::ScopedMessageBoxScript script({winmsg::idCancel});
    EXPECT_FALSE(launcher.askRetry());
    EXPECT_EQ(script.shown(), (std::vector<winmsg::MessageBoxRequest>{{std::u16string(row.text), u"Murmur Quill",
                                                                       winmsg::mbIconError | winmsg::mbRetryCancel}}));
  }
  EXPECT_NE(launcherTextsFor("en-US").threadStartRefused.find(u"refused to start a thread"), std::u16string_view::npos);
  EXPECT_NE(launcherTextsFor("zh-Hans").threadStartRefused, launcherTextsFor("zh-Hans").restoreFailure);
}

TEST_F(LauncherPrompts, AnActivationStateBeyondRecoveryIsToldOutsideInstallationOnly) {
  for (const bool installation : {false, true}) {
    SCOPED_TRACE(installation);
    std::ofstream(root / "state" / "activation.json") << "{ damaged";
    std::ofstream(root / "state" / "activation.json.previous") << "also damaged";
    winmsg::ScopedMessageBoxScript script({winmsg::idOk});
    LauncherApplication launcher(LauncherSettings{root, root / "logs", {}, {}, {}});
    EXPECT_EQ(launcher.run(u"--smoke", installation, false, ""), 1);
    if (installation) {
      EXPECT_TRUE(script.shown().empty()) << "an installation shows no window";
    } else {
      EXPECT_EQ(script.shown(),
                (std::vector<winmsg::MessageBoxRequest>{
                    {std::u16string(launcherTextsFor("pt-BR").restoreFailure), u"Murmur Quill", winmsg::mbIconError}}));
    }
  }
}

// A stop that arrives just before the box about the unreadable state opens (nothing was open
// for it to dismiss yet) still ends the box at once: the launcher does not wait for an answer.
TEST_F(LauncherPrompts, AStopJustBeforeTheActivationStateBoxEndsTheBoxAtOnce) {
  std::ofstream(root / "state" / "activation.json") << "{ damaged";
  std::ofstream(root / "state" / "activation.json.previous") << "also damaged";
  LauncherApplication launcher(LauncherSettings{root, root / "logs", {}, {}, {}});
  launcher.requestStop();
  std::promise<int> code;
  auto ended = code.get_future();
  std::thread running([&] { code.set_value(launcher.run(u"--smoke", false, false, "")); });
  // Real time bounds the wait for the box's own thread; a box left waiting is then dismissed so
  // that the test can end.
  const bool endedByItself = ended.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!endedByItself) winmsg::dismissMessageBoxes();
  running.join();
  EXPECT_TRUE(endedByItself) << "the box waited for an answer after the stop";
  EXPECT_EQ(ended.get(), 1);
  EXPECT_TRUE(winmsg::openMessageBoxes().empty());
}

// A self-upgrade whose hand-off fails at the next start is the user's to decide: Retry takes the
// staged files again (as a retry), Cancel goes on with the current version.
TEST_F(LauncherPrompts, AFailedUpgradeHandoffAsksRetryOrCancel) {
  std::ofstream(root / "state" / "activation.json") << "{\n  \"activeVersion\": \"1.0.0\",\n  \"schemaVersion\": 2\n}\n";
  struct Case {
    const char* name;
    std::vector<int> answers;
    std::vector<bool> retries;  // what each hand-off step was asked
    bool installation;
  };
  const Case cases[] = {
      {"Retry, then Cancel", {winmsg::idRetry, winmsg::idCancel}, {false, true}, false},
      {"no box could be shown", {0}, {false}, false},
      {"an installation shows nothing", {}, {false}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    winmsg::ScopedMessageBoxScript script(c.answers);
    std::vector<bool> retries;
    LauncherSettings settings{root, root / "logs", {}, {}, {}};
    settings.maintenanceHandoff = [&](const fs::path&, ActivationState&, bool retry) -> MaintenanceContinuation {
      retries.push_back(retry);
      throw std::runtime_error("Cached update payload has changed");
    };
    LauncherApplication launcher(std::move(settings));
    int code = -1;
    try {
      code = launcher.run(u"--smoke", c.installation, false, "");
    } catch (const std::exception&) {
      // Cancel went on to the current version, which this installation does not hold.
    }
    EXPECT_EQ(retries, c.retries);
    if (c.installation) {
      EXPECT_EQ(code, 20);
    }
    const winmsg::MessageBoxRequest expected{std::u16string(launcherTextsFor("pt-BR").updateFailure), u"Murmur Quill",
                                             winmsg::mbIconError | winmsg::mbRetryCancel};
    EXPECT_EQ(script.shown(), std::vector<winmsg::MessageBoxRequest>(c.answers.size(), expected));
  }
}

}  // namespace
}  // namespace murmurquill::launcher
