// The per-user protection with its key in the desktop's keyring: a private session's
// gnome-keyring (scripts/desktop, MQ_DESKTOP_KEYRING=1), stopped, restarted, locked and edited
// as a user's keyring is.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <atomic>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Environment.h"
#include "platform/core/ToolkitLeakSuppressions.h"
#include "platform/crypto/KeyringTestSupport.h"
#include "platform/crypto/SecretServiceKey.h"
#include "platform/crypto/UserProtection.h"
#include "platform/fs/FsTestSupport.h"

#include <gio/gio.h>

// GIO and libsecret keep their types and the bus connection until exit.
MQ_SUPPRESS_TOOLKIT_LEAKS("leak:libgio\nleak:libsecret\n")

namespace murmurquill::platform::crypto {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr milliseconds kKeyringCallLimit{10000};

class UserProtectionKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::KeyringSession::get().started())
        << "no private desktop session with a keyring (run scripts/setup)";
    setUserProtectionNotices([notices = notices](const std::string& line) {
      std::lock_guard lock(notices->mutex);
      notices->lines.push_back(line);
    });
  }
  void TearDown() override {
    setUserProtectionNotices(nullptr);
    // Each test leaves the keyring running for the next.
    if (!secretServiceRunning(kKeyringCallLimit)) (void)testing::KeyringSession::get().control("start");
  }
  // The key the keyring holds for the test's folder.
  SecretServiceAnswer keyringKey() {
    return lookupSecretServiceKey(keys.lexically_normal().string(), kKeyringCallLimit);
  }
  // Whether any file below the temporary folder holds `key`.
  bool someFileHolds(const SecretBytes& key) {
    const std::string needle(key.view());
    for (const auto& entry : fs::recursive_directory_iterator(temp.path())) {
      if (entry.is_regular_file() && testing::keyringFileBytes(entry.path()).find(needle) != std::string::npos)
        return true;
    }
    return false;
  }

  testing::TempFolder temp;
  fs::path keys = temp / "keys";
  std::shared_ptr<testing::KeyringNotices> notices = std::make_shared<testing::KeyringNotices>();
};

TEST_F(UserProtectionKeyringTest, TheKeyLivesInTheKeyringAndSurvivesANewProcessAndARestartOfTheKeyring) {
  ScopedUserKeyFolder folder(keys);
  ScopedUserKeyStore store(UserKeyStore::keyring, kKeyringCallLimit);
  auto blob = protectForUser(testing::keyringBytesOf("sealed master key"));
  ASSERT_TRUE(blob) << blob.error().reason;
  EXPECT_TRUE(notices->saw("event=new_key store=keyring"));
  auto held = keyringKey();
  ASSERT_EQ(held.status, SecretServiceStatus::ok) << held.reason;
  EXPECT_FALSE(fs::exists(keys / "user.key"));
  EXPECT_FALSE(someFileHolds(held.key)) << "a file of the user's folders holds the protection key";
  {
    std::ofstream(temp / "blob", std::ios::binary)
        .write(reinterpret_cast<const char*>(blob.value().data()), static_cast<std::streamsize>(blob.value().size()));
  }
  testing::ChildProcess child("UserProtectionKeyringChild.DISABLED_OpensTheBlob",
                              {{"MQ_USER_KEYS", keys.string()}, {"MQ_BLOB", (temp / "blob").string()}});
  ASSERT_TRUE(child.waitReady(milliseconds(30000))) << "the second process did not open the blob within 30 s";
  EXPECT_EQ(child.wait(), 0) << "1: the second process could not open the blob";

  ASSERT_TRUE(testing::KeyringSession::get().control("stop"));
  ASSERT_TRUE(testing::KeyringSession::get().control("start"));
  auto opened = unprotectForUser(blob.value());
  ASSERT_TRUE(opened) << opened.error().reason;
  EXPECT_EQ(opened.value().view(), "sealed master key");
  // Later protections keep to the one key.
  auto again = protectForUser(testing::keyringBytesOf("x"));
  ASSERT_TRUE(again);
  EXPECT_TRUE(std::equal(again.value().begin() + 4, again.value().begin() + 20, blob.value().begin() + 4));
}

