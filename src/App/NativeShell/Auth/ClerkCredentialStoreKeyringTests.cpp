// The credential store over a user protection key kept in the desktop's keyring: the tokens a
// user signed in with before survive the key's move into the keyring, a new process and a
// restart of the keyring; a keyring that cannot be used leaves every file as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "App/NativeShell/Auth/ClerkCredentialStore.h"
#include "App/NativeShell/Auth/NativeClerkAuthHostTestSupport.h"
#include "platform/crypto/KeyringTestSupport.h"
#include "platform/crypto/SecretServiceKey.h"
#include "platform/crypto/UserProtection.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
using platform::crypto::ScopedUserKeyStore;
using platform::crypto::UserKeyStore;
using platform::testing::readFileBytes;

std::string storedText(std::optional<SensitiveString> value) { return value ? std::string(value->view()) : "<none>"; }

// Every file of the credential folder and its bytes, to show that nothing changed.
std::map<std::string, std::string> credentialFolderBytes(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) out[entry.path().filename().string()] = readFileBytes(entry.path());
  }
  return out;
}

TEST(CredentialStoreKeyringTest, TokensSurviveTheMoveIntoTheKeyringAndItsRestartAndAnUnusableKeyringChangesNothing) {
  ASSERT_TRUE(platform::testing::KeyringSession::get().started()) << "no private session with a keyring";
  auto lines = std::make_shared<testing::CapturedLines>();
  recordingDiagnosticSink.store(lines);
  platform::testing::TempFolder temp;
  testing::CredentialTestEnvironment credentials{temp / "user-keys"};
  const fs::path dir = temp / "UserData";
  {
    // Signed in before the keyring was used.
    ScopedUserKeyStore file(UserKeyStore::file);
    ClerkCredentialStore store(dir, "test");
    store.saveClientToken("client-secret-value");
    store.saveBusinessJwt("business-secret-value");
  }
  ASSERT_TRUE(fs::exists(temp / "user-keys" / "user.key"));
  ScopedUserKeyStore keyring(UserKeyStore::keyring, std::chrono::milliseconds(4000));
  const auto signedIn = [&] {
    ClerkCredentialStore store(dir, "test");
    EXPECT_EQ(storedText(store.loadClientToken()), "client-secret-value");
    EXPECT_EQ(storedText(store.loadBusinessJwt()), "business-secret-value");
  };
  signedIn();
  EXPECT_FALSE(fs::exists(temp / "user-keys" / "user.key")) << "the key file stayed after the move";
  ASSERT_TRUE(platform::testing::KeyringSession::get().control("stop"));
  ASSERT_TRUE(platform::testing::KeyringSession::get().control("start"));
  signedIn();

  // A keyring gone (or started again by the bus, locked, with a prompt nobody answers): the store
  // cannot open, and its folder stays exactly as it was for the next start.
  const auto before = credentialFolderBytes(dir);
  ASSERT_TRUE(platform::testing::KeyringSession::get().control("stop"));
  try {
    ClerkCredentialStore store(dir, "test");
    ADD_FAILURE() << "the store opened without its key";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), credentialStorageUnavailable);
  }
  EXPECT_EQ(credentialFolderBytes(dir), before);
  ASSERT_TRUE(platform::testing::KeyringSession::get().control("start"));
  signedIn();

  // The user deleted the key from the keyring: the store starts over signed out, and the log
  // says why.
  ASSERT_EQ(platform::crypto::clearSecretServiceKey((temp / "user-keys").lexically_normal().string(),
                                                    std::chrono::milliseconds(10000))
                .status,
            platform::crypto::SecretServiceStatus::ok);
  {
    ClerkCredentialStore store(dir, "test");
    EXPECT_FALSE(store.loadClientToken());
    EXPECT_FALSE(store.loadBusinessJwt());
  }
  recordingDiagnosticSink.store(nullptr);
  bool told = false;
  for (const auto& line : lines->lines())
    told = told || line.find("event=unrecoverable_key_record") != std::string::npos;
  EXPECT_TRUE(told);
  ClerkCredentialStore store(dir, "test");  // its new key is in the keyring
  store.saveClientToken("again");
  EXPECT_FALSE(fs::exists(temp / "user-keys" / "user.key"));
}

}  // namespace
}  // namespace murmurquill
