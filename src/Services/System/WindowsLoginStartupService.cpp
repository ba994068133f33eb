#include "Services/System/WindowsLoginStartupService.h"

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/WeakMemberWorkItem.h"
#include "platform/core/AsciiCase.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/Utf.h"
#include "platform/fs/File.h"
#include "platform/fs/FileReplace.h"
#include "platform/process/CommandLine.h"

namespace murmurquill {

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
namespace win32 = platform::win32;
using platform::win32Error;
using namespace loginStartup;

[[noreturn]] void raiseSystemError(std::string_view step, win32Error code) {
  throw std::runtime_error(std::string(step) + " failed with system error " + std::to_string(code));
}

bool isMissingValue(win32Error e) { return e == win32::fileNotFound || e == win32::pathNotFound; }

std::u16string widePathOf(const fs::path& path) { return platform::utf8ToUtf16OrThrow(path.string()); }

std::u16string untilFirstNul(std::u16string text) {
  if (const auto nul = text.find(u'\0'); nul != std::u16string::npos) text.resize(nul);
  return text;
}

using Registration = LoginEntryRegistration;

// The launcher the installer recorded, or an empty path when there is none to trust.
fs::path readInstalledLauncherPath(const reg::RegistryHive& hive) {
  reg::RegistryValue value;
  std::size_t bytes = 0;
  if (hive.getValueSized(installerKey, installLocationValue, reg::restrictType::string, 65536, value, bytes) !=
      win32::success) {
    return {};
  }
  const std::string location = value.text.substr(0, value.text.find('\0'));
  const fs::path folder(location);
  if (location.empty() || !folder.is_absolute()) return {};
  return (folder / "MurmurQuill.exe").lexically_normal();
}

bool matchesLauncherCommand(const std::u16string& command, const std::u16string& launcher, bool allowBare) {
  if (command.empty()) return false;
  const std::vector<std::u16string> arguments = platform::process::splitCommandLine(command);
  const bool shape = (arguments.size() == 1 && allowBare) ||
                     (arguments.size() == 2 && arguments[1] == platform::utf8ToUtf16OrThrow(launchSwitch));
  return shape && platform::equalsIgnoringAsciiCase(arguments[0], launcher);
}

Registration readRegistration(const reg::RegistryHive& hive, const std::u16string& launcher) {
  Registration result;
  reg::RegistryValue run;
  std::size_t runBytes = 0;
  const win32Error runRead = hive.getValueSized(runKey, valueName, reg::restrictType::string, 1024, run, runBytes);
  if (!isMissingValue(runRead)) {
    if (runRead != win32::success) raiseSystemError("Reading the startup entry", runRead);
    const auto wide = platform::utf8ToUtf16(run.text);
    if (!wide) throw std::runtime_error("Conflicting startup entry");
    const std::u16string text = untilFirstNul(*wide);
    if (runBytes != 2 * (text.size() + 1) || !matchesLauncherCommand(text, launcher, false)) {
      throw std::runtime_error("Conflicting startup entry");
    }
    result.registered = true;
  }
  reg::RegistryValue approval;
  std::size_t approvalBytes = 0;
  const win32Error approvalRead =
      hive.getValueSized(approvalKey, valueName, reg::restrictType::binary, 12, approval, approvalBytes);
  if (isMissingValue(approvalRead)) return result;
  if (approvalRead != win32::success) raiseSystemError("Reading the startup approval", approvalRead);
  const auto& b = approval.bytes;
  if (b.size() != 12 || b[1] != 0 || b[2] != 0 || b[3] != 0) throw std::runtime_error("Unknown startup approval");
  if (std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; }) || b[0] == 2 || b[0] == 6) {
    result.approved = true;
  } else if (b[0] == 3 || b[0] == 7) {
    result.approved = false;
  } else {
    throw std::runtime_error("Unknown startup approval");
  }
  return result;
}

// Another value of the Run key that starts this launcher would start it twice: the service does
// not own it and so refuses to manage the entry at all.
void checkConflictingRegistrations(const reg::RegistryHive& hive, const std::u16string& launcher) {
  for (std::uint32_t index = 0;; ++index) {
    reg::EnumeratedValue entry;
    const win32Error e = hive.enumValue(runKey, index, 16384, 522, entry);
    if (e == win32::noMoreItems || (index == 0 && isMissingValue(e))) return;
    if (e == win32::moreData) continue;
    if (e != win32::success) raiseSystemError("Listing the startup entries", e);
    if (entry.value.type != reg::ValueType::string || platform::equalsIgnoringAsciiCase(entry.name, valueName) ||
        entry.dataBytes < 2) {
      continue;
    }
    const auto wide = platform::utf8ToUtf16(entry.value.text);
    if (!wide) continue;
    const std::u16string data = untilFirstNul(wide->substr(0, std::min<std::size_t>(entry.dataBytes / 2, 260)));
    if (matchesLauncherCommand(data, launcher, true)) throw std::runtime_error("Conflicting launcher registration");
  }
}

