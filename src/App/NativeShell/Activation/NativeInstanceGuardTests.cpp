#include "App/NativeShell/Activation/NativeInstanceGuard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>

#include "platform/core/ClockWaits.h"
#include "platform/core/Thread.h"
#include "platform/core/Utf.h"
#include "platform/fs/File.h"
#include "platform/process/ChildProcess.h"
#include "platform/winmsg/MessageQueue.h"
#include "platform/winmsg/Window.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
namespace winmsg = platform::winmsg;
using namespace std::chrono_literals;

const std::u16string linkA = u"murmurquill://tone-share?code=AAAAAAAA";
const std::u16string linkB = u"murmurquill://tone-share?code=BBBBBBBB";

struct RecordingObserver : INativeInstanceObserver {
  std::vector<std::u16string> activations;
  int exitRequests = 0;
  NativeExitOutcome answer = NativeExitOutcome::exitScheduled;
  void onNativeInstanceActivation(const std::u16string& text) override { activations.push_back(text); }
  NativeExitOutcome onNativeInstanceExitRequested() override {
    ++exitRequests;
    return answer;
  }
};

template <typename Pred>
bool pumpUntil(Pred done, std::chrono::milliseconds bound = 20s) {
  auto queue = winmsg::MessageQueue::forCurrentThread();
  auto deadline = platform::realSteadyNow() + bound;
  while (!done()) {
    if (platform::realSteadyNow() > deadline) return false;
    queue->waitAndDispatch(20ms);
  }
  return true;
}

class NativeInstanceGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("mq-instance-" + std::to_string(platform::currentProcessId()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
    profile = root / "profile";
  }
  void TearDown() override { fs::remove_all(root); }

  // A second start on another thread; the owner (this thread) must pump for it to finish.
  std::future<NativeInstanceStatus> secondStart(std::u16string text, std::string environment = "production",
                                                bool quiet = false, fs::path dir = {}) {
    if (dir.empty()) dir = profile;
    return std::async(std::launch::async, [dir, text, environment, quiet] {
      NativeInstanceGuard guard(dir, text, environment, quiet);
      return guard.status();
    });
  }

  NativeInstanceStatus finishSecond(std::future<NativeInstanceStatus>& f) {
    EXPECT_TRUE(pumpUntil([&] { return f.wait_for(0s) == std::future_status::ready; }));
    return f.get();
  }

  // Sends one copy-data message to the owner's window; call from a thread other than the owner's.
  winmsg::SendResult sendRaw(std::uint64_t tag, std::vector<std::byte> bytes) {
    auto ref = winmsg::findWindow(nativeInstanceWindowClass, profile.u16string());
    if (!ref) return winmsg::SendResult{platform::win32::invalidHandle, 0};
    winmsg::CopyData data{tag, bytes, true};
    return winmsg::sendMessageTimeout(*ref, winmsg::wmCopyData, 0, 0, &data, 10s);
  }

  fs::path root;
  fs::path profile;
};

std::vector<std::byte> utf16Bytes(std::u16string_view text, bool terminator = true) {
  std::u16string t(text);
  if (terminator) t.push_back(u'\0');
  std::vector<std::byte> out(t.size() * 2);
  std::memcpy(out.data(), t.data(), out.size());
  return out;
}

TEST_F(NativeInstanceGuardTest, InvalidActivationThrowsBeforeAnythingIsCreated) {
  const std::u16string bad[] = {
      u"murmurquill://auth/\"x",
      std::u16string(u"murmurquill://auth/a\0b", 22),
      u"murmurquill://auth/" + std::u16string(16384, u'x'),
      u"murmurquill://other",
      u"murmurquill://auth",
  };
  for (const auto& text : bad) {
    EXPECT_THROW(NativeInstanceGuard(profile, text, "production", false), std::invalid_argument);
  }
  EXPECT_THROW(NativeInstanceGuard("relative/profile", u"", "production", false), std::invalid_argument);
  EXPECT_FALSE(fs::exists(profile));
}

