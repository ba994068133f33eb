/*
 * Seals a user's secrets into AES-GCM blobs under a 48-byte key record, kept in a private file or
 * in the desktop's keyring. protectForUser and unprotectForUser find the folder, get the keys from
 * userKeys, then build or take apart the blob; only protecting may create a key. The process-wide
 * store setting selects plain file handling or keyringKeys, which also moves an existing file key
 * into the keyring. A note file in the folder records that the key lives there, so file mode does
 * not make a second one. Scoped objects replace the folder, the store or the outcome for a while.
 */
#include "platform/crypto/UserProtection.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <string>

#include "platform/core/KnownFolders.h"
#include "platform/crypto/AesGcm.h"
#include "platform/crypto/Random.h"
#include "platform/crypto/SecretServiceKey.h"
#include "platform/crypto/SecureZero.h"

namespace murmurquill::platform::crypto {
namespace {

namespace fs = std::filesystem;

constexpr char kMagic[4] = {'M', 'Q', 'U', 'P'};
constexpr std::size_t kKeyIdSize = 16;
constexpr std::size_t kKeyFileSize = kKeyIdSize + kAesGcmKeySize;
// A blob is the magic, the key id, the nonce, the ciphertext and the tag, in that order. The
// ciphertext is as long as the secret, so a blob of exactly this size holds an empty secret.
constexpr std::size_t kBlobOverhead = sizeof(kMagic) + kKeyIdSize + kAesGcmNonceSize + kAesGcmTagSize;

// Both stores hold the same 16 bytes of id and 32 of key, so a key moves between them unchanged.
static_assert(kKeyFileSize == kSecretServiceKeySize);
// The code looks only at whether this file exists; the text in it is for people.
constexpr char kKeyringNote[] = "user.key.keyring";
constexpr char kKeyringNoteText[] = "The user protection key of this folder is kept in the desktop's keyring.\n";

// Guards gFolderOverride, where an empty path means no override.
std::mutex gFolderMutex;
fs::path gFolderOverride;
// A count rather than a flag, so scopes may overlap; above zero, unprotecting is refused.
std::atomic<int> gForeignBlobs{0};
std::atomic<UserKeyStore> gStore{UserKeyStore::file};
// Applies to each keyring call, not to a whole request: creating a key takes two lookups, a store
// and a read-back, each with its own limit.
std::atomic<std::int64_t> gKeyringLimitMs{30000};
std::mutex gNoticesMutex;
std::function<void(const std::string&)> gNotices;
// One move or creation at a time within the process; `flock` orders processes.
std::mutex gKeyringKeyMutex;

void notice(const std::string& line) {
  // The callback is copied under the lock and called outside it, so it may itself call
  // setUserProtectionNotices without a deadlock.
  std::function<void(const std::string&)> notices;
  {
    std::lock_guard lock(gNoticesMutex);
    notices = gNotices;
  }
  if (notices) notices(line);
}

std::chrono::milliseconds keyringLimit() { return std::chrono::milliseconds(gKeyringLimitMs.load()); }

// Callers can tell two cases apart: failed means that no key here opens the blob, unavailable
// means that the key could not be obtained.
CryptoError notForThisUser() { return CryptoError{CryptoStatus::failed, "not for this user"}; }
CryptoError keyUnavailable(const char* reason) { return CryptoError{CryptoStatus::unavailable, reason}; }

std::optional<fs::path> keyFolder() {
  {
    std::lock_guard lock(gFolderMutex);
    if (!gFolderOverride.empty()) return gFolderOverride;
  }
  auto local = knownFolderPath(KnownFolder::localAppData);
  if (!local) return std::nullopt;
  return *local / "murmurquill" / "user-protection";
}

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Only missing may lead to a new key. Refused means something is there, or could not be examined,
// and replacing it could lose the key of existing blobs.
enum class KeyRead { ok, missing, refused };

// Reads the key file: a regular file of the user, private to the user, of exactly 48 bytes.
KeyRead readKeyFile(const fs::path& file, SecretBytes& key) {
  Descriptor d;
  // O_NOFOLLOW makes a symbolic link in place of the file fail to open, which counts as refused.
  d.fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (d.fd < 0) return errno == ENOENT ? KeyRead::missing : KeyRead::refused;
  struct stat info {};
  // The open descriptor is examined, not the path, so the file checked is the file read. Mode 0600
  // passes; 0640 does not, since 0640 & 077 is 040.
  if (::fstat(d.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0 ||
      info.st_size != static_cast<off_t>(kKeyFileSize)) {
    return KeyRead::refused;
  }
  SecretBytes bytes(kKeyFileSize);
  std::size_t got = 0;
  // A read may return less than asked: after 20 bytes, the next one asks for 28 at offset 20. An
  // end of file before 48 bytes is a refusal.
  while (got < kKeyFileSize) {
    const ssize_t n = ::read(d.fd, bytes.data() + got, kKeyFileSize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return KeyRead::refused;
    got += static_cast<std::size_t>(n);
  }
  key = std::move(bytes);
  return KeyRead::ok;
}

// An empty result means success; a value is the reason for refusing.
std::optional<CryptoError> makePrivateFolder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return keyUnavailable("user protection folder unavailable");
  ::chmod(folder.c_str(), 0700);
  struct stat folderInfo {};
  // Judges the folder as it now is, whatever chmod answered. lstat does not follow links, so a
  // link in place of the folder is refused as well.
  if (::lstat(folder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode) || folderInfo.st_uid != ::geteuid() ||
      (folderInfo.st_mode & 077) != 0) {
    return keyUnavailable("user protection folder not private");
  }
  return std::nullopt;
}

bool keyringNoted(const fs::path& folder) {
  struct stat info {};
  return ::lstat((folder / kKeyringNote).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool writeKeyringNote(const fs::path& folder) {
  if (keyringNoted(folder)) return true;
  Descriptor d;
  d.fd = ::open((folder / kKeyringNote).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (d.fd < 0) return false;
  const std::size_t size = sizeof(kKeyringNoteText) - 1;
  // A new note counts only when it is fully written and synced, because callers erase the key file
  // on the strength of it.
  return ::write(d.fd, kKeyringNoteText, size) == static_cast<ssize_t>(size) && ::fsync(d.fd) == 0;
}

// The key file's bytes are overwritten before it goes, so the key is not left in the freed blocks
// for whoever reads the disk.
bool retireKeyFile(const fs::path& folder) {
  const fs::path file = folder / "user.key";
  {
    Descriptor d;
    // Opened without O_TRUNC: truncating would free the old blocks before the zeros could land on
    // them.
    d.fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (d.fd < 0) return false;
    const std::uint8_t zeros[kKeyFileSize] = {};
    // Without the fsync, the unlink could discard the zeros while they are still only in the page
    // cache.
    if (::write(d.fd, zeros, sizeof zeros) != static_cast<ssize_t>(sizeof zeros) || ::fsync(d.fd) != 0) return false;
  }
  return ::unlink(file.c_str()) == 0;
}

// Holds the folder's lock file while it lives: one process at a time moves or makes the key.
struct FolderLock {
  Descriptor d;
  explicit FolderLock(const fs::path& folder) {
    // The lock sits on a file of its own because user.key is unlinked while the lock is held.
    d.fd = ::open((folder / "user.key.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Repeats a wait that a signal interrupted. Closing the descriptor gives the lock up.
    while (d.fd >= 0 && ::flock(d.fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  bool held() const { return d.fd >= 0; }
};

// Creates the key file when missing; of two concurrent creators the first link wins and the
// other reads the winner's key.
CryptoResult<SecretBytes> loadOrCreateKey(const fs::path& folder) {
  const fs::path file = folder / "user.key";
  SecretBytes key;
  switch (readKeyFile(file, key)) {
    case KeyRead::ok:
      return key;
    case KeyRead::refused:
      return keyUnavailable("user protection key not private or unreadable");
    case KeyRead::missing:
      break;
  }
  // The key went into the keyring earlier: a new file key would orphan every blob.
  if (keyringNoted(folder)) return keyUnavailable("user protection key is in the keyring, which is not in use");
  if (auto refused = makePrivateFolder(folder)) return *refused;
  SecretBytes fresh(kKeyFileSize);
  if (auto drawn = fillRandom(fresh.span()); !drawn) return drawn.error();
  // The process id keeps processes off each other's temporary file. A leftover with the same name
  // is removed first, since O_EXCL would fail on it.
  const fs::path temporary = folder / ("user.key.new." + std::to_string(::getpid()));
  ::unlink(temporary.c_str());
  {
    Descriptor d;
    d.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (d.fd < 0) return keyUnavailable("user protection key not writable");
    std::size_t put = 0;
    while (put < kKeyFileSize) {
      const ssize_t n = ::write(d.fd, fresh.data() + put, kKeyFileSize - put);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::unlink(temporary.c_str());
        return keyUnavailable("user protection key not writable");
      }
      put += static_cast<std::size_t>(n);
    }
    // Synced before the link, so that user.key does not name a file whose bytes were still
    // unwritten at a crash.
    if (::fsync(d.fd) != 0) {
      ::unlink(temporary.c_str());
      return keyUnavailable("user protection key not writable");
    }
  }
  // Unlike rename, link fails with EEXIST rather than replace a key another creator has already
  // put there.
  const int linked = ::link(temporary.c_str(), file.c_str());
  // Saved now because the unlink that follows may change errno.
  const int linkError = errno;
  ::unlink(temporary.c_str());
  if (linked != 0 && linkError != EEXIST) return keyUnavailable("user protection key not writable");
  // Read back instead of returning `fresh`: after EEXIST the file holds the other creator's key.
  if (readKeyFile(file, key) != KeyRead::ok) return keyUnavailable("user protection key unreadable");
  if (linked == 0) notice("event=new_key store=file");
  return key;
}

// The keys that open this folder's blobs: the one new blobs are sealed under first, and a key
// file's that differs from it.
struct UserKeys {
  SecretBytes current;
  // Empty when there is no second key; unprotectForUser rejects an empty one by its size.
  SecretBytes other;
};

bool sameKey(const SecretBytes& a, const SecretBytes& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// Stores `key` as the folder's item and reads it back: true only when the keyring gives the same
// key; `held` is what it holds then (another process's key when it won a race).
bool storeInKeyring(const std::string& item, const SecretBytes& key, SecretServiceAnswer& held, std::string& why) {
  auto stored = storeSecretServiceKey(item, key.span(), keyringLimit());
  if (stored.status != SecretServiceStatus::ok) {
    why = stored.reason;
    return false;
  }
  // A store that reports success is not enough: another process may have replaced the item since.
  held = lookupSecretServiceKey(item, keyringLimit());
  if (held.status != SecretServiceStatus::ok) {
    why = held.reason.empty() ? "keyring did not give the key back" : held.reason;
    return false;
  }
  // Set ahead of the comparison, so it has a meaning only when false is returned.
  why = "keyring gave another key back";
  return sameKey(held.key, key);
}

// Cases that need no write to the keyring are settled first, without a lock. Moving or making a
// key takes the process mutex, then the folder lock, and looks again. Without `create` an existing
// key file is still moved, but no new key is made.
CryptoResult<UserKeys> keyringKeys(const fs::path& folder, bool create) {
  // Normalised, so that "a/./b" and "a/b" name the same item.
  const std::string item = folder.lexically_normal().string();
  SecretBytes fileKey;
  const KeyRead fileRead = readKeyFile(folder / "user.key", fileKey);
  if (fileRead == KeyRead::refused) return keyUnavailable("user protection key not private or unreadable");
  auto found = lookupSecretServiceKey(item, keyringLimit());
  if (found.status == SecretServiceStatus::unavailable) {
    notice("event=keyring_unavailable reason=" + found.reason);
    // Not moved yet: the file still serves until the keyring can take it.
    if (fileRead == KeyRead::ok) return UserKeys{std::move(fileKey), {}};
    return keyUnavailable("user protection keyring unavailable");
  }
  if (found.status == SecretServiceStatus::ok) {
    if (fileRead == KeyRead::ok && sameKey(fileKey, found.key)) {
      // A move that stopped after the keyring took the key.
      if (writeKeyringNote(folder) && retireKeyFile(folder)) notice("event=key_file_removed store=keyring");
      return UserKeys{std::move(found.key), {}};
    }
    if (fileRead == KeyRead::ok) {
      notice("event=key_file_differs_from_keyring action=both_kept");
      // Either key may have sealed blobs, so neither is removed: the keyring's seals new ones and
      // the file's still opens its own.
      return UserKeys{std::move(found.key), std::move(fileKey)};
    }
    // The folder may be new (the user cleared the application's data): the note says where the
    // key lives for a later run without the keyring.
    if (!makePrivateFolder(folder)) (void)writeKeyringNote(folder);
    return UserKeys{std::move(found.key), {}};
  }
  // The keyring answered and holds no key of this folder.
  if (fileRead != KeyRead::ok) {
    // With `create` the code goes on to a new key even so; its new id makes blobs of the lost key
    // answer "not for this user".
    if (keyringNoted(folder)) notice("event=key_missing_from_keyring");
    if (!create) return notForThisUser();
  }
  if (auto refused = makePrivateFolder(folder)) return *refused;
  std::lock_guard processLock(gKeyringKeyMutex);
  FolderLock folderLock(folder);
  if (!folderLock.held()) return keyUnavailable("user protection folder unavailable");
  // Another process may have moved or made the key meanwhile.
  SecretServiceAnswer held = lookupSecretServiceKey(item, keyringLimit());
  if (held.status == SecretServiceStatus::unavailable) {
    if (fileRead == KeyRead::ok) return UserKeys{std::move(fileKey), {}};
    return keyUnavailable("user protection keyring unavailable");
  }
  std::string why;
  if (fileRead == KeyRead::ok) {
    if (held.status == SecretServiceStatus::ok && !sameKey(held.key, fileKey)) {
      notice("event=key_file_differs_from_keyring action=both_kept");
      return UserKeys{std::move(held.key), std::move(fileKey)};
    }
    // When the keyring already holds this key, nothing is stored and only the note and the file's
    // removal remain.
    if (held.status == SecretServiceStatus::ok || storeInKeyring(item, fileKey, held, why)) {
      // The note comes before the removal. A stop between the two leaves both key copies, and the
      // next call finishes the move; the other way round, file mode could find neither file nor
      // note and make a different key.
      if (writeKeyringNote(folder) && retireKeyFile(folder)) {
        notice("event=key_moved_to_keyring");
      } else {
        notice("event=key_moved_to_keyring file=kept reason=key file not removable");
      }
      return UserKeys{std::move(fileKey), {}};
    }
    // Nothing is lost here: the file key stays in use and the next call tries the move again.
    notice("event=key_move_failed action=file_kept reason=" + why);
    return UserKeys{std::move(fileKey), {}};
  }
  // Another process made the key between the first lookup and the lock, so that one is used.
  if (held.status == SecretServiceStatus::ok) return UserKeys{std::move(held.key), {}};
  SecretBytes fresh(kKeyFileSize);
  if (auto drawn = fillRandom(fresh.span()); !drawn) return drawn.error();
  // A fresh key is handed out only after the keyring has given it back; otherwise blobs could be
  // sealed under a key that is stored nowhere.
  if (!storeInKeyring(item, fresh, held, why)) {
    notice("event=keyring_unavailable reason=" + why);
    return keyUnavailable("user protection keyring unavailable");
  }
  // The keyring already has the key at this point, so a later call finds it by lookup and does not
  // draw another.
  if (!writeKeyringNote(folder)) return keyUnavailable("user protection folder unavailable");
  notice("event=new_key store=keyring");
  return UserKeys{std::move(fresh), {}};
}

CryptoResult<UserKeys> userKeys(const fs::path& folder, bool create) {
  if (gStore.load() == UserKeyStore::keyring) return keyringKeys(folder, create);
  if (create) {
    auto key = loadOrCreateKey(folder);
    if (!key) return key.error();
    return UserKeys{std::move(key.value()), {}};
  }
  SecretBytes key;
  // Opening only reads: a newly made key could not open a blob that already exists.
  switch (readKeyFile(folder / "user.key", key)) {
    case KeyRead::ok:
      return UserKeys{std::move(key), {}};
    case KeyRead::missing:
      if (keyringNoted(folder)) return keyUnavailable("user protection key is in the keyring, which is not in use");
      return notForThisUser();
    case KeyRead::refused:
      break;
  }
  return keyUnavailable("user protection key not private or unreadable");
}

}  // namespace

CryptoResult<std::vector<std::uint8_t>> protectForUser(std::span<const std::uint8_t> secret) {
  const auto folder = keyFolder();
  if (!folder) return keyUnavailable("no folder for the user protection key");
  auto keys = userKeys(*folder, true);
  if (!keys) return keys.error();
  const SecretBytes& key = keys.value().current;
  const std::span<const std::uint8_t> keyId = key.span().first(kKeyIdSize);
  const std::span<const std::uint8_t> aesKey = key.span().subspan(kKeyIdSize);
  std::vector<std::uint8_t> blob(kBlobOverhead + secret.size());
  std::memcpy(blob.data(), kMagic, sizeof(kMagic));
  std::memcpy(blob.data() + sizeof(kMagic), keyId.data(), kKeyIdSize);
  // The nonce starts at offset 4 + 16 = 20. It is drawn anew for each blob because AES-GCM loses
  // its protection when a nonce repeats under one key.
  const std::span<std::uint8_t> nonce(blob.data() + sizeof(kMagic) + kKeyIdSize, kAesGcmNonceSize);
  if (auto drawn = fillRandom(nonce); !drawn) return drawn.error();
  // Body and tag are views into `blob`, so sealing writes straight into the result.
  const std::span<std::uint8_t> body(nonce.data() + kAesGcmNonceSize, secret.size());
  const std::span<std::uint8_t> tag(body.data() + body.size(), kAesGcmTagSize);
  if (auto sealed = aesGcmSeal(aesKey, nonce, secret, body, tag); !sealed) return sealed.error();
  return blob;
}

CryptoResult<SecretBytes> unprotectForUser(std::span<const std::uint8_t> blob) {
  if (gForeignBlobs.load() > 0) return notForThisUser();
  // The size check must come before the slicing below, where blob.size() - kBlobOverhead would
  // otherwise wrap around.
  if (blob.size() < kBlobOverhead || std::memcmp(blob.data(), kMagic, sizeof(kMagic)) != 0) {
    return CryptoError{CryptoStatus::invalidArgument, "not a protected blob"};
  }
  const auto folder = keyFolder();
  if (!folder) return keyUnavailable("no folder for the user protection key");
  auto keys = userKeys(*folder, false);
  if (!keys) return keys.error();
  // The id stored in the blob selects the key. The size test comes first, so an empty `other` is
  // not read.
  const auto namedBy = [&](const SecretBytes& key) {
    return key.size() == kKeyFileSize && std::memcmp(blob.data() + sizeof(kMagic), key.data(), kKeyIdSize) == 0;
  };
  // `other` is taken here without a test; the next line checks whichever key was chosen.
  const SecretBytes& key = namedBy(keys.value().current) ? keys.value().current : keys.value().other;
  if (!namedBy(key)) return notForThisUser();
  const auto nonce = blob.subspan(sizeof(kMagic) + kKeyIdSize, kAesGcmNonceSize);
  const auto body = blob.subspan(sizeof(kMagic) + kKeyIdSize + kAesGcmNonceSize, blob.size() - kBlobOverhead);
  const auto tag = blob.last(kAesGcmTagSize);
  SecretBytes secret(body.size());
  if (auto opened = aesGcmOpen(key.span().subspan(kKeyIdSize), nonce, body, tag, secret.span()); !opened) {
    // A failed open gets the same answer as an unknown key id; other errors keep their own status.
    return opened.error().status == CryptoStatus::failed ? notForThisUser() : opened.error();
  }
  return secret;
}

ScopedUserKeyFolder::ScopedUserKeyFolder(fs::path folder) {
  std::lock_guard lock(gFolderMutex);
  // The earlier override is kept and put back at the end, so scopes can nest if they end in
  // reverse order.
  previous_ = std::exchange(gFolderOverride, std::move(folder));
}

ScopedUserKeyFolder::~ScopedUserKeyFolder() {
  std::lock_guard lock(gFolderMutex);
  gFolderOverride = std::move(previous_);
}

UserKeyStore chooseUserKeyStore(std::chrono::milliseconds limit, std::string* reason) {
  std::string why;
  // A keyring that is not running selects the file, unless the folder's note below says the key
  // has already moved.
  UserKeyStore store = secretServiceRunning(limit, &why) ? UserKeyStore::keyring : UserKeyStore::file;
  if (store == UserKeyStore::file) {
    // The key is already there: a keyring the bus starts on demand is asked then, not bypassed.
    const auto folder = keyFolder();
    if (folder && keyringNoted(*folder)) {
      store = UserKeyStore::keyring;
      why = "the key is in the keyring";
    }
  }
  // Takes effect for the whole process, from the next protect or unprotect call on.
  gStore.store(store);
  if (reason != nullptr) *reason = store == UserKeyStore::file ? why : std::string();
  return store;
}

UserKeyStore currentUserKeyStore() { return gStore.load(); }

void setUserProtectionNotices(std::function<void(const std::string&)> notices) {
  std::lock_guard lock(gNoticesMutex);
  // An empty function turns notices off.
  gNotices = std::move(notices);
}

ScopedUserKeyStore::ScopedUserKeyStore(UserKeyStore store, std::chrono::milliseconds keyringLimit)
    : previousStore_(gStore.exchange(store)),
      previousLimit_(std::chrono::milliseconds(gKeyringLimitMs.exchange(keyringLimit.count()))) {}

ScopedUserKeyStore::~ScopedUserKeyStore() {
  // Store and limit both return to what the constructor's exchanges found, so these scopes must
  // also end in reverse order.
  gStore.store(previousStore_);
  gKeyringLimitMs.store(previousLimit_.count());
}

ScopedForeignUserBlobs::ScopedForeignUserBlobs() { gForeignBlobs.fetch_add(1); }
ScopedForeignUserBlobs::~ScopedForeignUserBlobs() { gForeignBlobs.fetch_sub(1); }

}  // namespace murmurquill::platform::crypto
