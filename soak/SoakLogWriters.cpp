// The soak writers of logs rotated at a cap: the hotkey diagnostic log, the diagnostic log and the
// launcher's log, all read back line by line.

#include "soak/SoakWriterParts.h"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>

#include "App/NativeShell/Application/NativeShellHangMonitor.h"
#include "App/NativeShell/Activation/ToneShareInbox.h"
#include "launcher/Core/LauncherLog.h"
#include "Services/Backend/BackendTestSupport.h"
#include "Services/FeatureFlags/FeatureFlagTestSupport.h"
#include "Services/Growth/Store/GrowthEventService.h"
#include "Services/Growth/Store/GrowthStoreTestSupport.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "Services/History/HistoryStoreTestSupport.h"
#include "Services/Dictation/DictationControllerTestSupport.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnosticLog.h"
#include "Services/Hotkeys/Service/HotkeyDiagnosticStage.h"
#include "Services/System/WindowsLoginStartupService.h"
#include "platform/crash/EnvelopeCache.h"

namespace murmurquill::soak {
namespace {

// ---------------------------------------------------------------------------------------------
// The hotkey diagnostic log: batches appended under the named mutex, rotated at a small cap.

class HotkeyLogWriter final : public SoakWriter {
 public:
  std::string name() const override { return "hotkey-log"; }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    std::mutex mutex;
    std::condition_variable written;
    std::uint64_t batches = 0;
    HotkeyDiagnosticLog::Options options;
    options.batchWindow = std::chrono::milliseconds(1);
    options.afterBatch = [&](bool ok, std::size_t records) {
      if (!ok) stop("hotkey-log: a batch was not written");
      ack(records);
      std::lock_guard lock(mutex);
      ++batches;
      written.notify_all();
    };
    HotkeyDiagnosticLog log(folder, 65536, options);
    log.activate();
    for (std::uint64_t round = 0;; ++round) {
      for (int i = 0; i < 10; ++i) {
        HotkeyDiagnosticEvent event = hotkeyDiagnosticEvent(HotkeyDiagnosticStage::input);
        event.detail = static_cast<std::uint32_t>(firstValue / 100000);
        event.press = round;
        event.record();
      }
      log.requestFlush();
      std::unique_lock lock(mutex);
      written.wait_for(lock, std::chrono::seconds(5), [&] { return batches > round; });
    }
  }

  CheckOutcome check(const fs::path& folder, std::uint64_t firstValue,
                     const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    std::uint64_t ackedRecords = 0;
    for (const auto records : acked) ackedRecords += records;
    const std::string cycleDetail = " detail=" + std::to_string(firstValue / 100000);
    std::uint64_t found = 0;
    for (const auto* name : {"hotkey-diagnostics.log", "hotkey-diagnostics.log.1", "hotkey-diagnostics.log.2",
                             "hotkey-diagnostics.log.3"}) {
      std::ifstream in(folder / name, std::ios::binary);
      if (!in) continue;
      const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      // A kill can cut the batch in flight short. Its torn last line ends the file, or the next
      // writer's batch follows it on a line of its own; anything else is damage.
      std::vector<std::string> lines;
      std::istringstream split(bytes);
      for (std::string line; std::getline(split, line);) lines.push_back(line);
      const auto isHeader = [](const std::string& line) { return line.rfind("schema=1 pid=", 0) == 0; };
      bool inBatch = false;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const bool complete = i + 1 < lines.size() || bytes.back() == '\n';
        const bool beforeABatchOrTheEnd = i + 1 == lines.size() || isHeader(lines[i + 1]);
        if (isHeader(line) && complete) {
          inBatch = true;
        } else if (inBatch && complete && line.rfind("time_ms=", 0) == 0) {
          if (line.ends_with(cycleDetail)) ++found;
        } else if (beforeABatchOrTheEnd) {
          ++outcome.tornRecords;  // the batch in flight at a kill: never acknowledged
          inBatch = false;
        } else {
          ++outcome.unreadable;
          outcome.problems.push_back(std::string(name) + " holds a damaged line that more records follow");
          break;
        }
      }
    }
    if (found < ackedRecords) {
      outcome.lost += ackedRecords - found;
      outcome.problems.push_back("the log holds " + std::to_string(found) + " of the " + std::to_string(ackedRecords) +
                                 " records reported written");
    }
    return outcome;
  }
};

// ---------------------------------------------------------------------------------------------
// Logs rotated at a cap: the values of the writer's lines ("<prefix><value> …", each exactly
// `lineOf(value)`), the oldest file first. Only the line in flight at the kill may end the newest
// file short; a line that is not the writer's anywhere else is damage that later lines follow.

// A line cut by a kill and then ended by the next writer's line break: what it holds before that
// break is the start of a line this writer writes. Its value was never acknowledged: the write
// that held it did not return.
bool tornThenEnded(std::string_view line, std::string_view prefix,
                   const std::function<std::string(std::uint64_t)>& lineOf) {
  if (!line.ends_with('\n')) return false;
  line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  // The break the next writer adds may follow a cut between a line's own "\r" and "\n".
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.size() <= prefix.size()) return prefix.starts_with(line);
  if (!line.starts_with(prefix)) return false;
  std::size_t digits = prefix.size();
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  if (digits == line.size()) return true;  // cut inside the value
  const auto value = digitsValue(line.substr(prefix.size(), digits - prefix.size()));
  return value && lineOf(*value).starts_with(line);
}