TEST_F(NativeInstanceGuardTest, FirstStartOwnsAndHoldsTheLockFile) {
  NativeInstanceGuard owner(profile, u"", "production", false);
  ASSERT_EQ(owner.status(), NativeInstanceStatus::Owner);
  EXPECT_TRUE(fs::exists(profile / "native.lock"));
  EXPECT_NE(owner.lockHandleFor(profile), nullptr);
  EXPECT_NE(owner.lockHandleFor(profile / "." / ""), nullptr);
  EXPECT_EQ(owner.lockHandleFor(root), nullptr);
}

TEST_F(NativeInstanceGuardTest, LockFileVanishesWithTheOwner) {
  { NativeInstanceGuard owner(profile, u"", "production", false); }
  EXPECT_FALSE(fs::exists(profile / "native.lock"));
  NativeInstanceGuard again(profile, u"", "production", false);
  EXPECT_EQ(again.status(), NativeInstanceStatus::Owner);
}

TEST_F(NativeInstanceGuardTest, ForwardedLinkBeforeAttachIsDeliveredOnceAtAttach) {
  NativeInstanceGuard owner(profile, linkA, "production", false);
  ASSERT_EQ(owner.status(), NativeInstanceStatus::Owner);
  auto second = secondStart(linkB);
  EXPECT_EQ(finishSecond(second), NativeInstanceStatus::HandedOver);
  auto observer = std::make_shared<RecordingObserver>();
  auto connection = owner.addObserver(observer);
  EXPECT_EQ(observer->activations, (std::vector<std::u16string>{linkA, linkB}));
  // Delivered once: a second observer gets nothing queued.
  auto late = std::make_shared<RecordingObserver>();
  auto lateConnection = owner.addObserver(late);
  EXPECT_TRUE(late->activations.empty());
}

TEST_F(NativeInstanceGuardTest, TwoPlainShowsBeforeAttachGiveOneEmptyActivation) {
  NativeInstanceGuard owner(profile, u"", "production", false);
  auto a = secondStart(u"");
  EXPECT_EQ(finishSecond(a), NativeInstanceStatus::HandedOver);
  auto b = secondStart(u"");
  EXPECT_EQ(finishSecond(b), NativeInstanceStatus::HandedOver);
  auto observer = std::make_shared<RecordingObserver>();
  auto connection = owner.addObserver(observer);
  EXPECT_EQ(observer->activations, (std::vector<std::u16string>{u""}));
}

TEST_F(NativeInstanceGuardTest, AttachedObserverGetsForwardedActivationsDirectly) {
  NativeInstanceGuard owner(profile, u"", "production", false);
  auto observer = std::make_shared<RecordingObserver>();
  auto connection = owner.addObserver(observer);
  auto second = secondStart(linkB);
  EXPECT_EQ(finishSecond(second), NativeInstanceStatus::HandedOver);
  EXPECT_EQ(observer->activations, (std::vector<std::u16string>{linkB}));

  // After the shell dropped its connection activations are still answered, reaching nobody.
  connection.reset();
  auto third = secondStart(linkA);
  EXPECT_EQ(finishSecond(third), NativeInstanceStatus::HandedOver);
  EXPECT_EQ(observer->activations.size(), 1u);
}

TEST_F(NativeInstanceGuardTest, QuietSecondStartSendsNothing) {
  NativeInstanceGuard owner(profile, u"", "production", false);
  auto observer = std::make_shared<RecordingObserver>();
  auto connection = owner.addObserver(observer);
  auto quiet = secondStart(u"", "production", true);
  EXPECT_EQ(quiet.get(), NativeInstanceStatus::HandedOver);
  winmsg::MessageQueue::forCurrentThread()->dispatchPending();
  EXPECT_TRUE(observer->activations.empty());
}

