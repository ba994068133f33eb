#include "App/Runtime/NativeApplicationRecovery.h"

#include "platform/core/Clock.h"
#include "platform/fs/File.h"
#include "platform/fs/FileReplace.h"

#include <nlohmann/json.hpp>

#include <future>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace murmurquill {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t adoptionWindowMs = 600000;
constexpr std::size_t adoptionAttemptsPerWindow = 3;
constexpr auto saveWaitLimit = std::chrono::seconds(5);
constexpr auto saveWaitPoll = std::chrono::milliseconds(25);

bool isIntegerInRange(const json& value, std::int64_t low, std::int64_t high) {
  if (value.is_number_unsigned()) {
    // Every number that is not negative reads as unsigned: both bounds hold for it as well.
    const auto number = value.get<std::uint64_t>();
    return high >= 0 && low <= high && number <= static_cast<std::uint64_t>(high) &&
           (low <= 0 || number >= static_cast<std::uint64_t>(low));
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    return number >= low && number <= high;
  }
  return false;
}

bool isValidRootWindow(const json& value) {
  if (!value.is_object()) return false;
  auto visible = value.find("visible");
  if (visible == value.end() || !visible->is_boolean()) return false;
  for (const auto& [name, low, high] : {std::tuple{"x", -100000, 100000}, std::tuple{"y", -100000, 100000},
                                        std::tuple{"width", 1, 10000}, std::tuple{"height", 1, 10000}}) {
    auto member = value.find(name);
    if (member == value.end() || !isIntegerInRange(*member, low, high)) return false;
  }
  return true;
}

json placementJson(const RootWindowPlacement& placement) {
  return json{{"x", placement.x},
              {"y", placement.y},
              {"width", placement.width},
              {"height", placement.height},
              {"visible", placement.visible}};
}

RootWindowPlacement placementFrom(const json& value) {
  return RootWindowPlacement{value.at("x").get<std::int64_t>(), value.at("y").get<std::int64_t>(),
                             value.at("width").get<std::int64_t>(), value.at("height").get<std::int64_t>(),
                             value.at("visible").get<bool>()};
}

// An attempt time as signed milliseconds; values beyond the signed range count as far future.
std::int64_t attemptMs(const json& value) {
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return value.get<std::int64_t>();
}

// The previous record when it is usable; nothing for every kind of damage or read failure.
std::optional<json> readPreviousRecord(const fs::path& path, const std::string& runIdentity) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error || size > maxRecoveryRecordBytes) return std::nullopt;
  platform::fs::FileOpenOptions options;
  options.access = platform::fs::fileAccess::read;
  options.share = platform::fs::fileShare::read | platform::fs::fileShare::write | platform::fs::fileShare::remove;
  auto opened = platform::fs::openFile(path, options);
  if (!opened.handle.valid()) return std::nullopt;
  std::string text;
  if (platform::fs::readFile(opened.handle, static_cast<std::size_t>(maxRecoveryRecordBytes) + 1, text) !=
          platform::win32::success ||
      text.size() > maxRecoveryRecordBytes) {
    return std::nullopt;
  }
  json record = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (record.is_discarded() || !record.is_object()) return std::nullopt;
  for (const char* key : {"schemaVersion", "runId", "intent", "attempts"}) {
    if (!record.contains(key)) return std::nullopt;
  }
  const json& version = record["schemaVersion"];
  if (!version.is_number_integer() || !isIntegerInRange(version, 1, 1)) return std::nullopt;
  if (!record["runId"].is_string()) return std::nullopt;
  const json& intent = record["intent"];
  if (!intent.is_string() || (intent != "running" && intent != "exit" && intent != "restart")) return std::nullopt;
  const json& attempts = record["attempts"];
  if (!attempts.is_array() || attempts.size() > maxRecoveryAttempts) return std::nullopt;
  for (const auto& attempt : attempts) {
    if (!attempt.is_number_integer() || (!attempt.is_number_unsigned() && attempt.get<std::int64_t>() < 0))
      return std::nullopt;
  }
  if (auto blocked = record.find("adoptionBlocked"); blocked != record.end() && !blocked->is_boolean())
    return std::nullopt;
  if (record["runId"] == runIdentity) {
    if (auto failed = record.find("runtimeFailed"); failed != record.end() && !failed->is_boolean())
      return std::nullopt;
  }
  return record;
}

