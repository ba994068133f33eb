#include "App/NativeShell/SignInCallbacks/AuthCallbackForwarding.h"
#include "App/NativeShell/SignInCallbacks/NativeAuthActivation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>

#include "platform/core/ClockWaits.h"
#include "platform/core/Thread.h"
#include "platform/winmsg/MessageQueue.h"
#include "platform/winmsg/Window.h"

namespace murmurquill {
namespace {

namespace winmsg = platform::winmsg;
using namespace std::chrono_literals;

TEST(NativeAuthActivationName, IdentifiesRootUpToCaseAndLexicalForm) {
  const auto base = nativeAuthActivationName("/Data/State", "production");
  EXPECT_EQ(base.size(), 23u + 64u);
  EXPECT_EQ(base.substr(0, 23), u"MurmurQuill.NativeAuth.");
  EXPECT_EQ(nativeAuthActivationName("/data/state", "production"), base);
  EXPECT_EQ(nativeAuthActivationName("/data//./state/", "production"), base);
  EXPECT_EQ(nativeAuthActivationName("/data/x/../state", "production"), base);
  EXPECT_NE(nativeAuthActivationName("/data/state", "test"), base);
  EXPECT_NE(nativeAuthActivationName("/data/other", "production"), base);
}

// The authentication host as the activation window reaches it: records each link it is handed.
class RecordingCallbackHost final : public INativeClerkHost {
 public:
  void shutdown() override {}
  void cancelBrowserAuthentication() override {}
  bool handleAuthCallback(const std::u16string& link) override {
    links.push_back(link);
    return answer;
  }
  ObserverConnection addObserver(std::weak_ptr<INativeClerkHostObserver>) override { return {}; }
  std::vector<std::u16string> links;
  bool answer = true;
};

class AuthForwardingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = "/tmp/mq-auth-" + std::to_string(platform::currentProcessId()) + "/" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  std::unique_ptr<NativeAuthActivation> makeOwner(const std::string& environment) {
    return acquireNativeAuthActivation(root, environment, host, [this] { ++activations; });
  }
  template <typename F>
  auto onOtherThread(F f) {
    auto fut = std::async(std::launch::async, f);
    auto queue = winmsg::MessageQueue::forCurrentThread();
    auto deadline = platform::realSteadyNow() + 20s;
    while (fut.wait_for(0s) != std::future_status::ready && platform::realSteadyNow() < deadline) {
      queue->waitAndDispatch(20ms);
    }
    return fut.get();
  }
  std::filesystem::path root;
  std::shared_ptr<RecordingCallbackHost> host = std::make_shared<RecordingCallbackHost>();
  int activations = 0;
};

TEST_F(AuthForwardingTest, WithoutOwnerNothingIsFound) {
  EXPECT_FALSE(signalNativeAuthActivationWindow(root, "production"));
  EXPECT_FALSE(forwardNativeAuthCallback(root, "production", u"murmurquill://auth/callback"));
}

TEST_F(AuthForwardingTest, ForwardsLinkUpToTheLimitToTheMatchingEnvironmentOnly) {
  auto window = makeOwner("production");
  ASSERT_NE(window, nullptr);
  const std::u16string longest = u"murmurquill://auth/" + std::u16string(16384 - 19, u'x');
  EXPECT_TRUE(onOtherThread([&] { return forwardNativeAuthCallback(root, "production", longest); }));
  ASSERT_EQ(host->links.size(), 1u);
  EXPECT_EQ(host->links[0], longest);
  EXPECT_FALSE(onOtherThread([&] { return forwardNativeAuthCallback(root, "production", longest + u"x"); }));
  EXPECT_FALSE(onOtherThread([&] { return forwardNativeAuthCallback(root, "production", u"MurmurQuill://auth/x"); }));
  EXPECT_FALSE(onOtherThread([&] { return forwardNativeAuthCallback(root, "production", u"murmurquill://auth"); }));
  EXPECT_FALSE(onOtherThread([&] { return forwardNativeAuthCallback(root, "test", u"murmurquill://auth/x"); }));
  EXPECT_EQ(host->links.size(), 1u);
  host->answer = false;
  EXPECT_FALSE(onOtherThread([&] { return forwardNativeAuthCallback(root, "production", u"murmurquill://auth/y"); }));
}

TEST_F(AuthForwardingTest, SignalFindsOwnerAndGrantsForeground) {
  auto window = makeOwner("test");
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(onOtherThread([&] { return signalNativeAuthActivationWindow(root, "test"); }));
  EXPECT_EQ(activations, 1);
  auto granted = winmsg::grantedForegroundProcesses();
  EXPECT_NE(std::find(granted.begin(), granted.end(), platform::currentProcessId()), granted.end());
}

TEST_F(AuthForwardingTest, SignalIsTrueEvenWhenTheOwnerDoesNotAnswer) {
  auto window = makeOwner("test");
  ASSERT_NE(window, nullptr);
  // This thread does not dispatch: the signal times out but the owner exists.
  auto f = std::async(std::launch::async, [&] { return signalNativeAuthActivationWindow(root, "test"); });
  ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(f.get());
}

TEST_F(AuthForwardingTest, OneOwnerPerIdentityUntilItIsReleased) {
  auto first = makeOwner("production");
  ASSERT_NE(first, nullptr);
  try {
    makeOwner("production");
    ADD_FAILURE() << "a second owner was acquired";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Native authentication is already running");
  }
  // The other environment of the same root has an owner of its own.
  auto other = makeOwner("test");
  ASSERT_NE(other, nullptr);
  first.reset();
  EXPECT_FALSE(onOtherThread([&] { return forwardNativeAuthCallback(root, "production", u"murmurquill://auth/x"); }));
  EXPECT_NE(makeOwner("production"), nullptr);
}

struct CallbackPayloadCase {
  const char* name;
  std::uint64_t tag;
  std::vector<char16_t> units;
  std::size_t byteCount;  // of `units`, possibly cut
  bool present;
};

TEST_F(AuthForwardingTest, MalformedPayloadsAreAnsweredZeroAndNeverReachTheHost) {
  auto window = makeOwner("production");
  ASSERT_NE(window, nullptr);
  const auto link = [](std::u16string text, bool terminated) {
    std::vector<char16_t> units(text.begin(), text.end());
    if (terminated) units.push_back(u'\0');
    return units;
  };
  const std::vector<char16_t> good = link(u"murmurquill://auth/?code=1", true);
  std::vector<char16_t> embedded = good;
  embedded[5] = u'\0';
  const std::vector<char16_t> longest = link(u"murmurquill://auth/" + std::u16string(16384 - 19, u'x'), true);
  const std::vector<char16_t> tooLong = link(u"murmurquill://auth/" + std::u16string(16385 - 19, u'x'), true);
  const std::vector<CallbackPayloadCase> cases = {
      {"no bytes", authCallbackMessageTag, good, 0, true},
      {"one byte", authCallbackMessageTag, good, 1, true},
      {"odd byte count", authCallbackMessageTag, good, good.size() * 2 - 1, true},
      {"32772 bytes", authCallbackMessageTag, tooLong, tooLong.size() * 2, true},
      {"no final NUL", authCallbackMessageTag, link(u"murmurquill://auth/?code=1", false), 52, true},
      {"embedded NUL", authCallbackMessageTag, embedded, embedded.size() * 2, true},
      {"other tag", 0x4D514132, good, good.size() * 2, true},
      {"no data", authCallbackMessageTag, good, good.size() * 2, false},
  };
  const auto send = [&](const CallbackPayloadCase& c) {
    return onOtherThread([&] {
      auto found = winmsg::findWindow(nativeAuthActivationWindowClass, nativeAuthActivationName(root, "production"));
      if (!found) return std::intptr_t{-1};
      winmsg::CopyData data{c.tag,
                            std::span<const std::byte>(reinterpret_cast<const std::byte*>(c.units.data()), c.byteCount),
                            c.present};
      auto sent = winmsg::sendMessageTimeout(*found, winmsg::wmCopyData, 0, 0, &data, 3000ms);
      return sent.ok() ? sent.result : std::intptr_t{-1};
    });
  };
  for (const auto& c : cases) {
    EXPECT_EQ(send(c), 0) << c.name;
  }
  EXPECT_TRUE(host->links.empty());
  // The largest well-formed payload (32770 bytes) goes through.
  EXPECT_EQ(send({"longest", authCallbackMessageTag, longest, longest.size() * 2, true}), 1);
  EXPECT_EQ(host->links.size(), 1u);
}

TEST_F(AuthForwardingTest, ALinkForAHostThatIsGoneIsAnsweredZero) {
  auto window = makeOwner("production");
  ASSERT_NE(window, nullptr);
  host.reset();
  EXPECT_FALSE(
      onOtherThread([&] { return forwardNativeAuthCallback(root, "production", u"murmurquill://auth/?a=1"); }));
}

TEST_F(AuthForwardingTest, ActivationWithoutAnActionIsAnsweredOne) {
  auto window = acquireNativeAuthActivation(root, "test", host, nullptr);
  ASSERT_NE(window, nullptr);
  const auto answer = onOtherThread([&] {
    auto found = winmsg::findWindow(nativeAuthActivationWindowClass, nativeAuthActivationName(root, "test"));
    if (!found) return std::intptr_t{-1};
    auto sent = winmsg::sendMessageTimeout(*found, authActivationMessage, 0, 0, nullptr, 3000ms);
    return sent.ok() ? sent.result : std::intptr_t{-1};
  });
  EXPECT_EQ(answer, 1);
  EXPECT_TRUE(host->links.empty());
}

}  // namespace
}  // namespace murmurquill