TEST_F(NativeInstanceGuardTest, AuthOpenLinkMustMatchTheOwnersEnvironment) {
  NativeInstanceGuard owner(profile, u"", "production", false);
  auto observer = std::make_shared<RecordingObserver>();
  auto connection = owner.addObserver(observer);
  auto wrong = secondStart(u"murmurquill://auth/open?environment=test");
  EXPECT_EQ(finishSecond(wrong), NativeInstanceStatus::Refused);
  EXPECT_TRUE(observer->activations.empty());
  auto right = secondStart(u"murmurquill://auth/open?environment=production");
  EXPECT_EQ(finishSecond(right), NativeInstanceStatus::HandedOver);
  EXPECT_EQ(observer->activations, (std::vector<std::u16string>{u""}));
}

TEST_F(NativeInstanceGuardTest, TestOwnerTurnsTestAuthOpenIntoPlainShow) {
  NativeInstanceGuard owner(profile, u"", "test", false);
  auto observer = std::make_shared<RecordingObserver>();
  auto connection = owner.addObserver(observer);
  auto right = secondStart(u"murmurquill://auth/open?environment=test", "test");
  EXPECT_EQ(finishSecond(right), NativeInstanceStatus::HandedOver);
  EXPECT_EQ(observer->activations, (std::vector<std::u16string>{u""}));
}