// False when nothing is at the marker's path (or its folder does not exist); other lookup errors
// raise. A link counts as there even when it leads nowhere: only an empty place means a fresh
// installation, so a damaged marker never lets the default override the user's choice.
bool markerExists(const fs::path& marker) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(marker, ec))) return true;
  const fs::file_status status = fs::status(marker, ec);
  if (status.type() == fs::file_type::not_found) return false;
  if (ec) throw fs::filesystem_error("Looking up the startup marker", marker, ec);
  return true;
}

void validateMarker(const fs::path& marker) {
  if (!markerExists(marker)) throw std::runtime_error("Invalid startup marker");
  std::error_code ec;
  if (!fs::is_regular_file(marker, ec) || fs::file_size(marker, ec) != 0 || ec) {
    throw std::runtime_error("Invalid startup marker");
  }
}

platform::fs::FileOpenResult createEmptyFile(const fs::path& path) {
  platform::fs::FileOpenOptions options;
  options.access = platform::fs::fileAccess::write;
  options.share = platform::fs::fileShare::read;
  options.disposition = platform::fs::CreateDisposition::createNew;
  auto created = platform::fs::openFile(path, options);
  if (created.error == win32::success) {
    // Write-through: the empty file must be on the device before anyone relies on it.
    if (const win32Error flushed = platform::fs::flushFile(created.handle); flushed != win32::success) {
      created.error = flushed;
    }
    created.handle.close();
  }
  return created;
}

// An empty file "mqs<number>.tmp" in `folder`, the number chosen so that no file is overwritten.
fs::path createEmptyTemporary(const fs::path& folder) {
  std::uint32_t number = std::random_device{}() & 0xFFFFu;
  for (std::uint32_t tries = 0; tries < 0x10000u; ++tries, number = (number + 1) & 0xFFFFu) {
    if (number == 0) continue;
    char name[16];
    std::snprintf(name, sizeof name, "mqs%X.tmp", number);
    const fs::path candidate = folder / name;
    const auto created = createEmptyFile(candidate);
    if (created.error == win32::success) return candidate;
    if (created.error != win32::fileExists) raiseSystemError("Creating a temporary startup marker", created.error);
  }
  raiseSystemError("Creating a temporary startup marker", win32::fileExists);
}

void writeMarker(const fs::path& marker, bool replaceNonEmpty) {
  const auto created = createEmptyFile(marker);
  if (created.error == win32::fileExists) {
    if (replaceNonEmpty) {
      std::error_code ec;
      const fs::file_status status = fs::symlink_status(marker, ec);
      if (ec && status.type() != fs::file_type::not_found) {
        throw fs::filesystem_error("Looking up the startup marker", marker, ec);
      }
      std::error_code sizeError;
      if (status.type() == fs::file_type::regular && fs::file_size(marker, sizeError) > 0 && !sizeError) {
        const fs::path temporary = createEmptyTemporary(marker.parent_path());
        if (const win32Error moved = platform::fs::moveFileReplaceWriteThrough(temporary, marker);
            moved != win32::success) {
          std::error_code ignored;
          fs::remove(temporary, ignored);
          raiseSystemError("Replacing the startup marker", moved);
        }
      }
    }
  } else if (created.error != win32::success) {
    raiseSystemError("Creating the startup marker", created.error);
  }
  validateMarker(marker);
}

