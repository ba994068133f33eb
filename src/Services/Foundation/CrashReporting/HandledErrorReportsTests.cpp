/*
 * Tests the stack capture and both reporters by planting error information on the test thread,
 * calling the function and parsing the envelopes that a recording transport received. The fixture
 * starts a client for each test and clears the thread's error information afterwards. The flag
 * that limits the WebView report to one per process is shared by the whole test program, so a
 * single test holds every call that depends on it, in a fixed order.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Services/Foundation/CrashReporting/HandledErrorReports.h"
#include "platform/crash/CrashClient.h"
#include "platform/crash/CrashTestSupport.h"
#include "platform/crash/Envelope.h"

namespace murmurquill {
namespace {
namespace crash = platform::crash;
using nlohmann::json;

constexpr platform::hresult webViewFailure = static_cast<platform::hresult>(0x8007139Fu);

// Lets a test choose the frames without a real failure; an empty vector plays an error for which
// no stack was captured.
crash::ErrorInformationPtr errorWithStack(platform::hresult error, std::vector<std::uint64_t> frames,
                                          bool detailsReadable = true) {
  auto info = std::make_shared<crash::ErrorInformation>();
  info->error = error;
  info->capturedFrames = std::move(frames);
  info->detailsReadable = detailsReadable;
  return info;
}

class HandledErrorReportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    crash::CrashOptions o;
    o.dsn = "https://k@ingest.example.test/1";
    o.databasePath = folder_.path();
    o.transport = transport_;
    o.handleFatalSignals = false;
    ASSERT_EQ(crash::CrashClient::start(std::move(o), client_), crash::startResult::ok);
  }
  // Error information belongs to the thread, so what one test leaves behind would be visible to
  // the next test on that thread.
  void TearDown() override { crash::setThreadErrorInfo(nullptr); }
  std::vector<json> sentEvents() {
    // Events may still be queued in the client, so they are flushed before the transport's
    // requests are read.
    EXPECT_TRUE(client_->flush(std::chrono::seconds(10)));
    std::vector<json> out;
    for (const auto& r : transport_->requests()) out.push_back(json::parse(crash::parseEnvelope(r.body)->payload));
    return out;
  }

  crash::testing::TempFolder folder_{"handled"};
  std::shared_ptr<crash::testing::RecordingTransport> transport_ =
      std::make_shared<crash::testing::RecordingTransport>();
  std::unique_ptr<crash::CrashClient> client_;
};

TEST_F(HandledErrorReportsTest, CapturedStackCountsOnlyForTheSameReadableError) {
  struct Case {
    std::string_view name;
    crash::ErrorInformationPtr info;
    std::size_t expected;
  };
  const Case cases[] = {
      {"no error information", nullptr, 0},
      {"same error with a stack", errorWithStack(webViewFailure, {1, 2, 3}), 3},
      {"another error", errorWithStack(platform::hr::fail, {1, 2, 3}), 0},
      {"details unreadable", errorWithStack(webViewFailure, {1, 2}, false), 0},
      {"no stack captured", errorWithStack(webViewFailure, {}), 0},
      {"long stack cut to 128", errorWithStack(webViewFailure, std::vector<std::uint64_t>(300, 7)), 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    crash::setThreadErrorInfo(c.info);
    std::array<std::uint64_t, maxWinRtFrames> frames{};
    EXPECT_EQ(captureWinRtStackTrace(webViewFailure, frames), c.expected);
    // The comparison is with the planted object itself, so a row also fails if an equal copy were
    // put back. Taking it leaves the thread empty for the next row.
    EXPECT_EQ(crash::takeThreadErrorInfo(), c.info) << "the error information is put back";
  }
}

TEST_F(HandledErrorReportsTest, WebViewControllerFailureIsReportedOncePerProcess) {
  // This information has another HRESULT and no frames, so it cannot add to a count below; it is
  // here to show that the reporter puts it back.
  const auto saved = errorWithStack(platform::hr::fail, {});
  crash::setThreadErrorInfo(saved);

  // The three refused calls come before the successful one on purpose: they also prove that a call
  // which sends nothing leaves the one report available.
  EXPECT_EQ(reportWebViewControllerError(webViewFailure, nullptr, [] { return true; }), 0);
  EXPECT_EQ(
      reportWebViewControllerError(webViewFailure, errorWithStack(webViewFailure, {0x10, 0x20}), [] { return false; }),
      0)
      << "reports switched off";
  EXPECT_EQ(reportWebViewControllerError(webViewFailure, errorWithStack(webViewFailure, {}), [] { return true; }), 0)
      << "no captured stack sends nothing";
  EXPECT_TRUE(sentEvents().empty());

  EXPECT_EQ(
      reportWebViewControllerError(webViewFailure, errorWithStack(webViewFailure, {0x10, 0x20}), [] { return true; }),
      2);
  EXPECT_EQ(crash::takeThreadErrorInfo(), saved) << "the thread's own error information is restored";
  // The result is the number of captured frames, here 1, even though the flag is already set and
  // no second event goes out.
  EXPECT_EQ(reportWebViewControllerError(webViewFailure, errorWithStack(webViewFailure, {0x30}), [] { return true; }),
            1)
      << "counted again, but not sent again";
  const auto events = sentEvents();
  ASSERT_EQ(events.size(), 1u);
  const json& ex = events[0]["exception"]["values"][0];
  EXPECT_EQ(events[0]["level"], "warning");
  EXPECT_EQ(ex["type"], "WebView2 controller HRESULT 0x8007139f");
  EXPECT_FALSE(ex.contains("value"));
  EXPECT_EQ(ex["mechanism"], (json{{"type", "webview2.controller_error_context"}, {"handled", true}}));
  // The frames were planted innermost first as 0x10, 0x20 and appear in the event in the opposite
  // order.
  EXPECT_EQ(ex["stacktrace"]["frames"], (json::parse(R"([{"instruction_addr":"0x20"},{"instruction_addr":"0x10"}])")));
}

TEST_F(HandledErrorReportsTest, WinUiUnhandledErrorUsesTheOriginStackOrTheCurrentOne) {
  const platform::hresult error = static_cast<platform::hresult>(0x80004005u);
  // Three calls give two events: the first finds a matching origin stack of one frame, the second
  // finds no error information and falls back to the current stack, and the third is stopped by
  // consent.
  crash::setThreadErrorInfo(errorWithStack(error, {0xAA}));
  reportWinUiUnhandledError(error, [] { return true; });
  crash::setThreadErrorInfo(nullptr);
  reportWinUiUnhandledError(error, [] { return true; });
  reportWinUiUnhandledError(error, [] { return false; });
  const auto events = sentEvents();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_FALSE(e.contains("level"));
    EXPECT_EQ(e["exception"]["values"][0]["type"], "WinUI unhandled HRESULT 0x80004005");
  }
  EXPECT_EQ(events[0]["exception"]["values"][0]["mechanism"]["type"], "winui.origin");
  EXPECT_EQ(events[0]["exception"]["values"][0]["stacktrace"]["frames"].size(), 1u);
  EXPECT_EQ(events[1]["exception"]["values"][0]["mechanism"]["type"], "winui.exit_callback");
  EXPECT_FALSE(events[1]["exception"]["values"][0]["stacktrace"]["frames"].empty());
}

}  // namespace
}  // namespace murmurquill
