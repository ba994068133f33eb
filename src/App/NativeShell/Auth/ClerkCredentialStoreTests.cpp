/*
 * Drives the credential store through its public calls and judges it by the bytes, names and links
 * it leaves on disk as much as by what it returns or throws. A fixture gives each test its own
 * folder and user key; a typical test builds a store, plants damage, a link or a fault, repeats
 * the access and compares the folder with a snapshot. The store holds its folder's lock while it
 * lives, so restarts are played by ending a scope before building the next store. One test also
 * starts a child process to contend for that lock.
 */
#include "App/NativeShell/Auth/ClerkCredentialStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "App/NativeShell/Auth/NativeClerkAuthHostTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/core/Thread.h"
#include "platform/crypto/Base64.h"
#include "platform/crypto/UserProtection.h"
#include "platform/fs/File.h"
#include "platform/fs/FileFaults.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/fs/LocalPath.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::testing::readFileBytes;
using platform::testing::writeFileBytes;

// Members are built in declaration order and destroyed in reverse: `temp` must come first, because
// the key folder and `dir` lie inside it and it has to outlive both. `dir` itself is not created
// here, so a test that writes into it before a store exists must create it. The path helpers name
// the files of the "test" environment, so they fit only stores built with it.
class CredentialStoreTest : public ::testing::Test {
 protected:
  platform::testing::TempFolder temp;
  testing::CredentialTestEnvironment credentials{temp / "user-keys"};
  fs::path dir = temp / "UserData";

  fs::path clientFile() const { return dir / "clerk-tokens-test.json"; }
  fs::path businessFile() const { return dir / "business-jwt-test.json"; }
  fs::path recoveryFile() const { return dir / "desktop-auth-recovery-test.json"; }
  json fileJson(const fs::path& path) const { return json::parse(readFileBytes(path)); }
  // Lists bare names of whatever kind, so links, folders and leftover temporaries show up too. The
  // iterator throws when `dir` does not exist, so a store or the test must have created it first.
  // While a store is open the result includes "native.lock".
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.insert(entry.path().filename().string());
    return out;
  }
  // Reads the sealed text straight from disk, past the store. A file without the member yields
  // null here, and `get<std::string>()` then throws a type error, which ends the test instead of
  // passing an empty value on.
  std::string sealed(const fs::path& path) const { return fileJson(path)["__clerk_client_jwt"].get<std::string>(); }
};

std::string credentialText(std::optional<SensitiveString> value) {
  return value ? std::string(value->view()) : "<none>";
}

TEST_F(CredentialStoreTest, AFreshDirectoryGetsOnlyLocalStateWithAProtectedKey) {
  {
    ClerkCredentialStore store(dir, "test");
    // The names are taken before the three loads and again after the store is gone; together the
    // two checks show that a load of a missing value answers empty without creating its file.
    EXPECT_EQ(names(), (std::set<std::string>{"Local State", "native.lock"}));
    EXPECT_FALSE(store.loadClientToken());
    EXPECT_FALSE(store.loadBusinessJwt());
    EXPECT_FALSE(store.loadRecoveryState());
  }
  EXPECT_EQ(names(), (std::set<std::string>{"Local State"}));  // the lock goes with the store
  const std::string text = fileJson(dir / "Local State")["os_crypt"]["encrypted_key"].get<std::string>();
  auto record = platform::crypto::decodeBase64(text);
  ASSERT_TRUE(record);
  ASSERT_TRUE(record.value().view().starts_with("DPAPI"));
  // The first 5 bytes are the plain marker "DPAPI"; only what follows was protected for the user,
  // so passing the whole record would not open. The result must be the bare 32-byte AES key.
  auto key = platform::crypto::unprotectForUser(record.value().span().subspan(5));
  ASSERT_TRUE(key);
  EXPECT_EQ(key.value().size(), 32u);
}

TEST_F(CredentialStoreTest, ValuesRoundTripSealedWithAFreshNonceOnEverySave) {
  {
    ClerkCredentialStore store(dir, "test");
    store.saveClientToken("x");
    const std::string first = sealed(clientFile());
    // For the one-byte value "x" the payload is 3 bytes "v10", 12 nonce, 1 ciphertext and 16 tag,
    // 32 in all. Base64 turns 32 bytes into 44 characters, and the 4 of "enc:" make 48.
    EXPECT_EQ(first.size(), 48u);
    EXPECT_TRUE(first.starts_with("enc:"));
    auto payload = platform::crypto::decodeBase64(first.substr(4));
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload.value().size(), 32u);
    EXPECT_TRUE(payload.value().view().starts_with("v10"));
    store.saveClientToken("x");
    // The same value under the same key must still seal differently, since a repeated nonce would
    // break AES-GCM. Equal text here would mean the nonce was reused.
    EXPECT_NE(sealed(clientFile()), first);
    EXPECT_EQ(credentialText(store.loadClientToken()), "x");
    const std::string largest(65536, 'k');
    store.saveBusinessJwt(largest);
    store.saveRecoveryState("{\"sessions\":[]}");
    EXPECT_EQ(credentialText(store.loadBusinessJwt()), largest);
    // The quotes are part of the search: a bare x may well occur in the base64 text by chance,
    // while the quoted form could only be the value written in plain.
    EXPECT_EQ(readFileBytes(clientFile()).find("\"x\""), std::string::npos);
  }
  ClerkCredentialStore reopened(dir, "test");  // the same key after a restart
  EXPECT_EQ(credentialText(reopened.loadClientToken()), "x");
  EXPECT_EQ(credentialText(reopened.loadRecoveryState()), "{\"sessions\":[]}");
}