class RegistryRunEntryStore final : public ILoginEntryStore {
 public:
  explicit RegistryRunEntryStore(reg::RegistryHive hive) : hive_(std::move(hive)) {}
  void checkConflictingRegistrations(const fs::path& launcher) const override {
    ::murmurquill::checkConflictingRegistrations(hive_, widePathOf(launcher));
  }
  Registration readRegistration(const fs::path& launcher) const override {
    return ::murmurquill::readRegistration(hive_, widePathOf(launcher));
  }
  void writeEntry(const fs::path& launcher) const override {
    const std::u16string command = u"\"" + widePathOf(launcher) + u"\" " + platform::utf8ToUtf16OrThrow(launchSwitch);
    if (command.size() >= maxRunCommandChars) throw std::runtime_error("Run command too long");
    const win32Error e =
        hive().setValue(runKey, valueName, reg::RegistryValue::fromString(platform::utf16ToUtf8OrThrow(command)));
    if (e != win32::success) raiseSystemError("Writing the startup entry", e);
  }
  void deleteEntry() const override {
    if (const win32Error e = hive().deleteValue(runKey, valueName); e != win32::success) {
      raiseSystemError("Deleting the startup entry", e);
    }
  }
  void deleteApproval() const override {
    const win32Error e = hive().deleteValue(approvalKey, valueName);
    if (e != win32::success && !isMissingValue(e)) raiseSystemError("Deleting the startup approval", e);
  }

 private:
  // A hive is a handle on the stored keys; writing through a copy writes the same keys.
  reg::RegistryHive hive() const { return hive_; }
  const reg::RegistryHive hive_;
};

LoginStartupState knownResult(bool enabled, LoginStartupStatus status) {
  LoginStartupState s;
  s.enabled = enabled;
  s.known = true;
  s.status = static_cast<std::int32_t>(status);
  return s;
}

LoginStartupState performOperation(WindowsLoginStartupService::Operation operation, const LoginStartupState& previous,
                                   const fs::path& launcherPath, const reg::RegistryHive& hive,
                                   const ILoginEntryStore& store) {
  using Operation = WindowsLoginStartupService::Operation;
  const fs::path expected = readInstalledLauncherPath(hive);
  std::error_code ec;
  if (expected.empty() || !platform::equalsIgnoringAsciiCase(expected.string(), launcherPath.string()) ||
      !fs::is_regular_file(launcherPath, ec)) {
    return LoginStartupState{};
  }
  const fs::path& launcher = launcherPath;
  const fs::path marker = launcherPath.parent_path() / markerFolder / markerName;

  store.checkConflictingRegistrations(launcher);
  Registration reg = store.readRegistration(launcher);
  const bool initiallyEnabled = reg.enabled();
  if (operation == Operation::refresh) return knownResult(initiallyEnabled, LoginStartupStatus::ready);

  try {
    bool applyRequest = false;
    if (operation == Operation::load) {
      if (markerExists(marker)) {
        validateMarker(marker);
        return knownResult(initiallyEnabled, LoginStartupStatus::ready);
      }
      applyRequest = true;
    } else {
      if (!previous.known || initiallyEnabled != previous.enabled) {
        return knownResult(initiallyEnabled, LoginStartupStatus::changedElsewhere);
      }
      writeMarker(marker, true);
      reg = store.readRegistration(launcher);
      if (reg.enabled() != previous.enabled) return knownResult(reg.enabled(), LoginStartupStatus::changedElsewhere);
      if (operation == Operation::disable) {
        if (reg.registered) {
          store.deleteApproval();
          store.deleteEntry();
        }
      } else {
        applyRequest = true;
      }
    }
    if (applyRequest) {
      // A load never overrides the user's disabling of a missing entry in the system's settings.
      if (!reg.registered && (reg.approved || operation == Operation::enable)) {
        store.writeEntry(launcher);
      }
      if (operation == Operation::enable && !reg.approved && store.readRegistration(launcher).registered) {
        store.deleteApproval();
      }
    }
    const Registration final = store.readRegistration(launcher);
    LoginStartupStatus status = LoginStartupStatus::ready;
    if (operation == Operation::disable) {
      status = final.enabled() ? LoginStartupStatus::notApplied : LoginStartupStatus::ready;
    } else if (!final.approved) {
      status = operation == Operation::enable ? LoginStartupStatus::blockedBySystem : LoginStartupStatus::ready;
    } else {
      status = final.enabled() ? LoginStartupStatus::ready : LoginStartupStatus::notApplied;
    }
    if (operation == Operation::load && status == LoginStartupStatus::ready) writeMarker(marker, false);
    return knownResult(final.enabled(), status);
  } catch (...) {
    // The apply guard: whatever stopped the change, report what the registry holds now.
    return knownResult(store.readRegistration(launcher).enabled(), LoginStartupStatus::notApplied);
  }
}

}  // namespace

std::shared_ptr<const ILoginEntryStore> registryRunEntryStore(reg::RegistryHive hive) {
  return std::make_shared<RegistryRunEntryStore>(std::move(hive));
}

