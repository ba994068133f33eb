#include "Services/Foundation/Configuration/ConfigurationProvider.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <vector>

#include "Services/Foundation/Configuration/ServiceSettings.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnosticTestSupport.h"
#include "platform/core/Environment.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill {
namespace {

using platform::ScopedEnvironmentVariable;

// Clears every variable the provider reads, so each test starts from the shipped defaults.
class CleanEnvironment {
 public:
  CleanEnvironment() {
    for (const char* name :
         {"MURMURQUILL_STT_MODEL", "MURMURQUILL_LANGUAGE", "MURMURQUILL_SCENARIO", "MURMURQUILL_APPSFLYER_ENABLED",
          "MURMURQUILL_SERVICE_SETTINGS", "MURMURQUILL_API_HOST", "MURMURQUILL_AUTH_PUBLISHABLE_KEY",
          "MURMURQUILL_ANALYTICS_PROJECT_KEY", "MURMURQUILL_ANALYTICS_HOST", "MURMURQUILL_ATTRIBUTION_DEV_KEY",
          "MURMURQUILL_ATTRIBUTION_APP_ID", "MURMURQUILL_STT_HOST", "MURMURQUILL_AUTH_FRONTEND_HOST",
          "MURMURQUILL_GOOGLE_ACCOUNTS_HOST", "MURMURQUILL_SOURCE_PAGE_COLLAPSE_DOMAINS",
          "MURMURQUILL_DOWNLOAD_HOST"}) {
      vars.push_back(std::make_unique<ScopedEnvironmentVariable>(name, std::nullopt));
    }
  }

