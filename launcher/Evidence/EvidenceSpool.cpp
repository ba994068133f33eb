/*
 * Turns a directory of run-named files into a delivery queue whose only state is the files
 * themselves, so a new process can carry on where an earlier one stopped.
 * startStartupEvidenceDelivery starts a delivery process when it finds a deliverable event. In
 * that process deliverStartupEvidence takes the lock, prunes, lists the event files and hands each
 * to deliverFile, which posts the events front to back and shortens the file after each settled
 * one. The outcome of the files decides whether the pass ends, waits and repeats, or stops.
 * EvidenceSettings carries the hooks that replace consent, process start, waiting and sending.
 */
#include "launcher/Evidence/EvidenceSpool.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "Services/Foundation/CrashReporting/CrashConsent.h"
#include "Services/Foundation/CrashReporting/CrashReporting.h"
#include "Services/Foundation/Http/HttpRequestContext.h"
#include "platform/core/Clock.h"
#include "platform/core/Environment.h"
#include "platform/core/Utf.h"
#include "platform/crash/Dsn.h"
#include "platform/fs/File.h"
#include "platform/fs/FileReplace.h"
#include "platform/process/ChildProcess.h"

namespace murmurquill::launcher {

namespace fs = std::filesystem;
namespace http = platform::http;
using json = nlohmann::json;

namespace {

constexpr unsigned firstBackOffSeconds = 5;
constexpr unsigned longestBackOffSeconds = 3600;
// Bounds what a service can ask for: a Retry-After of 100000 becomes 86400, so one answer cannot
// hold a delivery in its wait for more than a day.
constexpr unsigned longestRetryAfterSeconds = 86400;
// deleteRun removes just these names. An extension missing here would outlive clean-up, while its
// file would still count as a run in pruneStartupEvidence, which looks at the base name alone.
constexpr const char* runFileExtensions[] = {".json", ".tmp", ".event", ".fixture", ".writing", ".rejected"};

fs::path spoolFile(const fs::path& root, const std::string& runId, const char* extension) {
  return spoolDirectory(root) / (runId + extension);
}

// A missing file is no error here, and a failed removal is dropped. This suits files that a later
// pruning can still take; deliverFile removes a finished event file with a check instead.
void removeQuietly(const fs::path& path) noexcept {
  std::error_code ec;
  fs::remove(path, ec);
}

void deleteRun(const fs::path& root, const std::string& runId) noexcept {
  for (const char* extension : runFileExtensions) removeQuietly(spoolFile(root, runId, extension));
}

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Unable to read start-up evidence");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void defaultStartDelivery(const fs::path& root) {
  platform::process::ChildProcessOptions options;
  options.program = root / "MurmurQuill.exe";
  options.arguments = {"--deliver-startup-evidence"};
  options.newSession = true;
  // Nobody reads a delivery's exit code. The ones started earlier are reaped here once they have
  // ended (and at exit), so no thread has to watch them and no ended one lingers past the next start.
  static std::mutex mutex;
  static std::vector<std::unique_ptr<platform::process::ChildProcess>> started;
  std::lock_guard lock(mutex);
  // A wait of zero only polls: it has a value once the child has ended, and erasing the entry then
  // drops its process object.
  std::erase_if(started, [](const auto& child) { return child->waitFor(std::chrono::milliseconds(0)).has_value(); });
  if (auto child = platform::process::ChildProcess::start(options)) started.push_back(std::move(child));
}

// Status 0 stands for an attempt without a readable answer, including one that threw. So 0, 429
// and 503 keep the event, while 400 or 401 refuses it for good.
bool isRetryStatus(unsigned status) { return status == 0 || status == 408 || status == 429 || status >= 500; }

// With next the file is settled and gone from the queue; with retry its front event is still owed.
// After writeFailed the file on disk still holds an event that was already answered, so the
// delivery ends instead of going on with it.
enum class FileOutcome { next, retry, consentOff, writeFailed };

void appendRejection(const fs::path& path, unsigned status) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << status << "\r\n";
}

void moveToRejected(const fs::path& file, const fs::path& rejected) {
  if (platform::fs::moveFileReplaceWriteThrough(file, rejected) != platform::win32::success) {
    throw std::runtime_error("Unable to set aside start-up evidence");
  }
}

