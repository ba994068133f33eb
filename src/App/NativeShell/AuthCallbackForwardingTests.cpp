/*
 * Exercises how a second start finds a running owner's message-only window and hands it a sign-in
 * link or an activation signal. The window is found by a name derived from state root and
 * environment, so each fixture test uses its own root. A worker thread sends while the test
 * thread, which created the window, dispatches its messages; what arrived is then read from the
 * shared owner record.
 */
#include "App/NativeShell/AuthCallbackForwarding.h"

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
  // The fixed prefix is 23 characters long, and 64 more follow whatever the length of the root
  // path.
  EXPECT_EQ(base.size(), 23u + 64u);
  EXPECT_EQ(base.substr(0, 23), u"MurmurQuill.NativeAuth.");
  EXPECT_EQ(nativeAuthActivationName("/data/state", "production"), base);
  // Doubled slashes, "." segments, a trailing slash and "x/.." must all reduce to the same root,
  // or two starts on one folder would miss each other.
  EXPECT_EQ(nativeAuthActivationName("/data//./state/", "production"), base);
  EXPECT_EQ(nativeAuthActivationName("/data/x/../state", "production"), base);
  EXPECT_NE(nativeAuthActivationName("/data/state", "test"), base);
  EXPECT_NE(nativeAuthActivationName("/data/other", "production"), base);
}

// A stand-in for the authentication host's activation window.
struct OwnerWindow {
  std::vector<std::u16string> links;
  int activations = 0;
  // Returned to the sender of a link; 0 plays an owner that refuses it.
  std::intptr_t answer = 1;
};

std::intptr_t ownerProcedure(winmsg::MessageOnlyWindow& window, const winmsg::Message& m) {
  if (m.id == winmsg::wmNcCreate) {
    // The creation parameter is the OwnerWindow given to create(); storing it here lets later
    // messages find their record.
    window.setUserData(m.creationParameter);
    return 1;
  }
  auto* owner = static_cast<OwnerWindow*>(window.userData());
  if (m.id == authActivationMessage) {
    ++owner->activations;
    return 1;
  }
  if (m.id == winmsg::wmCopyData && m.copyData && m.copyData->tag == authCallbackMessageTag) {
    // The payload size is in bytes, so 38 bytes make 19 UTF-16 units.
    std::u16string text(m.copyData->bytes.size() / 2, u'\0');
    std::memcpy(text.data(), m.copyData->bytes.data(), text.size() * 2);
    // Drops one terminator if the sender counted it, so links compare equal to the plain text.
    if (!text.empty() && text.back() == u'\0') text.pop_back();
    owner->links.push_back(text);
    return owner->answer;
  }
  return 0;
}

class AuthForwardingTest : public ::testing::Test {
protected:
  void SetUp() override {
    winmsg::registerWindowClass(nativeAuthActivationWindowClass, ownerProcedure);
    // Process id and test name keep parallel runs and neighbouring tests from finding each other's
    // windows.
    root = "/tmp/mq-auth-" + std::to_string(platform::currentProcessId()) + "/" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  std::unique_ptr<winmsg::MessageOnlyWindow> makeOwner(const std::string& environment) {
    return winmsg::MessageOnlyWindow::create(nativeAuthActivationWindowClass,
                                             nativeAuthActivationName(root, environment), &owner);
  }
  template <typename F>
  auto onOtherThread(F f) {
    // The call must run elsewhere because this thread has to keep dispatching for the window to
    // answer it.
    auto fut = std::async(std::launch::async, f);
    auto queue = winmsg::MessageQueue::forCurrentThread();
    auto deadline = platform::realSteadyNow() + 20s;
    while (fut.wait_for(0s) != std::future_status::ready && platform::realSteadyNow() < deadline) {
      // Short waits let the loop notice soon that the worker has finished.
      queue->waitAndDispatch(20ms);
    }
    return fut.get();
  }
  std::filesystem::path root;
  // The window keeps a raw pointer to this; as a fixture member it outlives the window local to a
  // test body.
  OwnerWindow owner;
};

TEST_F(AuthForwardingTest, WithoutOwnerNothingIsFound) {
  EXPECT_FALSE(signalNativeAuthActivationWindow(root, "production"));
  EXPECT_FALSE(forwardNativeAuthCallback(root, "production", u"murmurquill://auth/callback"));
}

TEST_F(AuthForwardingTest, ForwardsLinkUpToTheLimitToTheMatchingEnvironmentOnly) {
  auto window = makeOwner("production");
  ASSERT_NE(window, nullptr);
  // The prefix takes 19 units, so the link is exactly 16384 long; one more unit is rejected below.
  const std::u16string longest = u"murmurquill://auth/" + std::u16string(16384 - 19, u'x');
  EXPECT_TRUE(onOtherThread([&] { return forwardNativeAuthCallback(root, "production", longest); }));
  ASSERT_EQ(owner.links.size(), 1u);
  EXPECT_EQ(owner.links[0], longest);
  EXPECT_FALSE(onOtherThread([&] { return forwardNativeAuthCallback(root, "production", longest + u"x"); }));
  // The scheme is matched case-sensitively, and the next check shows that the slash after "auth"
  // is required.
  EXPECT_FALSE(onOtherThread([&] { return forwardNativeAuthCallback(root, "production", u"MurmurQuill://auth/x"); }));
  EXPECT_FALSE(onOtherThread([&] { return forwardNativeAuthCallback(root, "production", u"murmurquill://auth"); }));
  EXPECT_FALSE(onOtherThread([&] { return forwardNativeAuthCallback(root, "test", u"murmurquill://auth/x"); }));
  EXPECT_EQ(owner.links.size(), 1u);
  // The window still receives this link, but its answer of 0 must make forwarding report false.
  owner.answer = 0;
  EXPECT_FALSE(onOtherThread([&] { return forwardNativeAuthCallback(root, "production", u"murmurquill://auth/y"); }));
}

TEST_F(AuthForwardingTest, SignalFindsOwnerAndGrantsForeground) {
  auto window = makeOwner("test");
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(onOtherThread([&] { return signalNativeAuthActivationWindow(root, "test"); }));
  EXPECT_EQ(owner.activations, 1);
  // The owner window lives in this same process, so the grant must name our own process id.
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

}  // namespace
}  // namespace murmurquill
