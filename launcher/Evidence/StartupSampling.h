#pragma once
// What stands between a slow start and its snapshot: the sample budget of an installation and
// the start of the collector process.
//
// 1. Budget: "state/startup-sample-budget.json" holds the times (whole seconds since 1970) at
//    which samples were granted; at most 3 within any 86,400 s. A grant appends now and replaces
//    the file through "<name>.tmp" and a write-through move; a refusal leaves it as it was. A
//    file over 1,024 bytes or not an array counts as empty; entries that are not integers, in
//    the future or a day old are dropped. Never throws, never grants on a failure.
// 2. Collector: this launcher's own program with "--startup-thread-snapshot <run id>", started
//    held, put into a kill-on-close job of its own before it runs, then let go. Closing the job
//    ends it wherever it is. Only job names "Local\MurmurQuill.Runtime.<run id>" start one.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/process/ChildProcess.h"
#include "platform/process/KillOnCloseJob.h"

namespace murmurquill::launcher {

bool reserveStartupSample(const std::filesystem::path& root) noexcept;

struct StartupCollector {
  std::unique_ptr<platform::process::KillOnCloseJob> job;
  std::unique_ptr<platform::process::ChildProcess> process;
};

// `program` is the launcher program to run (empty: this process's own executable).
std::optional<StartupCollector> startStartupThreadSnapshot(std::string_view jobName,
                                                           const std::filesystem::path& program = {});

}  // namespace murmurquill::launcher