TEST_F(NativeInstanceGuardTest, OwnerThatDoesNotDispatchRefusesTheSecondStart) {
  NativeInstanceGuard owner(profile, u"", "production", false);
  auto second = secondStart(linkB);
  // This thread does not dispatch: the second start gives up after its 3000 ms.
  ASSERT_EQ(second.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(second.get(), NativeInstanceStatus::Refused);
}

TEST_F(NativeInstanceGuardTest, OtherPathFormOfTheSameProfileIsRefused) {
  NativeInstanceGuard owner(profile, u"", "production", false);
  auto other = secondStart(u"", "production", false, root / "." / "profile");
  EXPECT_EQ(finishSecond(other), NativeInstanceStatus::Refused);
}

TEST_F(NativeInstanceGuardTest, RequestExitIsAnsweredByTheObservers) {
  NativeInstanceGuard owner(profile, u"", "production", false);
  const auto request = utf16Bytes(requestExitText);
  ASSERT_EQ(request.size(), 56u);

  auto noObserver = std::async(std::launch::async, [&] { return sendRaw(requestExitMessageTag, request); });
  ASSERT_TRUE(pumpUntil([&] { return noObserver.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(noObserver.get().result, 5);

  auto refusing = std::make_shared<RecordingObserver>();
  refusing->answer = NativeExitOutcome::refused;
  auto accepting = std::make_shared<RecordingObserver>();
  auto third = std::make_shared<RecordingObserver>();
  auto c1 = owner.addObserver(refusing);
  auto c2 = owner.addObserver(accepting);
  auto c3 = owner.addObserver(third);
  auto asked = std::async(std::launch::async, [&] { return sendRaw(requestExitMessageTag, request); });
  ASSERT_TRUE(pumpUntil([&] { return asked.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(asked.get().result, 8);
  EXPECT_EQ(refusing->exitRequests, 1);
  EXPECT_EQ(accepting->exitRequests, 1);
  EXPECT_EQ(third->exitRequests, 0);  // asked only while the outcome is not yet 8
}

TEST_F(NativeInstanceGuardTest, MalformedMessagesAreAnsweredZero) {
  NativeInstanceGuard owner(profile, u"", "production", false);
  auto observer = std::make_shared<RecordingObserver>();
  auto connection = owner.addObserver(observer);
  struct Case {
    std::string_view name;
    std::uint64_t tag;
    std::vector<std::byte> bytes;
  };
  auto exitNoTerminator = utf16Bytes(requestExitText, false);
  auto wrongText = utf16Bytes(u"murmurquill.request-exit/v2");
  std::vector<std::byte> odd = utf16Bytes(linkB);
  odd.pop_back();
  const Case cases[] = {
      {"request-exit of 54 bytes without terminator", requestExitMessageTag, exitNoTerminator},
      {"request-exit with another text", requestExitMessageTag, wrongText},
      {"activation with a wrong tag", 2, utf16Bytes(linkB)},
      {"activation without terminator", activationMessageTag, utf16Bytes(linkB, false)},
      {"activation of odd length", activationMessageTag, odd},
      {"activation with a double quote", activationMessageTag, utf16Bytes(u"murmurquill://auth/\"")},
      {"activation of another link form", activationMessageTag, utf16Bytes(u"https://example.com/")},
      {"activation of 32772 bytes", activationMessageTag,
       utf16Bytes(u"murmurquill://auth/" + std::u16string(16366, u'x'))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sent = std::async(std::launch::async, [&] { return sendRaw(c.tag, c.bytes); });
    ASSERT_TRUE(pumpUntil([&] { return sent.wait_for(0s) == std::future_status::ready; }));
    auto r = sent.get();
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.result, 0);
  }
  EXPECT_TRUE(observer->activations.empty());
  EXPECT_EQ(observer->exitRequests, 0);
}

// Runs only as a child of TwoProcessesStartedAtOnce.
TEST(NativeInstanceChild, DISABLED_Run) {
  const char* dir = std::getenv("MQ_INSTANCE_PROFILE");
  const char* text = std::getenv("MQ_INSTANCE_TEXT");
  const char* stop = std::getenv("MQ_INSTANCE_STOP");
  const char* report = std::getenv("MQ_INSTANCE_REPORT");
  if (!dir || !text || !stop || !report) GTEST_SKIP() << "helper for the two-process test";
  NativeInstanceGuard guard(dir, *platform::utf8ToUtf16(text), "production", false);
  if (guard.status() == NativeInstanceStatus::HandedOver) std::_Exit(10);
  if (guard.status() == NativeInstanceStatus::Refused) std::_Exit(14);
  auto observer = std::make_shared<RecordingObserver>();
  auto connection = guard.addObserver(observer);
  bool stopped = pumpUntil([&] { return fs::exists(stop); }, 60s);
  std::ofstream out(report, std::ios::binary);
  for (const auto& a : observer->activations) out << *platform::utf16ToUtf8(a) << "\n";
  out.close();
  connection.reset();
  std::_Exit(stopped ? 0 : 15);
}

TEST_F(NativeInstanceGuardTest, TwoProcessesStartedAtOnce) {
  const fs::path stop = root / "stop";
  auto start = [&](const std::u16string& link, const char* name) {
    return platform::process::ChildProcess::start(
        {platform::process::currentExecutablePath(),
         {"--gtest_filter=NativeInstanceChild.DISABLED_Run", "--gtest_also_run_disabled_tests"},
         {{"MQ_INSTANCE_PROFILE", profile.string()},
          {"MQ_INSTANCE_TEXT", *platform::utf16ToUtf8(link)},
          {"MQ_INSTANCE_STOP", stop.string()},
          {"MQ_INSTANCE_REPORT", (root / name).string()}},
         {},
         true});
  };
  auto a = start(linkA, "a.txt");
  auto b = start(linkB, "b.txt");
  ASSERT_TRUE(a && b);
  // Wait, with a bound, until one of them has handed over.
  std::optional<int> aCode, bCode;
  auto deadline = platform::realSteadyNow() + 60s;
  while (!aCode && !bCode && platform::realSteadyNow() < deadline) {
    aCode = a->waitFor(10ms);
    if (!aCode) bCode = b->waitFor(10ms);
  }
  ASSERT_TRUE(aCode || bCode) << "neither start handed over";
  const bool aOwns = !aCode;
  EXPECT_EQ(aOwns ? *bCode : *aCode, 10);
  std::ofstream(stop).put('x');
  auto& owner = aOwns ? a : b;
  ASSERT_EQ(owner->waitFor(60s), 0);
  std::ifstream in(root / (aOwns ? "a.txt" : "b.txt"));
  std::stringstream s;
  s << in.rdbuf();
  const auto own = *platform::utf16ToUtf8(aOwns ? linkA : linkB);
  const auto other = *platform::utf16ToUtf8(aOwns ? linkB : linkA);
  EXPECT_EQ(s.str(), own + "\n" + other + "\n");
}

}  // namespace
}  // namespace murmurquill