TEST(UserProtectionKeyringChild, DISABLED_OpensTheBlob) {
  if (!testing::isTestChild()) GTEST_SKIP() << "runs only as the child of the keyring test";
  ScopedUserKeyFolder folder(std::getenv("MQ_USER_KEYS"));
  ScopedUserKeyStore store(UserKeyStore::keyring, kKeyringCallLimit);
  const std::string blob = testing::keyringFileBytes(std::getenv("MQ_BLOB"));
  auto opened = unprotectForUser(testing::keyringBytesOf(blob));
  const bool ok = opened && opened.value().view() == "sealed master key";
  testing::signalParentReady();
  std::_Exit(ok ? 0 : 1);
}

// A user who sealed under the key file before: the key moves into the keyring, the file goes
// only once the keyring gives the same key back, and every blob keeps opening.
TEST_F(UserProtectionKeyringTest, AnExistingKeyFileMovesIntoTheKeyringAndItsBlobsStillOpen) {
  ScopedUserKeyFolder folder(keys);
  std::vector<std::uint8_t> before;
  {
    ScopedUserKeyStore store(UserKeyStore::file);
    before = protectForUser(testing::keyringBytesOf("from the file")).value();
  }
  const std::string fileKey = testing::keyringFileBytes(keys / "user.key");
  ASSERT_EQ(fileKey.size(), kSecretServiceKeySize);
  {
    // A keyring that cannot take the key now: the file stays and still serves.
    ASSERT_TRUE(testing::KeyringSession::get().control("stop"));
    ScopedUserKeyStore store(UserKeyStore::keyring, milliseconds(3000));
    auto opened = unprotectForUser(before);
    ASSERT_TRUE(opened) << opened.error().reason;
    EXPECT_EQ(testing::keyringFileBytes(keys / "user.key"), fileKey);
    ASSERT_TRUE(testing::KeyringSession::get().control("start"));
  }
  ScopedUserKeyStore store(UserKeyStore::keyring, kKeyringCallLimit);
  auto opened = unprotectForUser(before);
  ASSERT_TRUE(opened) << opened.error().reason;
  EXPECT_EQ(opened.value().view(), "from the file");
  EXPECT_TRUE(notices->saw("event=key_moved_to_keyring"));
  EXPECT_FALSE(fs::exists(keys / "user.key"));
  auto held = keyringKey();
  ASSERT_EQ(held.status, SecretServiceStatus::ok);
  EXPECT_EQ(std::string(held.key.view()), fileKey);
  EXPECT_FALSE(someFileHolds(held.key));
  auto after = protectForUser(testing::keyringBytesOf("from the keyring"));
  ASSERT_TRUE(after);
  EXPECT_EQ(unprotectForUser(after.value()).value().view(), "from the keyring");
  EXPECT_EQ(unprotectForUser(before).value().view(), "from the file");
  // Without the keyring later (a run outside the desktop session), no new file key is made.
  ScopedUserKeyStore fileStore(UserKeyStore::file);
  EXPECT_EQ(unprotectForUser(before).error().status, CryptoStatus::unavailable);
  EXPECT_EQ(protectForUser(testing::keyringBytesOf("y")).error().status, CryptoStatus::unavailable);
  EXPECT_FALSE(fs::exists(keys / "user.key"));
}

