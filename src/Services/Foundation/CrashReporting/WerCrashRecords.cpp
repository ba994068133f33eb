/*
 * Gives this process a record file that a plug-in can fill when it crashes, and at a later start
 * turns filled records into envelopes in the crash client's cache. registerWerPlugin stores what
 * it opens in a WerRecordRegistration step by step, so after an early return the destructor
 * releases whatever exists. importWindowsErrorReports works on the files alone: it lists them,
 * opens each one exclusively, checks it, builds JSON with eventFromRecord and hands that to
 * writeEnvelope. The exclusive open joins the two halves, since a live process holds its own
 * record and the importer then skips it.
 */
#include "Services/Foundation/CrashReporting/WerCrashRecords.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Services/Foundation/CrashRecord/WerCrashRecord.h"
#include "platform/core/Clock.h"
#include "platform/crash/CrashEvent.h"
#include "platform/crash/Envelope.h"
#include "platform/crash/RuntimeExceptionModule.h"
#include "platform/fs/File.h"
#include "platform/fs/FileReplace.h"
#include "platform/process/ProcessInfo.h"
#include "platform/sync/SharedSection.h"

namespace murmurquill {
namespace fs = std::filesystem;
using nlohmann::json;
namespace win32 = platform::win32;

// State that registerWerPlugin fills in and the destructor releases. A valid recordFile means the
// file was created here and has to be deleted; a non-empty sectionName means the section was
// created under that name.
struct WerRecordRegistration::Impl {
  fs::path pluginPath;
  fs::path recordPath;
  platform::fs::FileHandle recordFile;
  platform::sync::SharedSection section;
  std::string sectionName;
  bool registered = false;
};

WerRecordRegistration::WerRecordRegistration() : impl(std::make_unique<Impl>()) {}

WerRecordRegistration::~WerRecordRegistration() {
  // The plug-in is unregistered while the section still exists, and the file is closed before its
  // removal because it was opened without sharing. An error from the removal is dropped, as a
  // destructor must not throw.
  if (impl->registered) platform::crash::unregisterRuntimeExceptionModule(impl->pluginPath, nullptr);
  impl->section.close();
  if (impl->recordFile.valid()) {
    impl->recordFile.close();
    std::error_code ec;
    fs::remove(impl->recordPath, ec);
  }
}

const fs::path& WerRecordRegistration::pluginPath() const noexcept { return impl->pluginPath; }
const fs::path& WerRecordRegistration::recordPath() const noexcept { return impl->recordPath; }
bool WerRecordRegistration::registered() const noexcept { return impl->registered; }
bool WerRecordRegistration::hasRecord() const noexcept { return !impl->sectionName.empty(); }
const std::string& WerRecordRegistration::sectionName() const noexcept { return impl->sectionName; }

fs::path werPluginPathFor(const fs::path& executablePath) {
  const fs::path d = executablePath.parent_path();
  fs::path pluginFolder = d;
  // The installed layout is recognised by exact folder names. For
  // "/opt/mq/versions/1.2.3/app/MurmurQuill.exe" the folder is "app", two steps up is "versions",
  // and three steps up give "/opt/mq". A folder named "Versions" does not match, so the
  // executable's own folder is used.
  if (d.filename() == "app" && d.parent_path().parent_path().filename() == "versions") {
    pluginFolder = d.parent_path().parent_path().parent_path();
  }
  return pluginFolder / werPluginFileName;
}

void registerWerPlugin(WerRecordRegistration& registration, const fs::path& crashDatabase, std::string_view release,
                       std::string_view runJobText, std::optional<fs::path> executablePath) {
  auto& r = *registration.impl;
  const auto pid = platform::currentProcessId();
  const auto exe = executablePath ? executablePath : platform::process::processImagePath(pid);
  if (!exe) return;
  // Computed for this pid, never taken from a value cached before a fork.
  const auto created = platform::processCreationFileTime(pid);
  if (!created) return;
  // A pid can be given to a later process, so the start time goes into the name as well.
  const std::string name = werSectionName(pid, *created);

  r.pluginPath = werPluginPathFor(*exe);
  std::error_code ec;
  const auto status = fs::status(r.pluginPath, ec);
  // A plug-in that is not there is an ordinary case: both not-found errors pass this test, and the
  // regular-file check then returns before a record file has been created.
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
    throw fs::filesystem_error("crash record plug-in check failed", r.pluginPath, ec);
  }
  if (!fs::is_regular_file(status)) return;

