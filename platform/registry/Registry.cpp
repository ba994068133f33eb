#include "platform/registry/Registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <functional>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/core/AsciiCase.h"
#include "platform/core/Utf.h"

namespace murmurquill::platform::registry {
namespace fs = std::filesystem;
using nlohmann::json;

RegistryValue RegistryValue::fromDword(std::uint32_t v) {
  RegistryValue r;
  r.type = ValueType::dword;
  r.number = v;
  return r;
}
RegistryValue RegistryValue::fromQword(std::uint64_t v) {
  RegistryValue r;
  r.type = ValueType::qword;
  r.number = v;
  return r;
}
RegistryValue RegistryValue::fromString(std::string v) {
  RegistryValue r;
  r.type = ValueType::string;
  r.text = std::move(v);
  return r;
}
RegistryValue RegistryValue::fromBinary(std::vector<std::uint8_t> v) {
  RegistryValue r;
  r.type = ValueType::binary;
  r.bytes = std::move(v);
  return r;
}

namespace {

std::string lowered(std::string_view s) { return asciiLower(s); }

// A component becomes a file name made only of [a-z0-9._-]; everything else is %XX-escaped, so
// no key name can form a path of its own. Appended to `out`.
void appendEscapedComponent(std::string_view component, std::string& out) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (char raw : component) {
    const char c = asciiLower(raw);
    const auto u = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(hex[u >> 4]);
      out.push_back(hex[u & 0xF]);
    }
  }
}

// Appends the escaped components of "A\B\C" to `folder`, each after a separator unless the text
// already ends in one (as path's "/=" joins); false for a malformed key path, `folder` then
// unspecified. Every read and write of the hive comes here, so no list of parts is made.
bool appendKeyFolder(std::string_view key, std::string& folder) {
  std::size_t start = 0;
  while (start <= key.size()) {
    const std::size_t end = std::min(key.find('\\', start), key.size());
    const std::string_view part = key.substr(start, end - start);
    if (part.empty() || part == "." || part == ".." || part.find('/') != std::string_view::npos ||
        part.find('\0') != std::string_view::npos) {
      return false;
    }
    if (!folder.empty() && folder.back() != '/') folder.push_back('/');
    appendEscapedComponent(part, folder);
    start = end + 1;
  }
  return true;
}

std::uint32_t restrictBitFor(ValueType type) {
  switch (type) {
    case ValueType::string:
      return restrictType::string;
    case ValueType::expandString:
      return restrictType::expandString;
    case ValueType::binary:
      return restrictType::binary;
    case ValueType::dword:
      return restrictType::dword;
    case ValueType::multiString:
      return restrictType::multiString;
    case ValueType::qword:
      return restrictType::qword;
    case ValueType::none:
      return 0x1;
  }
  return 0;
}

win32Error errnoToWin32(int e) {
  switch (e) {
    case ENOENT:
      return win32::fileNotFound;
    case ENOTDIR:
      return win32::pathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return win32::accessDenied;
    case ENOSPC:
      return win32::diskFull;
    default:
      return win32::invalidData;
  }
}

// The stored size: string types count their UTF-8 bytes and terminator, the rest as the system does.
std::size_t dataSize(const RegistryValue& v) {
  const bool text =
      v.type == ValueType::string || v.type == ValueType::expandString || v.type == ValueType::multiString;
  return text ? v.text.size() + 1 : wideDataBytes(v);
}

json encodeValue(std::string_view name, const RegistryValue& v) {
  json j;
  j["name"] = std::string(name);
  j["type"] = static_cast<std::uint32_t>(v.type);
  switch (v.type) {
    case ValueType::dword:
      j["data"] = static_cast<std::uint32_t>(v.number);
      break;
    case ValueType::qword:
      j["data"] = v.number;
      break;
    case ValueType::string:
    case ValueType::expandString:
    case ValueType::multiString:
      j["data"] = v.text;
      break;
    default:
      j["data"] = v.bytes;
      break;
  }
  return j;
}