// Works on the front event until the array is empty. The file is rewritten after each settled
// event, so a process that ends midway leaves at most the event in hand to be sent a second time.
// waitSeconds is passed through to the sender, which may raise it.
FileOutcome deliverFile(const EvidenceSettings& settings, const fs::path& file, const std::string& runId,
                        unsigned& waitSeconds) {
  const fs::path rejected = spoolFile(settings.root, runId, ".rejected");
  json document = json::parse(readWhole(file), nullptr, false);
  if (document.is_discarded()) {
    moveToRejected(file, rejected);
    return FileOutcome::next;
  }
  // A file may hold one bare event instead of an array; wrapping it lets the loop below treat both
  // forms alike.
  if (!document.is_array()) document = json::array({std::move(document)});
  while (!document.empty()) {
    const json& event = document.front();
    // One unusable element sets the file aside with what it still holds. For [ok, no id], "ok" is
    // sent and erased first, so the file that moves contains just the second element.
    if (!event.is_object() || !event.contains("event_id") || !event["event_id"].is_string()) {
      moveToRejected(file, rejected);
      return FileOutcome::next;
    }
    // Asked again before each event, so a consent withdrawn in the middle of a file stops the next
    // post.
    if (!consentGiven(settings)) return FileOutcome::consentOff;
    unsigned status = 0;
    try {
      const std::string id = event["event_id"].get<std::string>();
      const std::string body = event.dump();
      status = settings.send ? settings.send(id, body, waitSeconds)
                             : sendStartupEvidenceEvent(settings.dsn, id, body, waitSeconds);
    } catch (const std::exception&) {
      status = 0;
    }
    if (isRetryStatus(status)) return FileOutcome::retry;
    if (status != 200) appendRejection(rejected, status);
    document.erase(document.begin());
    // An emptied array is not written back; the file is removed below instead. The reference to
    // the front event is invalid once erase has run, so nothing after it may use it.
    if (!document.empty() && !writeEvidenceFile(file, document)) return FileOutcome::writeFailed;
  }
  std::error_code ec;
  // This removal must be checked: a file left behind would be listed in the next pass and its last
  // event posted again. The exception ends the delivery with 3.
  fs::remove(file, ec);
  if (ec) throw fs::filesystem_error("remove", file, ec);
  removeQuietly(spoolFile(settings.root, runId, ".json"));
  return FileOutcome::next;
}

std::optional<std::string> deliverableRun(const fs::directory_entry& entry) {
  const fs::path& path = entry.path();
  if (path.extension() != ".event") return std::nullopt;
  const std::string stem = path.stem().string();
  if (!isRunId(stem)) return std::nullopt;
  std::error_code ec;
  // The limit is inclusive, so 2097152 bytes pass and 2097153 do not. A file that vanishes between
  // listing and this check sets ec and is skipped without a throw.
  if (!entry.is_regular_file(ec) || entry.file_size(ec) > evidenceDocumentLimit || ec) return std::nullopt;
  return stem;
}

}  // namespace

EvidenceSettings evidenceSettingsFor(fs::path root) {
  EvidenceSettings settings;
  settings.root = std::move(root);
  settings.dsn = platform::environmentVariable("MURMURQUILL_CRASH_DSN").value_or(std::string(defaultCrashReportingDsn));
  return settings;
}

bool consentGiven(const EvidenceSettings& settings) noexcept {
  try {
    return settings.consent ? settings.consent() : startupReportsEnabled();
  } catch (...) {
    // A consent that cannot be read is no consent: nothing is kept or sent without one.
    return false;
  }
}

fs::path spoolDirectory(const fs::path& root) { return root / "state" / "startup-evidence"; }

// As nothing but hex digits passes, an accepted id adds no separator or dot when it becomes part
// of a file name.
bool isRunId(std::string_view text) noexcept {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::optional<std::string> runIdOfJobName(std::string_view jobName) {
  const auto dot = jobName.rfind('.');
  const std::string_view tail = dot == std::string_view::npos ? jobName : jobName.substr(dot + 1);
  if (!isRunId(tail)) return std::nullopt;
  return std::string(tail);
}

// The size is checked before any file is touched. Text that is not UTF-8 makes dump throw, which
// also ends in false with the target unchanged.
bool writeEvidenceFile(const fs::path& target, const json& document) noexcept {
  try {
    const std::string text = document.dump();
    if (text.size() > evidenceDocumentLimit) return false;
    fs::path temporary = target;
    temporary.replace_extension(".writing");
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      // Closing flushes the buffer, so a full disk may show up only here; the stream is therefore
      // tested after close. The file must also be closed before it is moved.
      out.close();
      if (!out) return false;
    }
    return platform::fs::moveFileReplaceWriteThrough(temporary, target) == platform::win32::success;
  } catch (...) {
    // The caller is told nothing was written; a file already there is left as it was.
    return false;
  }
}