  r.recordPath = crashDatabase / (platform::crash::newUuid() + ".wer");
  platform::fs::FileOpenOptions create;
  create.access = platform::fs::fileAccess::read | platform::fs::fileAccess::write;
  // No sharing means an import in another process cannot open this file while the handle lives, so
  // a record still waiting for its crash is neither read nor deleted.
  create.share = platform::fs::fileShare::none;
  create.disposition = platform::fs::CreateDisposition::createNew;
  auto opened = platform::fs::openFile(r.recordPath, create);
  if (opened.error != win32::success) return;
  r.recordFile = std::move(opened.handle);

  auto section = platform::sync::SharedSection::createFileBacked(r.recordFile, name, werRecord::sectionSize);
  if (section.error != win32::success || section.alreadyExisted) {
    // A second section of that name: give up; what was opened is released with the registration.
    r.section = std::move(section.section);
    return;
  }
  r.section = std::move(section.section);
  // Set only once the new section is held, because hasRecord() is derived from this name.
  r.sectionName = name;
  platform::sync::MappedView view = r.section.map();
  if (!view.valid() || view.size() < werRecord::sectionSize) return;
  auto* bytes = static_cast<std::uint8_t*>(view.data());
  // Both texts are written and the view is unmapped before the plug-in is registered, so a crash
  // right after registration finds them in place.
  writeRecordText(
      std::span<std::uint8_t, werRecord::textSize>(bytes + werRecord::releaseTextOffset, werRecord::textSize), release);
  writeRecordText(
      std::span<std::uint8_t, werRecord::textSize>(bytes + werRecord::runtimeJobTextOffset, werRecord::textSize),
      runJobText);
  view.unmap();
  r.registered = platform::succeeded(platform::crash::registerRuntimeExceptionModule(r.pluginPath, nullptr));
}

namespace {

// Counted over one call of importWindowsErrorReports; the next call starts again from 0.
constexpr int maxImportFailuresPerPass = 15;
constexpr auto maxRecordAge = std::chrono::hours(24 * 7);

// Accepts 36 characters of lower-case hex digits and dashes, without looking at where the dashes
// stand. Upper-case names are refused, so such files are left alone by the import.
bool isRecordStem(const std::string& stem) {
  return stem.size() == 36 && std::all_of(stem.begin(), stem.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
         });
}

// The first three GUID fields are stored low byte first and the last eight bytes are taken in
// order. Bytes A0 to AF therefore give "A3A2A1A0-A5A4-A7A6-A8A9-AAABACADAEAF".
std::string guidText(const std::array<std::uint8_t, 16>& g) {
  const auto d1 = static_cast<std::uint32_t>(g[0]) | static_cast<std::uint32_t>(g[1]) << 8 |
                  static_cast<std::uint32_t>(g[2]) << 16 | static_cast<std::uint32_t>(g[3]) << 24;
  const auto d2 = static_cast<std::uint16_t>(g[4] | g[5] << 8);
  const auto d3 = static_cast<std::uint16_t>(g[6] | g[7] << 8);
  return fmt::format("{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}", d1, d2, d3, g[8], g[9],
                     g[10], g[11], g[12], g[13], g[14], g[15]);
}

