/*
 * Runs the update manager against a local feed server and real files in a scratch folder. The
 * fixture redirects the production host names to that server, so the manager uses its ordinary
 * URLs and TLS checks. Tests publish signed archives, run a staging, and then look at three
 * things: the result or error text, the files left on disk, and the number of requests the server
 * saw. The request counts prove that a valid copy was reused and not downloaded again.
 */
#include "launcher/Update/UpdateManager.h"

#include <gtest/gtest.h>

#include <mutex>

#include "launcher/Update/UpdateArchive.h"
#include "launcher/Update/UpdateTestSupport.h"
#include "launcher/Update/VersionDirectories.h"
#include "platform/crypto/CodeSignature.h"
#include "platform/crypto/CodeSigningTestSupport.h"
#include "platform/crypto/VersionBlock.h"
#include "platform/http/HttpClient.h"
#include "standins/common/TestCertificateAuthority.h"
#include "standins/update_feed/UpdateFeedStandin.h"

namespace murmurquill::launcher {
namespace {

namespace fs = std::filesystem;
namespace http = platform::http;
using standins::UpdateFeedStandin;
using test::readText;
using test::writeText;

// An installation with version 1.0.0 active, a feed stand-in under the production host names
// (remapped to loopback, its run-time authority trusted) and payloads signed by the test key.
class UpdateStaging : public test::ScratchFolder {
 protected:
  // The server must run before the overrides are set, since they carry its port, and the manager
  // comes last because its feed URL relies on the redirected name.
  void SetUp() override {
    ScratchFolder::SetUp();
    standin = std::make_unique<UpdateFeedStandin>(
        UpdateFeedStandin::Options{&authority, {"127.0.0.1", "api.murmurquill.com", "downloads.murmurquill.com"}});
    http::NetworkOverrides overrides;
    overrides.remaps = {{"api.murmurquill.com", 0, standin->port()}, {"downloads.murmurquill.com", 0, standin->port()}};
    overrides.extraTrustedCaPem = {authority.certificatePem()};
    http::setNetworkOverrides(overrides);
    root = folder / "install";
    fs::create_directories(root / "versions" / "1.0.0" / "app");
    state.activeVersion = "1.0.0";
    manager = std::make_unique<UpdateManager>(root, updateFeedUrl("api.murmurquill.com"), "1.3.6", "prod", "x64",
                                              signers.trust);
  }
  // The overrides are not tied to the fixture's lifetime, so they are cleared here; otherwise
  // later tests would still be sent to a server that is gone.
  void TearDown() override {
    standin.reset();
    http::setNetworkOverrides({});
    ScratchFolder::TearDown();
  }
  // Packs and signs a small payload and returns the archive's bytes. The "stable" passed here is
  // the build channel that belongs to "prod", so it stays the same for a beta release.
  std::string archiveFor(const std::string& version, const std::string& tag = "release") {
    const fs::path zip = folder / ("packed-" + version + ".zip");
    std::vector<PayloadFile> files = {{"app/MurmurQuill.exe", "program " + version + " " + tag},
                                      {"app/MurmurQuill.pri", "resources"}};
    packPayload(files, zip, version, "stable", "x64", signers.payload);
    return readText(zip);
  }
  // Digest, fault and minimum launcher version keep their defaults; a test changes them on the
  // returned value before publishing it.
  UpdateFeedStandin::Release release(const std::string& version, const std::string& channel = "stable") {
    UpdateFeedStandin::Release r;
    r.version = version;
    r.releaseChannel = channel;
    r.archive = archiveFor(version);
    return r;
  }
  // Fetches the feed anew and stages from it, returning the exception's text or an empty string on
  // success. An error from the fetch is returned in the same way as one from the staging. The
  // reported versions are appended to the started list across calls.
  std::string stageError() {
    try {
      manager->stageUpdate(state, manager->fetchFeed({}), [this](const std::string& v) { started.push_back(v); }, {});
    } catch (const std::exception& error) {
      return error.what();
    }
    return {};
  }