 private:
  std::vector<std::unique_ptr<ScopedEnvironmentVariable>> vars;
};

TEST(ConfigurationProvider, OnlyTheTwoEnvironmentNamesBuild) {
  CleanEnvironment clean;
  for (const std::string_view bad : {"Production", "prod", "TEST", " test", "remote", ""}) {
    SCOPED_TRACE(bad);
    try {
      DefaultConfigurationProvider provider(bad);
      ADD_FAILURE() << "expected invalid_argument";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Unknown Murmur Quill service environment");
    }
  }
  EXPECT_EQ(DefaultConfigurationProvider().configuration().serviceEnvironment, "production");
  EXPECT_EQ(DefaultConfigurationProvider("test").configuration().environment, "test");
}

TEST(ConfigurationProvider, ShippedValuesAreTheDefaults) {
  CleanEnvironment clean;
  struct Case {
    std::string_view environment;
    std::size_t authKeyLength;
    std::string_view authPrefix;
    std::string_view apiBase;
  };
  const Case cases[] = {
      {"production", 36, "pk_live_", "https://api.murmurquill.com"},
      {"test", 55, "pk_test_", "https://api.test.murmurquill.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment);
    const auto config = DefaultConfigurationProvider(c.environment).configuration();
    EXPECT_EQ(config.serviceEnvironment, c.environment);
    EXPECT_EQ(config.environment, c.environment);
    EXPECT_EQ(config.authPublishableKey.size(), c.authKeyLength);
    EXPECT_EQ(config.authPublishableKey.substr(0, c.authPrefix.size()), c.authPrefix);
    EXPECT_EQ(config.apiBaseUrl, c.apiBase);
    EXPECT_EQ(config.sttWebSocketUrl, "wss://" + std::string(c.apiBase.substr(8)) + "/stt-v2");
    EXPECT_EQ(config.auxiliaryUrl, "");
    EXPECT_EQ(config.analyticsProjectKey.size(), 48u);
    EXPECT_EQ(config.analyticsHost, "https://us.i.posthog.com");
    EXPECT_EQ(config.installAttribution.devKey, "Lm4Xc8Vq2Rt6Zp9Ns3Hw7K");
    EXPECT_EQ(config.installAttribution.appId, "murmurquill-windows");
    EXPECT_EQ(config.hotkeyHoldThresholdMs, 200u);
    EXPECT_FALSE(config.captureDeviceId);
    EXPECT_EQ(config.asrMode, "remote");
    EXPECT_EQ(config.sttModel, "");
    EXPECT_EQ(config.language, "en");
    EXPECT_EQ(config.scenario, "default");
    EXPECT_EQ((std::vector<std::uint64_t>{config.timeLimit1Ms, config.timeLimit2Ms, config.timeLimit3Ms,
                                          config.timeLimit4Ms, config.timeLimit5Ms, config.timeLimit6Ms}),
              (std::vector<std::uint64_t>{5000, 30000, 8000, 4000, 3000, 30000}));
  }
}

TEST(ConfigurationProvider, EnvironmentOverridesAreReadOnceAndKeptAsGiven) {
  CleanEnvironment clean;
  struct Case {
    std::string_view name;
    const char* variable;
    std::optional<std::string> value;
    std::string ServiceConfiguration::*field;
    std::string expected;
  };
  const Case cases[] = {
      {"empty language is the default", "MURMURQUILL_LANGUAGE", "", &ServiceConfiguration::language, "en"},
      {"two languages kept as they are", "MURMURQUILL_LANGUAGE", "de,fr", &ServiceConfiguration::language, "de,fr"},
      {"blanks are not trimmed", "MURMURQUILL_SCENARIO", " dictation ", &ServiceConfiguration::scenario, " dictation "},
      {"model", "MURMURQUILL_STT_MODEL", "nova-x", &ServiceConfiguration::sttModel, "nova-x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironmentVariable variable(c.variable, c.value);
    DefaultConfigurationProvider provider("production");
    EXPECT_EQ(provider.configuration().*c.field, c.expected);
    ScopedEnvironmentVariable changed(c.variable, std::string("later"));
    EXPECT_EQ(provider.configuration().*c.field, c.expected) << "read only at construction";
  }
}

TEST(ConfigurationProvider, AttributionSwitchAcceptsOnlyExactWords) {
  CleanEnvironment clean;
  struct Case {
    std::optional<std::string> value;
    bool keyPresent;
  };
  const Case cases[] = {
      {std::nullopt, true}, {"off", false}, {"No", false}, {"0", false},   {"FALSE", false},
      {"on", true},         {"YES", true},  {"1", true},   {"True", true}, {" off", true},
      {"off ", true},       {"nope", true}, {"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    ScopedEnvironmentVariable variable("MURMURQUILL_APPSFLYER_ENABLED", c.value);
    const auto config = DefaultConfigurationProvider("test").configuration();
    EXPECT_EQ(!config.installAttribution.devKey.empty(), c.keyPresent);
    EXPECT_EQ(config.installAttribution.appId, "murmurquill-windows");
  }
}

TEST(ConfigurationProvider, CollapseListComesFromTheEnvironmentOnlyWhenItIsSound) {
  struct Case {
    std::string_view name;
    std::optional<std::string> value;
    std::vector<std::string> list;
  };
  const Case cases[] = {
      {"unset: the shipped list", std::nullopt, defaultSourcePageCollapseDomains()},
      {"empty: the shipped list", std::string(), defaultSourcePageCollapseDomains()},
      {"a list of its own", std::string("tenantcloud.io,docs.wikihost.io"), {"tenantcloud.io", "docs.wikihost.io"}},
      {"a malformed entry keeps the shipped list", std::string("tenantcloud.io,Bad Host"),
       defaultSourcePageCollapseDomains()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironmentVariable variable("MURMURQUILL_SOURCE_PAGE_COLLAPSE_DOMAINS", c.value);
    EXPECT_EQ(DefaultConfigurationProvider("test").configuration().sourcePageCollapseDomains, c.list);
  }
  EXPECT_EQ(defaultSourcePageCollapseDomains(),
            (std::vector<std::string>{"slack.com", "atlassian.net", "jira.com", "sharepoint.com", "notion.site"}));
}

TEST(ConfigurationProvider, SettersChangeLaterCopiesOnly) {
  CleanEnvironment clean;
  DefaultConfigurationProvider provider;
  provider.setCaptureDeviceId(std::string("mic-1"));
  const auto before = provider.configuration();
  provider.setCaptureDeviceId(std::nullopt);
  provider.setDictationLanguage("auto-detect");
  const auto after = provider.configuration();
  EXPECT_EQ(before.captureDeviceId, std::optional<std::string>("mic-1"));
  EXPECT_EQ(before.language, "en");
  EXPECT_FALSE(after.captureDeviceId);
  EXPECT_EQ(after.language, "auto-detect");
}

TEST(ConfigurationProvider, ProductIdentity) {
  EXPECT_EQ(applicationDisplayName(), u"Murmur Quill");
  EXPECT_EQ(applicationVersion(), "1.0.15");
  EXPECT_EQ(httpUserAgent(), u"MurmurQuill/1.0.15");
}

TEST(ServiceSettings, FileAndEnvironmentReplaceShippedValuesInOrder) {
  CleanEnvironment clean;
  platform::testing::TempFolder folder;
  const auto file = folder / "service-settings.json";
  std::ofstream(file) << R"({"test":{"apiHost":"127.0.0.1:8443","analyticsHost":"localhost:9000",
                              "attributionDevKey":"file-key"},
                             "production":{"apiHost":"prod.example"}})";
  ScopedEnvironmentVariable settings("MURMURQUILL_SERVICE_SETTINGS", file.string());
  ScopedEnvironmentVariable devKey("MURMURQUILL_ATTRIBUTION_DEV_KEY", std::string("env-key"));
  const auto config = DefaultConfigurationProvider("test").configuration();
  EXPECT_EQ(config.apiBaseUrl, "https://127.0.0.1:8443");
  EXPECT_EQ(config.sttWebSocketUrl, "wss://127.0.0.1:8443/stt-v2");
  EXPECT_EQ(config.analyticsHost, "https://localhost:9000");
  EXPECT_EQ(config.installAttribution.devKey, "env-key") << "environment wins over the file";
  EXPECT_EQ(config.authPublishableKey.substr(0, 8), "pk_test_") << "unset values keep the shipped default";
  EXPECT_EQ(DefaultConfigurationProvider("production").configuration().apiBaseUrl, "https://prod.example");
}

TEST(ServiceSettings, SpeechToTextHostOfItsOwnLeavesTheApiHostAlone) {
  CleanEnvironment clean;
  ScopedEnvironmentVariable api("MURMURQUILL_API_HOST", std::string("127.0.0.1:8443"));
  ScopedEnvironmentVariable stt("MURMURQUILL_STT_HOST", std::string("localhost:9443"));
  const auto config = DefaultConfigurationProvider("test").configuration();
  EXPECT_EQ(config.apiBaseUrl, "https://127.0.0.1:8443");
  EXPECT_EQ(config.sttWebSocketUrl, "wss://localhost:9443/stt-v2");
  ScopedEnvironmentVariable bad("MURMURQUILL_STT_HOST", std::string("evil.example/path?"));
  EXPECT_EQ(DefaultConfigurationProvider("test").configuration().sttWebSocketUrl, "wss://127.0.0.1:8443/stt-v2")
      << "an unusable value keeps the API host";
}

TEST(ServiceSettings, SignInFrontendHostPerEnvironmentTakesNoPort) {
  CleanEnvironment clean;
  EXPECT_EQ(loadServiceSettings("production").authFrontendHost, "clerk.murmurquill.com");
  EXPECT_EQ(loadServiceSettings("test").authFrontendHost, "clerk.test.murmurquill.com");
  EXPECT_EQ(loadServiceSettings("other").authFrontendHost, "clerk.murmurquill.com");
  platform::testing::TempFolder folder;
  const auto file = folder / "service-settings.json";
  std::ofstream(file) << R"({"test":{"authFrontendHost":"signin.example"}})";
  ScopedEnvironmentVariable settings("MURMURQUILL_SERVICE_SETTINGS", file.string());
  EXPECT_EQ(loadServiceSettings("test").authFrontendHost, "signin.example");
  EXPECT_EQ(loadServiceSettings("production").authFrontendHost, "clerk.murmurquill.com");
  {
    ScopedEnvironmentVariable variable("MURMURQUILL_AUTH_FRONTEND_HOST", std::string("auth.example"));
    EXPECT_EQ(loadServiceSettings("test").authFrontendHost, "auth.example") << "the environment wins over the file";
  }
  for (const std::string bad : {"auth.example:8443", "[::1]", "auth.example/x", "https://auth.example", ""}) {
    SCOPED_TRACE(bad);
    ScopedEnvironmentVariable variable("MURMURQUILL_AUTH_FRONTEND_HOST", bad);
    EXPECT_EQ(loadServiceSettings("test").authFrontendHost, "signin.example");
  }
}

TEST(ServiceSettings, GoogleAccountsHostIsSharedByBothEnvironmentsAndTakesNoPort) {
  CleanEnvironment clean;
  EXPECT_EQ(loadServiceSettings("production").googleAccountsHost, "accounts.google.com");
  EXPECT_EQ(loadServiceSettings("test").googleAccountsHost, "accounts.google.com");
  {
    ScopedEnvironmentVariable variable("MURMURQUILL_GOOGLE_ACCOUNTS_HOST", std::string("accounts.example"));
    EXPECT_EQ(loadServiceSettings("test").googleAccountsHost, "accounts.example");
  }
  for (const std::string bad : {"accounts.example:8443", "accounts.example/x", "https://accounts.example", ""}) {
    SCOPED_TRACE(bad);
    ScopedEnvironmentVariable variable("MURMURQUILL_GOOGLE_ACCOUNTS_HOST", bad);
    EXPECT_EQ(loadServiceSettings("test").googleAccountsHost, "accounts.google.com");
  }
}

TEST(ServiceSettings, DownloadHostIsSharedByBothEnvironmentsAndTakesNoPort) {
  CleanEnvironment clean;
  EXPECT_EQ(loadServiceSettings("production").downloadHost, "downloads.murmurquill.com");
  EXPECT_EQ(loadServiceSettings("test").downloadHost, "downloads.murmurquill.com");
  {
    ScopedEnvironmentVariable variable("MURMURQUILL_DOWNLOAD_HOST", std::string("downloads.example"));
    EXPECT_EQ(loadServiceSettings("production").downloadHost, "downloads.example");
  }
  for (const std::string bad : {"downloads.example:8443", "downloads.example/x", "file://x", ""}) {
    SCOPED_TRACE(bad);
    ScopedEnvironmentVariable variable("MURMURQUILL_DOWNLOAD_HOST", bad);
    EXPECT_EQ(loadServiceSettings("production").downloadHost, "downloads.murmurquill.com");
  }
}

TEST(ServiceSettings, ValuesThatCouldRedirectOrInjectAreIgnoredAndNeverLogged) {
  CleanEnvironment clean;
  auto sink = std::make_shared<testing::CollectedDiagnosticLines>();
  recordingDiagnosticSink.store(sink);
  struct Case {
    std::string_view name;
    const char* variable;
    std::string value;
  };
  const Case cases[] = {
      {"host with a path", "MURMURQUILL_API_HOST", "evil.example/steal?x="},
      {"host with credentials", "MURMURQUILL_API_HOST", "user@evil.example"},
      {"host with a scheme", "MURMURQUILL_ANALYTICS_HOST", "http://evil.example"},
      {"port out of range", "MURMURQUILL_API_HOST", "api.example:70000"},
      {"key with a line break", "MURMURQUILL_ATTRIBUTION_DEV_KEY", "secret-value\r\nX-Injected: 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironmentVariable variable(c.variable, c.value);
    const auto config = DefaultConfigurationProvider("production").configuration();
    EXPECT_EQ(config.apiBaseUrl, "https://api.murmurquill.com");
    EXPECT_EQ(config.analyticsHost, "https://us.i.posthog.com");
    EXPECT_EQ(config.installAttribution.devKey, "Lm4Xc8Vq2Rt6Zp9Ns3Hw7K");
  }
  recordingDiagnosticSink.store(nullptr);
  EXPECT_NE(sink->text().find("setting=MURMURQUILL_API_HOST"), std::string::npos);
  EXPECT_EQ(sink->text().find("secret-value"), std::string::npos) << "a rejected secret is not written out";
  EXPECT_EQ(sink->text().find("Lm4Xc8Vq2Rt6Zp9Ns3Hw7K"), std::string::npos);
}

TEST(ServiceSettings, UnusableFileIsIgnoredWithAReason) {
  CleanEnvironment clean;
  platform::testing::TempFolder folder;
  struct Case {
    std::string_view name;
    std::optional<std::string> content;
    std::string_view reason;
  };
  const Case cases[] = {
      {"missing file", std::nullopt, "reason=file_unreadable"},
      {"malformed JSON", "{\"test\":", "reason=file_malformed"},
      {"not an object", "[1,2]", "reason=file_not_object"},
      {"environment not an object", "{\"production\":\"api\"}", "reason=environment_not_object"},
      {"value not a string", "{\"production\":{\"apiHost\":5}}", "reason=invalid_value setting=apiHost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sink = std::make_shared<testing::CollectedDiagnosticLines>();
    recordingDiagnosticSink.store(sink);
    const auto file = folder / "settings.json";
    std::filesystem::remove(file);
    if (c.content) std::ofstream(file) << *c.content;
    ScopedEnvironmentVariable settings("MURMURQUILL_SERVICE_SETTINGS", file.string());
    EXPECT_EQ(DefaultConfigurationProvider().configuration().apiBaseUrl, "https://api.murmurquill.com");
    recordingDiagnosticSink.store(nullptr);
    EXPECT_NE(sink->text().find(c.reason), std::string::npos) << sink->text();
  }
}

TEST(ServiceSettings, HostRules) {
  struct Case {
    std::string_view host;
    bool valid;
  };
  const Case cases[] = {
      {"api.murmurquill.com", true},
      {"localhost", true},
      {"127.0.0.1:8443", true},
      {"[::1]:8443", true},
      {"[::1]", true},
      {"", false},
      {"a..b", false},
      {"-a.com", false},
      {"a.com:", false},
      {"a.com:0", false},
      {"a.com:99999", false},
      {"a.com/x", false},
      {"a b", false},
      {"[::1]x", false},
      {"[]", false},
      {"a.com:80x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(isValidServiceHost(c.host), c.valid);
  }
}

}  // namespace
}  // namespace murmurquill