// A run is as old as its newest file, so all files of a run stay or go together. Runs are ranked
// newest first: positions 0 to 6 stay if they are within the retention, position 7 and later go.
// Equal times keep the order of the run ids, because the map is sorted and the sort is stable.
void pruneStartupEvidence(const EvidenceSettings& settings) noexcept {
  try {
    const fs::path spool = spoolDirectory(settings.root);
    std::error_code ec;
    if (!fs::is_directory(spool, ec)) return;
    std::map<std::string, fs::file_time_type> newest;
    for (const auto& entry : fs::directory_iterator(spool)) {
      const std::string stem = entry.path().stem().string();
      if (!isRunId(stem)) continue;
      const auto written = entry.last_write_time();
      auto [it, added] = newest.try_emplace(stem, written);
      if (!added) it->second = std::max(it->second, written);
    }
    std::vector<std::pair<std::string, fs::file_time_type>> runs(newest.begin(), newest.end());
    std::stable_sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    const auto now = platform::systemTimePoint();
    for (std::size_t position = 0; position < runs.size(); ++position) {
      // File times count from another epoch than the system clock, so they are converted before
      // the subtraction.
      const auto written = std::chrono::file_clock::to_sys(runs[position].second);
      const bool old = now - written > evidenceRetention;
      if (!consentGiven(settings) || position >= evidenceRunsKept || old)
        deleteRun(settings.root, runs[position].first);
    }
  } catch (...) {
    // Pruning is best effort: what it could not remove now is pruned at the next run.
  }
}

// Leaves ".event" alone, so events already spooled for the run are still delivered.
void discardStartupSnapshot(const fs::path& root, std::string_view jobName) noexcept {
  try {
    const auto runId = runIdOfJobName(jobName);
    if (!runId) return;
    removeQuietly(spoolFile(root, *runId, ".json"));
    removeQuietly(spoolFile(root, *runId, ".tmp"));
  } catch (...) {
    // A snapshot left behind is pruned with the old runs.
  }
}

void startStartupEvidenceDelivery(const EvidenceSettings& settings) noexcept {
  try {
    if (settings.dsn.empty() || !consentGiven(settings)) return;
    const fs::path spool = spoolDirectory(settings.root);
    std::error_code ec;
    if (!fs::is_directory(spool, ec)) return;
    bool found = false;
    for (const auto& entry : fs::directory_iterator(spool)) {
      if (deliverableRun(entry)) {
        found = true;
        break;
      }
    }
    if (!found) return;
    if (settings.startDelivery) {
      settings.startDelivery();
    } else {
      defaultStartDelivery(settings.root);
    }
  } catch (...) {
    // The evidence stays in the spool, and delivery is tried again at the next start.
  }
}