std::vector<std::uint64_t> readLogValues(const fs::path& folder, const std::vector<std::string>& files,
                                         std::string_view prefix,
                                         const std::function<std::string(std::uint64_t)>& lineOf,
                                         CheckOutcome& outcome) {
  std::vector<std::uint64_t> values;
  for (const std::string& file : files) {
    std::ifstream in(folder / file, std::ios::binary);
    if (!in) continue;
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::size_t at = 0;
    while (at < bytes.size()) {
      const auto end = bytes.find('\n', at);
      const std::string line = bytes.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
      at = end == std::string::npos ? bytes.size() : end + 1;
      const auto space = line.find(' ', prefix.size());
      const auto value = line.starts_with(prefix) && space != std::string::npos
                             ? digitsValue(std::string_view(line).substr(prefix.size(), space - prefix.size()))
                             : std::nullopt;
      if (value && line == lineOf(*value)) {
        values.push_back(*value);
      } else if (end == std::string::npos && file == files.back()) {
        ++outcome.tornRecords;  // the line in flight at the kill ends the file
      } else if (tornThenEnded(line, prefix, lineOf)) {
        ++outcome.tornRecords;  // the line in flight at a kill, ended by the next writer
      } else {
        ++outcome.unreadable;
        outcome.problems.push_back(file + " holds a damaged line that more lines follow");
        break;
      }
    }
  }
  return values;
}

// ---------------------------------------------------------------------------------------------
// The diagnostic log: lines appended one by one from the log's writer thread, rotated at a cap.

std::string diagnosticLine(std::uint64_t value) {
  return "stage=soak value=" + std::to_string(value) + " " + std::string(static_cast<std::size_t>(value % 40), 'd') +
         "\n";
}

class DiagnosticLogWriter final : public SoakWriter {
 public:
  std::string name() const override { return "diagnostic-log"; }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    std::mutex mutex;
    std::condition_variable started;
    std::uint64_t batches = 0;
    RecordingDiagnosticLog log(fs::absolute(folder), maxBytes, [&](std::size_t) {
      std::lock_guard lock(mutex);
      ++batches;
      started.notify_all();
    });
    for (std::uint64_t value = firstValue;; ++value) {
      std::unique_lock lock(mutex);
      const std::uint64_t before = batches;
      lock.unlock();
      log.write(diagnosticLine(value));
      lock.lock();
      if (!started.wait_for(lock, std::chrono::seconds(5), [&] { return batches > before; })) {
        stop("diagnostic-log: a line was never taken");
      }
      // One writer thread, one batch after the other: the batch before this one is in the file.
      if (value > firstValue) ack(value - 1);
    }
  }

  CheckOutcome check(const fs::path& folder, std::uint64_t, const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    const std::string name = RecordingDiagnosticLog::fileName;
    const auto values = readLogValues(folder, {name + ".3", name + ".2", name + ".1", name},
                                      "stage=soak value=", diagnosticLine, outcome);
    const std::set<std::uint64_t> found(values.begin(), values.end());
    for (const auto value : acked) {
      if (!found.count(value)) {
        ++outcome.lost;
        outcome.problems.push_back("acknowledged line " + std::to_string(value) + " is missing");
      }
    }
    return outcome;
  }

 private:
  static constexpr std::uint64_t maxBytes = 4 * 1024 * 1024;
};

// ---------------------------------------------------------------------------------------------
// The launcher's log: lines (each the message alone) appended whole under a lock,
// "launcher.log" becoming "launcher.log.1" at its cap.

std::string launcherMessage(std::uint64_t value) {
  return "launcher soak value=" + std::to_string(value) + " " + std::string(static_cast<std::size_t>(value % 300), 'l');
}

class LauncherLogWriter final : public SoakWriter {
 public:
  std::string name() const override { return "launcher-log"; }

  void write(const fs::path& folder, std::uint64_t firstValue, const Acknowledge& ack) override {
    launcher::LauncherLog log(folder);
    for (std::uint64_t value = firstValue;; ++value) {
      log.write(launcherMessage(value));
      ack(value);
    }
  }

  CheckOutcome check(const fs::path& folder, std::uint64_t, const std::vector<std::uint64_t>& acked) override {
    CheckOutcome outcome;
    const auto values = readLogValues(
        folder, {"launcher.log.1", "launcher.log"},
        "launcher soak value=", [](std::uint64_t value) { return launcherMessage(value) + "\r\n"; }, outcome);
    // A line older than the oldest one kept went out with a rotation: the log keeps two files.
    const std::set<std::uint64_t> found(values.begin(), values.end());
    const std::uint64_t oldest = found.empty() ? 0 : *found.begin();
    for (const auto value : acked) {
      if (value >= oldest && !found.count(value)) {
        ++outcome.lost;
        outcome.problems.push_back("acknowledged line " + std::to_string(value) + " is missing");
      }
    }
    return outcome;
  }
};

}  // namespace

std::unique_ptr<SoakWriter> makeHotkeyLogWriter() { return std::make_unique<HotkeyLogWriter>(); }
std::unique_ptr<SoakWriter> makeDiagnosticLogWriter() { return std::make_unique<DiagnosticLogWriter>(); }
std::unique_ptr<SoakWriter> makeLauncherLogWriter() { return std::make_unique<LauncherLogWriter>(); }

}  // namespace murmurquill::soak