TEST_F(CredentialStoreTest, DamagedOrOversizedFilesFailTheLoadAndStayUntouched) {
  ClerkCredentialStore store(dir, "test");
  store.saveClientToken("client-token");
  const std::string good = sealed(clientFile());
  auto payload = platform::crypto::decodeBase64(good.substr(4));
  std::string bytes(payload.value().view());
  struct Damage {
    const char* name;
    std::string value;
  };
  // Each damaged payload starts from a good one, so exactly one thing is wrong with it. The tag is
  // the last 16 bytes, so flipping a bit of the last byte leaves the ciphertext whole and only the
  // authentication can notice.
  std::string flippedTag = bytes;
  flippedTag.back() = static_cast<char>(flippedTag.back() ^ 0x01);
  std::string noVersion = bytes;
  noVersion[2] = '9';
  // The "too short" case keeps 30 bytes, one less than the 31 that version, nonce and tag need
  // even around an empty ciphertext. The case without "enc:" holds an otherwise good payload, so
  // the prefix itself must be demanded.
  const Damage damages[] = {
      {"tag byte flipped", "enc:" + platform::crypto::encodeBase64(flippedTag)},
      {"payload without v10", "enc:" + platform::crypto::encodeBase64(noVersion)},
      {"no enc: prefix", good.substr(4)},
      {"only the prefix", "enc:"},
      {"not base64", "enc:@@@@"},
      {"too short", "enc:" + platform::crypto::encodeBase64(bytes.substr(0, 30))},
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.name);
    const std::string text = json{{"__clerk_client_jwt", damage.value}, {"other", 1}}.dump();
    writeFileBytes(clientFile(), text);
    // The JSON library's exceptions derive from std::exception and not from std::runtime_error, so
    // this expectation also proves that damage inside a well-formed file is not reported as a JSON
    // error. File-system errors would pass it, as they are runtime errors.
    EXPECT_THROW(store.loadClientToken(), std::runtime_error);
    EXPECT_EQ(readFileBytes(clientFile()), text);
  }
  // A file without the member means "no value" and loads empty, unlike a member that is there but
  // cannot be opened, which throws. Callers can therefore tell signed out from damaged.
  writeFileBytes(clientFile(), json{{"other", 1}}.dump());  // the member removed: no value
  EXPECT_FALSE(store.loadClientToken());

  // Exactly 8 MiB is read; one byte more fails, for loads, saves and clears alike.
  std::string padded = json{{"__clerk_client_jwt", good}}.dump();
  // The blanks go in just before the closing brace, where JSON allows them, so the document stays
  // valid and only its size is tested. The fill is 8,388,608 minus the present length, which lands
  // exactly on the limit of 8 * 1024 * 1024 bytes.
  padded.insert(padded.size() - 1, std::string(8388608 - padded.size(), ' '));
  ASSERT_EQ(padded.size(), 8388608u);
  writeFileBytes(clientFile(), padded);
  EXPECT_EQ(credentialText(store.loadClientToken()), "client-token");
  padded.insert(padded.size() - 1, " ");
  writeFileBytes(clientFile(), padded);
  EXPECT_THROW(store.loadClientToken(), std::runtime_error);
  // Saving and clearing this file have to read it first to keep its other members, so the size
  // limit stops them as well. The size check below shows that neither replaced the file with a
  // shorter one.
  EXPECT_THROW(store.saveClientToken("new"), std::runtime_error);
  EXPECT_THROW(store.clearClientToken(), std::runtime_error);
  EXPECT_EQ(readFileBytes(clientFile()).size(), 8388609u);
  writeFileBytes(clientFile(), "[1]");
  EXPECT_THROW(store.loadClientToken(), std::runtime_error);
  store.saveBusinessJwt("business");  // the business file is rewritten whole, whatever it held
  EXPECT_EQ(credentialText(store.loadBusinessJwt()), "business");
}

// What stands at a value's place when it is not a file fails each access with the file-system
// error a caller reports, and the thing is left as it was.
TEST_F(CredentialStoreTest, SomethingOtherThanAFileAtAValuesPlaceFailsWithAFileSystemError) {
  ClerkCredentialStore store(dir, "test");
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::errc error;
  };
  // A blocking open for reading of a pipe that has no writer would wait, so the pipe case also
  // shows that an access comes back with an error instead of hanging.
  const Case cases[] = {
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }, std::errc::is_a_directory},
      {"a pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, std::errc::not_supported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(clientFile());
    for (const auto& access : std::initializer_list<std::function<void()>>{[&] { (void)store.loadClientToken(); },
                                                                           [&] { store.saveClientToken("value"); },
                                                                           [&] { store.clearClientToken(); }}) {
      try {
        access();
        ADD_FAILURE() << "no error";
      } catch (const fs::filesystem_error& e) {
        // Only file-system errors are caught, so the store's own error text would escape and fail
        // the test. Code and path are both checked because callers receive this error unchanged
        // and may report which file was in the way.
        EXPECT_EQ(e.code(), std::make_error_code(c.error));
        EXPECT_EQ(e.path1(), clientFile());
      }
    }
    // `symlink_status` looks at the thing itself without opening it. It shows that a failed save
    // did not move a new file over the pipe and that a failed clear did not remove the folder.
    EXPECT_EQ(fs::symlink_status(clientFile()).type(),
              c.error == std::errc::is_a_directory ? fs::file_type::directory : fs::file_type::fifo);
    fs::remove(clientFile());
  }
}

// A save writes its temporary beside the file; a link planted at the temporary's name fails the
// save instead of taking the write elsewhere.
TEST_F(CredentialStoreTest, ALinkAtTheTemporarysNameFailsTheSave) {
  // The temporary's name contains the tick count, so the clock is held still: the name worked out
  // below must equal the one the next save picks. With a running clock the link would usually sit
  // at a name that no save uses.
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride(clock);
  ClerkCredentialStore store(dir, "test");
  // This save runs under the same frozen tick, so it uses the very name the link takes later. It
  // has to come first, and its move into place frees the name again.
  store.saveClientToken("previous");
  const std::string before = readFileBytes(clientFile());
  const fs::path temporary = clientFile().native() + ".new." + std::to_string(platform::currentProcessId()) + "." +
                             std::to_string(platform::tickCount64());
  fs::create_symlink(temp / "elsewhere", temporary);
  EXPECT_THROW(store.saveClientToken("next"), std::runtime_error);
  // The link leads to nothing, so a save that followed it would create "elsewhere". Its absence
  // shows that the write was refused at the link, not merely noticed afterwards.
  EXPECT_FALSE(fs::exists(temp / "elsewhere"));
  EXPECT_EQ(readFileBytes(clientFile()), before);
}