// Repeats passes over the spool until none of its files asks for a retry. The lock is held through
// the waits too, so a second process gets 1 at once instead of queueing behind this one.
int deliverStartupEvidence(const EvidenceSettings& settings) {
  if (settings.dsn.empty() || !consentGiven(settings)) {
    pruneStartupEvidence(settings);
    return 0;
  }
  const fs::path spool = spoolDirectory(settings.root);
  platform::fs::FileOpenOptions lockOptions;
  lockOptions.access = platform::fs::fileAccess::write;
  lockOptions.share = platform::fs::fileShare::none;
  lockOptions.disposition = platform::fs::CreateDisposition::openAlways;
  lockOptions.deleteOnClose = true;
  auto lock = platform::fs::openFile(spool / "delivery.lock", lockOptions);
  if (!lock.handle.valid()) return 1;
  const auto waitOneSecond = [&] {
    if (settings.waitOneSecond) {
      settings.waitOneSecond();
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  };
  try {
    unsigned backOff = firstBackOffSeconds;
    for (;;) {
      // Starts each pass from the back-off, which is why a Retry-After counts for one pass. Within
      // the pass the files share it, and the longest request wins.
      unsigned waitSeconds = backOff;
      pruneStartupEvidence(settings);
      bool retry = false;
      // The list is complete before the first delivery, because deliverFile moves and removes
      // files in the directory being listed.
      std::vector<std::pair<fs::path, std::string>> files;
      for (const auto& entry : fs::directory_iterator(spool)) {
        if (auto runId = deliverableRun(entry)) files.emplace_back(entry.path(), std::move(*runId));
      }
      std::sort(files.begin(), files.end());
      for (const auto& [file, runId] : files) {
        switch (deliverFile(settings, file, runId, waitSeconds)) {
          case FileOutcome::next:
            break;
          // The pass goes on to the other files; one file's retry does not hold back the rest.
          case FileOutcome::retry:
            retry = true;
            break;
          case FileOutcome::consentOff:
            pruneStartupEvidence(settings);
            return 0;
          case FileOutcome::writeFailed:
            return 3;
        }
      }
      if (!retry) {
        // The lock must be released first, or the process started next would find it held and
        // return 1. That process takes up events spooled after this pass made its list.
        lock.handle.close();
        startStartupEvidenceDelivery(settings);
        return 0;
      }
      // Waiting in single seconds lets a withdrawn consent, a pending maintenance file or a
      // vanished spool end even a day-long wait within about a second.
      for (unsigned second = 0; second < waitSeconds; ++second) {
        waitOneSecond();
        if (!consentGiven(settings)) {
          pruneStartupEvidence(settings);
          return 0;
        }
        std::error_code ec;
        if (fs::exists(settings.root / "state" / "launcher-maintenance.json", ec)) return 0;
        if (!fs::is_directory(spool, ec)) return 0;
      }
      // Gives 5, 10, 20 and so on up to 2560; the next doubling, 5120, is cut to 3600.
      backOff = std::min(backOff * 2, longestBackOffSeconds);
    }
  } catch (const std::exception&) {
    return 3;
  }
}

// The length counts the bytes of the body without the newline after it: the body {} gives 2.
std::string startupEvidenceEnvelope(const std::string& dsn, const std::string& eventId, const std::string& body) {
  const json header = {{"dsn", dsn}, {"event_id", eventId}};
  const json item = {{"length", body.size()}, {"type", "event"}};
  return header.dump() + "\n" + item.dump() + "\n" + body + "\n";
}

unsigned sendStartupEvidenceEvent(const std::string& dsn, const std::string& eventId, const std::string& body,
                                  unsigned& waitSeconds) {
  const auto parsed = platform::crash::parseDsn(dsn);
  if (!parsed) throw std::runtime_error("Windows HTTP request failed");
  std::string host = parsed->host;
  const bool secure = parsed->scheme == "https";
  std::uint16_t port = secure ? 443 : 80;
  // A colon with a "]" after it belongs to an IPv6 address, not to a port: "[::1]" keeps the
  // scheme's port, while "[::1]:8443" gives host "[::1]" and port 8443.
  if (const auto colon = host.rfind(':'); colon != std::string::npos && host.find(']', colon) == std::string::npos) {
    const std::string digits = host.substr(colon + 1);
    // The digit and length checks come before stoul, so it can neither throw nor stop at a stray
    // character. Five digits still allow 70000, which the range check refuses.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(digits) == 0 || std::stoul(digits) > 65535) {
      throw std::runtime_error("Windows HTTP request failed");
    }
    port = static_cast<std::uint16_t>(std::stoul(digits));
    host.resize(colon);
  }
  const std::u16string path =
      platform::utf8ToUtf16OrThrow(parsed->pathPrefix + "/api/" + parsed->projectId + "/envelope/");
  HttpRequestContext context(u"MurmurQuill Startup Diagnostics", platform::utf8ToUtf16OrThrow(host), port, u"POST",
                             path, secure, {}, 10000);
  // The text is stored in the context because sendRequest gets a pointer into it, and the buffer
  // has to stay in place until the request has completed.
  context.body() = startupEvidenceEnvelope(dsn, eventId, body);
  const auto length = static_cast<std::uint32_t>(context.body().size());
  context.beginStep();
  context.awaitCallback(http::sendRequest(context.request(), u"Content-Type: application/x-sentry-envelope\r\n",
                                          context.body().data(), length, length, context.contextValue()),
                        http::callbackStatus::sendRequestComplete);
  context.beginStep();
  context.awaitCallback(http::receiveResponse(context.request()), http::callbackStatus::headersAvailable);
  std::uint32_t status = 0;
  std::uint32_t size = sizeof status;
  if (!http::queryHeaders(context.request(), http::query::statusCode | http::query::flagNumber, {}, &status, &size)) {
    // Without a status the event counts as unanswered, and isRetryStatus keeps it.
    return 0;
  }
  if (status == 429 || status == 503) {
    std::uint32_t retryAfter = 0;
    std::uint32_t retrySize = sizeof retryAfter;
    if (http::queryHeaders(context.request(), http::query::retryAfter | http::query::flagNumber, {}, &retryAfter,
                           &retrySize)) {
      // The header can only lengthen the wait: with 5 s pending, 120 gives 120 and 3 leaves 5. If
      // it cannot be read as a number, the wait stays as it was.
      waitSeconds = std::max(waitSeconds, std::min(retryAfter, longestRetryAfterSeconds));
    }
  }
  return status;
}

}  // namespace murmurquill::launcher