std::shared_ptr<WindowsLoginStartupService> WindowsLoginStartupService::create(
    ISerialExecutor& ui, ISerialExecutor& worker, fs::path launcherPath, reg::RegistryHive hive,
    std::shared_ptr<const ILoginEntryStore> store) {
  return std::make_shared<WindowsLoginStartupService>(ui, worker, std::move(launcherPath), std::move(hive),
                                                      std::move(store));
}

WindowsLoginStartupService::WindowsLoginStartupService(ISerialExecutor& ui, ISerialExecutor& worker,
                                                       fs::path launcherPath, reg::RegistryHive hive,
                                                       std::shared_ptr<const ILoginEntryStore> store)
    : ui_(ui),
      worker_(worker),
      launcherPath_(std::move(launcherPath)),
      hive_(std::move(hive)),
      store_(store ? std::move(store) : registryRunEntryStore(hive_)) {}

void WindowsLoginStartupService::start() {
  if (!busy_ && !launcherPath_.empty()) runOperation(Operation::load);
}

void WindowsLoginStartupService::refresh() {
  if (!busy_ && !launcherPath_.empty()) runOperation(Operation::refresh);
}

void WindowsLoginStartupService::setEnabled(bool enabled, std::uint64_t revision) {
  if (!state_.known || state_.pending || revision != state_.revision || enabled == state_.enabled) return;
  if (busy_) {
    queued_ = enabled;
    state_.pending = true;
    const LoginStartupState snapshot = state_;
    observers_.notify(&ILoginStartupObserver::onLoginStartupStateChanged, snapshot);
    return;
  }
  runOperation(enabled ? Operation::enable : Operation::disable);
}

LoginStartupState WindowsLoginStartupService::state() const { return state_; }

ObserverConnection WindowsLoginStartupService::addObserver(const std::shared_ptr<ILoginStartupObserver>& observer) {
  return observers_.add(observer);
}

LoginStartupState WindowsLoginStartupService::perform(Operation operation, const LoginStartupState& previous) const {
  LoginStartupState result;
  try {
    result = performOperation(operation, previous, launcherPath_, hive_, *store_);
  } catch (...) {
    writeRecordingDiagnostic("stage=login_startup_operation_failed reason=", platform::currentExceptionReason());
    result = LoginStartupState{};
    result.status = static_cast<std::int32_t>(LoginStartupStatus::failed);
  }
  // A refresh that finds what the state already says keeps the outcome of the last change.
  const auto ready = static_cast<std::int32_t>(LoginStartupStatus::ready);
  if (operation == Operation::refresh && result.known == previous.known &&
      (!result.known || result.enabled == previous.enabled) && result.status == ready &&
      previous.status != static_cast<std::int32_t>(LoginStartupStatus::unavailable) &&
      previous.status != static_cast<std::int32_t>(LoginStartupStatus::failed)) {
    result.status = previous.status;
  }
  result.pending = false;
  result.revision = 0;
  return result;
}

void WindowsLoginStartupService::runOperation(Operation operation) {
  busy_ = true;
  const bool change = operation == Operation::enable || operation == Operation::disable;
  state_.pending = change;
  postWeakMember<WindowsLoginStartupService>(worker_, weak_from_this(), &WindowsLoginStartupService::performOnWorker,
                                             operation, state_);
  if (change) {
    const LoginStartupState snapshot = state_;
    observers_.notify(&ILoginStartupObserver::onLoginStartupStateChanged, snapshot);
  }
}

void WindowsLoginStartupService::performOnWorker(Operation operation, LoginStartupState previous) {
  postWeakMember<WindowsLoginStartupService>(ui_, weak_from_this(), &WindowsLoginStartupService::applyOperationResult,
                                             perform(operation, previous));
}

void WindowsLoginStartupService::applyOperationResult(LoginStartupState result) {
  busy_ = false;
  const bool changed = result.known != state_.known ||
                       (result.known && state_.known && result.enabled != state_.enabled) ||
                       result.status != state_.status;
  const std::optional<bool> queued = std::exchange(queued_, std::nullopt);
  const std::uint64_t revision = state_.revision + ((changed || state_.pending) ? 1 : 0);
  state_ = result;
  state_.revision = revision;
  state_.pending = false;
  if (queued) {
    if (!changed) {
      runOperation(*queued ? Operation::enable : Operation::disable);
      return;
    }
    if (state_.known) state_.status = static_cast<std::int32_t>(LoginStartupStatus::changedElsewhere);
  }
  const LoginStartupState snapshot = state_;
  observers_.notify(&ILoginStartupObserver::onLoginStartupStateChanged, snapshot);
}

}  // namespace murmurquill
