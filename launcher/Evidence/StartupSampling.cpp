/*
 * Rations start-up samples and starts the process that takes one. reserveStartupSample reads the
 * stored grant times, keeps those that still count and says yes only once the list with the new
 * time is on disk. startStartupThreadSnapshot checks the job name, then starts, confines and
 * releases the collector in that order. The two share no state, and neither calls the other, so
 * asking for the budget first is up to the caller.
 */
#include "launcher/Evidence/StartupSampling.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "launcher/Evidence/EvidenceSpool.h"
#include "platform/core/Clock.h"
#include "platform/fs/FileReplace.h"

namespace murmurquill::launcher {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {
constexpr std::uintmax_t budgetFileLimit = 1024;
constexpr std::int64_t budgetWindowSeconds = 86400;
constexpr std::size_t samplesPerWindow = 3;
}  // namespace

bool reserveStartupSample(const fs::path& root) noexcept {
  try {
    const std::int64_t now = platform::systemTimeMs() / 1000;
    const fs::path file = root / "state" / "startup-sample-budget.json";
    std::error_code ec;
    const auto status = fs::status(file, ec);
    json kept = json::array();
    // A missing file just means no grants yet. With any other error the count is unknown, so the
    // sample is refused.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) return false;
    if (fs::exists(status)) {
      const auto size = fs::file_size(file, ec);
      if (ec) return false;
      if (size <= budgetFileLimit) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        // Parsing without exceptions turns broken text into a discarded value, which is no array
        // and so leaves the list empty.
        const json stored = json::parse(text.str(), nullptr, false);
        if (stored.is_array()) {
          for (const auto& entry : stored) {
            if (!entry.is_number_integer()) continue;
            std::int64_t at = 0;
            if (entry.is_number_unsigned()) {
              const auto value = entry.get<std::uint64_t>();
              // Compared while still unsigned, so a value too large for a signed integer is
              // dropped before the cast.
              if (value > static_cast<std::uint64_t>(now)) continue;
              at = static_cast<std::int64_t>(value);
            } else {
              at = entry.get<std::int64_t>();
            }
            // With now at 1765872000, an entry of 1765785600 is exactly a day old and goes;
            // 1765785601 stays.
            if (at > now - budgetWindowSeconds && at <= now) kept.push_back(at);
          }
        }
      }
    }
    if (kept.size() >= samplesPerWindow) return false;
    kept.push_back(now);
    fs::path temporary = file;
    temporary += ".tmp";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << kept.dump();
      out.close();
      // Buffered data may fail to reach the file as late as close(), so the stream is checked
      // after it and before the move.
      if (!out) return false;
    }
    return platform::fs::moveFileReplaceWriteThrough(temporary, file) == platform::win32::success;
  } catch (...) {
    // The caller is told nothing was written; a file already there is left as it was.
    return false;
  }
}

std::optional<StartupCollector> startStartupThreadSnapshot(std::string_view jobName, const fs::path& program) {
  if (jobName.size() < runtimeJobPrefix.size() || !jobName.starts_with(runtimeJobPrefix)) return std::nullopt;
  const std::string runId(jobName.substr(runtimeJobPrefix.size()));
  platform::process::ChildProcessOptions options;
  options.program = program.empty() ? platform::process::currentExecutablePath() : program;
  if (options.program.empty()) return std::nullopt;
  options.arguments = {"--startup-thread-snapshot", runId};
  options.suspended = true;
  StartupCollector collector;
  collector.job = std::make_unique<platform::process::KillOnCloseJob>();
  collector.process = platform::process::ChildProcess::start(options);
  if (!collector.process) return std::nullopt;
  // The collector never runs outside its job.
  if (!collector.job->assign(*collector.process) || !collector.process->resume()) {
    // The process may still be held at this point and would then never end by itself.
    collector.process->kill();
    return std::nullopt;
  }
  return collector;
}

}  // namespace murmurquill::launcher