// What goes wrong with a keyring: never a crash, a hang or a silent new key. A keyring that
// cannot be used now leaves everything as it is (`unavailable`: the caller keeps its sealed
// state and tries again); a key the user deleted is gone ("not for this user": the caller starts
// over) and says so.
TEST_F(UserProtectionKeyringTest, LockedGoneAndDeletedKeysFailAsTheCallerExpects) {
  struct Case {
    const char* name;
    std::function<bool()> breakIt;
    CryptoStatus unprotected;
    const char* told;
    bool protectMakesANewKey;
    std::function<bool()> mendIt;
  };
  const auto control = [](const char* action) {
    return [action] { return testing::KeyringSession::get().control(action); };
  };
  const std::string item = keys.lexically_normal().string();
  const Case cases[] = {
      {"locked and not unlocked", [] { return lockSecretService(kKeyringCallLimit).status == SecretServiceStatus::ok; },
       CryptoStatus::unavailable, "event=keyring_unavailable", false,
       [control] { return control("stop")() && control("start")(); }},
      {"gone mid-run", control("stop"), CryptoStatus::unavailable, "event=keyring_unavailable", false,
       control("start")},
      {"item deleted by the user",
       [item] { return clearSecretServiceKey(item, kKeyringCallLimit).status == SecretServiceStatus::ok; },
       CryptoStatus::failed, "event=key_missing_from_keyring", true, [] { return true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedUserKeyFolder folder(keys);
    fs::remove_all(keys);
    // The unlock prompt shows on the session's display, where nobody answers it (the keyring
    // may also give up on it first): the limit ends the call.
    ScopedUserKeyStore store(UserKeyStore::keyring, milliseconds(4000));
    auto blob = protectForUser(testing::keyringBytesOf("token key"));
    ASSERT_TRUE(blob) << blob.error().reason;
    const auto heldBefore = keyringKey();
    ASSERT_EQ(heldBefore.status, SecretServiceStatus::ok);
    ASSERT_TRUE(c.breakIt());
    {
      std::lock_guard lock(notices->mutex);
      notices->lines.clear();
    }
    auto opened = unprotectForUser(blob.value());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().status, c.unprotected) << opened.error().reason;
    if (c.unprotected == CryptoStatus::failed) {
      EXPECT_EQ(opened.error().reason, "not for this user");
    }
    EXPECT_TRUE(notices->saw(c.told)) << "told: " << [&] {
      std::lock_guard lock(notices->mutex);
      std::string all;
      for (const auto& line : notices->lines) all += line + "; ";
      return all;
    }();
    auto sealed = protectForUser(testing::keyringBytesOf("again"));
    EXPECT_EQ(sealed.ok(), c.protectMakesANewKey);
    EXPECT_EQ(notices->saw("event=new_key"), c.protectMakesANewKey);
    EXPECT_FALSE(fs::exists(keys / "user.key")) << "a key file was made beside the keyring";
    ASSERT_TRUE(c.mendIt());
    if (!c.protectMakesANewKey) {
      // Nothing was overwritten: once the keyring is back, the same key opens the blob.
      auto back = unprotectForUser(blob.value());
      ASSERT_TRUE(back) << back.error().reason;
      EXPECT_EQ(back.value().view(), "token key");
    } else {
      EXPECT_EQ(unprotectForUser(sealed.value()).value().view(), "again");
      EXPECT_EQ(unprotectForUser(blob.value()).error().reason, "not for this user");
    }
  }
}

// A Secret Service that takes every call and answers none (a keyring wedged on a prompt, or
// hung): it owns the keyring's name on the session bus while it lives.
class StallingSecretService {
 public:
  StallingSecretService() {
    worker_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return state_ != State::starting; });
  }
  ~StallingSecretService() {
    {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::seconds(10), [&] { return state_ != State::starting; });
    }
    if (loop_ != nullptr) g_main_loop_quit(loop_);
    worker_.join();
  }
  bool owned() {
    std::lock_guard lock(mutex_);
    return state_ == State::owned;
  }
  int held() const { return held_.load(); }

 private:
  enum class State { starting, owned, failed };
  // Method calls to this connection are dropped before GDBus could answer "unknown method".
  static GDBusMessage* drop(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      static_cast<StallingSecretService*>(self)->held_.fetch_add(1);
      g_object_unref(message);
      return nullptr;
    }
    return message;
  }
  void run() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    const auto address = environmentVariable("DBUS_SESSION_BUS_ADDRESS").value_or("");
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    State reached = State::failed;
    if (bus != nullptr) {
      g_dbus_connection_add_filter(bus, &StallingSecretService::drop, this, nullptr);
      GVariant* reply =
          g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u),
                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      guint32 answer = 0;
      if (reply != nullptr) {
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
      }
      if (answer == 1) reached = State::owned;  // the primary owner
      loop_ = g_main_loop_new(context, FALSE);
    }
    if (error != nullptr) g_error_free(error);
    {
      std::lock_guard lock(mutex_);
      state_ = reached;
    }
    changed_.notify_all();
    if (loop_ != nullptr) {
      g_main_loop_run(loop_);
      g_main_loop_unref(loop_);
    }
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::starting;
  GMainLoop* loop_ = nullptr;
  std::atomic<int> held_{0};
};