// Everything under `root` as it stands: each file's bytes, each link's target, without following a
// link.
std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).native();
    // The link test has to come first. `is_regular_file` follows a link, so a link to a file would
    // otherwise be recorded as that file's bytes, and a dangling one would fall through to
    // "folder".
    if (entry.is_symlink()) {
      tree[name] = "link to " + fs::read_symlink(entry.path()).native();
    } else if (entry.is_regular_file()) {
      tree[name] = readFileBytes(entry.path());
    } else {
      tree[name] = "folder";
    }
  }
  return tree;
}

// Runs `check` for every case once with the kernel's lookup refusing links and once with the
// element-wise checks it falls back to.
template <typename Case, std::size_t N, typename Check>
void forEachCaseUnderBothLinkChecks(const Case (&cases)[N], Check check) {
  for (const bool elementwise : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (elementwise ? ", element-wise checks" : ", kernel lookup"));
      // The optional gives the override the lifetime of a single pass: it is set only in the
      // second round and undone before the next case. `check` runs twice for every case, so it
      // must not rely on a folder the first round already changed.
      std::optional<platform::fs::ScopedElementwiseLinkChecks> checks;
      if (elementwise) checks.emplace();
      check(c);
    }
  }
}

// A link at any element of a value's path, placed while the store is open, fails every access with
// the store's error, whether the kernel's lookup refuses it or the path is checked element by
// element; neither the link nor what it leads to changes. A link that leads to nothing does not
// pass for a missing value.
TEST_F(CredentialStoreTest, ALinkAnywhereOnAValuesPathFailsEveryAccessAndChangesNothing) {
  struct Case {
    const char* name;
    // Puts the link in place; the store's folder is `base`/outer/UserData.
    std::function<void(const fs::path& base, const fs::path& folder)> plant;
  };
  // Moving the real file away and linking back to it keeps a value that would open under the
  // store's key, so an access that followed the link would succeed and the test would notice. In
  // the dangling form the target is gone, and a load that followed it would look like a missing
  // value. The targets stay under `base`, so the snapshot covers them too.
  const auto linkValuesTo = [](const fs::path& base, const fs::path& folder, bool dangling) {
    for (const char* name : {"clerk-tokens-test.json", "business-jwt-test.json"}) {
      const fs::path target = base / (std::string("elsewhere-") + name);
      fs::rename(folder / name, target);
      if (dangling) fs::remove(target);
      fs::create_symlink(target, folder / name);
    }
  };
  const Case cases[] = {
      {"each value file a link to a good one",
       [&](const fs::path& base, const fs::path& folder) { linkValuesTo(base, folder, false); }},
      {"each value file a link to nothing",
       [&](const fs::path& base, const fs::path& folder) { linkValuesTo(base, folder, true); }},
      {"the store's folder a link",
       [](const fs::path& base, const fs::path& folder) {
         // The store keeps its folder as a path, so after this rename the old name leads through
         // the link to the same files. What is tested is a change made after construction, when
         // checks done only at the start would no longer help.
         fs::rename(folder, base / "outer" / "moved");
         fs::create_directory_symlink(base / "outer" / "moved", folder);
       }},
      {"a folder above it a link",
       [](const fs::path& base, const fs::path&) {
         fs::rename(base / "outer", base / "outer-moved");
         fs::create_directory_symlink(base / "outer-moved", base / "outer");
       }},
  };
  int index = 0;
  forEachCaseUnderBothLinkChecks(cases, [&](const Case& c) {
    // With four cases and two rounds the folders run from case-0 to case-7. Each needs its own,
    // because planting a link renames folders that a second run would stumble over.
    const fs::path base = temp / ("case-" + std::to_string(index++));
    const fs::path folder = base / "outer" / "UserData";
    ClerkCredentialStore store(folder, "test");
    store.saveClientToken("client");
    store.saveBusinessJwt("business");
    c.plant(base, folder);
    // The snapshot is taken after planting and compared once after all five accesses, so a change
    // made by one of them is caught even if a later access fails as expected.
    const auto before = treeOf(base);
    const std::function<void()> accesses[] = {
        [&] { (void)store.loadClientToken(); }, [&] { (void)store.loadBusinessJwt(); },
        [&] { store.saveClientToken("next"); }, [&] { store.saveBusinessJwt("next"); },
        [&] { store.clearClientToken(); },
    };
    for (const auto& access : accesses) {
      try {
        access();
        ADD_FAILURE() << "no error";
      } catch (const std::runtime_error& e) {
        // File-system errors are runtime errors too and land in this handler, so the text is what
        // tells them apart: a link must give the store's own message, not the file-system error
        // that a folder or a pipe gives.
        EXPECT_EQ(std::string(e.what()), credentialStorageUnavailable);
      }
    }
    EXPECT_EQ(treeOf(base), before);
  });
}