bool writeRecordFile(const fs::path& path, const json& record) {
  try {
    if (platform::fs::createFolders(path.parent_path()) != platform::win32::success) return false;
    const std::string text = record.dump(-1, ' ', /*ensure_ascii=*/false, json::error_handler_t::strict);
    fs::path temporary = path;
    temporary += ".native.tmp";
    platform::fs::FileOpenOptions options;
    options.access = platform::fs::fileAccess::write;
    options.share = platform::fs::fileShare::none;
    options.disposition = platform::fs::CreateDisposition::createAlways;
    auto opened = platform::fs::openFile(temporary, options);
    if (!opened.handle.valid()) return false;
    if (platform::fs::writeFile(opened.handle, text) != platform::win32::success) return false;
    if (platform::fs::flushFile(opened.handle) != platform::win32::success) return false;
    opened.handle.close();
    return platform::fs::moveFileReplaceWriteThrough(temporary, path) == platform::win32::success;
  } catch (...) {
    // The caller is told the record was not written; the one already there is left as it was.
    return false;
  }
}

// One save: the whole record as it was when posted. It needs nothing of the recovery object, so a
// save posted just before the object is released (the exit intent at shut-down) still reaches the
// disk when the executor drains.
class SaveRecordItem final : public ISerialWorkItem {
 public:
  SaveRecordItem(fs::path path, json record, std::shared_ptr<std::promise<bool>> done)
      : path_(std::move(path)), record_(std::move(record)), done_(std::move(done)) {}
  void run() override { done_->set_value(writeRecordFile(path_, record_)); }

 private:
  fs::path path_;
  json record_;
  std::shared_ptr<std::promise<bool>> done_;
};

}  // namespace

class NativeApplicationRecovery::Impl {
 public:
  Impl(ISerialExecutor& executor, fs::path recordPath, std::string runIdentity, bool restore)
      : executor_(executor), recordPath_(std::move(recordPath)) {
    record_ = json{{"schemaVersion", 1},
                   {"runId", runIdentity},
                   {"intent", "running"},
                   {"runtimeFailed", false},
                   {"attempts", json::array()}};
    std::error_code error;
    const auto status = fs::status(recordPath_, error);
    if (status.type() == fs::file_type::not_found) return;
    auto previous = error ? std::nullopt : readPreviousRecord(recordPath_, runIdentity);
    if (!previous) {
      record_["adoptionBlocked"] = true;
      return;
    }
    const bool sameRun = (*previous)["runId"] == runIdentity;
    record_["attempts"] = (*previous)["attempts"];
    // A block belongs to the run that met a damaged record; a new run starts from the budget on
    // disk, which that run kept up to date.
    record_["adoptionBlocked"] = sameRun && previous->value("adoptionBlocked", false);
    if (sameRun) {
      record_["runtimeFailed"] = previous->value("runtimeFailed", false);
      record_["intent"] = (*previous)["intent"];
    }
    if (restore) {
      auto window = previous->find("rootWindow");
      if (window != previous->end() && isValidRootWindow(*window)) {
        savedRootWindow_ = SavedRootWindow{placementFrom(*window), (*previous)["intent"] == "exit"};
        record_["rootWindow"] = *window;
      }
    }
  }

  void firstSave() {
    std::lock_guard lock(mutex_);
    persistLocked();
  }

  bool isExitIntended() const {
    std::lock_guard lock(mutex_);
    return isExitIntendedLocked();
  }

  void recordExitIntent() {
    std::lock_guard lock(mutex_);
    if (isExitIntendedLocked()) return;
    record_["intent"] = "exit";
    persistLocked();
  }

  void markRuntimeFailed() {
    std::lock_guard lock(mutex_);
    if (record_["runtimeFailed"] == true) return;
    record_["runtimeFailed"] = true;
    persistLocked();
  }

