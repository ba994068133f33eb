#include "App/NativeShell/Entry/StartOptions.h"

#include <gtest/gtest.h>

#include <set>

#include "App/NativeShell/Activation/NativeInstanceGuard.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;

StartInputs baseInputs(std::vector<std::u16string> args) {
  StartInputs in;
  in.arguments = {u"/opt/mq/app/murmurquill"};
  for (auto& a : args) in.arguments.push_back(std::move(a));
  in.imagePath = "/opt/mq/app/murmurquill";
  in.defaultInstanceProfileDirectory = "/home/u/.config/MurmurQuill/UserData";
  in.isRegularFile = [](const fs::path&) { return false; };
  in.systemUiLanguages = [] { return SystemUiLanguages{u"en-US", {}}; };
  return in;
}

TEST(ScanCommandLine, EachOptionSetsItsField) {
  struct Case {
    std::string_view name;
    std::vector<std::u16string> args;
    std::function<bool(const NativeShellOptions&)> check;
  };
  const Case cases[] = {
      {"--validation-root", {u"--validation-root", u"/s"}, [](auto& o) { return o.stateRoot == "/s"; }},
      {"--resources", {u"--resources", u"/r/en-US.json"}, [](auto& o) { return o.stringsFile == "/r/en-US.json"; }},
      {"--smoke", {u"--smoke"}, [](auto& o) { return o.smoke; }},
      {"--launch-at-login", {u"--launch-at-login"}, [](auto& o) { return o.launchAtLogin; }},
      {"--missing-runtime", {u"--missing-runtime"}, [](auto& o) { return o.missingRuntime; }},
      {"--system-smoke", {u"--system-smoke"}, [](auto& o) { return o.systemRuntime; }},
      {"--updated is accepted and ignored", {u"--updated"}, [](auto& o) { return !o.smoke && !o.activationLaunch; }},
      {"--auth-assets", {u"--auth-assets", u"/a"}, [](auto& o) { return o.authAssets == "/a"; }},
      {"--credential-profile", {u"--credential-profile", u"/c"}, [](auto& o) { return o.credentialProfile == "/c"; }},
      {"--environment", {u"--environment", u"test"}, [](auto& o) { return o.environment == "test"; }},
      {"--ui-language", {u"--ui-language", u"PT-br"}, [](auto& o) { return o.uiLanguage == u"pt-BR"; }},
      {"--ui-language=", {u"--ui-language=zh-hans"}, [](auto& o) { return o.uiLanguage == u"zh-Hans"; }},
      {"--murmurquill-environment=",
       {u"--murmurquill-environment=test"},
       [](auto& o) { return o.environment == "test"; }},
      {"--oauth-callback with a tone-share link",
       {u"--oauth-callback", u"murmurquill://tone-share?code=AB12CD34"},
       [](auto& o) { return o.toneShareLink == u"murmurquill://tone-share?code=AB12CD34" && o.activationLaunch; }},
      {"--oauth-callback with another link",
       {u"--oauth-callback", u"https://x/cb"},
       [](auto& o) { return o.authCallback == u"https://x/cb" && !o.activationLaunch; }},
      {"--protocol-guard", {u"--protocol-guard", u"/g"}, [](auto& o) { return o.protocolGuard == "/g"; }},
      {"--widget-assets", {u"--widget-assets", u"/w"}, [](auto& o) { return o.widgetAssets == "/w"; }},
      {"--data-directory", {u"--data-directory", u"/d"}, [](auto& o) { return o.dataDirectory == "/d"; }},
      {"--instance-profile", {u"--instance-profile", u"/i"}, [](auto& o) { return o.instanceProfile == "/i"; }},
      {"bare auth link",
       {u"murmurquill://auth/callback?x=1"},
       [](auto& o) { return o.authCallback == u"murmurquill://auth/callback?x=1" && o.activationLaunch; }},
      {"bare tone-share link",
       {u"murmurquill://tone-share?code=AB12CD34"},
       [](auto& o) { return o.toneShareLink == u"murmurquill://tone-share?code=AB12CD34" && o.activationLaunch; }},
      {"other scheme link only marks an activation",
       {u"murmurquill://other/x"},
       [](auto& o) { return o.activationLaunch && o.authCallback.empty() && o.toneShareLink.empty(); }},
      {"a link of 16384 units is accepted",
       {u"murmurquill://" + std::u16string(16384 - 14, u'x')},
       [](auto& o) { return o.activationLaunch; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::u16string> args = {u"app"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    NativeShellOptions o;
    EXPECT_TRUE(scanCommandLine(args, o));
    EXPECT_TRUE(c.check(o));
  }
}

TEST(ScanCommandLine, InvalidCommandLinesAreReported) {
  struct Case {
    std::string_view name;
    std::vector<std::u16string> args;
  };
  const Case cases[] = {
      {"unknown argument", {u"--unknown"}},
      {"options are case-sensitive", {u"--Smoke"}},
      {"value option as the last argument", {u"--validation-root"}},
      {"--environment without value", {u"--environment"}},
      {"--ui-language without value", {u"--ui-language"}},
      {"--oauth-callback without value", {u"--oauth-callback"}},
      {"unsupported UI language", {u"--ui-language=fr"}},
      {"empty UI language", {u"--ui-language="}},
      {"second UI language option", {u"--ui-language", u"en-US", u"--ui-language=pt-BR"}},
      {"link of 16385 units", {u"murmurquill://" + std::u16string(16385 - 14, u'x')}},
      {"plain word", {u"hello"}},
      {"a hotkey event that is neither press nor release", {u"--hotkey-event=down"}},
      {"an empty hotkey event", {u"--hotkey-event="}},
      {"two hotkey events", {u"--hotkey-event=press", u"--hotkey-event=release"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::u16string> args = {u"app"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    NativeShellOptions o;
    EXPECT_FALSE(scanCommandLine(args, o));
  }
}

TEST(ScanCommandLine, InvalidArgumentDoesNotStopTheScan) {
  NativeShellOptions o;
  EXPECT_FALSE(scanCommandLine({u"app", u"--bogus", u"--smoke", u"--validation-root", u"/s"}, o));
  EXPECT_TRUE(o.smoke);
  EXPECT_EQ(o.stateRoot, "/s");
}

TEST(PlanStart, ExitCodeTwoCases) {
  struct Case {
    std::string_view name;
    std::vector<std::u16string> args;
    std::optional<std::string> launcherPipe;
  };
  const Case cases[] = {
      {"invalid command line", {u"--bogus"}, std::nullopt},
      {"relative --validation-root", {u"--validation-root", u"rel/state"}, std::nullopt},
      {"environment other than test or production", {u"--environment", u"staging"}, std::nullopt},
      {"--missing-runtime with the system runtime", {u"--missing-runtime"}, std::nullopt},
      {"relative --resources with the system runtime", {u"--resources", u"strings.json"}, std::nullopt},
      {"relative --auth-assets", {u"--auth-assets", u"auth"}, std::nullopt},
      {"relative --credential-profile", {u"--credential-profile", u"creds"}, std::nullopt},
      {"relative --widget-assets", {u"--widget-assets", u"w"}, std::nullopt},
      {"--widget-assets in a plain smoke run",
       {u"--smoke", u"--validation-root", u"/s", u"--widget-assets", u"/w"},
       std::nullopt},
      {"--protocol-guard in a plain smoke run",
       {u"--smoke", u"--validation-root", u"/s", u"--protocol-guard", u"/opt/mq/app/g"},
       std::nullopt},
      {"--protocol-guard outside the installation", {u"--protocol-guard", u"/tmp/evil.sh"}, std::nullopt},
      {"--protocol-guard escaping the installation", {u"--protocol-guard", u"/opt/mq/app/../../tmp/g"}, std::nullopt},
      {"relative --protocol-guard", {u"--protocol-guard", u"guard.sh"}, std::nullopt},
      {"--data-directory without widget assets",
       {u"--smoke", u"--validation-root", u"/s", u"--data-directory", u"/d"},
       std::nullopt},
      {"relative --data-directory", {u"--data-directory", u"d"}, std::nullopt},
      {"relative --instance-profile", {u"--instance-profile", u"i"}, std::nullopt},
      {"--instance-profile without widget assets",
       {u"--smoke", u"--validation-root", u"/s", u"--instance-profile", u"/i"},
       std::nullopt},
      {"launcher start with a bad environment", {u"--environment", u"dev"}, std::string("pipe")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = baseInputs(c.args);
    in.launcherPipe = c.launcherPipe;
    EXPECT_FALSE(planStart(in).valid);
  }
}

TEST(PlanStart, PlainStartDerivesFoldersBesideTheProgram) {
  auto plan = planStart(baseInputs({}));
  ASSERT_TRUE(plan.valid);
  const auto& o = plan.options;
  EXPECT_TRUE(o.systemRuntime);
  EXPECT_EQ(o.stateRoot, "/home/u/.config/MurmurQuill/Logs/Native");
  EXPECT_EQ(o.authAssets, "/opt/mq/app/auth-renderer");
  EXPECT_EQ(o.widgetAssets, "/opt/mq/app/widget-renderer");
  EXPECT_EQ(o.stringsFile, "/opt/mq/app/localization/en-US.json");
  EXPECT_FALSE(plan.logToStateRoot);
  EXPECT_EQ(o.environment, "production");
}

TEST(PlanStart, SmokeAloneHasNoWidgetAndNoSystemRuntime) {
  auto plan = planStart(baseInputs({u"--smoke", u"--validation-root", u"/s", u"--environment", u"anything"}));
  ASSERT_TRUE(plan.valid);
  EXPECT_FALSE(plan.options.systemRuntime);
  EXPECT_TRUE(plan.options.widgetAssets.empty());
  EXPECT_TRUE(plan.logToStateRoot);
}

TEST(PlanStart, LauncherStartRecognisesTheInstalledLayout) {
  auto in = baseInputs({});
  in.imagePath = "/inst/versions/1.2.3/app/murmurquill";
  in.launcherPipe = "pipe";
  in.launcherActiveVersion = "1.2.3";
  auto plan = planStart(in);
  ASSERT_TRUE(plan.valid);
  EXPECT_EQ(plan.options.launcherExecutable, "/inst/MurmurQuill.exe");
  EXPECT_EQ(plan.options.stateRoot, "/inst/state/native-validation");
  EXPECT_TRUE(plan.startedByLauncher);

  in.launcherActiveVersion = "1.2.4";
  EXPECT_TRUE(planStart(in).options.launcherExecutable.empty());
}

TEST(PlanStart, BackendEnvironmentVariableIsOverriddenByOptions) {
  auto in = baseInputs({});
  in.backendEnvironment = "test";
  EXPECT_EQ(planStart(in).options.environment, "test");
  in.arguments.push_back(u"--environment");
  in.arguments.push_back(u"production");
  EXPECT_EQ(planStart(in).options.environment, "production");
}

TEST(PlanStart, AHotkeyEventIsTheActivationTextAndComesAlone) {
  for (const auto* event : {u"press", u"release"}) {
    const std::u16string name(event);
    auto plan = planStart(baseInputs({u"--hotkey-event=" + name}));
    ASSERT_TRUE(plan.valid);
    EXPECT_EQ(plan.options.hotkeyEvent, name);
    EXPECT_EQ(plan.activationText, u"murmurquill://hotkey/" + name);
    EXPECT_TRUE(isValidActivationText(plan.activationText)) << "the running instance takes it";
  }
  EXPECT_FALSE(isValidActivationText(u"murmurquill://hotkey/press2"));
  EXPECT_FALSE(isValidActivationText(u"murmurquill://hotkey/"));
  // A link beside it: which one would be handed over?
  EXPECT_FALSE(
      planStart(baseInputs({u"--hotkey-event=press", u"murmurquill://auth/open?environment=production"})).valid);
}

TEST(PlanStart, AuthOpenLinkBecomesTheActivationText) {
  auto plan = planStart(baseInputs({u"murmurquill://auth/open?environment=production", u"--environment", u"test"}));
  ASSERT_TRUE(plan.valid);
  EXPECT_EQ(plan.options.environment, "production");
  EXPECT_EQ(plan.activationText, u"murmurquill://auth/open?environment=production");
  EXPECT_TRUE(plan.options.authCallback.empty());
  EXPECT_TRUE(plan.options.activationLaunch);
}

TEST(PlanStart, TestLinkDoesNotMoveAProductionInstallationToTheTestBackend) {
  auto production = planStart(baseInputs({u"murmurquill://auth/open?environment=test"}));
  ASSERT_TRUE(production.valid);
  EXPECT_EQ(production.options.environment, "production");
  EXPECT_EQ(production.activationText, u"murmurquill://auth/open?environment=test");

  auto configured = planStart(baseInputs({u"--environment", u"test", u"murmurquill://auth/open?environment=test"}));
  EXPECT_EQ(configured.options.environment, "test");
  auto viaLauncher = baseInputs({u"murmurquill://auth/open?environment=test"});
  viaLauncher.backendEnvironment = "test";
  EXPECT_EQ(planStart(viaLauncher).options.environment, "test");
}

TEST(PlanStart, ToneShareLinkMovesIntoTheActivationText) {
  auto plan = planStart(baseInputs({u"murmurquill://tone-share?code=AB12CD34"}));
  EXPECT_EQ(plan.activationText, u"murmurquill://tone-share?code=AB12CD34");
  EXPECT_TRUE(plan.options.toneShareLink.empty());
}

TEST(PlanStart, StringsCatalogueFollowsLanguageAndFiles) {
  auto withLanguage = planStart(baseInputs({u"--resources", u"/r/x.json", u"--ui-language", u"zh-hans"}));
  EXPECT_EQ(withLanguage.options.stringsFile, "/r/zh-Hans.json");

  auto given = planStart(baseInputs({u"--resources", u"/r/x.json"}));
  EXPECT_EQ(given.options.stringsFile, "/r/x.json");

  auto in = baseInputs({});
  in.systemUiLanguages = [] { return SystemUiLanguages{u"pt-PT", {u"pt-BR"}}; };
  in.isRegularFile = [](const fs::path& p) { return p == "/opt/mq/app/localization/pt-BR.json"; };
  EXPECT_EQ(planStart(in).options.stringsFile, "/opt/mq/app/localization/pt-BR.json");
  in.isRegularFile = [](const fs::path&) { return false; };
  EXPECT_EQ(planStart(in).options.stringsFile, "/opt/mq/app/localization/en-US.json");
}

TEST(PlanStart, ProtocolGuardInsideTheInstallationIsAccepted) {
  auto plan = planStart(baseInputs({u"--protocol-guard", u"/opt/mq/app/tools/guard"}));
  EXPECT_TRUE(plan.valid);
}

}  // namespace
}  // namespace murmurquill