// A start that finds a link at the lock's place or at "Local State" fails with the store's error
// and leaves the link and what it leads to alone (nothing is created where a dangling one leads).
TEST_F(CredentialStoreTest, ALinkAtTheLockOrTheKeyRecordFailsTheStart) {
  struct Case {
    const char* name;
    const char* file;
    bool dangling;
  };
  const Case cases[] = {
      {"lock", "native.lock", false},
      {"dangling lock", "native.lock", true},
      {"key record", "Local State", false},
      {"dangling key record", "Local State", true},
  };
  int index = 0;
  forEachCaseUnderBothLinkChecks(cases, [&](const Case& c) {
    const fs::path base = temp / ("start-" + std::to_string(index++));
    const fs::path folder = base / "UserData";
    { ClerkCredentialStore first(folder, "test"); }
    const fs::path target = base / "elsewhere";
    // The first store has already closed. It left "Local State", which is moved and linked back,
    // but its lock file went with it, so the lock cases need a stand-alone file as the link's
    // target.
    if (fs::exists(folder / c.file)) {
      fs::rename(folder / c.file, target);
    } else {
      writeFileBytes(target, "not a lock");
    }
    if (c.dangling) fs::remove(target);
    fs::create_symlink(target, folder / c.file);
    const auto before = treeOf(base);
    try {
      ClerkCredentialStore store(folder, "test");
      ADD_FAILURE() << "constructed";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), credentialStorageUnavailable);
    }
    EXPECT_EQ(treeOf(base), before);
  });
}

TEST_F(CredentialStoreTest, SavesKeepOrDropOtherMembersAndClearsWriteTheDocument) {
  ClerkCredentialStore store(dir, "test");
  writeFileBytes(clientFile(), R"({"keep":"me"})");
  writeFileBytes(businessFile(), R"({"drop":"me"})");
  store.saveClientToken("c");
  store.saveBusinessJwt("b");
  EXPECT_EQ(fileJson(clientFile())["keep"], "me");
  EXPECT_FALSE(fileJson(businessFile()).contains("drop"));
  const std::string text = readFileBytes(clientFile());
  EXPECT_EQ(text.find(' '), std::string::npos);
  // Sorted keys put the underscore (0x5F) before the k of "keep" (0x6B). Checking the raw text
  // matters here, since a parsed document would no longer show the order or the spacing.
  EXPECT_LT(text.find("__clerk_client_jwt"), text.find("keep"));  // sorted, compact
  store.clearClientToken();
  EXPECT_EQ(fileJson(clientFile()), json({{"keep", "me"}}));
  store.clearRecoveryState();
  // The recovery file did not exist before this call. Clearing still writes an empty document
  // instead of leaving nothing, so a test that lists the folder after a clear must expect the
  // file.
  EXPECT_EQ(readFileBytes(recoveryFile()), "{}");
  // What a save keeps is every top-level member but the value's, however the file spells it.
  struct Kept {
    const char* before;
    json after;  // the document without the value member
  };
  // Both spellings of a duplicated value member are dropped, and a "keep" inside such a member
  // does not surface as a member of its own. For other members the last duplicate counts, as in a
  // parse: {"a":1,"a":[2]} leaves {"a":[2]}. The same name nested in another member is ordinary
  // content and stays.
  const Kept kept[] = {
      {R"({})", json::object()},
      {R"({"__clerk_client_jwt":"enc:old"})", json::object()},
      {R"({"__clerk_client_jwt":1,"__clerk_client_jwt":{"keep":"no"}})", json::object()},
      {R"({"__clerk_client_jwt":{"__clerk_client_jwt":"inner"}})", json::object()},
      {R"({"a":1,"a":[2]})", json({{"a", {2}}})},
      {R"({"nested":{"__clerk_client_jwt":"inner"},"__clerk_client_jwt":"enc:old"})",
       json({{"nested", {{"__clerk_client_jwt", "inner"}}}})},
      {R"( {"z":null} )", json({{"z", nullptr}})},
  };
  for (const auto& k : kept) {
    SCOPED_TRACE(k.before);
    writeFileBytes(recoveryFile(), k.before);
    store.saveRecoveryState("kept");
    json after = fileJson(recoveryFile());
    EXPECT_TRUE(after["__clerk_client_jwt"].is_string());
    // The fresh value is sealed with a new nonce and cannot be predicted, so it is only checked to
    // be text and then taken out before the rest is compared.
    after.erase("__clerk_client_jwt");
    EXPECT_EQ(after, k.after);
    EXPECT_EQ(credentialText(store.loadRecoveryState()), "kept");
  }
  // Values outside 1..65,536 bytes fail before any file is touched.
  store.saveRecoveryState("r");
  const std::string before = readFileBytes(recoveryFile());
  EXPECT_THROW(store.saveRecoveryState(""), std::runtime_error);
  // One byte above the 65,536 that an earlier test stores and reads back. The empty value is the
  // other edge: clearing is a separate call, not a save of nothing.
  EXPECT_THROW(store.saveRecoveryState(std::string(65537, 'r')), std::runtime_error);
  EXPECT_EQ(readFileBytes(recoveryFile()), before);
}

