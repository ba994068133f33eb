/*
 * Exercises the retry loop and its rule without a network: a scripted transfer plays back errors
 * or success, and a recording callback notes each announced retry. Most waits are replaced by
 * functions that return at once, so the fixed delays are checked as values and not slept through.
 * The stop test uses the real wait with a token that is already stopped. The last test checks the
 * retry rule alone, case by case.
 */
#include "installer/Core/SetupDownload.h"

#include <gtest/gtest.h>

#include <deque>

namespace murmurquill::installer {
namespace {

// Writes into a vector owned by the test, because downloadInstaller takes the callback by
// unique_ptr and destroys it before the test looks at the results.
struct RecordingCallback final : IInstallerDownloadCallback {
  struct Retry {
    std::string code;
    std::uint32_t number, delay;
    // Lets the tests compare whole retry lists with one EXPECT_EQ.
    friend bool operator==(const Retry&, const Retry&) = default;
  };
  std::vector<Retry>* retries;
  explicit RecordingCallback(std::vector<Retry>* r) : retries(r) {}
  void progress(std::uint64_t, std::uint64_t) override {}
  void retrying(const InstallationDiagnosticError& e, std::uint32_t n, std::uint32_t d) override {
    retries->push_back({e.stage(), n, d});
  }
};

// Builds a detail with only the status set, the one field the "http_status" rule reads.
DiagnosticDetail http(std::uint32_t status) {
  DiagnosticDetail d;
  d.httpStatus = status;
  return d;
}

// A transfer that answers each attempt from a script: an error to throw, or success.
struct ScriptedTransfer {
  // One entry is used up per attempt, so a script needs at least as many entries as the attempts
  // it expects: front() on an empty deque is undefined.
  std::deque<std::optional<InstallationDiagnosticError>> answers;
  std::vector<DownloadResumeState> seen;
  // The returned function captures `this`, so the ScriptedTransfer must outlive the download that
  // uses it.
  FileDownload function() {
    return [this](const std::string&, const std::filesystem::path&, std::uint64_t, const DownloadProgress& progress,
                  std::stop_token, DownloadResumeState& state) {
      // Copied before the state is changed, so seen[n] is what attempt n was given, not what it
      // left behind.
      seen.push_back(state);
      auto answer = answers.front();
      answers.pop_front();
      if (answer) {
        // A broken connection leaves what arrived on disk for the next attempt to resume from.
        state.writtenBytes += 100;
        state.expectedBytes = 1000;
        state.validator = "\"v1\"";
        throw *answer;
      }
      progress(1000, 1000);
      // Whatever earlier failures left counts as resumed: after two failures writtenBytes is 200,
      // giving 200 resumed bytes and status 206. With no failure it would be 0 and 200.
      state.resumedBytes = state.writtenBytes;
      state.httpStatus = state.writtenBytes > 0 ? 206 : 200;
    };
  }
};

TEST(SetupDownload, RetriesWithTheFixedWaitsAndResumes) {
  ScriptedTransfer transfer;
  transfer.answers = {diagnosticError("http_status", http(503)), diagnosticError("http_status", http(503)),
                      std::nullopt};
  std::vector<RecordingCallback::Retry> retries;
  std::vector<std::chrono::milliseconds> waits;
  // The empty braces make a stop token without a stop source, so no stop can be requested here.
  const auto result = downloadInstaller("https://dist/setup", "/tmp/unused", kFullSetupSizeLimit,
                                        std::make_unique<RecordingCallback>(&retries), {}, transfer.function(),
                                        [&](std::chrono::milliseconds d, std::stop_token) {
                                          waits.push_back(d);
                                          return true;
                                        });
  EXPECT_EQ(retries, (std::vector<RecordingCallback::Retry>{{"http_status", 1, 2000}, {"http_status", 2, 5000}}));
  EXPECT_EQ(waits,
            (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(2000), std::chrono::milliseconds(5000)}));
  // One resume state travels through every attempt.
  ASSERT_EQ(transfer.seen.size(), 3u);
  // Two failed attempts added 100 bytes each; a state created anew per attempt would show 0.
  EXPECT_EQ(transfer.seen[2].writtenBytes, 200u);
  EXPECT_EQ(result.httpStatus, 206u);
  EXPECT_EQ(result.resumedBytes, 200u);
}

TEST(SetupDownload, GivesUpOnFailuresNotWorthAnotherTry) {
  struct Case {
    const char* what;
    std::deque<std::optional<InstallationDiagnosticError>> answers;
    // The number of transfers expected before the error reaches the caller.
    std::size_t attempts;
  };
  const Case cases[] = {
      {"404", {diagnosticError("http_status", http(404))}, 1},
      {"a third failure",
       {diagnosticError("http_status", http(500)), diagnosticError("http_status", http(502)),
        diagnosticError("http_status", http(504))},
       3},
      {"size limit", {diagnosticError("download_size_limit")}, 1},
  };
  // A fresh transfer and retry list per case keeps the attempt counts independent. The wait
  // returns true at once, so the case with three failures costs no real delay.
  for (const auto& c : cases) {
    ScriptedTransfer transfer;
    transfer.answers = c.answers;
    std::vector<RecordingCallback::Retry> retries;
    EXPECT_THROW(downloadInstaller("u", "/tmp/unused", 10, std::make_unique<RecordingCallback>(&retries), {},
                                   transfer.function(), [](auto, auto) { return true; }),
                 InstallationDiagnosticError)
        << c.what;
    // EXPECT_THROW alone would also pass if a 404 were tried three times; the count tells the two
    // apart.
    EXPECT_EQ(transfer.seen.size(), c.attempts) << c.what;
  }
}

TEST(SetupDownload, AStopDuringTheWaitEndsTheDownload) {
  ScriptedTransfer transfer;
  // The second answer is a success, so a loop that ignored the stop would finish normally and
  // reach the FAIL below.
  transfer.answers = {diagnosticError("download_resume_rejected"), std::nullopt};
  std::stop_source stop;
  std::vector<RecordingCallback::Retry> retries;
  try {
    downloadInstaller("u", "/tmp/unused", 10, std::make_unique<RecordingCallback>(&retries), stop.get_token(),
                      transfer.function(), [&](std::chrono::milliseconds d, std::stop_token token) {
                        // The stop arrives after the first attempt has failed and the retry was
                        // announced, so only the wait's result can end the download.
                        stop.request_stop();
                        return waitBeforeRetry(d, token);  // the real wait: ends at once
                      });
    FAIL() << "the stopped download passed";
  } catch (const InstallationDiagnosticError& e) {
    EXPECT_EQ(e.stage(), "download_stopped");
  }
  // The success left in the script was never asked for.
  EXPECT_EQ(transfer.seen.size(), 1u);
}

// Each row gives an error and the expected verdict. Several rows come in pairs that differ in one
// respect: 12030 is retried under "http_read" but not under "download_file_write", and a body of
// 10 of 20 bytes is retried but one of 30 of 20 is not.
TEST(SetupDownload, RetryRuleTable) {
  const auto withWin32 = [](const char* code, std::uint32_t e) { return diagnosticError(code, withWin32Error(e)); };
  // Both counts are set, since the size rule refuses to judge when either is absent.
  const auto sizes = [](std::uint64_t got, std::uint64_t total) {
    DiagnosticDetail d;
    d.downloadedBytes = got;
    d.totalBytes = total;
    return diagnosticError("download_size_mismatch", d);
  };
  struct Case {
    const char* what;
    InstallationDiagnosticError error;
    bool retry;
  };
  const Case cases[] = {
      {"resume rejected", diagnosticError("download_resume_rejected"), true},
      {"408", diagnosticError("http_status", http(408)), true},
      {"500", diagnosticError("http_status", http(500)), true},
      {"501", diagnosticError("http_status", http(501)), false},
      {"429", diagnosticError("http_status", http(429)), false},
      {"status without a number", diagnosticError("http_status"), false},
      {"time-out", withWin32("http_send", 12002), true},
      {"name not resolved", withWin32("http_connect", 12007), true},
      {"cannot connect", withWin32("http_connect", 12029), true},
      {"connection error", withWin32("http_read", 12030), true},
      {"secure failure", withWin32("http_send", 12175), false},
      {"file error", withWin32("download_file_write", 12030), false},
      {"short body", sizes(10, 20), true},
      {"long body", sizes(30, 20), false},
      {"stopped", diagnosticError("download_stopped"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isRetryableDownloadError(c.error), c.retry) << c.what;
}

}  // namespace
}  // namespace murmurquill::installer
