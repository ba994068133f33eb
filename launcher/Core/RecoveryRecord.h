#pragma once
// The launcher's record of the current application run, "state/recovery.json", and the policy
// decisions made from it.
//
// 1. The record is one compact JSON object with "schemaVersion" 1; every member the launcher
//    does not know is kept, since it is always read, changed and written whole. A missing file
//    reads as {"schemaVersion":1,"attempts":[]}; another schema is "Recovery record schema
//    mismatch"; damaged JSON throws the parser's error.
// 2. Writing goes through "<file>.new", flushed, and a write-through replace, so a crash leaves
//    the old or the new record ("Unable to write recovery record", "Unable to persist recovery
//    record").
// 3. The restart budget keeps the restart times of the last 24 hours (an entry 86,400,000 ms old
//    or older goes; entries in the future stay) and allows a restart while fewer than 5 remain
//    and fewer than 2 lie in the last 10 minutes: 2,000 ms later with none recent, 10,000 ms with
//    one. An allowed restart is appended.
// 4. An application's end is final when it announced its exit, or its own record
//    "main-recovery.json" names this run with intent "exit", or that record exists but cannot
//    be read or has another schema. A record of another run, or none, is not final.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace murmurquill::launcher {

nlohmann::json readRecoveryRecord(const std::filesystem::path& path);
void writeRecoveryRecord(const std::filesystem::path& path, const nlohmann::json& record);

// Applies the budget to `record` ("attempts" must be an array of integers, else the restart is
// refused) at `nowMs`; the delay before the restart when allowed (the record then holds the new
// attempt and must be written).
std::optional<std::chrono::milliseconds> reserveRestartInRecord(nlohmann::json& record, std::int64_t nowMs);

// Whether the application's own record at `mainRecoveryPath` makes the end of run `runId` final;
// `exitIntentSeen` is set when that record announced the exit.
bool isMainRecoveryExitFinal(const std::filesystem::path& mainRecoveryPath, std::string_view runId,
                             bool& exitIntentSeen);

// The arguments the application is restarted with, taken from the launcher's own: " --smoke",
// " --launch-at-login", " --murmurquill-environment=<test|production>" and
// " --validation-root <folder>" (quoted as a command line needs) in their order.
// Throws "Recovery arguments unavailable" when the text does not split.
std::u16string recoveryRestartArguments(std::u16string_view arguments);
// Whether one argument of `arguments` is exactly `argument`.
bool commandLineHasArgument(std::u16string_view arguments, std::u16string_view argument);
// " --validation-root <folder>" (quoted as a command line needs) when `arguments` name that
// folder, else empty. Throws "Application selection arguments unavailable" when the text does
// not split.
std::u16string validationRootArgument(std::u16string_view arguments);

}  // namespace murmurquill::launcher