TEST_F(CredentialStoreTest, AFailedWriteOrMoveKeepsThePreviousFileAndNoTemporary) {
  ClerkCredentialStore store(dir, "test");
  store.saveClientToken("previous");
  const std::string before = readFileBytes(clientFile());
  struct Fault {
    const char* name;
    platform::fs::FileFault fault;
  };
  const Fault faults[] = {
      {"disk full", platform::fs::FileFault(platform::fs::FileOperation::write, platform::win32::diskFull)},
      {"write cut halfway",
       platform::fs::FileFault(platform::fs::FileOperation::write, platform::win32::diskFull).cutAfter(10)},
      {"flush", platform::fs::FileFault(platform::fs::FileOperation::flush, platform::win32::genFailure)},
      {"move", platform::fs::FileFault(platform::fs::FileOperation::rename, platform::win32::accessDenied)},
      {"temporary not creatable",
       platform::fs::FileFault(platform::fs::FileOperation::open, platform::win32::accessDenied)},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    // The fault is narrowed on a copy, as the table is const. Bound to the credential folder and
    // to one hit, it fails a single step of the save and leaves the test's own reads of the files
    // working.
    platform::fs::ScopedFileFault fault(platform::fs::FileFault(f.fault).onlyUnder(dir).atMost(1));
    EXPECT_THROW(store.saveClientToken("next"), std::runtime_error);
    EXPECT_EQ(readFileBytes(clientFile()), before);
    // The full set of names is compared, so a temporary left behind under any name fails the case.
    // After the write cut at 10 bytes this shows that the partial file was deleted and not moved
    // into place.
    EXPECT_EQ(names(), (std::set<std::string>{"Local State", "native.lock", "clerk-tokens-test.json"}));
  }
  EXPECT_EQ(credentialText(store.loadClientToken()), "previous");
  // Another writer between the move and the read-back: the save fails although its file is in place.
  store.interceptNextWriteForTesting(
      [](const fs::path& path) { writeFileBytes(path, R"({"__clerk_client_jwt":"enc:"})"); });
  // Here the save reports failure although the earlier value is already gone, so after this error
  // a caller cannot count on the old value. The save that follows works: the hook runs once, and
  // the broken member is replaced without being opened.
  EXPECT_THROW(store.saveClientToken("next"), std::runtime_error);
  store.saveClientToken("next");
  EXPECT_EQ(credentialText(store.loadClientToken()), "next");
  // The read-back judges the value, not the bytes: the same value written otherwise still passes;
  // text that is not JSON fails with the JSON error, a file gone with the store's.
  store.interceptNextWriteForTesting([](const fs::path& path) {
    json document = json::parse(readFileBytes(path));
    document["added"] = 1;
    writeFileBytes(path, document.dump(2));
  });
  // The hook adds a member and indents the file, yet the save passes, because the sealed value
  // still opens to what was asked for. A byte comparison at read-back would fail here.
  store.saveClientToken("rewritten");
  EXPECT_EQ(credentialText(store.loadClientToken()), "rewritten");
  store.interceptNextWriteForTesting([](const fs::path& path) { fs::remove(path); });
  EXPECT_THROW(store.saveClientToken("next"), std::runtime_error);
  store.interceptNextWriteForTesting([](const fs::path& path) { writeFileBytes(path, "{not json"); });
  EXPECT_THROW(store.saveClientToken("next"), nlohmann::json::parse_error);
}

// A load finds the value member as a parsed document holds it and fails on what a parse of the
// whole file refuses, wherever in the file that is.
TEST_F(CredentialStoreTest, ALoadReadsTheTopLevelValueMemberOfAWellFormedFile) {
  ClerkCredentialStore store(dir, "test");
  store.saveClientToken("client-token");
  const std::string good = json(sealed(clientFile())).dump();
  enum class Outcome { value, none, unavailable, syntax, range };
  struct Case {
    const char* name;
    std::string text;
    Outcome outcome;
  };
  // Several cases put the fault behind a good value: a reader that stopped as soon as it found the
  // member would accept them. Likewise a first member that is a number does not fail the load when
  // a later duplicate is good, so nothing may be decided before the end. A null member counts as
  // unreadable, not as absent.
  const Case cases[] = {
      {"members around it", R"({"a":[1,{"b":null}],"__clerk_client_jwt":)" + good + R"(,"z":true})", Outcome::value},
      {"escapes in it", R"({"__clerk_client_jwt":"en\u0063:)" + good.substr(5) + "}", Outcome::value},
      {"a later duplicate wins", R"({"__clerk_client_jwt":5,"__clerk_client_jwt":)" + good + "}", Outcome::value},
      {"a later non-string duplicate", R"({"__clerk_client_jwt":)" + good + R"(,"__clerk_client_jwt":[1]})",
       Outcome::unavailable},
      {"an object", R"({"__clerk_client_jwt":{"__clerk_client_jwt":)" + good + "}}", Outcome::unavailable},
      {"null", R"({"__clerk_client_jwt":null})", Outcome::unavailable},
      {"only nested deeper", R"({"a":{"__clerk_client_jwt":)" + good + "}}", Outcome::none},
      {"the key as a value", R"({"a":"__clerk_client_jwt"})", Outcome::none},
      {"an array at the top", "[{\"__clerk_client_jwt\":" + good + "}]", Outcome::unavailable},
      {"a string at the top", good, Outcome::unavailable},
      {"text after it", R"({"__clerk_client_jwt":)" + good + "} x", Outcome::syntax},
      {"a comment after it", R"({"__clerk_client_jwt":)" + good + "} /* c */", Outcome::syntax},
      {"a bad escape after it", R"({"__clerk_client_jwt":)" + good + R"(,"a":"\q"})", Outcome::syntax},
      {"a number beyond range after it", R"({"__clerk_client_jwt":)" + good + R"(,"a":1e999})", Outcome::range},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFileBytes(clientFile(), c.text);
    switch (c.outcome) {
      case Outcome::value:
        EXPECT_EQ(credentialText(store.loadClientToken()), "client-token");
        break;
      case Outcome::none:
        EXPECT_FALSE(store.loadClientToken());
        break;
      case Outcome::unavailable:
        EXPECT_THROW(store.loadClientToken(), std::runtime_error);
        break;
      case Outcome::syntax:
        EXPECT_THROW(store.loadClientToken(), nlohmann::json::parse_error);
        break;
      case Outcome::range:
        // 1e999 is well-formed JSON but too large for a double, which the library reports as
        // out_of_range and not as a parse error. The load passes that type on unchanged.
        EXPECT_THROW(store.loadClientToken(), nlohmann::json::out_of_range);
        break;
    }
  }
}