json eventFromRecord(const std::string& uuid, const WerCrashRecord& record, const std::string& release,
                     const std::string& runJob, std::string_view role) {
  json frames = json::array();
  // Walks backwards, so the last recorded frame comes first in the event. With three frames the
  // index runs 2, 1, 0; testing before the decrement keeps the unsigned index from wrapping, also
  // for a count of 0.
  for (std::size_t i = record.frameCount; i-- > 0;) {
    frames.push_back({{"instruction_addr", fmt::format("0x{:x}", record.frames[i])}});
  }
  json value = {{"type", fmt::format("Windows fatal exception 0x{:08x}", record.exceptionCode)},
                {"thread_id", record.threadId},
                {"mechanism", {{"type", "windows.wer"}, {"handled", false}}},
                {"stacktrace", {{"frames", std::move(frames)}}}};
  json images = json::array();
  for (std::size_t i = 0; i < record.moduleCount; ++i) {
    const WerCrashModule& m = record.modules[i];
    // One module with an unterminated name is dropped by itself; the other modules and the event
    // are kept.
    if (!werModuleNamesTerminated(m)) continue;
    json image = {{"type", "pe"},
                  {"code_file", werModuleText(m.imageName)},
                  {"image_size", m.imageSize},
                  {"image_addr", fmt::format("0x{:x}", m.baseAddress)}};
    const bool guidZero = std::all_of(m.pdbSignature.begin(), m.pdbSignature.end(), [](auto b) { return b == 0; });
    // The debug fields need both a non-zero age and a signature that is not all zero; otherwise
    // the image is listed without them. The age is appended in hex, so 1 gives "-1" and 16 gives
    // "-10".
    if (m.pdbAge != 0 && !guidZero) {
      image["debug_id"] = fmt::format("{}-{:x}", guidText(m.pdbSignature), m.pdbAge);
      image["debug_file"] = werModuleText(m.pdbName);
    }
    images.push_back(std::move(image));
  }
  json event = {{"event_id", uuid},
                {"timestamp", record.crashTimeUnixSeconds},
                {"platform", "native"},
                {"level", "fatal"},
                {"environment", "production"},
                {"release", release},
                {"tags", {{"process_role", std::string(role)}}},
                {"exception", {{"values", json::array({std::move(value)})}}},
                {"debug_meta", {{"images", std::move(images)}}}};
  json extra = json::object();
  if (!runJob.empty()) extra["app_run_id"] = runJob;
  // The flag decides, not the value, so a fast-fail code of 0 is still reported.
  if (record.hasFastFailCode != 0) extra["fast_fail_code"] = record.fastFailCode;
  if (!extra.empty()) event["extra"] = std::move(extra);
  return event;
}

// Writes "<uuid>.writing" in the database and moves it into the cache. False on any failure,
// with the ".writing" file removed.
bool writeEnvelope(const fs::path& database, const fs::path& cacheTarget, const std::string& uuid,
                   const std::string& payload) {
  if (platform::fs::createFolders(database / "cache") != win32::success) return false;
  const fs::path writing = database / (uuid + ".writing");
  const std::string envelope = platform::crash::serializeEnvelope(uuid, payload);
  platform::fs::FileOpenOptions create;
  create.access = platform::fs::fileAccess::write;
  create.share = platform::fs::fileShare::none;
  create.disposition = platform::fs::CreateDisposition::createAlways;
  auto opened = platform::fs::openFile(writing, create);
  std::error_code ec;
  if (opened.error != win32::success) {
    fs::remove(writing, ec);
    return false;
  }
  const auto written = platform::fs::writeFile(opened.handle, envelope);
  // Closed before the removal or the move below, since the file was opened without sharing.
  opened.handle.close();
  if (written != win32::success) {
    fs::remove(writing, ec);
    return false;
  }
  // The move happens only after the whole envelope is written, so a stop midway leaves a
  // ".writing" file in the database and not a partial envelope in the cache.
  if (platform::fs::moveFileReplaceWriteThrough(writing, cacheTarget) != win32::success) {
    fs::remove(writing, ec);
    return false;
  }
  return true;
}

// The write time is read once during the scan and then serves both the sorting and the age limit,
// so the two agree.
struct RecordEntry {
  fs::path path;
  std::string uuid;
  fs::file_time_type lastWrite;
};

}  // namespace