// A keyring that never answers holds no caller past the limit, and nothing is made meanwhile.
TEST_F(UserProtectionKeyringTest, AKeyringThatNeverAnswersEndsEveryCallAtItsLimit) {
  ScopedUserKeyFolder folder(keys);
  ASSERT_TRUE(testing::KeyringSession::get().control("stop"));
  {
    StallingSecretService stalled;
    ASSERT_TRUE(stalled.owned()) << "could not own the keyring's name on the session bus";
    ScopedUserKeyStore store(UserKeyStore::keyring, milliseconds(1500));
    auto sealed = protectForUser(testing::keyringBytesOf("secret"));
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error().status, CryptoStatus::unavailable);
    EXPECT_TRUE(notices->saw("no answer in time"));
    EXPECT_GT(stalled.held(), 0) << "the call never reached the keyring";
    EXPECT_FALSE(fs::exists(keys / "user.key"));
    EXPECT_FALSE(fs::exists(keys / "user.key.keyring"));
  }
  ASSERT_TRUE(testing::KeyringSession::get().control("start"));
}

// The start's choice: the keyring when one runs on the session bus, or when the key is known to
// be there already (a keyring the bus starts on demand, or none now: the key is not remade).
TEST_F(UserProtectionKeyringTest, TheStartChoosesTheKeyringWhenOneRunsOrTheKeyIsAlreadyThere) {
  ScopedUserKeyFolder folder(keys);
  ScopedUserKeyStore restored(UserKeyStore::file);
  struct Case {
    const char* name;
    bool sessionBus;
    bool keyringRuns;
    bool noted;
    UserKeyStore chosen;
  };
  const Case cases[] = {
      {"keyring on the bus", true, true, false, UserKeyStore::keyring},
      {"bus without a keyring", true, false, false, UserKeyStore::file},
      {"no session bus", false, false, false, UserKeyStore::file},
      {"no keyring, key noted in it", false, false, true, UserKeyStore::keyring},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(keys);
    if (c.noted) {
      ScopedUserKeyStore store(UserKeyStore::keyring, kKeyringCallLimit);
      ASSERT_TRUE(protectForUser(testing::keyringBytesOf("x")));
    }
    if (!c.keyringRuns) {
      ASSERT_TRUE(testing::KeyringSession::get().control("stop"));
    }
    std::optional<ScopedEnvironmentVariable> bus, runtime;
    if (!c.sessionBus)
      bus.emplace("DBUS_SESSION_BUS_ADDRESS", std::nullopt), runtime.emplace("XDG_RUNTIME_DIR", std::nullopt);
    std::string why;
    EXPECT_EQ(chooseUserKeyStore(milliseconds(3000), &why), c.chosen) << why;
    EXPECT_EQ(currentUserKeyStore(), c.chosen);
    EXPECT_EQ(why.empty(), c.chosen == UserKeyStore::keyring) << why;
    bus.reset();
    runtime.reset();
    if (!c.keyringRuns) {
      ASSERT_TRUE(testing::KeyringSession::get().control("start"));
    }
  }
}

// First uses at once agree on one key: each blob opens, and all name the same key.
TEST_F(UserProtectionKeyringTest, ConcurrentFirstUsesAgreeOnOneKey) {
  ScopedUserKeyFolder folder(keys);
  ScopedUserKeyStore store(UserKeyStore::keyring, kKeyringCallLimit);
  std::vector<std::vector<std::uint8_t>> blobs(4);
  std::vector<std::thread> threads;
  for (auto& blob : blobs) {
    threads.emplace_back([&blob] {
      auto sealed = protectForUser(testing::keyringBytesOf("same"));
      if (sealed) blob = std::move(sealed.value());
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& blob : blobs) {
    ASSERT_GT(blob.size(), 20u);
    EXPECT_TRUE(std::equal(blob.begin() + 4, blob.begin() + 20, blobs[0].begin() + 4));
    auto opened = unprotectForUser(blob);
    ASSERT_TRUE(opened) << opened.error().reason;
  }
}

}  // namespace
}  // namespace murmurquill::platform::crypto