// A file that begins and ends as the store writes a value alone, with something else between, is
// read as the JSON it is: its escapes, its other members (which a save keeps), its bad bytes.
TEST_F(CredentialStoreTest, AFileThatOnlyLooksLikeAStoredValueIsReadAsJson) {
  ClerkCredentialStore store(dir, "test");
  store.saveClientToken("client-token");
  const std::string good = sealed(clientFile());
  ASSERT_TRUE(good.starts_with("enc:"));
  const std::string head = R"({"__clerk_client_jwt":")";
  enum class Outcome { value, syntax };
  struct Case {
    const char* name;
    std::string text;
    Outcome outcome;
  };
  // The syntax cases all start and end much like a stored file, so comparing only the two ends
  // would take them for one. An escaped quote does not close the string, a raw tab is not allowed
  // inside one, and 0xFF occurs in no valid UTF-8.
  const Case cases[] = {
      {"as the store writes it", head + good + R"("})", Outcome::value},
      {"another member after it", head + good + R"(","other":"x"})", Outcome::value},
      {"an escape in it", head + R"(\u0065)" + good.substr(1) + R"("})", Outcome::value},
      {"an escaped quote at its end", head + good + R"(\"})", Outcome::syntax},
      {"a tab in it", head + good.substr(0, 4) + "\t" + good.substr(4) + R"("})", Outcome::syntax},
      {"a byte that is no UTF-8", head + good + "\xff" + R"("})", Outcome::syntax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFileBytes(clientFile(), c.text);
    if (c.outcome == Outcome::value) {
      EXPECT_EQ(credentialText(store.loadClientToken()), "client-token");
    } else {
      EXPECT_THROW(store.loadClientToken(), nlohmann::json::parse_error);
      EXPECT_THROW(store.saveClientToken("new"), nlohmann::json::parse_error);
    }
    // For the syntax cases this comes after a load and a save have both failed, so it also shows
    // that a save does not replace a file it cannot parse.
    EXPECT_EQ(readFileBytes(clientFile()), c.text);
  }
  writeFileBytes(clientFile(), head + good + R"(","other":"x"})");
  store.saveClientToken("new");
  EXPECT_EQ(fileJson(clientFile())["other"], "x");
  EXPECT_EQ(credentialText(store.loadClientToken()), "new");
}

// "Local State" that begins and ends as the store writes a key record alone is read as the JSON it
// is: a key record with another member after it or an escape in it still opens and nothing is
// moved aside; a bad byte fails the start and touches nothing.
TEST_F(CredentialStoreTest, ALocalStateThatOnlyLooksLikeAStoredKeyRecordIsReadAsJson) {
  {
    ClerkCredentialStore store(dir, "test");
    store.saveClientToken("client-token");
  }
  const std::string record = fileJson(dir / "Local State")["os_crypt"]["encrypted_key"];
  ASSERT_TRUE(record.starts_with("R"));  // "DPAPI" in base64
  const std::string head = R"({"os_crypt":{"encrypted_key":")";
  const std::string opening[] = {
      head + record + R"(","audit_enabled":"yes"}})",
      head + R"(\u0052)" + record.substr(1) + R"("}})",
  };
  // Taken with no store open, so the set has no "native.lock". The later comparisons also run
  // after the store's scope has ended; inside it the lock file would make them fail.
  const std::set<std::string> files = names();
  for (const auto& text : opening) {
    SCOPED_TRACE(text);
    writeFileBytes(dir / "Local State", text);
    {
      ClerkCredentialStore store(dir, "test");
      EXPECT_EQ(credentialText(store.loadClientToken()), "client-token");
    }
    EXPECT_EQ(readFileBytes(dir / "Local State"), text);
    EXPECT_EQ(names(), files);
  }
  const std::string notUtf8 = head + record + "\xff" + R"("}})";
  writeFileBytes(dir / "Local State", notUtf8);
  EXPECT_THROW(ClerkCredentialStore(dir, "test"), nlohmann::json::parse_error);
  EXPECT_EQ(readFileBytes(dir / "Local State"), notUtf8);
  EXPECT_EQ(names(), files);
}

TEST_F(CredentialStoreTest, TheNextStartRemovesOnlyTheTemporariesAKilledSaveLeft) {
  { ClerkCredentialStore(dir, "test").saveClientToken("kept"); }
  struct Case {
    const char* name;
    bool removed;
  };
  // A name goes only if it is one of the store's files, then ".new.", a run of digits, a dot and
  // digits up to the end. A missing tick, a letter for the process id or a further ".tmp" each
  // keep the file. "Local State" belongs to the set because its key record is written the same
  // way.
  const Case cases[] = {
      {"clerk-tokens-test.json.new.4242.123456", true},
      {"business-jwt-test.json.new.1.2", true},
      {"desktop-auth-recovery-test.json.new.77.9", true},
      {"Local State.new.4242.1", true},
      {"clerk-tokens-test.json.new.4242", false},
      {"clerk-tokens-test.json.new.x.1", false},
      {"clerk-tokens-test.json.new.4242.1.tmp", false},
      {"clerk-tokens-test.json.old.4242.1", false},
      {"other.json.new.4242.1", false},
      {"clerk-tokens-test.json.unrecoverable-1765872000000", false},
  };
  for (const auto& c : cases) writeFileBytes(dir / c.name, "left");
  // A temporary's name on what is no regular file stays for the next start; a link to a regular
  // file counts as one (and only the link goes).
  writeFileBytes(temp / "target", "elsewhere");
  fs::create_symlink(temp / "target", dir / "business-jwt-test.json.new.5.6");
  fs::create_symlink(temp / "missing", dir / "business-jwt-test.json.new.5.7");
  fs::create_directory(dir / "clerk-tokens-test.json.new.5.8");
  ClerkCredentialStore store(dir, "test");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(!fs::exists(dir / c.name), c.removed);
  }
  // The status of the link itself is asked for, as a plain `exists` follows links and could not
  // tell a removed link from a dangling one. The target read next must keep its bytes: removal
  // takes the link, not the file behind it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "business-jwt-test.json.new.5.6")));
  EXPECT_EQ(readFileBytes(temp / "target"), "elsewhere");
  EXPECT_TRUE(fs::is_symlink(dir / "business-jwt-test.json.new.5.7"));
  EXPECT_TRUE(fs::is_directory(dir / "clerk-tokens-test.json.new.5.8"));
  EXPECT_EQ(credentialText(store.loadClientToken()), "kept");
}

