#include <atomic>
#include <random>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "Services/FeatureFlags/FeatureFlagStore.h"
#include "Services/FeatureFlags/FlagJsonParsing.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Text/Identifiers.h"
#include "Services/Foundation/Threading/ExecutorCheck.h"
#include "Services/Foundation/Threading/WeakMemberWorkItem.h"
#include "platform/core/ExceptionReason.h"
#include "platform/fs/File.h"
#include "platform/fs/FileReplace.h"
#include "platform/fs/LocalPath.h"

namespace murmurquill {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string freshUuidText() {
  std::random_device device;
  UuidBytes bytes{};
  for (auto& b : bytes) b = static_cast<std::uint8_t>(device() & 0xFF);
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return formatUuid(bytes);
}

bool isCanonicalUuidV4(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (i == 14) {
      if (c != '4') return false;
    } else if (i == 19) {
      if (c != '8' && c != '9' && c != 'a' && c != 'b') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

using platform::fs::isFreeOfReparsePoints;

struct Reading {
  FlagStoreStatus status = FlagStoreStatus::failed;
  std::optional<json> document;
};

Reading readJson(const fs::path& file) {
  if (!isFreeOfReparsePoints(file)) return {FlagStoreStatus::failed, std::nullopt};
  if (!fs::exists(file)) return {FlagStoreStatus::missing, std::nullopt};  // an error throws: failed
  platform::fs::FileOpenOptions options;
  options.access = platform::fs::fileAccess::read;
  options.share = platform::fs::fileShare::read | platform::fs::fileShare::write | platform::fs::fileShare::remove;
  options.disposition = platform::fs::CreateDisposition::openExisting;
  auto opened = platform::fs::openFile(file, options);
  if (opened.error != platform::win32::success) return {FlagStoreStatus::failed, std::nullopt};
  std::string bytes;
  if (platform::fs::readFile(opened.handle, maxFlagDocumentBytes + 1, bytes) != platform::win32::success) {
    return {FlagStoreStatus::failed, std::nullopt};
  }
  if (bytes.size() > maxFlagDocumentBytes) return {FlagStoreStatus::invalid, std::nullopt};
  auto document = flags_detail::parseStrictJson(bytes);
  if (!document || !document->is_object()) return {FlagStoreStatus::invalid, std::nullopt};
  const auto schema = document->find("schemaVersion");
  if (schema == document->end() || !schema->is_number_integer()) return {FlagStoreStatus::invalid, std::nullopt};
  if (!(schema->is_number_unsigned() ? schema->get<std::uint64_t>() == 1 : schema->get<std::int64_t>() == 1)) {
    return {FlagStoreStatus::unsupportedSchema, std::nullopt};
  }
  return {FlagStoreStatus::ok, std::move(document)};
}

bool writeJsonAtomically(const fs::path& target, const json& document, bool replaceExisting) {
  const std::string bytes = document.dump(2, ' ', false, json::error_handler_t::strict);
  if (bytes.size() > maxFlagDocumentBytes) return false;
  if (!isFreeOfReparsePoints(target)) return false;
  fs::create_directories(target.parent_path());
  if (!isFreeOfReparsePoints(target)) return false;
  const fs::path temporary = fs::path(target.native() + ".tmp." + freshUuidText());
  platform::fs::FileOpenOptions options;
  options.access = platform::fs::fileAccess::write;
  options.share = platform::fs::fileShare::none;
  options.disposition = platform::fs::CreateDisposition::createNew;
  auto created = platform::fs::openFile(temporary, options);
  if (created.error != platform::win32::success) return false;
  const bool written = platform::fs::writeFile(created.handle, bytes) == platform::win32::success &&
                       platform::fs::flushFile(created.handle) == platform::win32::success;
  created.handle.close();
  std::error_code ignored;
  if (!written) {
    fs::remove(temporary, ignored);
    return false;
  }
  bool moved = false;
  if (replaceExisting) {
    moved = platform::fs::moveFileReplaceWriteThrough(temporary, target) == platform::win32::success;
  } else {
    // A hard link fails when the target exists, so of several creators the first one wins.
    std::error_code linkError;
    fs::create_hard_link(temporary, target, linkError);
    moved = !linkError;
  }
  fs::remove(temporary, ignored);
  return moved;
}

// Absent gives empty; present but not a string throws a JSON type error (-> invalid).
std::string stringMember(const json& document, const char* name) {
  const auto it = document.find(name);
  if (it == document.end()) return {};
  return it->get<std::string>();
}

bool decodeFlagEntries(const json& value, std::map<std::string, StoredFlagValue>& entries) {
  if (!value.is_object() || value.size() > maxFeatureFlags) return false;
  for (const auto& [key, entry] : value.items()) {
    if (!isFlagIdentifier(key) || !entry.is_object()) return false;
    const auto flag = entry.find("value");
    const auto version = entry.find("compatibilityVersion");
    if (flag == entry.end() || !flag->is_boolean()) return false;
    if (version == entry.end() || !version->is_number_integer()) return false;
    std::uint64_t number = 0;
    if (version->is_number_unsigned()) {
      number = version->get<std::uint64_t>();
    } else {
      const auto signedNumber = version->get<std::int64_t>();
      if (signedNumber < 1) return false;
      number = static_cast<std::uint64_t>(signedNumber);
    }
    if (number < 1 || number > 4294967295ULL) return false;
    entries[key] = StoredFlagValue{static_cast<std::uint32_t>(number), flag->get<bool>()};
  }
  return true;
}

json encodeFlagEntries(const std::map<std::string, StoredFlagValue>& entries) {
  json object = json::object();
  for (const auto& [key, entry] : entries) {
    if (!isFlagIdentifier(key) || entry.compatibilityVersion == 0) throw std::invalid_argument("Invalid flag entry");
    object[key] = json{{"compatibilityVersion", entry.compatibilityVersion}, {"value", entry.value}};
  }
  if (entries.size() > maxFeatureFlags) throw std::invalid_argument("Too many flag entries");
  return object;
}

const char* scopeText(FlagScope scope) { return scope == FlagScope::account ? "account" : "installation"; }

bool isRemoteFileName(const std::string& name) {
  constexpr std::string_view prefix = "remote-";
  constexpr std::string_view suffix = ".json";
  if (name.size() != prefix.size() + 64 + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  return isSha256HexDigest(std::string_view(name).substr(prefix.size(), 64));
}

// Whether `name` is the temporary of a remote cache save: "remote-<64 hex>.json.tmp.<uuid>". The
// installation file's temporaries are left alone: two processes may create it at once.
bool isRemoteTemporaryName(const std::string& name) {
  constexpr std::string_view infix = ".tmp.";
  const auto at = name.find(infix);
  if (at == std::string::npos || !isRemoteFileName(name.substr(0, at))) return false;
  return isLowerCaseUuidText(std::string_view(name).substr(at + infix.size()));
}

}  // namespace

struct JsonFeatureFlagStore::Impl : std::enable_shared_from_this<JsonFeatureFlagStore::Impl> {
  Impl(fs::path dir, ISerialExecutor& exec) : directory(std::move(dir)), executor(exec) {}

  fs::path directory;
  ISerialExecutor& executor;
  std::atomic<std::uint64_t> generation{0};
  bool swept = false;  // touched only on the executor

  // The first request removes the cache temporaries a killed save left; nothing reads them.
  void removeOrphanedTemporaries() {
    swept = true;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
      std::error_code ignored;
      if (isRemoteTemporaryName(entry.path().filename().string()) && entry.is_regular_file(ignored)) {
        platform::fs::removeFile(entry.path());  // a failure is tried again by the next start
      }
    }
  }

  void run(FlagStoreRequest request, std::unique_ptr<IFeatureFlagStoreCallback> callback, std::uint64_t submitted) {
    expectOnExecutor(executor, "JsonFeatureFlagStore::Impl::run");
    if (submitted != generation.load()) return;
    FlagStoreResult result;
    try {
      result = execute(request);
    } catch (const json::exception&) {
      result = FlagStoreResult{FlagStoreStatus::invalid, std::nullopt, {}};
    } catch (...) {
      writeRecordingDiagnostic("stage=feature_flag_store_failed reason=", platform::currentExceptionKind());
      result = FlagStoreResult{FlagStoreStatus::failed, std::nullopt, {}};
    }
    if (submitted != generation.load()) return;
    try {
      callback->onStoreCompleted(std::move(result));
    } catch (...) {
      writeRecordingDiagnostic("stage=feature_flag_callback_failed callback=store_completed dropped=rest_of_callback");
    }
  }

  FlagStoreResult execute(const FlagStoreRequest& request) {
    const auto status = [](FlagStoreStatus s) { return FlagStoreResult{s, std::nullopt, {}}; };
    const std::string& environmentId = request.identity.environmentId;
    if (!directory.is_absolute() || !isFlagIdentifier(environmentId) || !isFreeOfReparsePoints(directory)) {
      return status(FlagStoreStatus::failed);
    }
    if (!swept) removeOrphanedTemporaries();
    if (request.operation == FlagStoreOperation::loadInstallation) return loadInstallation(environmentId);
    if (request.operation == FlagStoreOperation::clearRemote && request.identity.scopeKey.empty()) {
      return clearEnvironment(environmentId);
    }
    fs::path file;
    if (request.operation == FlagStoreOperation::loadOverrides) {
      file = directory / ("overrides-" + environmentId + ".json");
    } else {
      if (!isValidFlagCacheIdentity(request.identity)) return status(FlagStoreStatus::invalid);
      file = directory / ("remote-" + request.identity.scopeKey + ".json");
    }
    if (!isFreeOfReparsePoints(file)) return status(FlagStoreStatus::failed);
    switch (request.operation) {
      case FlagStoreOperation::clearRemote: {
        std::error_code error;
        fs::remove(file, error);
        if (error) throw std::system_error(error);
        return status(FlagStoreStatus::ok);
      }
      case FlagStoreOperation::saveRemote:
        return saveRemote(request, file);
      case FlagStoreOperation::loadOverrides:
      case FlagStoreOperation::loadRemote:
        return load(request, file);
      default:
        return status(FlagStoreStatus::invalid);
    }
  }

  FlagStoreResult loadInstallation(const std::string& environmentId) {
    const fs::path file = directory / ("installation-" + environmentId + ".json");
    Reading reading = readJson(file);
    if (reading.status == FlagStoreStatus::missing) {
      const std::string id = freshUuidText();
      json document{{"schemaVersion", 1}, {"environmentId", environmentId}, {"installationId", id}};
      if (writeJsonAtomically(file, document, false)) return {FlagStoreStatus::ok, std::nullopt, id};
      // Another instance may have created it first: its identifier is the one to use.
      reading = readJson(file);
      if (reading.status == FlagStoreStatus::missing) return {FlagStoreStatus::failed, std::nullopt, {}};
    }
    if (reading.status != FlagStoreStatus::ok) return {reading.status, std::nullopt, {}};
    const json& document = *reading.document;
    if (stringMember(document, "environmentId") != environmentId) return {FlagStoreStatus::invalid, std::nullopt, {}};
    const auto id = document.find("installationId");
    if (id == document.end() || !id->is_string() || !isCanonicalUuidV4(id->get_ref<const std::string&>())) {
      return {FlagStoreStatus::invalid, std::nullopt, {}};
    }
    return {FlagStoreStatus::ok, std::nullopt, id->get<std::string>()};
  }

  FlagStoreResult clearEnvironment(const std::string& environmentId) {
    if (!fs::exists(directory)) return {FlagStoreStatus::ok, std::nullopt, {}};
    bool readFailed = false;
    for (const auto& entry : fs::directory_iterator(directory)) {
      if (!isRemoteFileName(entry.path().filename().string())) continue;
      const Reading reading = readJson(entry.path());
      if (reading.status == FlagStoreStatus::failed) {
        readFailed = true;
        continue;
      }
      if (reading.status != FlagStoreStatus::ok) continue;
      const auto env = reading.document->find("environmentId");
      if (env != reading.document->end() && env->is_string() && env->get_ref<const std::string&>() == environmentId) {
        fs::remove(entry.path());
      }
    }
    return {readFailed ? FlagStoreStatus::failed : FlagStoreStatus::ok, std::nullopt, {}};
  }

  FlagStoreResult saveRemote(const FlagStoreRequest& request, const fs::path& file) {
    const auto& snapshot = request.snapshot;
    if (!snapshot || !(snapshot->identity == request.identity) || snapshot->schemaVersion != 1 ||
        snapshot->registryCompatibility != 1 || snapshot->writerBuild.size() > 128 || snapshot->fetchedAt.size() > 64) {
      return {FlagStoreStatus::invalid, std::nullopt, {}};
    }
    const auto& identity = request.identity;
    json document = json::object();
    document["entries"] = encodeFlagEntries(snapshot->entries);
    document["schemaVersion"] = 1;
    document["registryCompatibility"] = 1;
    document["environmentId"] = identity.environmentId;
    document["projectFingerprint"] = identity.projectFingerprint;
    document["scope"] = scopeText(identity.scope);
    document["scopeKey"] = identity.scopeKey;
    document["evaluationContextFingerprint"] = identity.evaluationContextFingerprint;
    document["writerBuild"] = snapshot->writerBuild;
    document["fetchedAt"] = snapshot->fetchedAt;
    return {
        writeJsonAtomically(file, document, true) ? FlagStoreStatus::ok : FlagStoreStatus::failed, std::nullopt, {}};
  }

  FlagStoreResult load(const FlagStoreRequest& request, const fs::path& file) {
    const Reading reading = readJson(file);
    if (reading.status != FlagStoreStatus::ok) return {reading.status, std::nullopt, {}};
    const json& document = *reading.document;
    const FlagStoreResult invalid{FlagStoreStatus::invalid, std::nullopt, {}};
    StoredFlagSnapshot snapshot;
    snapshot.identity = request.identity;
    const auto entries = document.find("entries");
    if (stringMember(document, "environmentId") != request.identity.environmentId || entries == document.end() ||
        !decodeFlagEntries(*entries, snapshot.entries)) {
      return invalid;
    }
    if (request.operation == FlagStoreOperation::loadRemote) {
      const auto compatibility = document.find("registryCompatibility");
      if (compatibility == document.end() || !compatibility->is_number_integer() ||
          compatibility->get<std::int64_t>() != 1) {
        return invalid;
      }
      const auto& identity = request.identity;
      if (stringMember(document, "projectFingerprint") != identity.projectFingerprint ||
          stringMember(document, "scopeKey") != identity.scopeKey ||
          stringMember(document, "evaluationContextFingerprint") != identity.evaluationContextFingerprint ||
          stringMember(document, "scope") != scopeText(identity.scope)) {
        return invalid;
      }
      snapshot.writerBuild = stringMember(document, "writerBuild");
      snapshot.fetchedAt = stringMember(document, "fetchedAt");
      if (snapshot.writerBuild.size() > 128 || snapshot.fetchedAt.size() > 64) return invalid;
    }
    return {FlagStoreStatus::ok, std::move(snapshot), {}};
  }
};

JsonFeatureFlagStore::JsonFeatureFlagStore(fs::path directory, ISerialExecutor& executor)
    : impl_(std::make_shared<Impl>(std::move(directory), executor)) {}

JsonFeatureFlagStore::~JsonFeatureFlagStore() { ++impl_->generation; }

void JsonFeatureFlagStore::submit(FlagStoreRequest request, std::unique_ptr<IFeatureFlagStoreCallback> callback) {
  if (!callback) throw std::invalid_argument("Flag store callback required");
  const std::uint64_t generation = impl_->generation.load();
  postWeakMember(impl_->executor, std::weak_ptr<Impl>(impl_), &Impl::run, std::move(request), std::move(callback),
                 generation);
}

void JsonFeatureFlagStore::cancelPending() { ++impl_->generation; }

}  // namespace murmurquill