void importWindowsErrorReports(const fs::path& crashDatabase, std::string_view processRole,
                               const ConsentCheck& consent) {
  if (!fs::exists(crashDatabase)) return;
  // The list is complete before a record is opened, so the deletions below do not change the
  // folder while it is being iterated.
  std::vector<RecordEntry> records;
  for (const auto& entry : fs::directory_iterator(crashDatabase)) {
    const fs::path& p = entry.path();
    if (p.extension().string() != ".wer") continue;
    const std::string stem = p.stem().string();
    if (!isRecordStem(stem)) continue;
    std::error_code ec;
    const auto lastWrite = fs::last_write_time(p, ec);
    if (ec) continue;
    records.push_back({p, stem, lastWrite});
  }
  // With the newest first, the limited number of failures is spent on the latest crashes.
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.lastWrite > b.lastWrite; });

  int failures = 0;
  for (const auto& record : records) {
    platform::fs::FileOpenOptions open;
    // Remove access lets the record be deleted through this same handle, so the file deleted is
    // the one that was checked.
    open.access = platform::fs::fileAccess::read | platform::fs::fileAccess::remove;
    open.share = platform::fs::fileShare::none;
    open.disposition = platform::fs::CreateDisposition::openExisting;
    open.openReparsePoint = true;
    auto opened = platform::fs::openFile(record.path, open);
    if (opened.error != win32::success) continue;  // still in use by its process, or unreadable
    platform::fs::FileHandle& file = opened.handle;

    std::error_code ec;
    // Removes what an interrupted pass left behind. This waits until the record is held
    // exclusively; a missing file is not an error here, and a failed removal leaves the record for
    // a later start.
    fs::remove(crashDatabase / (record.uuid + ".writing"), ec);
    if (ec) continue;

    std::string bytes;
    if (platform::fs::readFile(file, werRecord::sectionSize, bytes) != win32::success) continue;
    const std::span<const std::uint8_t> section(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // A file that is too short also ends here: fewer bytes are read and the check refuses them.
    // The fixed offsets used further down rely on this check having passed.
    if (checkWerSection(section) != WerRecordCheck::accepted) {
      platform::fs::markForDeletion(file);
      continue;
    }
    // An empty `consent` counts as no, unlike in the handled-error reports, where it means the
    // startup setting.
    if (!consent || !consent()) {
      platform::fs::markForDeletion(file);
      continue;
    }
    if (failures >= maxImportFailuresPerPass) {
      // Keep the rest for a later start instead of deleting complete reports unsent.
      break;
    }
    // The age comes from the file's write time and not from the crash time in the record.
    if (fs::file_time_type::clock::now() - record.lastWrite > maxRecordAge) {
      platform::fs::markForDeletion(file);
      continue;
    }

    const auto decoded = decodeWerCrashRecord(
        std::span<const std::uint8_t, werRecord::recordSize>(section.data(), werRecord::recordSize));
    // The limit is 9223372036854775 seconds, the largest count that still fits a signed 64-bit
    // integer after the multiplication by 1000 below.
    if (decoded.crashTimeUnixSeconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1000)) {
      // No clock reads such a time: the record is damaged, and its time is never converted.
      platform::fs::markForDeletion(file);
      continue;
    }
    // The name depends only on the crash time and the uuid, so the same record gives the same
    // target at every start; the duplicate check relies on that.
    const auto cacheTarget = crashDatabase / "cache" /
                             platform::crash::cachedEnvelopeName(
                                 static_cast<std::int64_t>(decoded.crashTimeUnixSeconds) * 1000, 0, record.uuid);
    const fs::path marker = crashDatabase / (record.uuid + ".imported");
    // The marker is needed besides the cached file because the envelope may have left the cache
    // since. It is removed only after the record was marked for deletion and its handle closed; if
    // the deletion fails again, the marker stays for the next start.
    if (fs::exists(marker, ec) || fs::exists(cacheTarget, ec)) {
      // Imported by an earlier start whose record deletion failed: never write it twice.
      if (platform::fs::markForDeletion(file) == win32::success) {
        file.close();
        fs::remove(marker, ec);
      }
      continue;
    }

    const std::string release = readRecordText(std::span<const std::uint8_t, werRecord::textSize>(
        section.data() + werRecord::releaseTextOffset, werRecord::textSize));
    const std::string runJob = readRecordText(std::span<const std::uint8_t, werRecord::textSize>(
        section.data() + werRecord::runtimeJobTextOffset, werRecord::textSize));
    // Record texts may hold bytes that are not valid UTF-8. The replace handler substitutes them,
    // where the default one would throw and end the whole import.
    const std::string payload = eventFromRecord(record.uuid, decoded, release, runJob, processRole)
                                    .dump(-1, ' ', false, json::error_handler_t::replace);
    if (!writeEnvelope(crashDatabase, cacheTarget, record.uuid, payload)) {
      ++failures;
      continue;
    }
    // The envelope is already in place here, so this failure counts toward the limit but must not
    // lead to a second import; the marker records that.
    if (platform::fs::markForDeletion(file) != win32::success) {
      ++failures;
      std::ofstream(marker, std::ios::trunc) << record.uuid;
    }
  }
}

}  // namespace murmurquill