// A folder whose listing takes more than one read of its entries: the temporaries of every part of
// it go and everything else stays.
TEST_F(CredentialStoreTest, TheTemporariesOfALargeFolderAllGo) {
  { ClerkCredentialStore(dir, "test").saveClientToken("kept"); }
  std::set<std::string> others;
  // The long names make the listing large: the 400 other names alone come to more than 43,000
  // bytes. The comparison with the exact expected set catches both a temporary that was skipped
  // and another file that was removed by mistake.
  for (int i = 0; i < 400; ++i) {
    const std::string padding(100, static_cast<char>('a' + i % 26));
    const std::string other = "other-" + std::to_string(i) + "-" + padding;
    writeFileBytes(dir / other, "left");
    others.insert(other);
    writeFileBytes(dir / ("clerk-tokens-test.json.new." + std::to_string(i) + ".1"), "left");
  }
  ClerkCredentialStore store(dir, "test");
  std::set<std::string> expected = others;
  expected.insert({"Local State", "clerk-tokens-test.json", "native.lock"});
  EXPECT_EQ(names(), expected);
  EXPECT_EQ(credentialText(store.loadClientToken()), "kept");
}

TEST_F(CredentialStoreTest, ASecondStoreOnTheDirectoryFailsWhileTheFirstHoldsTheLock) {
  ClerkCredentialStore store(dir, "test");
  // The child gets the same key folder as well as the same directory, so a missing key cannot be
  // the reason it fails. Waiting for exit code 3 tells the store's own refusal from a store that
  // opened (2) and from some other runtime error (4).
  platform::testing::ChildProcess child(
      "CredentialStoreChild.DISABLED_OpensTheSameDirectory",
      {{"MQ_CREDENTIAL_DIR", dir.string()}, {"MQ_USER_KEYS", (temp / "user-keys").string()}});
  EXPECT_EQ(child.wait(), 3) << "2: the second store opened, 3: it failed with the store's error";
  EXPECT_THROW(ClerkCredentialStore(dir, "production"), std::runtime_error);  // shares native.lock
}

// The DISABLED_ prefix keeps this out of ordinary runs, and the skip covers a run that asks for
// disabled tests. Overrides set in the parent do not reach a new process, so the child sets its
// own key folder and drive type before it builds the store.
TEST(CredentialStoreChild, DISABLED_OpensTheSameDirectory) {
  if (!platform::testing::isTestChild()) GTEST_SKIP() << "runs only as the child of the lock test";
  platform::crypto::ScopedUserKeyFolder keys(std::getenv("MQ_USER_KEYS"));
  platform::fs::ScopedDriveTypeOverride fixed(platform::fs::DriveType::fixed);
  try {
    ClerkCredentialStore second(std::getenv("MQ_CREDENTIAL_DIR"), "test");
    // `_Exit` ends the process at once, without destructors or the test framework's own result, so
    // the exit code carries only the answer the parent waits for.
    std::_Exit(2);
  } catch (const std::runtime_error& e) {
    std::_Exit(std::string(e.what()) == credentialStorageUnavailable ? 3 : 4);
  }
}

TEST_F(CredentialStoreTest, TheInstanceLockIsDuplicatedOnlyWhenItIsThisDirectorysLock) {
  fs::create_directories(dir);
  platform::fs::FileOpenOptions options;
  options.access = platform::fs::fileAccess::write;
  options.share = platform::fs::fileShare::read;
  options.disposition = platform::fs::CreateDisposition::createAlways;
  options.deleteOnClose = true;
  auto other = platform::fs::openFile(temp / "native.lock", options);
  ASSERT_EQ(other.error, platform::win32::success);
  // The handle is open and its file has the right name, but it lies in `temp` and not in the
  // credential folder. The store must therefore compare the file behind the handle with its own
  // lock path; going by the name would let it run without holding the lock.
  EXPECT_THROW(ClerkCredentialStore(dir, "test", other.handle.nativeHandle()), std::runtime_error);
  auto own = platform::fs::openFile(dir / "native.lock", options);
  ASSERT_EQ(own.error, platform::win32::success);
  {
    ClerkCredentialStore store(dir, "test", own.handle.nativeHandle());
    store.saveClientToken("t");
    // Closing the caller's handle while the store lives is the point of the test: the file was
    // opened to be deleted on close, yet it must stay locked until the store's duplicate goes too.
    // The open after the scope then succeeds, so the duplicate was released.
    own.handle.close();  // the store's duplicate keeps the lock
    EXPECT_NE(platform::fs::openFile(dir / "native.lock", options).error, platform::win32::success);
  }
  EXPECT_EQ(platform::fs::openFile(dir / "native.lock", options).error, platform::win32::success);
}

