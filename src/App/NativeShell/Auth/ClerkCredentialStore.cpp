#include "App/NativeShell/Auth/ClerkCredentialStore.h"

#include <dirent.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/Clock.h"
#include "platform/core/KnownFolders.h"
#include "platform/core/Thread.h"
#include "platform/crypto/AesGcm.h"
#include "platform/crypto/Base64.h"
#include "platform/crypto/Random.h"
#include "platform/crypto/SecretBytes.h"
#include "platform/crypto/SecureZero.h"
#include "platform/crypto/UserProtection.h"
#include "platform/fs/FileReplace.h"
#include "platform/fs/LocalPath.h"

namespace murmurquill {

namespace fs = std::filesystem;
namespace crypto = platform::crypto;
using nlohmann::json;

namespace {

constexpr std::string_view valueMember = "__clerk_client_jwt";
constexpr std::string_view sealPrefix = "v10";
constexpr std::string_view keyRecordPrefix = "DPAPI";
constexpr std::size_t maxValueBytes = 65536;
constexpr std::uintmax_t maxFileBytes = 8388608;
constexpr std::size_t sealOverhead = 3 + crypto::kAesGcmNonceSize + crypto::kAesGcmTagSize;

[[noreturn]] void unavailable() { throw std::runtime_error(std::string(credentialStorageUnavailable)); }

// Absolute, on a fixed drive and without "." or "..": what a path must be before the store looks
// at the disk under it.
void requireLocalStorageSpelling(const fs::path& path) {
  if (!path.is_absolute()) unavailable();
  if (platform::fs::driveTypeOf(path) != platform::fs::DriveType::fixed) unavailable();
  // The elements are read off the text (every credential access comes here, and a path object per
  // element is what iterating the path costs); runs of separators hold no element between them.
  const std::string_view text = path.native();
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('/', start), text.size());
    const std::string_view element = text.substr(start, end - start);
    if (element == "." || element == "..") unavailable();
    start = end + 1;
  }
}

// ... and without a link on the way.
void requireLocalStoragePath(const fs::path& path) {
  requireLocalStorageSpelling(path);
  if (!platform::fs::isFreeOfReparsePoints(path)) unavailable();
}

bool isCredentialSizedFile(const struct stat& info) {
  return S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) <= maxFileBytes;
}

// The bytes of a credential file, with the store's checks and errors; nothing for a missing file.
std::optional<std::string> readCredentialBytes(const fs::path& path) {
  requireLocalStorageSpelling(path);
  // What almost every read finds, a file of a size the store reads, is opened by a lookup that
  // refuses a link at any element of the path: the link check, made by the open itself. Anything
  // else answers only once the path is known to hold no link, so that a link on the way fails the
  // read before whatever lies behind it is looked at.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !isCredentialSizedFile(info)) {
    if (!platform::fs::isFreeOfReparsePoints(path)) unavailable();
    // One stat answers both whether the file is there and how big it is, with the errors a status
    // query and then a size query would give (a directory is not a file with a size).
    if (::stat(path.c_str(), &info) != 0) {
      const std::error_code error(errno, std::generic_category());
      if (error == std::errc::no_such_file_or_directory) return std::nullopt;
      throw fs::filesystem_error("exists", path, error);
    }
    if (!S_ISREG(info.st_mode)) {
      throw fs::filesystem_error(
          "file_size", path,
          std::make_error_code(S_ISDIR(info.st_mode) ? std::errc::is_a_directory : std::errc::not_supported));
    }
    if (static_cast<std::uintmax_t>(info.st_size) > maxFileBytes) unavailable();
  }
  platform::fs::FileOpenOptions options;
  options.access = platform::fs::fileAccess::read;
  options.share = platform::fs::fileShare::read | platform::fs::fileShare::write;
  options.disposition = platform::fs::CreateDisposition::openExisting;
  options.refuseLinksOnPath = true;
  auto opened = platform::fs::openFile(path, options);
  if (opened.error != platform::win32::success) unavailable();
  std::string bytes;
  if (platform::fs::readFile(opened.handle, static_cast<std::size_t>(maxFileBytes) + 1, bytes,
                             static_cast<std::size_t>(info.st_size)) != platform::win32::success ||
      bytes.size() > maxFileBytes) {
    unavailable();
  }
  return bytes;
}