  // The server is given a pointer to this authority, so the authority is declared first and
  // outlives it.
  standins::TestCertificateAuthority authority;
  test::TestSigners signers;
  std::unique_ptr<UpdateFeedStandin> standin;
  fs::path root;
  ActivationState state;
  std::unique_ptr<UpdateManager> manager;
  std::vector<std::string> started;
};

// Covers the three ways a feed answer is used: a fresh body, a 304 answered from the cache, and a
// body refused for its content type.
TEST_F(UpdateStaging, FeedCacheAndConditionalRequests) {
  standin->publish(release("2.0.0"));
  EXPECT_EQ(manager->fetchFeed({}).releases.size(), 1u);
  const auto again = manager->fetchFeed({});
  ASSERT_EQ(again.releases.size(), 1u);
  auto requests = standin->server().requests();
  ASSERT_EQ(requests.size(), 2u);
  // The first request has no tag to send. The second sends the one kept from the first answer and
  // still returns one release.
  EXPECT_FALSE(requests[0].header("If-None-Match"));
  EXPECT_TRUE(requests[1].header("If-None-Match"));

  // A 304 without a cached feed is asked again without the tag.
  UpdateManager fresh(root, updateFeedUrl("api.murmurquill.com"), "1.3.6", "prod", "x64", signers.trust);
  standin->scriptFeed(standins::ScriptedResponse::text(304, ""));
  standin->server().forgetRequests();
  try {
    fresh.fetchFeed({});
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Update feed did not return JSON");
  }
  // The first 304 went without a tag as well, since nothing was cached.
  EXPECT_EQ(standin->server().requests().size(), 2u);

  struct Case {
    const char* type;
    // Upper case, a space before the semicolon and a parameter are accepted, while
    // "application/jsonp" shows that a matching prefix is not enough.
    bool accepted;
  } types[] = {{"Application/JSON ; charset=utf-8", true}, {"application/jsonp", false}, {"text/html", false}};
  for (const auto& c : types) {
    SCOPED_TRACE(c.type);
    standin->scriptFeed(standins::ScriptedResponse::text(200, standin->feedBody(), c.type));
    bool ok = true;
    try {
      fresh.fetchFeed({});
    } catch (const std::runtime_error&) {
      ok = false;
    }
    EXPECT_EQ(ok, c.accepted);
  }
}

TEST_F(UpdateStaging, StagesAVerifiedRelease) {
  standin->publish(release("2.0.0"));
  // The older release is published last, so picking 2.0.0 has to come from comparing versions and
  // not from the order of publishing.
  standin->publish(release("1.5.0"));
  EXPECT_EQ(stageError(), "");
  EXPECT_EQ(started, std::vector<std::string>{"2.0.0"});
  EXPECT_TRUE(fs::is_regular_file(root / "staging" / "2.0.0" / "extracted" / "app" / "MurmurQuill.exe"));
  // The archive is removed once its contents are extracted and verified.
  EXPECT_FALSE(fs::exists(root / "staging" / "2.0.0" / "payload.zip"));
  const auto result = manager->stageUpdate(state, manager->fetchFeed({}), [](const std::string&) {}, {});
  EXPECT_EQ(result.preparedVersion, "2.0.0");
  EXPECT_EQ(result.preparedReleaseChannel, "stable");
  // The second run found the staged copy and verified it: no second download.
  EXPECT_EQ(standin->payloadRequests(), 1u);
}

// Each row damages one stage of the path from download to signature check. Whatever fails, the
// whole version folder in staging must be gone afterwards.
TEST_F(UpdateStaging, RefusedPayloadsLeaveNoStaging) {
  struct Case {
    const char* name;
    std::function<void(UpdateFeedStandin::Release&)> change;
    const char* error;
  } cases[] = {
      {"digest differs from the feed", [](auto& r) { r.sha256 = std::string(64, 'b'); },
       "Update payload SHA-256 mismatch"},
      {"short answer", [](auto& r) { r.fault = UpdateFeedStandin::PayloadFault::truncated; },
       "download_content_length"},
      {"redirect", [](auto& r) { r.fault = UpdateFeedStandin::PayloadFault::redirect; }, "http_status"},
      {"dropped mid-body", [](auto& r) { r.fault = UpdateFeedStandin::PayloadFault::dropMidBody; }, "http_read"},
      {"signed by another key",
       [this](auto& r) {
         const fs::path zip = folder / "stranger.zip";
         packPayload({{"app/MurmurQuill.exe", "x"}}, zip, r.version, "stable", "x64", signers.stranger);
         // The archive is replaced before publishing, so the digest check passes and the refusal
         // comes from the signature, which is checked after it.
         r.archive = readText(zip);
       },
       "The artifact signer does not match Murmur Quill"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = release("2.0.0");
    c.change(r);
    standin->publish(r);
    EXPECT_EQ(stageError(), c.error);
    EXPECT_FALSE(fs::exists(root / "staging" / "2.0.0"));
  }
}

TEST_F(UpdateStaging, AChannelChangeMidDownloadEndsTheRun) {
  standin->publish(release("2.0.0"));
  // The hook runs when the payload is requested, after the release was selected. The generation
  // goes from 0 to 1, and the next check in the download path throws.
  standin->beforePayload([this](const standins::RecordedRequest&) { manager->setChannel("beta"); });
  EXPECT_EQ(stageError(), "Update selection changed");
  EXPECT_FALSE(fs::exists(root / "staging" / "2.0.0"));
}

TEST_F(UpdateStaging, AnInstalledCopyIsVerifiedAndMovedInsteadOfDownloaded) {
  const auto r = release("2.0.0");
  standin->publish(r);
  writeText(folder / "r.zip", r.archive);
  // Unpacks the signed archive straight into the versions folder to imitate a copy installed
  // earlier.
  extractUpdateArchive(folder / "r.zip", root / "versions" / "2.0.0", {});
  EXPECT_EQ(stageError(), "");
  EXPECT_EQ(standin->payloadRequests(), 0u);
  // The copy was moved and not duplicated: it is gone from the versions folder and present in
  // staging, with no payload request.
  EXPECT_FALSE(fs::exists(root / "versions" / "2.0.0"));
  EXPECT_TRUE(fs::is_regular_file(root / "staging" / "2.0.0" / "extracted" / "app" / "MurmurQuill.exe"));
  // A staged copy that fails verification is deleted and staged again.
  writeText(root / "staging" / "2.0.0" / "extracted" / "app" / "MurmurQuill.exe", "tampered");
  EXPECT_EQ(stageError(), "");
  EXPECT_EQ(standin->payloadRequests(), 1u);
  EXPECT_NE(readText(root / "staging" / "2.0.0" / "extracted" / "app" / "MurmurQuill.exe"), "tampered");
}

TEST_F(UpdateStaging, ALinkInALeftoverStagingIsNeverFollowed) {
  standin->publish(release("2.0.0"));
  const fs::path outside = folder / "outside";
  writeText(outside / "precious.txt", "keep");
  fs::create_directories(root / "staging" / "2.0.0");
  // The link points outside the installation. Deleting or writing through it would reach files
  // that are not the launcher's.
  fs::create_directory_symlink(outside, root / "staging" / "2.0.0" / "link");
  EXPECT_EQ(stageError(), "Update staging directory is unsafe");
  EXPECT_EQ(readText(outside / "precious.txt"), "keep");
  // The refusal comes before the download and leaves the link itself in place as well.
  EXPECT_TRUE(fs::is_symlink(root / "staging" / "2.0.0" / "link"));
  EXPECT_EQ(standin->payloadRequests(), 0u);
}

TEST_F(UpdateStaging, StoppedLauncherUpgradeAndChannels) {
  standin->publish(release("2.0.0"));
  std::stop_source stop;
  // The stop is requested before the call, so the result is empty, nothing is thrown and no
  // version is reported as started.
  stop.request_stop();
  const auto stopped = manager->stageUpdate(
      state, manager->fetchFeed({}), [this](const std::string& v) { started.push_back(v); }, stop.get_token());
  EXPECT_FALSE(stopped.preparedVersion || stopped.launcherUpgrade || stopped.launcherUpgradeRelease);
  EXPECT_TRUE(started.empty());

  auto needsNewer = release("3.0.0");
  // The fixture's launcher is 1.3.6, below this minimum. Since the setup source is not enabled
  // here, the release is announced and nothing is downloaded.
  needsNewer.minimumLauncherVersion = "2.0.0";
  standin->publish(needsNewer);
  const auto upgrade = manager->stageUpdate(state, manager->fetchFeed({}), [](const std::string&) {}, {});
  EXPECT_EQ(upgrade.launcherUpgrade, (std::pair<std::string, std::string>("3.0.0", "2.0.0")));
  EXPECT_FALSE(upgrade.preparedVersion);
  // 2.0.0 is still in the feed and installable, yet it is not fetched: a pending launcher upgrade
  // takes the place of an ordinary staging.
  EXPECT_EQ(standin->payloadRequests(), 0u);

  EXPECT_TRUE(manager->setChannel("beta"));
  EXPECT_FALSE(manager->setChannel("beta"));
  // Two calls but one real change, so the generation is 1; setting the same channel again does not
  // count.
  EXPECT_EQ(manager->selectionGeneration(), 1u);
  // The refused name leaves the previous channel in force, as the next line shows.
  EXPECT_THROW(manager->setChannel("Stable"), std::runtime_error);
  EXPECT_EQ(manager->channel(), "beta");
}

// A release that needs a newer launcher: its payload is kept as payload.zip and the setup program
// is downloaded beside it from the setup address and checked against the running launcher's
// signer; what is already staged and still right is not fetched again.
TEST_F(UpdateStaging, ALauncherUpgradeStagesThePayloadAndTheSetupProgramSideBySide) {
  namespace crypto = platform::crypto;
  const auto ours = signers.authority.issue({std::string(crypto::codeSigningUsage)});
  // Both certificates come from the same authority, so a check of the chain alone would accept
  // either. Telling them apart takes a comparison with the running launcher's signer.
  const auto stranger = signers.authority.issue({std::string(crypto::codeSigningUsage)});
  const auto signedBy = [](const std::vector<std::uint8_t>& content, const auto& by) {
    const auto bytes = crypto::signEmbedded(content, by.certificatePem, by.privateKeyPem);
    return std::string(bytes.begin(), bytes.end());
  };
  crypto::VersionBlock block;
  // The setup program states its own version, environment and interface version in this block.
  // 2.1.0 is above the 2.0.0 that the release asks for.
  block.stringTables.push_back({0x0409,
                                1200,
                                {{"MurmurQuillLauncherVersion", "2.1.0"},
                                 {"MurmurQuillLauncherEnvironment", "prod"},
                                 {"MurmurQuillMaintenanceUiVersion", "1"}}});
  const auto image = crypto::makeVersionedElfImage(block);
  const fs::path host = folder / "MurmurQuill.exe";
  // This file plays the running launcher; its signer is the one the setup program has to share.
  writeText(host, signedBy(crypto::makeVersionedElfImage(block), ours));
  std::string served = signedBy(image, ours);
  std::size_t setupRequests = 0;
  std::mutex servedMutex;
  // The handler reads the served bytes at each request, so assigning new ones changes what the
  // next download gets. The lock is there because requests are handled apart from the test's own
  // code.
  standin->server().handle("GET", "/windows-launcher-prod-x64/MurmurQuill-Setup.exe", [&](const auto&) {
    std::lock_guard lock(servedMutex);
    ++setupRequests;
    return standins::ScriptedResponse::text(200, served, "application/octet-stream");
  });
  // Both hosts are the redirected download name, so the setup program comes from the same local
  // server as the payload.
  manager->enableLauncherUpgrade({{"downloads.murmurquill.com", "downloads.murmurquill.com"}, host});
  auto needsNewer = release("3.0.0");
  needsNewer.minimumLauncherVersion = "2.0.0";
  standin->publish(needsNewer);
  const fs::path staging = root / "staging" / "3.0.0";

  const auto first =
      manager->stageUpdate(state, manager->fetchFeed({}), [this](const std::string& v) { started.push_back(v); }, {});
  EXPECT_EQ(first.launcherUpgrade, (std::pair<std::string, std::string>("3.0.0", "2.0.0")));
  ASSERT_TRUE(first.launcherUpgradeRelease);
  EXPECT_EQ(first.launcherUpgradeRelease->version, "3.0.0");
  // Nothing counts as prepared in this branch: the payload stays packed, and no extracted folder
  // appears.
  EXPECT_FALSE(first.preparedVersion);
  EXPECT_EQ(started, std::vector<std::string>{"3.0.0"});
  EXPECT_EQ(readText(staging / "payload.zip"), needsNewer.archive);
  EXPECT_EQ(readText(staging / "MurmurQuill-Setup.exe"), served);
  EXPECT_FALSE(fs::exists(staging / "extracted"));
  EXPECT_EQ(standin->payloadRequests(), 1u);
  // One request for each of the two files. The following run must leave both counts unchanged.
  EXPECT_EQ(setupRequests, 1u);

  // Both staged and still right: nothing is fetched again.
  EXPECT_TRUE(
      manager->stageUpdate(state, manager->fetchFeed({}), [](const std::string&) {}, {}).launcherUpgradeRelease);
  EXPECT_EQ(standin->payloadRequests(), 1u);
  EXPECT_EQ(setupRequests, 1u);

  // A setup program of another signer is downloaded but refused; the payload stays.
  fs::remove(staging / "MurmurQuill-Setup.exe");
  {
    std::lock_guard lock(servedMutex);
    served = signedBy(image, stranger);
  }
  EXPECT_EQ(stageError(), "The artifact signer does not match Murmur Quill");
  EXPECT_EQ(readText(staging / "payload.zip"), needsNewer.archive);
  // The same while the payload is still coming: the refusal is the reason, not the stop it causes.
  fs::remove(staging / "payload.zip");
  // A stalled payload cannot finish by itself, so the run ends because the refused setup program
  // stops the other side. The reported text shows that the first failure is kept.
  standin->setFault("3.0.0", UpdateFeedStandin::PayloadFault::stall);
  EXPECT_EQ(stageError(), "The artifact signer does not match Murmur Quill");
  standin->server().releaseStalled();
  standin->setFault("3.0.0", UpdateFeedStandin::PayloadFault::none);

  // A payload that is not the one the feed describes is reported before the setup program, and
  // left in place for the next check to look at again.
  {
    std::lock_guard lock(servedMutex);
    served = signedBy(image, ours);
  }
  // The cached archive no longer matches the digest in the feed, so it is fetched again. The new
  // copy does not match either, and the setup program is good again, so the payload is the side
  // that fails.
  needsNewer.sha256 = std::string(64, 'a');
  standin->publish(needsNewer);
  EXPECT_EQ(stageError(), "Update payload SHA-256 mismatch");
  EXPECT_TRUE(fs::exists(staging / "payload.zip"));
}

}  // namespace
}  // namespace murmurquill::launcher