TEST_F(CredentialStoreTest, BadEnvironmentsAndPathsFailBeforeAnythingIsCreated) {
  fs::create_directories(temp / "real");
  fs::create_directory_symlink(temp / "real", temp / "link");
  struct Case {
    const char* name;
    fs::path directory;
    std::string environment;
  };
  // Tidying the paths up would not do: `real/../UserData` and `//.//UserData` both reduce to
  // `dir`, a perfectly usable folder, and must still be refused as written. That is why the check
  // below that `dir` does not exist covers them. The link case would create its folder under
  // `real`, which is looked at separately.
  const Case cases[] = {
      {"capital environment", dir, "Production"},
      {"unknown environment", dir, "staging"},
      {"relative", "relative/UserData", "test"},
      {"dot-dot", temp / "real" / ".." / "UserData", "test"},
      {"dot-dot last", (temp / "real" / "..").native(), "test"},
      {"dot after doubled separators", temp.path().native() + "//.//UserData", "test"},
      {"dot-dot before a trailing separator", temp.path().native() + "/real/../", "test"},
      {"through a link", temp / "link" / "UserData", "test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ClerkCredentialStore store(c.directory, c.environment);
      ADD_FAILURE() << "constructed";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), credentialStorageUnavailable);
    }
  }
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_FALSE(fs::exists(temp / "real" / "UserData"));
  for (const auto type :
       {platform::fs::DriveType::remote, platform::fs::DriveType::removable, platform::fs::DriveType::ramDisk}) {
    platform::fs::ScopedDriveTypeOverride drive(type);
    EXPECT_THROW(ClerkCredentialStore(dir, "test"), std::runtime_error);
  }
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(CredentialStoreTest, LocalStateKeepsItsOtherMembers) {
  fs::create_directories(dir);
  // There is an "os_crypt" member but no key in it, and no sealed value on disk, so this counts as
  // a first start. The new key has to be added inside the existing member; replacing the member
  // would lose "audit_enabled".
  writeFileBytes(dir / "Local State", R"({"browser":{"x":1},"os_crypt":{"audit_enabled":true}})");
  { ClerkCredentialStore store(dir, "test"); }
  const json state = fileJson(dir / "Local State");
  EXPECT_EQ(state["browser"], json({{"x", 1}}));
  EXPECT_EQ(state["os_crypt"]["audit_enabled"], true);
  EXPECT_TRUE(state["os_crypt"]["encrypted_key"].is_string());
}

// Values that can never be opened again are moved aside; the store starts over signed out.
TEST_F(CredentialStoreTest, UnrecoverableValuesAreMovedAsideAndANewKeyIsMade) {
  auto lines = std::make_shared<testing::CapturedLines>();
  recordingDiagnosticSink.store(lines);
  {
    ClerkCredentialStore store(dir, "test");
    store.saveClientToken("client-secret-value");
    store.saveBusinessJwt("business-secret-value");
  }
  const std::string oldState = readFileBytes(dir / "Local State");
  {
    platform::crypto::ScopedForeignUserBlobs foreign;  // the key record is another user's
    ClerkCredentialStore store(dir, "test");
    EXPECT_FALSE(store.loadClientToken());
    EXPECT_FALSE(store.loadBusinessJwt());
  }
  EXPECT_NE(readFileBytes(dir / "Local State"), oldState);
  std::size_t aside = 0;
  for (const auto& name : names()) aside += name.find(".unrecoverable-") != std::string::npos;
  // Three and not four, because no recovery record was saved and there is nothing to move for it.
  // The old key record goes aside with the values it sealed.
  EXPECT_EQ(aside, 3u);  // both credential files and the old "Local State"
  {
    // This start must open the key made a moment ago. Were it taken for lost again, a third
    // diagnostic line would appear and the count at the end would be wrong.
    ClerkCredentialStore store(dir, "test");  // the new key opens on the next start
    store.saveClientToken("again");
  }
  // "Local State" lost while only a nested member of that name is on disk: nothing to move aside.
  const std::string client = readFileBytes(clientFile());
  fs::remove(dir / "Local State");
  // The member name occurs here only inside another member, so the file holds no sealed value. A
  // plain text search for the name would move the file aside for nothing.
  writeFileBytes(clientFile(), R"({"a":{"__clerk_client_jwt":"enc:"}})");
  { ClerkCredentialStore store(dir, "test"); }
  EXPECT_TRUE(fs::exists(clientFile()));
  // "Local State" lost while a value is on disk.
  writeFileBytes(clientFile(), client);
  fs::remove(dir / "Local State");
  {
    ClerkCredentialStore store(dir, "test");
    EXPECT_FALSE(store.loadClientToken());
  }
  EXPECT_FALSE(fs::exists(clientFile()));
  recordingDiagnosticSink.store(nullptr);
  std::size_t moved = 0;
  for (const auto& line : lines->lines()) {
    moved += line.find("domain=auth_credentials") != std::string::npos;
    // Both saved values end in "secret-value", so one search covers them. It runs over every
    // captured line, not just those of the credential domain.
    EXPECT_EQ(line.find("secret-value"), std::string::npos);
  }
  // One line for the start with another user's key record and one for the lost "Local State". The
  // ordinary restart and the start with only a nested member add none.
  EXPECT_EQ(moved, 2u);
}

TEST_F(CredentialStoreTest, AKeyStoreThatCannotBeReadNowFailsWithoutTouchingAnything) {
  { ClerkCredentialStore store(dir, "test"); }
  const std::string state = readFileBytes(dir / "Local State");
  // Read permission for others makes the key file unacceptable, but that can be put right, so the
  // start has to fail and keep everything. Treating it like a lost key would throw away sign-ins
  // that still open once the permission is corrected.
  fs::permissions(temp / "user-keys" / "user.key", fs::perms::others_read, fs::perm_options::add);
  EXPECT_THROW(ClerkCredentialStore(dir, "test"), std::runtime_error);
  EXPECT_EQ(readFileBytes(dir / "Local State"), state);
  writeFileBytes(dir / "Local State", "{not json");
  // The key file is still unacceptable at this point, yet the JSON error is the one that comes
  // out: "Local State" is parsed before the user's key is needed.
  EXPECT_THROW(ClerkCredentialStore(dir, "test"), nlohmann::json::parse_error);
  writeFileBytes(dir / "Local State", R"({"os_crypt":{"encrypted_key":5}})");
  EXPECT_THROW(ClerkCredentialStore(dir, "test"), nlohmann::json::type_error);
  // After three failed starts only "Local State" is left. Nothing was moved aside, and the lock
  // file is gone although the constructor threw each time, so a failed start does not block the
  // next one.
  EXPECT_EQ(names(), (std::set<std::string>{"Local State"}));
}

}  // namespace
}  // namespace murmurquill