// The document of a file's bytes (an empty one for a missing file), with the store's errors.
json credentialDocumentOf(const std::optional<std::string>& bytes) {
  if (!bytes) return json::object();
  json document = json::parse(*bytes, nullptr, true, false);
  if (!document.is_object()) unavailable();
  return document;
}

json readCredentialJson(const fs::path& path) { return credentialDocumentOf(readCredentialBytes(path)); }

// The text the store writes for a document that holds one string member alone (`path` names it,
// outermost first), split around that string: what the library's compact dump gives, so that it
// is the same text as a save writes.
struct SoleStringText {
  std::string before;
  std::string after;
};

SoleStringText soleStringTextOf(std::initializer_list<std::string_view> path) {
  json document = "";
  for (auto name = std::rbegin(path); name != std::rend(path); ++name) {
    document = json{{std::string(*name), std::move(document)}};
  }
  const std::string text = document.dump(-1, ' ', false, json::error_handler_t::strict);
  const std::size_t empty = text.rfind("\"\"");
  return {text.substr(0, empty + 1), text.substr(empty + 1)};
}

// The member's string when `bytes` are exactly that text around a string of printable ASCII
// without a quote or a backslash, characters a JSON string holds as they are, so the string is
// the one the parser would read; nothing for any other text, which is left to the parser. Almost
// every file a store reads is one it wrote itself: this spares those the parse.
std::optional<std::string_view> soleStringOf(const std::optional<std::string>& bytes, const SoleStringText& shape) {
  if (!bytes) return std::nullopt;
  const std::string_view text = *bytes;
  if (text.size() < shape.before.size() + shape.after.size() || !text.starts_with(shape.before) ||
      !text.ends_with(shape.after)) {
    return std::nullopt;
  }
  const std::string_view string =
      text.substr(shape.before.size(), text.size() - shape.before.size() - shape.after.size());
  if (string.find('"') != std::string_view::npos || string.find('\\') != std::string_view::npos) return std::nullopt;
  // One comparison a character: below 0x20 wraps round to above the range.
  for (const char c : string) {
    if (static_cast<unsigned char>(c) - 0x20u > 0x7eu - 0x20u) return std::nullopt;
  }
  return string;
}

const SoleStringText& valueFileText() {
  static const SoleStringText text = soleStringTextOf({valueMember});
  return text;
}

const SoleStringText& keyRecordFileText() {
  static const SoleStringText text = soleStringTextOf({"os_crypt", "encrypted_key"});
  return text;
}

// The value member of a credential document, read by a parse that checks the whole text as
// `readCredentialJson` does (the same syntax errors) but builds no document: a load needs only
// this one member.
class ValueMemberReader final : public nlohmann::json_sax<json> {
 public:
  enum class Member { absent, string, other };
  Member member = Member::absent;
  std::string text;  // the member's string, when it is one
  bool topIsObject = false;
  bool otherMembers = false;  // the top level holds a member besides the value's

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool string(string_t& value) override {
    if (atMemberValue()) {
      member = Member::string;
      text = std::move(value);
    }
    return true;
  }
  bool start_object(std::size_t) override {
    if (depth_ == 0) topIsObject = true;
    return open();
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    // As in a parsed document, a later duplicate of the member replaces an earlier one.
    valueKey_ = depth_ == 1 && name == valueMember;
    if (depth_ == 1 && !valueKey_) otherMembers = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    rethrow(error);
    return false;
  }

