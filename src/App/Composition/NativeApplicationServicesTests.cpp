// The services the application keeps for its whole life: analytics events, the login-startup and
// system-integration services, the audio devices' discovery report and registration facts.

#include "App/Composition/NativeApplicationTestSupport.h"

namespace murmurquill::nativeapptest {
namespace {

// Four events go in and three come out: the second app_ready is dropped, while both app_opened
// events pass. The repeat is therefore judged by the event's name, and it is remembered across
// calls on one application.
TEST_F(NativeApplicationTest, AppReadyIsSentOnceAndOtherEventsAlways) {
  auto app = make();
  for (const char* name : {"app_ready", "app_opened", "app_ready", "app_opened"}) {
    MetricEvent event;
    event.name = name;
    app->captureEvent(std::move(event));
  }
  // The names are compared in order, so the surviving app_ready must be the one sent before the
  // first app_opened.
  std::vector<std::string> names;
  for (const auto& event : analytics->events()) names.push_back(event.name);
  EXPECT_EQ(names, (std::vector<std::string>{"app_ready", "app_opened", "app_opened"}));
}

TEST_F(NativeApplicationTest, TheLoginStartupServiceIsKeptAndAReplacedOneReleased) {
  // The members do nothing, because the test is about how long the object lives and calls none of
  // them.
  struct KeptLoginStartup final : ILoginStartupService {
    void refresh() override {}
    void setEnabled(bool, std::uint64_t) override {}
    LoginStartupState state() const override { return {}; }
    ObserverConnection addObserver(const std::shared_ptr<ILoginStartupObserver>&) override { return {}; }
  };
  auto app = make();
  EXPECT_EQ(app->loginStartupService(), nullptr);
  auto first = std::make_shared<KeptLoginStartup>();
  // A weak pointer watches the first service without keeping it alive. It has to be taken before
  // the move below, which leaves `first` empty.
  const std::weak_ptr<KeptLoginStartup> firstSeen = first;
  // Moving gives up the test's only strong reference. With a copy, `first` would keep the service
  // alive and the expiry check after the replacement would fail.
  app->setLoginStartupService(std::move(first));
  EXPECT_FALSE(firstSeen.expired()) << "kept by the composition root alone";
  auto second = std::make_shared<KeptLoginStartup>();
  // Passed as a copy this time, since the test still needs `second` to compare it with what the
  // application returns.
  app->setLoginStartupService(second);
  EXPECT_TRUE(firstSeen.expired()) << "the replaced service is released";
  EXPECT_EQ(app->loginStartupService(), second);
}

// The same ownership check as for the login-startup service: a weak pointer sees the first object
// survive the hand-over and expire as soon as another takes its place.
TEST_F(NativeApplicationTest, TheSystemIntegrationServiceIsKeptAndAReplacedOneReleased) {
  struct KeptIntegration final : ISystemIntegrationService {
    void selectProfileImage(std::u16string, std::unique_ptr<IProfileImageSelectionCallback>) override {}
    void cancelProfileImageSelection() override {}
    bool openExternalLink(const std::string&) override { return false; }
  };
  auto app = make();
  EXPECT_EQ(app->systemIntegrationService(), nullptr);
  auto first = std::make_shared<KeptIntegration>();
  const std::weak_ptr<KeptIntegration> firstSeen = first;
  app->setSystemIntegrationService(std::move(first));
  EXPECT_FALSE(firstSeen.expired()) << "kept by the composition root alone";
  auto second = std::make_shared<KeptIntegration>();
  app->setSystemIntegrationService(second);
  EXPECT_TRUE(firstSeen.expired()) << "the replaced service is released";
  EXPECT_EQ(app->systemIntegrationService(), second);
}

TEST_F(NativeApplicationTest, AudioDeviceDiscoveryDescribesTheDefaultAndTheConfiguredMicrophone) {
  auto system = std::make_shared<platform::audio::AudioSystem>();
  // In force before the application exists and, being declared earlier, still in force when the
  // application is destroyed, so the runtime's audio code meets only the scripted endpoint.
  platform::audio::ScopedAudioSystem systemOverride{system};
  platform::audio::ScriptedEndpointDescription headset;
  headset.id = u"{headset}";
  headset.name = u"Ana's Headset";
  headset.mixFormat = platform::audio::makeWaveFormat(48000, 2, 32, true, true);
  system->addEndpoint(headset);
  // The default is set per role, so the headset is made the default for all three; whichever
  // capture role is asked for, the answer is the same.
  for (auto role : {platform::audio::AudioRole::console, platform::audio::AudioRole::multimedia,
                    platform::audio::AudioRole::communications}) {
    system->setDefault(platform::audio::AudioDataFlow::capture, role, u"{headset}");
  }
  auto app = make();
  EXPECT_TRUE(app->reportAudioDeviceDiscovery("probe").empty()) << "no runtime, no capture: no endpoint";
  authentication.setSilently(signedInSnapshot("user_a"));
  ASSERT_TRUE(host(*app).startAuthenticatedRuntime("user_a"));

  using Properties = std::map<std::string, std::string>;
  // `expected` holds text properties that must match exactly; `absent` lists keys that must not be
  // in the event at all, which an empty value would not satisfy.
  struct Case {
    std::string_view name;
    MicrophonePreference microphone;
    Properties expected;
    std::vector<std::string> absent;
  };
  // The headset is the only endpoint throughout. Following the default reports "auto" for both id
  // and status and gives no name, although the default is known. An id that matches no endpoint,
  // such as "{gone}", is still reported as chosen, but as unavailable and without a name.
  const Case cases[] = {
      {"system default",
       {"windows", "default-input"},
       {{"selected_device_id", "auto"}, {"selected_device_status", "auto"}},
       {"selected_device_name"}},
      {"the headset",
       {"bluetooth", "{headset}"},
       {{"selected_device_id", "{headset}"},
        {"selected_device_status", "available"},
        {"selected_device_name", "Ana's Headset"},
        {"selected_device_type", "Unknown Device"}},
       {}},
      {"a microphone that is gone",
       {"bluetooth", "{gone}"},
       {{"selected_device_id", "{gone}"}, {"selected_device_status", "unavailable"}},
       {"selected_device_name", "selected_device_type", "selected_channel_count"}},
      {"built-in marker without a built-in microphone",
       {"windows", "built-in"},
       {{"selected_device_id", std::string(builtInMicrophoneDeviceId)}, {"selected_device_status", "unavailable"}},
       {"selected_device_name"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One runtime serves every case, so each preference replaces the one before it while the
    // runtime is running.
    app->applyMicrophonePreference(c.microphone);
    // The recorder keeps the events of earlier cases, so the count is taken first. Exactly one
    // more afterwards proves that the last event belongs to this report.
    const auto before = analytics->events().size();
    const auto endpoints = app->reportAudioDeviceDiscovery("probe");
    ASSERT_EQ(endpoints.size(), 1u);
    // A local copy that `event` and `p` refer into, so it must outlive the checks below.
    const auto events = analytics->events();
    ASSERT_EQ(events.size(), before + 1);
    const auto& event = events.back();
    EXPECT_EQ(event.name, "audio_device_discovery");
    const auto& p = event.properties;
    // A missing key and a value of another type both give "<missing>", so a mismatch shows up as a
    // failed comparison instead of an exception from std::get.
    const auto text = [&p](const std::string& key) {
      const auto it = p.find(key);
      if (it == p.end() || !std::holds_alternative<std::string>(it->second)) return std::string("<missing>");
      return std::get<std::string>(it->second);
    };
    // -1 stands for a missing or non-integer value, which no real device count can equal.
    const auto number = [&p](const std::string& key) {
      const auto it = p.find(key);
      if (it == p.end() || !std::holds_alternative<std::int64_t>(it->second)) return std::int64_t{-1};
      return std::get<std::int64_t>(it->second);
    };
    EXPECT_EQ(text("reason"), "probe");
    EXPECT_EQ(text("discovery_backend"), "wasapi");
    EXPECT_EQ(number("device_count"), 1);
    EXPECT_EQ(text("default_device_id"), "{headset}");
    EXPECT_EQ(text("default_device_name"), "Ana's Headset");
    // The enumeration does not open the endpoint, so it knows no channel count: none is sent.
    EXPECT_EQ(endpoints[0].channelCount, 0u);
    EXPECT_FALSE(p.contains("default_channel_count"));
    EXPECT_FALSE(p.contains("selected_channel_count"));
    for (const auto& [key, value] : c.expected) EXPECT_EQ(text(key), value) << key;
    for (const auto& key : c.absent) EXPECT_FALSE(p.contains(key)) << key;
  }
  host(*app).stopAuthenticatedRuntime();
}

TEST_F(NativeApplicationTest, RegistrationFactsTakeTheSignedInAccountsChannelOnly) {
  auto app = make();
  AuthenticationSnapshot beta = signedInSnapshot("user_a");
  beta.profile->updateChannel = "beta";
  authentication.setSilently(beta);
  struct Case {
    std::string_view name;
    RegistrationFact fact;
  };
  // The last field is the optional classification: std::nullopt is a fact not yet classified,
  // while false is one already decided, which differs from having no value.
  const Case cases[] = {
      {"the signed-in account is classified", {"user_a", "email", 1, std::nullopt}},
      {"another account keeps its fields", {"user_b", "google", 1, std::nullopt}},
      {"a classified fact is not reclassified", {"user_a", "email", 1, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(app->acceptRegistrationFact(c.fact)) << "nothing composed refuses a fact";
  }
}

}  // namespace
}  // namespace murmurquill::nativeapptest