// A key file is outside input (edited by hand, damaged on disk): anything but the shape a write
// gives is no value, never an exception or a silently narrowed number.
std::optional<RegistryValue> decodeValue(const json& j) {
  if (!j.is_object() || !j.contains("type") || !j["type"].is_number_unsigned()) return std::nullopt;
  const auto type = j["type"].get<std::uint64_t>();
  if (type > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  RegistryValue v;
  v.type = static_cast<ValueType>(type);
  const json& data = j.value("data", json());
  switch (v.type) {
    case ValueType::dword:
    case ValueType::qword:
      if (!data.is_number_unsigned()) return std::nullopt;
      v.number = data.get<std::uint64_t>();
      if (v.type == ValueType::dword && v.number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
      break;
    case ValueType::string:
    case ValueType::expandString:
    case ValueType::multiString:
      if (!data.is_string()) return std::nullopt;
      v.text = data.get<std::string>();
      break;
    default:
      if (!data.is_array()) return std::nullopt;
      v.bytes.reserve(data.size());
      for (const auto& element : data) {
        if (!element.is_number_unsigned() || element.get<std::uint64_t>() > 255) return std::nullopt;
        v.bytes.push_back(static_cast<std::uint8_t>(element.get<std::uint64_t>()));
      }
      break;
  }
  return v;
}

// Holds an exclusive flock on the key's lock file for one read-modify-write.
class KeyLock {
 public:
  explicit KeyLock(const std::string& lockPath) {
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~KeyLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }
  KeyLock(const KeyLock&) = delete;
  KeyLock& operator=(const KeyLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

win32Error fsyncPath(const std::string& p, int flags) {
  const int fd = ::open(p.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return errnoToWin32(errno);
  const int rc = ::fsync(fd);
  const int e = errno;
  ::close(fd);
  return rc == 0 ? win32::success : errnoToWin32(e);
}

// Whether `name` is a temporary sibling of the key file `keyFile`: "<key file>.tmp<pid>".
bool isWriteTemporaryOf(std::string_view name, std::string_view keyFile) {
  if (!name.starts_with(keyFile) || !name.substr(keyFile.size()).starts_with(".tmp")) return false;
  const std::string_view pid = name.substr(keyFile.size() + 4);
  return !pid.empty() && pid.find_first_not_of("0123456789") == std::string_view::npos;
}

// Runs under the key's lock, so no other write of this key is in flight in any process: a
// temporary sibling still there is one a killed writer left, and nothing reads it. Regular files
// only; a link of that name is neither followed nor removed.
void removeAbandonedWriteTemporaries(const std::string& folder, std::string_view keyFile) {
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return;
  const int listFd = ::dup(folderFd);
  DIR* list = listFd < 0 ? nullptr : ::fdopendir(listFd);
  if (list == nullptr) {
    if (listFd >= 0) ::close(listFd);
    ::close(folderFd);
    return;
  }
  while (const dirent* entry = ::readdir(list)) {
    if (!isWriteTemporaryOf(entry->d_name, keyFile)) continue;
    struct stat info {};
    if (::fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
      ::unlinkat(folderFd, entry->d_name, 0);  // else the key's next write tries again
    }
  }
  ::closedir(list);
  ::close(folderFd);
}

// Where a key lives, as the paths and names its reads and writes use; made once per key path, so a
// write copies and splits no path of its own.
struct KeyPlace {
  fs::path folder;         // its subkeys
  fs::path file;           // its values
  std::string lock;        // its lock file: the folder's path and ".lock"
  std::string fileFolder;  // the folder of the key file, its lock and its subkeys' folder
  std::string fileName;    // the key file's name in that folder
};

KeyPlace makeKeyPlace(std::string folder) {
  KeyPlace place;
  place.lock = folder + ".lock";
  std::string file = folder + ".key";
  const std::size_t slash = file.rfind('/');
  place.fileFolder = slash == std::string::npos ? std::string() : file.substr(0, slash == 0 ? 1 : slash);
  place.fileName = slash == std::string::npos ? file : file.substr(slash + 1);
  place.folder = fs::path(std::move(folder));
  place.file = fs::path(std::move(file));
  return place;
}

// Temporary sibling, flush, rename over the key file, flush of the folder. The caller holds the
// key's lock.
win32Error writeAtomically(const KeyPlace& place, const std::string& content) {
  removeAbandonedWriteTemporaries(place.fileFolder, place.fileName);
  const fs::path& target = place.file;
  // The process's own id names its temporary, so it is taken at each write (a fork has another).
  std::string temp = target.native() + ".tmp" + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errnoToWin32(errno);
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return errnoToWin32(e);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return errnoToWin32(e);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return errnoToWin32(e);
  }
  fsyncPath(place.fileFolder, O_RDONLY | O_DIRECTORY);
  return win32::success;
}

// The whole file, read as a stream would: a read error ends the content where it stopped. nullopt
// when the file cannot be opened (errno says why).
std::optional<std::string> readWholeFile(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char block[4096];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(block, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

// Whether parsing the dump of `j` gives `j` back with the same types: a non-finite number (a
// parse of "1e400") dumps as null, and a signed zero (a parse of "-0") comes back unsigned.
bool dumpParsesBackTheSame(const json& j) {
  switch (j.type()) {
    case json::value_t::object:
    case json::value_t::array:
      for (const auto& element : j) {
        if (!dumpParsesBackTheSame(element)) return false;
      }
      return true;
    case json::value_t::number_float:
      return std::isfinite(j.get<double>());
    case json::value_t::number_integer:
      return j.get<std::int64_t>() < 0;
    case json::value_t::binary:
    case json::value_t::discarded:
      return false;
    default:
      return true;
  }
}

}  // namespace

struct RegistryHive::State {
  fs::path root;
  mutable std::mutex mutex;
  struct Fault {
    std::string key;
    std::string name;
    win32Error error;
  };
  std::vector<Fault> faults;
  struct Interception {
    std::string key;
    std::string name;
    std::function<void()> afterWrite;
  };
  std::vector<Interception> interceptions;

  // The interception of the value's next write, taken out of the list (it runs once).
  std::function<void()> takeInterception(std::string_view key, std::string_view name) {
    std::lock_guard lock(mutex);
    if (interceptions.empty()) return {};
    const std::string k = lowered(key);
    const std::string n = lowered(name);
    for (auto it = interceptions.begin(); it != interceptions.end(); ++it) {
      if (it->key == k && it->name == n) {
        auto hook = std::move(it->afterWrite);
        interceptions.erase(it);
        return hook;
      }
    }
    return {};
  }

  std::optional<win32Error> faultFor(std::string_view key, std::string_view name) const {
    std::lock_guard lock(mutex);
    if (faults.empty()) return std::nullopt;
    const std::string k = lowered(key);
    const std::string n = lowered(name);
    for (const auto& f : faults) {
      if (f.key == k && (f.name.empty() || f.name == n)) return f.error;
    }
    return std::nullopt;
  }

  // Where a key lives; null for a malformed key path. Where a key path leads depends on nothing
  // but the root and the path's text, so the places of the keys used last are kept: a caller reads
  // and writes the same few keys, and each place holds paths whose components would otherwise be
  // split out again at every read and write.
  using Location = KeyPlace;
  std::shared_ptr<const Location> locate(std::string_view key) const {
    {
      std::lock_guard lock(locatedMutex);
      for (auto it = located.begin(); it != located.end(); ++it) {
        if (it->first != key) continue;
        std::rotate(located.begin(), it, it + 1);
        return located.front().second;
      }
    }
    std::string folder = root.native();
    if (!appendKeyFolder(key, folder)) return nullptr;
    auto where = std::make_shared<const Location>(makeKeyPlace(std::move(folder)));
    std::lock_guard lock(locatedMutex);
    if (located.size() >= maxLocatedKeys) located.pop_back();
    located.emplace(located.begin(), std::string(key), where);
    return where;
  }
  static constexpr std::size_t maxLocatedKeys = 16;
  mutable std::mutex locatedMutex;
  mutable std::vector<std::pair<std::string, std::shared_ptr<const Location>>> located;  // the latest first

  // The parse of key files this hive last read or wrote, each kept with the exact bytes it was
  // parsed from (or written as). A read still reads the whole file every time and reuses a parse
  // only when the file holds those same bytes, so a change by any writer (another process's
  // rename, an edit in place, even one that keeps the size and the times) is seen at the next
  // read exactly as without it. A null document stands for content that is not a key file.
  // Documents are made as mutable objects and handed out as const, so that a write may take over
  // one nothing else holds any more.
  struct Parsed {
    std::string file;  // the key file's path
    std::string content;
    std::shared_ptr<const json> doc;
  };
  static constexpr std::size_t maxParsedFiles = 16;
  static constexpr std::size_t maxParsedBytes = 64 * 1024;
  mutable std::mutex parsedMutex;
  mutable std::vector<Parsed> parsed;  // the most recently used first

  // The kept parse of `content` as the file `file`; nullopt when there is none.
  std::optional<std::shared_ptr<const json>> parsedFor(const fs::path& file, const std::string& content) const {
    std::lock_guard lock(parsedMutex);
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
      if (it->file != file.native()) continue;
      if (it->content != content) return std::nullopt;
      std::rotate(parsed.begin(), it, it + 1);
      return parsed.front().doc;
    }
    return std::nullopt;
  }

  void keepParsed(const fs::path& file, std::string content, std::shared_ptr<const json> doc) const {
    std::lock_guard lock(parsedMutex);
    std::erase_if(parsed, [&](const Parsed& p) { return p.file == file.native(); });
    if (content.size() > maxParsedBytes) return;
    if (parsed.size() >= maxParsedFiles) parsed.pop_back();
    parsed.insert(parsed.begin(), Parsed{file.native(), std::move(content), std::move(doc)});
  }

  // Replaces the key file with `doc` (the caller holds the key's lock) and keeps what it wrote, so
  // the next read of those bytes needs no parse. A document whose dump would parse back otherwise
  // is not kept: its bytes are parsed when read, as any other file's.
  win32Error writeKeyFile(const KeyPlace& place, json&& doc) const {
    const fs::path& file = place.file;
    std::string content = doc.dump();
    const win32Error written = writeAtomically(place, content);
    if (written != win32::success) return written;
    if (dumpParsesBackTheSame(doc)) {
      keepParsed(file, std::move(content), std::make_shared<json>(std::move(doc)));
    } else {
      std::lock_guard lock(parsedMutex);
      std::erase_if(parsed, [&](const Parsed& p) { return p.file == file.native(); });
    }
    return win32::success;
  }

  // Reads the key file; fileNotFound when the key is absent. `out` always has an object "values".
  win32Error load(const fs::path& file, std::shared_ptr<const json>& out) const {
    std::optional<std::string> content = readWholeFile(file);
    if (!content) {
      std::error_code ec;
      if (!fs::exists(file, ec)) return win32::fileNotFound;
      return win32::accessDenied;
    }
    auto doc = parsedFor(file, *content);
    if (!doc) {
      json parsedDoc = json::parse(*content, nullptr, false);
      if (parsedDoc.is_discarded() || !parsedDoc.is_object()) {
        doc = nullptr;
      } else {
        if (!parsedDoc.contains("values") || !parsedDoc["values"].is_object()) parsedDoc["values"] = json::object();
        doc = std::make_shared<json>(std::move(parsedDoc));
      }
      keepParsed(file, std::move(*content), *doc);
    }
    if (*doc == nullptr) return win32::invalidData;
    out = std::move(*doc);
    return win32::success;
  }

  // As load, for a write that replaces the file under the key's lock: `out` is the caller's to
  // change. The kept parse of the file is let go, and taken over when no reader holds it.
  win32Error loadToChange(const fs::path& file, json& out) const {
    std::shared_ptr<const json> doc;
    if (const win32Error e = load(file, doc); e != win32::success) return e;
    {
      std::lock_guard lock(parsedMutex);
      std::erase_if(parsed, [&](const Parsed& p) { return p.file == file.native(); });
    }
    if (doc.use_count() == 1) {
      out = std::move(const_cast<json&>(*doc));
    } else {
      out = *doc;
    }
    return win32::success;
  }
};

RegistryHive::RegistryHive(fs::path root) : state_(std::make_shared<State>()) { state_->root = std::move(root); }
RegistryHive::~RegistryHive() = default;
RegistryHive::RegistryHive(const RegistryHive&) = default;
RegistryHive& RegistryHive::operator=(const RegistryHive&) = default;

const fs::path& RegistryHive::root() const noexcept { return state_->root; }

win32Error RegistryHive::getValue(std::string_view key, std::string_view name, std::uint32_t restrictFlags,
                                  RegistryValue& out) const {
  ValueRead read;
  read.name = name;
  read.restrictFlags = restrictFlags;
  getValues(key, {&read, 1});
  if (read.result == win32::success) out = std::move(read.value);
  return read.result;
}

void RegistryHive::getValues(std::string_view key, std::span<ValueRead> reads) const {
  // The file is read once, at the first value no injected fault answers for.
  std::optional<win32Error> loaded;
  std::shared_ptr<const json> doc;
  for (ValueRead& read : reads) {
    if (auto fault = state_->faultFor(key, read.name)) {
      read.result = *fault;
      continue;
    }
    if (!loaded) {
      const auto where = state_->locate(key);
      loaded = where ? state_->load(where->file, doc) : win32::invalidParameter;
    }
    read.result = *loaded;
    if (read.result != win32::success) continue;
    const json& values = doc->at("values");
    const auto it = values.find(lowered(read.name));
    if (it == values.end()) {
      read.result = win32::fileNotFound;
      continue;
    }
    auto value = decodeValue(*it);
    if (!value) {
      read.result = win32::invalidData;
    } else if ((restrictBitFor(value->type) & read.restrictFlags) == 0) {
      read.result = win32::unsupportedType;
    } else {
      read.value = std::move(*value);
    }
  }
}

std::size_t wideDataBytes(const RegistryValue& value) {
  switch (value.type) {
    case ValueType::dword:
      return 4;
    case ValueType::qword:
      return 8;
    case ValueType::string:
    case ValueType::expandString:
    case ValueType::multiString:
      if (const auto wide = utf8ToUtf16(value.text)) return 2 * (wide->size() + 1);
      return value.text.size() + 1;
    default:
      return value.bytes.size();
  }
}

win32Error RegistryHive::getValueSized(std::string_view key, std::string_view name, std::uint32_t restrictFlags,
                                       std::size_t bufferBytes, RegistryValue& out, std::size_t& dataBytes) const {
  RegistryValue v;
  if (const win32Error e = getValue(key, name, restrictFlags, v); e != win32::success) return e;
  dataBytes = wideDataBytes(v);
  if (dataBytes > bufferBytes) return win32::moreData;
  out = std::move(v);
  return win32::success;
}

win32Error RegistryHive::enumValue(std::string_view key, std::uint32_t index, std::size_t nameBufferChars,
                                   std::size_t dataBufferBytes, EnumeratedValue& out) const {
  if (auto fault = state_->faultFor(key, "")) return *fault;
  const auto where = state_->locate(key);
  if (!where) return win32::invalidParameter;
  std::shared_ptr<const json> doc;
  if (const win32Error e = state_->load(where->file, doc); e != win32::success) return e;
  // The values are kept under their lower-cased names, so the object's order is the listing's.
  const json& values = doc->at("values");
  if (index >= values.size()) return win32::noMoreItems;
  auto it = values.begin();
  std::advance(it, index);
  auto value = decodeValue(*it);
  if (!value) return win32::invalidData;
  const auto named = it->find("name");
  std::string valueName = named != it->end() && named->is_string() ? named->get<std::string>() : it.key();
  const auto wideName = utf8ToUtf16(valueName);
  const std::size_t nameChars = (wideName ? wideName->size() : valueName.size()) + 1;
  const std::size_t bytes = wideDataBytes(*value);
  if (nameChars > nameBufferChars || bytes > dataBufferBytes) return win32::moreData;
  out.name = std::move(valueName);
  out.value = std::move(*value);
  out.dataBytes = bytes;
  return win32::success;
}

win32Error RegistryHive::getDword(std::string_view key, std::string_view name, std::uint32_t& out) const {
  RegistryValue v;
  const win32Error e = getValue(key, name, restrictType::dword, v);
  if (e == win32::success) out = static_cast<std::uint32_t>(v.number);
  return e;
}

win32Error RegistryHive::getQword(std::string_view key, std::string_view name, std::uint64_t& out) const {
  RegistryValue v;
  const win32Error e = getValue(key, name, restrictType::qword, v);
  if (e == win32::success) out = v.number;
  return e;
}

win32Error RegistryHive::getString(std::string_view key, std::string_view name, std::string& out,
                                   std::size_t bufferBytes) const {
  RegistryValue v;
  const win32Error e = getValue(key, name, restrictType::string | restrictType::expandString, v);
  if (e != win32::success) return e;
  if (v.text.size() + 1 > bufferBytes) return win32::moreData;
  out = std::move(v.text);
  return win32::success;
}

namespace {

// What setValue refuses before touching the file, as invalidParameter; success for a value it writes.
win32Error checkValue(std::string_view name, const RegistryValue& value) {
  if (dataSize(value) > maxValueBytes) return win32::invalidParameter;
  // The key file is JSON text, which cannot hold a name or a text that is not UTF-8 (nor can the
  // UTF-16 strings of the system's registry).
  const bool text =
      value.type == ValueType::string || value.type == ValueType::expandString || value.type == ValueType::multiString;
  if (!isWellFormedUtf8(name) || (text && !isWellFormedUtf8(value.text))) return win32::invalidParameter;
  return win32::success;
}

}  // namespace

win32Error RegistryHive::setValue(std::string_view key, std::string_view name, const RegistryValue& value) {
  const ValueView view{name, &value};
  win32Error result = win32::success;
  writeValues(key, {&view, 1}, {&result, 1});
  return result;
}

win32Error RegistryHive::setValues(std::string_view key, const std::vector<NamedValue>& values,
                                   std::vector<win32Error>& results) {
  std::vector<ValueView> views;
  views.reserve(values.size());
  for (const NamedValue& v : values) views.emplace_back(v.name, &v.value);
  results.assign(values.size(), win32::success);
  return writeValues(key, views, results);
}

win32Error RegistryHive::writeValues(std::string_view key, std::span<const ValueView> values,
                                     std::span<win32Error> results) {
  const auto where = state_->locate(key);
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (auto fault = state_->faultFor(key, values[i].first)) {
      results[i] = *fault;
    } else if (!where) {
      results[i] = win32::invalidParameter;
    } else if (const win32Error refused = checkValue(values[i].first, *values[i].second); refused != win32::success) {
      results[i] = refused;
    } else {
      results[i] = win32::success;
      kept.push_back(i);
    }
  }
  if (kept.empty()) return win32::success;
  const win32Error written = [&] {
    std::optional<KeyLock> lock(std::in_place, where->lock);
    if (!lock->held() && errno == ENOENT) {
      // The key's parent folders are made at its first write; a key written before has them.
      lock.reset();
      std::error_code ec;
      fs::create_directories(where->folder.parent_path(), ec);
      if (ec) return errnoToWin32(ec.value());
      lock.emplace(where->lock);
    }
    if (!lock->held()) return errnoToWin32(errno);
    json doc;
    const win32Error loaded = state_->loadToChange(where->file, doc);
    if (loaded == win32::fileNotFound || loaded == win32::invalidData) {
      // A missing or unreadable-as-JSON key starts afresh rather than blocking every later write.
      doc = json::object();
      doc["values"] = json::object();
    } else if (loaded != win32::success) {
      return loaded;
    }
    for (const std::size_t i : kept) {
      doc["values"][lowered(values[i].first)] = encodeValue(values[i].first, *values[i].second);
    }
    return state_->writeKeyFile(*where, std::move(doc));
  }();
  for (const std::size_t i : kept) results[i] = written;
  if (written == win32::success) {
    for (const std::size_t i : kept) {
      if (auto hook = state_->takeInterception(key, values[i].first)) hook();
    }
  }
  return written;
}

win32Error RegistryHive::setDword(std::string_view key, std::string_view name, std::uint32_t value) {
  return setValue(key, name, RegistryValue::fromDword(value));
}

win32Error RegistryHive::setString(std::string_view key, std::string_view name, std::string_view value) {
  return setValue(key, name, RegistryValue::fromString(std::string(value)));
}

win32Error RegistryHive::deleteValue(std::string_view key, std::string_view name) {
  if (auto fault = state_->faultFor(key, name)) return *fault;
  const auto where = state_->locate(key);
  if (!where) return win32::invalidParameter;
  std::error_code ec;
  if (!fs::exists(where->file, ec)) return win32::fileNotFound;
  KeyLock lock(where->lock);
  if (!lock.held()) return errnoToWin32(errno);
  json doc;
  if (const win32Error e = state_->loadToChange(where->file, doc); e != win32::success) return e;
  if (doc["values"].erase(lowered(name)) == 0) return win32::fileNotFound;
  return state_->writeKeyFile(*where, std::move(doc));
}

win32Error RegistryHive::deleteTree(std::string_view key) {
  if (auto fault = state_->faultFor(key, "")) return *fault;
  const auto where = state_->locate(key);
  if (!where) return win32::invalidParameter;
  std::error_code ec;
  const bool hasFile = fs::exists(where->file, ec);
  const bool hasFolder = fs::exists(where->folder, ec);
  if (!hasFile && !hasFolder) return win32::fileNotFound;
  fs::remove_all(where->folder, ec);
  if (ec) return errnoToWin32(ec.value());
  fs::remove(where->file, ec);
  if (ec) return errnoToWin32(ec.value());
  fs::remove(where->lock, ec);
  return win32::success;
}

bool RegistryHive::keyExists(std::string_view key) const {
  const auto where = state_->locate(key);
  if (!where) return false;
  std::error_code ec;
  return fs::exists(where->file, ec) || fs::is_directory(where->folder, ec);
}

void RegistryHive::injectFault(std::string_view key, std::string_view name, win32Error error) {
  std::lock_guard lock(state_->mutex);
  state_->faults.push_back({lowered(key), lowered(name), error});
}

void RegistryHive::interceptNextWrite(std::string_view key, std::string_view name, std::function<void()> afterWrite) {
  std::lock_guard lock(state_->mutex);
  state_->interceptions.push_back({lowered(key), lowered(name), std::move(afterWrite)});
}

void RegistryHive::clearFaults() {
  std::lock_guard lock(state_->mutex);
  state_->faults.clear();
}

fs::path currentUserHiveRoot() {
  if (const char* overrideRoot = std::getenv("MURMURQUILL_REGISTRY_ROOT");
      overrideRoot != nullptr && *overrideRoot != '\0') {
    return fs::path(overrideRoot);
  }
  fs::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    config = fs::path(home) / ".config";
  } else {
    config = fs::temp_directory_path();
  }
  return config / "MurmurQuill" / "registry" / "HKCU";
}

RegistryHive currentUserHive() { return RegistryHive(currentUserHiveRoot()); }

fs::path localMachineHiveRoot() {
  if (const char* overrideRoot = std::getenv("MURMURQUILL_MACHINE_REGISTRY_ROOT");
      overrideRoot != nullptr && *overrideRoot != '\0') {
    return fs::path(overrideRoot);
  }
  return currentUserHiveRoot().parent_path() / "HKLM";
}

RegistryHive localMachineHive() { return RegistryHive(localMachineHiveRoot()); }

}  // namespace murmurquill::platform::registry