 private:
  bool atMemberValue() {
    const bool at = depth_ == 1 && valueKey_;
    valueKey_ = false;
    return at;
  }
  bool scalar() {
    if (atMemberValue()) member = Member::other;
    return true;
  }
  bool open() {
    if (atMemberValue()) member = Member::other;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  // The parser hands the error as its base class; the document parse throws its own type.
  [[noreturn]] static void rethrow(const nlohmann::detail::exception& error) {
    if (const auto* e = dynamic_cast<const json::parse_error*>(&error)) throw *e;
    if (const auto* e = dynamic_cast<const json::out_of_range*>(&error)) throw *e;
    if (const auto* e = dynamic_cast<const json::type_error*>(&error)) throw *e;
    if (const auto* e = dynamic_cast<const json::invalid_iterator*>(&error)) throw *e;
    if (const auto* e = dynamic_cast<const json::other_error*>(&error)) throw *e;
    throw json::other_error::create(500, error.what(), nullptr);
  }

  std::size_t depth_ = 0;
  bool valueKey_ = false;
};

// The value member of a file's bytes (none: a missing file, an empty document), with the errors of
// `readCredentialJson`.
ValueMemberReader valueMemberOf(const std::optional<std::string>& bytes) {
  ValueMemberReader reader;
  if (!bytes) return reader;
  if (const auto value = soleStringOf(bytes, valueFileText())) {
    reader.member = ValueMemberReader::Member::string;
    reader.text = *value;
    reader.topIsObject = true;
    return reader;
  }
  json::sax_parse(*bytes, &reader, json::input_format_t::json, true, false);
  if (!reader.topIsObject) unavailable();
  return reader;
}

ValueMemberReader readValueMember(const fs::path& path) { return valueMemberOf(readCredentialBytes(path)); }

// Returns the text written.
std::string replaceCredentialFileAtomically(const fs::path& path, const json& document) {
  requireLocalStorageSpelling(path);
  // The folders on the way are the temporary's, whose open below refuses a link at any of them;
  // the file's own name is left to check.
  if (struct stat info{}; ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) unavailable();
  const fs::path temporary = path.native() + ".new." + std::to_string(platform::currentProcessId()) + "." +
                             std::to_string(platform::tickCount64());
  const std::string text = document.dump(-1, ' ', false, json::error_handler_t::strict);
  // A link at the temporary's name would take the write elsewhere: creating it as a new file
  // refuses one there.
  platform::fs::FileOpenOptions options;
  options.access = platform::fs::fileAccess::write;
  options.share = platform::fs::fileShare::none;
  options.disposition = platform::fs::CreateDisposition::createNew;
  options.privateFile = true;
  options.refuseLinksOnPath = true;
  auto created = platform::fs::openFile(temporary, options);
  if (created.error != platform::win32::success) unavailable();
  bool written = platform::fs::writeFile(created.handle, text) == platform::win32::success &&
                 platform::fs::flushFile(created.handle) == platform::win32::success;
  created.handle.close();
  if (written) written = platform::fs::moveFileReplaceWriteThrough(temporary, path) == platform::win32::success;
  if (!written) {
    platform::fs::removeFile(temporary);
    unavailable();
  }
  return text;
}

bool allCredentialDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whether `name` is a temporary `replaceCredentialFileAtomically` made for a file,
// "<file>.new.<pid>.<tick>", given that file's `prefix` "<file>.new.".
bool isCredentialTemporaryOf(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return false;
  const std::string_view rest = name.substr(prefix.size());
  const auto dot = rest.find('.');
  return dot != std::string_view::npos && allCredentialDigits(rest.substr(0, dot)) &&
         allCredentialDigits(rest.substr(dot + 1));
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Opens the key record's text into `key`; false when it can never be opened (a record of another
// user or another form), and the store's error when the user's key store cannot be read now.
bool openKeyRecord(std::string_view text, std::array<std::uint8_t, 32>& key) {
  auto record = crypto::decodeBase64(text);
  if (!record.ok() || record.value().size() <= keyRecordPrefix.size() ||
      !record.value().view().starts_with(keyRecordPrefix)) {
    return false;
  }
  auto opened = crypto::unprotectForUser(record.value().span().subspan(keyRecordPrefix.size()));
  // A key store that cannot be read now may be readable on the next start: no recovery.
  if (!opened && opened.error().status == crypto::CryptoStatus::unavailable) unavailable();
  if (!opened || opened.value().size() != key.size()) return false;
  std::memcpy(key.data(), opened.value().data(), key.size());
  return true;
}

bool holdsValue(const fs::path& path) { return readValueMember(path).member != ValueMemberReader::Member::absent; }

}  // namespace

// ---- construction ----

ClerkCredentialStore::ClerkCredentialStore(fs::path directory, std::string environment, int instanceLock)
    : directory_(std::move(directory)) {
  if (environment != "test" && environment != "production") unavailable();
  requireLocalStoragePath(directory_);
  std::error_code error;
  fs::create_directories(directory_, error);
  if (error) throw fs::filesystem_error("create_directories", directory_, error);
  clientTokenPath_ = directory_ / ("clerk-tokens-" + environment + ".json");
  businessTokenPath_ = directory_ / ("business-jwt-" + environment + ".json");
  recoveryStatePath_ = directory_ / ("desktop-auth-recovery-" + environment + ".json");
  localStatePath_ = directory_ / "Local State";
  try {
    acquireLock(instanceLock);
    removeOrphanedTemporaries();
    loadOrCreateMasterKey();
  } catch (...) {
    crypto::secureZero(masterKey_.data(), masterKey_.size());
    lock_.close();
    throw;
  }
}

ClerkCredentialStore::~ClerkCredentialStore() {
  crypto::secureZero(masterKey_.data(), masterKey_.size());
  lock_.close();
}

void ClerkCredentialStore::acquireLock(int instanceLock) {
  const fs::path lockPath = directory_ / "native.lock";
  if (instanceLock >= 0) {
    requireLocalStoragePath(lockPath);
    auto duplicate = platform::fs::duplicateNativeHandle(instanceLock);
    if (duplicate.error != platform::win32::success || !duplicate.handle.valid()) unavailable();
    const auto held = platform::fs::fileIdentity(duplicate.handle);
    const auto wanted = platform::fs::fileIdentity(lockPath);
    if (!held || !wanted || !(*held == *wanted)) unavailable();
    lock_ = std::move(duplicate.handle);
    return;
  }
  platform::fs::FileOpenOptions options;
  options.access = platform::fs::fileAccess::read | platform::fs::fileAccess::write;
  options.share = platform::fs::fileShare::read;
  options.disposition = platform::fs::CreateDisposition::openAlways;
  options.deleteOnClose = true;
  // The open refuses a link on the way or at the lock's name (which it would open, not create).
  options.refuseLinksOnPath = true;
  requireLocalStorageSpelling(lockPath);
  auto opened = platform::fs::openFile(lockPath, options);
  if (opened.error != platform::win32::success || !opened.handle.valid()) unavailable();
  lock_ = std::move(opened.handle);
}

// Runs with the directory's lock held, so no other store is writing: every temporary of this
// store's files is one a killed save left, and nothing reads it again.
void ClerkCredentialStore::removeOrphanedTemporaries() {
  // Every entry is matched against each file's temporary prefix, made once here.
  std::array<std::string, 4> prefixes;
  std::size_t index = 0;
  for (const auto* file : {&clientTokenPath_, &businessTokenPath_, &recoveryStatePath_, &localStatePath_}) {
    // Each file is the folder joined with a plain name: its name is the text after the last
    // separator, read without making the path of its file name.
    const std::string_view full = file->native();
    prefixes[index++].append(full.substr(full.rfind('/') + 1)).append(".new.");
  }
  // The folder is listed by name: a directory iterator makes a path object, split into its
  // elements, for every entry, and the entries that are no temporary of ours (all of them on
  // almost every start) need nothing but their name. What counts as a regular file is what the
  // iterator's entry answered: the listed type, and for a link (or an unlisted type) the status of
  // what it leads to.
  const std::unique_ptr<DIR, int (*)(DIR*)> list(::opendir(directory_.c_str()), ::closedir);
  if (!list) return;  // as an iterator that cannot open the folder: nothing to remove
  // As with the iterator, a listing that fails on its first entry is an empty one (the error goes
  // where the opening's would), and one that fails later throws.
  for (bool first = true;;) {
    errno = 0;
    const dirent* entry = ::readdir(list.get());
    if (entry == nullptr) {
      if (errno != 0 && !first) {
        throw fs::filesystem_error("directory iterator cannot advance",
                                   std::error_code(errno, std::generic_category()));
      }
      return;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    first = false;
    bool ours = false;
    for (const std::string& prefix : prefixes) ours = ours || isCredentialTemporaryOf(name, prefix);
    if (!ours) continue;
    const fs::path path = directory_ / name;
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      regular = ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    }
    if (regular) platform::fs::removeFile(path);  // else the next start
  }
}

void ClerkCredentialStore::loadOrCreateMasterKey() {
  const auto bytes = readCredentialBytes(localStatePath_);
  // A file of the key record alone, as a store writes it, needs its document only when the key
  // must be made anew.
  const auto storedRecord = soleStringOf(bytes, keyRecordFileText());
  if (storedRecord && openKeyRecord(*storedRecord, masterKey_)) return;
  json document = credentialDocumentOf(bytes);
  const auto crypt = document.find("os_crypt");
  if (crypt != document.end() && crypt->is_object() && crypt->contains("encrypted_key")) {
    if (!storedRecord && openKeyRecord(crypt->at("encrypted_key").get<std::string>(), masterKey_)) return;
    // The values sealed under this key can never be opened again: keep the files aside and
    // start over signed out.
    moveAside(true);
    writeRecordingDiagnostic("domain=auth_credentials event=unrecoverable_key_record action=moved_aside");
    crypt->erase("encrypted_key");
    createMasterKey(document);
    return;
  }
  if (holdsValue(clientTokenPath_) || holdsValue(businessTokenPath_) || holdsValue(recoveryStatePath_)) {
    moveAside(false);
    writeRecordingDiagnostic("domain=auth_credentials event=values_without_key_record action=moved_aside");
  }
  createMasterKey(document);
}

void ClerkCredentialStore::createMasterKey(json& document) {
  if (!crypto::fillRandom(masterKey_)) unavailable();
  auto blob = crypto::protectForUser(masterKey_);
  if (!blob) unavailable();
  std::string record(keyRecordPrefix);
  record.append(reinterpret_cast<const char*>(blob.value().data()), blob.value().size());
  document["os_crypt"]["encrypted_key"] = crypto::encodeBase64(record);
  replaceCredentialFileAtomically(localStatePath_, document);
}

void ClerkCredentialStore::moveAside(bool includingLocalState) {
  const std::string suffix = ".unrecoverable-" + std::to_string(platform::systemTimeMs());
  for (const fs::path& path : {clientTokenPath_, businessTokenPath_, recoveryStatePath_, localStatePath_}) {
    if (path == localStatePath_ && !includingLocalState) continue;
    std::error_code error;
    if (!fs::exists(path, error)) continue;
    const fs::path aside = path.native() + suffix;
    requireLocalStoragePath(aside);
    if (platform::fs::moveFileReplaceWriteThrough(path, aside) != platform::win32::success) unavailable();
  }
}

// ---- slots ----

std::optional<SensitiveString> ClerkCredentialStore::loadClientToken() { return loadValue(clientTokenPath_); }
std::optional<SensitiveString> ClerkCredentialStore::loadBusinessJwt() { return loadValue(businessTokenPath_); }
std::optional<SensitiveString> ClerkCredentialStore::loadRecoveryState() { return loadValue(recoveryStatePath_); }
void ClerkCredentialStore::saveClientToken(std::string_view value) { saveValue(clientTokenPath_, value); }
void ClerkCredentialStore::saveBusinessJwt(std::string_view value) { saveValue(businessTokenPath_, value); }
void ClerkCredentialStore::saveRecoveryState(std::string_view value) { saveValue(recoveryStatePath_, value); }
void ClerkCredentialStore::clearClientToken() { eraseValue(clientTokenPath_); }
void ClerkCredentialStore::clearRecoveryState() { eraseValue(recoveryStatePath_); }

void ClerkCredentialStore::interceptNextWriteForTesting(std::function<void(const fs::path&)> hook) {
  std::lock_guard lock(mutex_);
  afterWrite_ = std::move(hook);
}

std::optional<SensitiveString> ClerkCredentialStore::loadValue(const fs::path& path) {
  std::lock_guard lock(mutex_);
  const ValueMemberReader document = readValueMember(path);
  if (document.member == ValueMemberReader::Member::absent) return std::nullopt;
  if (document.member != ValueMemberReader::Member::string) unavailable();
  const std::string& text = document.text;
  if (text.size() < 4 || !text.starts_with("enc:")) unavailable();
  auto payload = crypto::decodeBase64(std::string_view(text).substr(4));
  if (!payload || payload.value().size() < sealOverhead || !payload.value().view().starts_with(sealPrefix)) {
    unavailable();
  }
  const auto sealed = payload.value().span();
  const std::size_t n = sealed.size() - sealOverhead;
  crypto::SecretBytes plain(n);
  if (!crypto::aesGcmOpen(masterKey_, sealed.subspan(3, crypto::kAesGcmNonceSize),
                          sealed.subspan(3 + crypto::kAesGcmNonceSize, n), sealed.last(crypto::kAesGcmTagSize),
                          plain.span())) {
    unavailable();
  }
  return SensitiveString(plain.view());
}

void ClerkCredentialStore::saveValue(const fs::path& path, std::string_view value) {
  if (value.empty() || value.size() > maxValueBytes) unavailable();
  std::lock_guard lock(mutex_);
  const std::size_t n = value.size();
  crypto::SecretBytes sealed(n + sealOverhead);
  std::memcpy(sealed.data(), sealPrefix.data(), sealPrefix.size());
  const auto nonce = sealed.span().subspan(3, crypto::kAesGcmNonceSize);
  if (!crypto::fillRandom(nonce)) unavailable();
  if (!crypto::aesGcmSeal(masterKey_, nonce, bytesOf(value), sealed.span().subspan(3 + crypto::kAesGcmNonceSize, n),
                          sealed.span().last(crypto::kAesGcmTagSize))) {
    unavailable();
  }
  // The document the value goes into: the file's other members are kept (the business file keeps
  // none). A file of the value alone, as the store writes them, needs no document built: the
  // reader checks it as the document's parse would, with the same errors.
  json document = json::object();
  if (path != businessTokenPath_) {
    const auto bytes = readCredentialBytes(path);
    if (valueMemberOf(bytes).otherMembers) document = json::parse(*bytes, nullptr, true, false);
  }
  const std::string text = "enc:" + crypto::encodeBase64(sealed.span());
  document[std::string(valueMember)] = text;
  const std::string written = replaceCredentialFileAtomically(path, document);
  if (afterWrite_) std::exchange(afterWrite_, {})(path);
  // The read-back goes through every check of a read; bytes that are still the ones written hold
  // the value as written, and anything else is parsed for it.
  const auto back = readCredentialBytes(path);
  if (back && *back == written) return;
  const ValueMemberReader reread = valueMemberOf(back);
  if (reread.member != ValueMemberReader::Member::string || reread.text != text) unavailable();
}

void ClerkCredentialStore::eraseValue(const fs::path& path) {
  std::lock_guard lock(mutex_);
  json document = readCredentialJson(path);
  document.erase(std::string(valueMember));
  replaceCredentialFileAtomically(path, document);
}

fs::path roamingUserDataDirectory() {
  auto roaming = platform::knownFolderPath(platform::KnownFolder::roamingAppData);
  if (!roaming) unavailable();
  requireLocalStoragePath(*roaming);
  fs::path result = *roaming / "MurmurQuill" / "UserData";
  requireLocalStoragePath(result);
  return result;
}

}  // namespace murmurquill