  std::optional<std::chrono::milliseconds> reserveAdoptionAttempt(std::stop_token stop) {
    std::shared_future<bool> saved;
    std::size_t count = 0;
    std::chrono::steady_clock::time_point deadline;
    {
      std::lock_guard lock(mutex_);
      if (isExitIntendedLocked() || record_.value("adoptionBlocked", false) || stop.stop_requested())
        return std::nullopt;
      const std::int64_t now = platform::systemTimeMs();
      json kept = json::array();
      for (const auto& attempt : record_["attempts"]) {
        const std::int64_t at = attemptMs(attempt);
        // An attempt in the future means the clock was set back since it was made. It counts as
        // made now, so it still limits adoptions for one window but cannot block them for as long
        // as the clock was moved.
        if (at > now) {
          kept.push_back(now);
        } else if (now - at < adoptionWindowMs) {
          kept.push_back(attempt);
        }
      }
      record_["attempts"] = std::move(kept);
      if (record_["attempts"].size() >= adoptionAttemptsPerWindow) return std::nullopt;
      record_["attempts"].push_back(now);
      count = record_["attempts"].size();
      deadline = platform::steadyNow() + saveWaitLimit;
      saved = persistLocked();
    }
    for (;;) {
      if (saved.wait_for(saveWaitPoll) == std::future_status::ready) break;
      if (stop.stop_requested() || platform::steadyNow() >= deadline) return std::nullopt;
    }
    bool written = false;
    try {
      written = saved.get();
    } catch (const std::future_error&) {
      // The save was dropped unrun: nothing is known to be on disk.
    }
    if (!written || isExitIntended()) return std::nullopt;
    static constexpr std::chrono::milliseconds waits[] = {
        std::chrono::milliseconds(1000), std::chrono::milliseconds(3000), std::chrono::milliseconds(10000)};
    return waits[count - 1];
  }

  std::optional<SavedRootWindow> savedRootWindow() const { return savedRootWindow_; }

  void recordRootWindow(const RootWindowPlacement& placement) {
    json value = placementJson(placement);
    if (!isValidRootWindow(value)) return;
    std::lock_guard lock(mutex_);
    auto current = record_.find("rootWindow");
    if (current != record_.end() && *current == value) return;
    record_["rootWindow"] = std::move(value);
    persistLocked();
  }

 private:
  bool isExitIntendedLocked() const { return record_["intent"] == "exit"; }

  std::shared_future<bool> persistLocked() {
    auto done = std::make_shared<std::promise<bool>>();
    std::shared_future<bool> future = done->get_future().share();
    executor_.post(std::make_unique<SaveRecordItem>(recordPath_, record_, std::move(done)));
    return future;
  }

  ISerialExecutor& executor_;
  const fs::path recordPath_;
  mutable std::mutex mutex_;
  json record_;
  std::optional<SavedRootWindow> savedRootWindow_;
};

std::shared_ptr<NativeApplicationRecovery> NativeApplicationRecovery::create(ISerialExecutor& executor,
                                                                             fs::path recordPath,
                                                                             std::string runIdentity, bool restore) {
  if (!recordPath.is_absolute() || runIdentity.size() < nativeRecoveryRunIdentityPrefix.size() ||
      runIdentity.compare(0, nativeRecoveryRunIdentityPrefix.size(), nativeRecoveryRunIdentityPrefix) != 0) {
    throw std::invalid_argument("Invalid native recovery identity");
  }
  auto impl = std::make_shared<Impl>(executor, std::move(recordPath), std::move(runIdentity), restore);
  impl->firstSave();
  return std::shared_ptr<NativeApplicationRecovery>(new NativeApplicationRecovery(std::move(impl)));
}

NativeApplicationRecovery::NativeApplicationRecovery(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
NativeApplicationRecovery::~NativeApplicationRecovery() = default;

bool NativeApplicationRecovery::isExitIntended() const { return impl_->isExitIntended(); }
void NativeApplicationRecovery::recordExitIntent() { impl_->recordExitIntent(); }
void NativeApplicationRecovery::markRuntimeFailed() { impl_->markRuntimeFailed(); }
std::optional<std::chrono::milliseconds> NativeApplicationRecovery::reserveAdoptionAttempt(std::stop_token stop) {
  return impl_->reserveAdoptionAttempt(std::move(stop));
}
std::optional<SavedRootWindow> NativeApplicationRecovery::savedRootWindow() const { return impl_->savedRootWindow(); }
void NativeApplicationRecovery::recordRootWindow(const RootWindowPlacement& placement) {
  impl_->recordRootWindow(placement);
}

}  // namespace murmurquill
