#include "installer/Core/HttpSetupDownload.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/fs/FsTestSupport.h"
#include "standins/distribution/DistributionStandin.h"

namespace murmurquill::installer {
namespace {
namespace fs = std::filesystem;
using Answer = standins::DistributionStandin::Answer;

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string,
// which differs from the served body.
std::string bodyOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Records the delay of each retry and ignores progress. The vector is borrowed, so it must outlive
// the download that owns the callback.
struct NoCallback final : IInstallerDownloadCallback {
  std::vector<std::uint32_t>* delays;
  explicit NoCallback(std::vector<std::uint32_t>* d) : delays(d) {}
  void progress(std::uint64_t, std::uint64_t) override {}
  void retrying(const InstallationDiagnosticError&, std::uint32_t, std::uint32_t delay) override {
    delays->push_back(delay);
  }
};

class HttpSetupDownloadTest : public ::testing::Test {
 protected:
  // The real transfer is passed in, so retries and resumes run over actual HTTP. `ignored` takes
  // the delays when the test does not ask for them and lives until the download returns.
  InstallerDownloadResult download(std::vector<std::uint32_t>* delays = nullptr) {
    std::vector<std::uint32_t> ignored;
    return downloadInstaller(standin.url(), target, kFullSetupSizeLimit,
                             std::make_unique<NoCallback>(delays ? delays : &ignored), {}, downloadFileOverHttp,
                             [](auto, auto) { return true; });
  }
  // 300,003 bytes need more than two full pieces of 131,072, so the read loop goes round several
  // times. The distinct tail shows whether the end of the file arrived. Members are initialised in
  // this order: `file` must precede `standin`, and `dir` must precede `target`.
  std::string file = std::string(300000, 'x') + "end";
  standins::DistributionStandin standin{file};
  platform::testing::TempFolder dir;
  fs::path target = dir.path() / "attempt" / "setup.partial";
};

TEST_F(HttpSetupDownloadTest, RetriesUnavailableAndGetsTheWholeFile) {
  standin.script({{Answer::Kind::status, 503}, {Answer::Kind::status, 503}});
  std::vector<std::uint32_t> delays;
  const auto result = download(&delays);
  // Two refusals mean two waits; the third request succeeds.
  EXPECT_EQ(delays, (std::vector<std::uint32_t>{2000, 5000}));
  EXPECT_EQ(result.httpStatus, 200u);
  EXPECT_EQ(result.resumedBytes, 0u);
  EXPECT_EQ(bodyOf(target), file);
  for (const auto& request : standin.server().requests()) EXPECT_EQ(request.header("Accept-Encoding"), "identity");
}

TEST_F(HttpSetupDownloadTest, ABrokenConnectionResumesWithTheRemainingRange) {
  // Drops the connection after 131,072 of the 300,003 bytes, so the second request has a known
  // offset to ask for.
  standin.script({{Answer::Kind::dropAfter, 200, 131072}});
  const auto result = download();
  EXPECT_EQ(bodyOf(target), file);
  // The status and the offset belong to the attempt that finished the file, not to the first one.
  EXPECT_EQ(result.httpStatus, 206u);
  EXPECT_EQ(result.resumedBytes, 131072u);
  const auto requests = standin.server().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("Range"), "bytes=131072-");
  EXPECT_EQ(requests[1].header("If-Range"), standin.entityTag());
}

// The coding name is case-insensitive: "Identity" is the file as it is.
TEST_F(HttpSetupDownloadTest, TheIdentityCodingInAnyCaseIsTheFileItself) {
  standin.script({{Answer::Kind::identityNamed}});
  EXPECT_EQ(download().httpStatus, 200u);
  EXPECT_EQ(bodyOf(target), file);
}

// A partial file that changed between attempts (cut short, or gone) is not continued: the state
// is reset, and the next attempt fetches the whole file.
TEST_F(HttpSetupDownloadTest, APartialFileThatChangedStartsOver) {
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "removed" : "cut short");
    standin.server().forgetRequests();
    standin.script({{Answer::Kind::dropAfter, 200, 131072}});
    DownloadResumeState state;
    // Called directly, since downloadInstaller would try again and hide the refusal.
    EXPECT_THROW(downloadFileOverHttp(standin.url(), target, kFullSetupSizeLimit, {}, {}, state),
                 InstallationDiagnosticError);
    // Guards the setup: with nothing written the next call would be a plain full GET and would not
    // touch the partial file check.
    ASSERT_GT(state.writtenBytes, 0u);
    if (removed) {
      fs::remove(target);
    } else {
      // The file still opens but holds 10 bytes where the state recorded more; the removed file
      // fails at the open instead.
      fs::resize_file(target, 10);
    }
    try {
      downloadFileOverHttp(standin.url(), target, kFullSetupSizeLimit, {}, {}, state);
      ADD_FAILURE() << "continued a changed file";
    } catch (const InstallationDiagnosticError& e) {
      EXPECT_EQ(e.stage(), "download_resume_rejected");
    }
    EXPECT_EQ(state.writtenBytes, 0u);
    EXPECT_TRUE(state.validator.empty());
    // The cleared state makes this a full GET, which replaces whatever is left at the target.
    downloadFileOverHttp(standin.url(), target, kFullSetupSizeLimit, {}, {}, state);
    EXPECT_EQ(bodyOf(target), file);
    EXPECT_EQ(state.resumedBytes, 0u);
  }
}

TEST_F(HttpSetupDownloadTest, RefusesWhatIsNotWorthAnotherTry) {
  struct Case {
    const char* what;
    std::vector<Answer> script;
    const char* code;
    // Tells a final refusal (one request) from a failure that was retried until the attempts ran
    // out (three).
    std::size_t requests;
  };
  const Case cases[] = {
      {"not found", {{Answer::Kind::status, 404}}, "http_status", 1},
      {"another encoding", {{Answer::Kind::encoded}}, "download_encoding", 1},
      {"three failures",
       {{Answer::Kind::status, 500}, {Answer::Kind::status, 502}, {Answer::Kind::status, 504}},
       "http_status",
       3},
  };
  for (const auto& c : cases) {
    standin.server().forgetRequests();
    standin.script(c.script);
    try {
      download();
      ADD_FAILURE() << c.what << ": the download passed";
    } catch (const InstallationDiagnosticError& e) {
      EXPECT_EQ(e.stage(), c.code) << c.what;
    }
    EXPECT_EQ(standin.server().requests().size(), c.requests) << c.what;
  }
}

TEST_F(HttpSetupDownloadTest, KeepsToTheSizeLimitAndTheScheme) {
  DownloadResumeState state;
  try {
    // The server announces 300,003 bytes against a limit of 1,000, so the headers alone decide.
    downloadFileOverHttp(standin.url(), target, 1000, {}, {}, state);
    FAIL();
  } catch (const InstallationDiagnosticError& e) {
    EXPECT_EQ(e.stage(), "download_content_length");
  }
  try {
    // Plain HTTP to a host that is not loopback is refused before connecting, so the name need not
    // resolve.
    downloadFileOverHttp("http://downloads.murmurquill.test/x", target, 1000, {}, {}, state);
    FAIL();
  } catch (const InstallationDiagnosticError& e) {
    EXPECT_EQ(e.stage(), "url_scheme");
  }
  EXPECT_TRUE(isStrongEntityTag("\"abc\""));
  EXPECT_FALSE(isStrongEntityTag("W/\"abc\""));
  EXPECT_FALSE(isStrongEntityTag("\"a\"b\""));
}

}  // namespace
}  // namespace murmurquill::installer
