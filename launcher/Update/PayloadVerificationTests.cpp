/*
 * Runs the payload checks on real trees and archives in a scratch folder, signed by test signers.
 * The tree tests write a signed tree with writeTree, spoil one thing and compare the message from
 * verifyError, where "" means accepted. A change made to the manifest before signing gets past the
 * catalogue and reaches the rule under test; a change made afterwards tests the signature, the
 * digests or the walk. The archive tests pack, then extract through extractVerifiedPayload or
 * verifyPayloadCommand, and also look at what stays on disk.
 */
#include "launcher/Update/PayloadVerification.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "launcher/Update/UpdateArchive.h"
#include "launcher/Update/UpdateTestSupport.h"

namespace murmurquill::launcher {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;
using test::readText;
using test::writeText;

// Matches the version, channel and architecture that the manifests here are made with; mismatches
// are made by changing the manifest. The payload digest stays unset, since only
// verifyPayloadCommand compares it.
UpdateDescriptor release(std::string version = "2.0.0") {
  UpdateDescriptor r;
  r.channel = "stable";
  r.releaseChannel = "stable";
  r.architecture = "x64";
  r.version = std::move(version);
  return r;
}

// gtest builds a new fixture object for each test, so signers and tree are not shared between
// tests.
class PayloadVerification : public test::ScratchFolder {
 protected:
  // A payload tree with its manifest over `files` and its catalogue by `key`.
  void writeTree(const std::vector<PayloadFile>& files, const std::string& manifest, const PayloadSigningKey& key) {
    // Without this, a file from an earlier case in the same test would stay and be refused as
    // unlisted.
    fs::remove_all(tree);
    for (const auto& file : files) writeText(tree / file.path, file.data);
    writeText(tree / payloadManifestName, manifest);
    // Signs the manifest as given, even a wrong one, so that the catalogue check passes and a
    // later rule has to refuse it.
    const auto catalog = signPayloadCatalog({manifest}, key.certificatePem, key.privateKeyPem);
    writeText(tree / payloadCatalogName, std::string(catalog.begin(), catalog.end()));
  }
  void writeTree(const std::vector<PayloadFile>& files) {
    writeTree(files, payloadManifestFor("2.0.0", "stable", "x64", files), signers.payload);
  }
  // Returns the message instead of asserting, so one helper serves both accepted and refused
  // trees. The expected signer is always signers.trust, whoever signed the tree.
  std::string verifyError(const UpdateDescriptor& r = release()) {
    try {
      verifyPayload(tree, r, {}, signers.trust);
    } catch (const std::exception& error) {
      return error.what();
    }
    return {};
  }
  test::TestSigners signers;
  fs::path tree;
  void SetUp() override {
    // `folder` comes from the base class, so the base SetUp has to run before this line.
    ScratchFolder::SetUp();
    tree = folder / "tree";
  }
};

TEST_F(PayloadVerification, AcceptsTheSignedTreeAndRefusesChangedSignatures) {
  writeTree(test::minimalPayloadFiles());
  EXPECT_EQ(verifyError(), "");
  // Directories are not listed in a manifest; the walk judges only links and regular files.
  fs::create_directories(tree / "empty" / "dir");
  EXPECT_EQ(verifyError(), "");

  // One byte of the manifest changed after signing.
  std::string manifest = readText(tree / payloadManifestName);
  // The length stays the same, but the SHA-256 and so the tag change. The refusal comes before any
  // parsing, hence the signature message and not a JSON error.
  manifest.back() = ' ';
  writeText(tree / payloadManifestName, manifest);
  EXPECT_EQ(verifyError(), "Payload manifest catalog signature is invalid");

  // A valid signature by another signer of the same root.
  const auto files = test::minimalPayloadFiles();
  // This signature passes the trust check and the tag is listed, so the refusal comes from
  // requireSameSigner, with its own message.
  writeTree(files, payloadManifestFor("2.0.0", "stable", "x64", files), signers.stranger);
  EXPECT_EQ(verifyError(), "The artifact signer does not match Murmur Quill");

  // A signer of a root that is not configured.
  platform::crypto::test_signing::TestSigningAuthority elsewhere;
  // Carries the payload identity, but under another authority: the identity alone must not be
  // enough.
  const auto foreign = elsewhere.issue({std::string(platform::crypto::codeSigningUsage), test::payloadIdentity});
  writeTree(files, payloadManifestFor("2.0.0", "stable", "x64", files),
            {foreign.certificatePem, foreign.privateKeyPem});
  EXPECT_EQ(verifyError(), "Payload manifest catalog signature is invalid");

  // No catalogue, or a manifest over the limit.
  writeTree(files);
  // The manifest is read first and is still present, so the message comes from reading the
  // catalogue.
  fs::remove(tree / payloadCatalogName);
  EXPECT_EQ(verifyError(), "Unable to read file");
  writeTree(files);
  // One byte over the limit, refused for its size before the catalogue is even read.
  writeText(tree / payloadManifestName, std::string(signedMetadataLimit + 1, ' '));
  EXPECT_EQ(verifyError(), "Signed update metadata is too large");
}

TEST_F(PayloadVerification, ManifestMustNameTheRelease) {
  const auto files = test::minimalPayloadFiles();
  const json good = json::parse(payloadManifestFor("2.0.0", "stable", "x64", files));
  // Two cases rest on more than a comparison of values: an erased schemaVersion is read as 0, and
  // an object under "files" could be iterated too, so the array check has to stop it.
  struct Case {
    const char* name;
    std::function<void(json&)> change;
  } cases[] = {
      {"schema 2", [](json& m) { m["schemaVersion"] = 2; }},
      {"no schema", [](json& m) { m.erase("schemaVersion"); }},
      {"other channel", [](json& m) { m["channel"] = "internal"; }},
      {"other version", [](json& m) { m["version"] = "2.0.1"; }},
      {"files as an object", [](json& m) { m["files"] = json::object(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, since the change works in place and would otherwise carry over.
    json manifest = good;
    c.change(manifest);
    writeTree(files, manifest.dump(), signers.payload);
    EXPECT_EQ(verifyError(), "Payload manifest does not match the update feed");
  }
}

TEST_F(PayloadVerification, EveryFileListedOnceAndAsListed) {
  const auto files = test::minimalPayloadFiles();
  // Changes only the manifest's text; the tree is still written from the unchanged files.
  auto manifestWith = [&](const std::function<void(json&)>& change) {
    json manifest = json::parse(payloadManifestFor("2.0.0", "stable", "x64", files));
    change(manifest);
    return manifest.dump();
  };
  // Each case sets one of the two changes and leaves the other an empty function: manifestChange
  // acts before signing, treeChange on the tree already written.
  struct Case {
    const char* name;
    std::function<void(json&)> manifestChange;
    std::function<void()> treeChange;
    const char* error;
  } cases[] = {
      {"paths differing only in the separator",
       [](json& m) {
         auto copy = m["files"][1];
         // In its portable form this is the path already listed with '/', so the second insert
         // into the set of seen paths fails.
         copy["path"] = "app\\resources\\strings.json";
         m["files"].push_back(copy);
       },
       {},
       "Payload manifest contains an invalid path"},
      {"a .. element",
       [](json& m) { m["files"][1]["path"] = "app/../strings.json"; },
       {},
       "Payload manifest contains an invalid path"},
      {"leading backslash",
       [](json& m) { m["files"][1]["path"] = "\\app\\x"; },
       {},
       "Payload manifest contains an invalid path"},
      {"listed file missing",
       {},
       [&] { fs::remove(tree / "app/resources/strings.json"); },
       "Payload file verification failed"},
      {"listed file is a directory",
       {},
       [&] {
         // The file has to go first, since a directory cannot be created under a name that a file
         // holds.
         fs::remove(tree / "app/resources/strings.json");
         fs::create_directories(tree / "app/resources/strings.json");
       },
       "Payload file verification failed"},
      {"one byte longer",
       {},
       [&] { writeText(tree / "app/resources/strings.json", "{} "); },
       "Payload file verification failed"},
      {"one byte changed",
       {},
       [&] { writeText(tree / "app/resources/strings.json", "[]"); },
       "Payload file verification failed"},
      {"upper-case digest",
       [](json& m) {
         // The same digest value in other letters: the comparison is of text and does not fold
         // case.
         std::string digest = m["files"][1]["sha256"];
         for (char& ch : digest) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         m["files"][1]["sha256"] = digest;
       },
       {},
       "Payload file verification failed"},
      {"extra file",
       {},
       [&] { writeText(tree / "logs" / "x.txt", "x"); },
       "Payload contains a file outside its manifest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Calling an empty std::function throws std::bad_function_call, so a function that does
    // nothing takes its place.
    writeTree(files, manifestWith(c.manifestChange ? c.manifestChange : [](json&) {}), signers.payload);
    if (c.treeChange) c.treeChange();
    EXPECT_EQ(verifyError(), c.error);
  }
  // Everything listed, but no application executable.
  const std::vector<PayloadFile> withoutProgram = {{"app/other.dll", "x"}};
  writeTree(withoutProgram);
  EXPECT_EQ(verifyError(), "Payload application executable is missing");
  // A stop before the catalogue.
  writeTree(files);
  std::stop_source stop;
  stop.request_stop();
  // The tree is valid, so only the stop can be the reason for the throw.
  EXPECT_THROW(verifyPayload(tree, release(), stop.get_token(), signers.trust), std::runtime_error);
}

// Nothing of a refused archive is left, and nothing of it lands beside the destination.
TEST_F(PayloadVerification, ATamperedArchiveIsRefusedBeforeItBecomesATree) {
  const fs::path archive = folder / "staging" / "payload.zip";
  const fs::path extracted = folder / "staging" / "extracted";
  for (const auto& c : test::tamperedPayloads(signers)) {
    SCOPED_TRACE(c.name);
    // Starting from an empty staging folder makes the listing below show what this case alone left
    // behind.
    fs::remove_all(folder / "staging");
    fs::create_directories(folder / "staging");
    writeZipArchive(archive, c.entries);
    std::string error;
    try {
      extractVerifiedPayload(archive, extracted, release(), {}, signers.trust);
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.reason);
    // symlink_status does not follow links, so even a dangling link at the destination would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(extracted)));
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) left.push_back(entry.path().string());
    // The walk gives a directory before its contents, which fixes this order. Anything written
    // beside the destination would appear as a further element.
    EXPECT_EQ(left, std::vector<std::string>({archive.parent_path().string(), archive.string()}));
  }
  // This path lies outside the scratch folder, where the listing above cannot see it.
  EXPECT_FALSE(fs::exists("/tmp/mq-absolute-entry.txt"));

  // The signed archive becomes the tree, with only what its manifest lists.
  fs::remove_all(folder / "staging");
  fs::create_directories(folder / "staging");
  // The same steps with an untouched payload succeed, so the refusals above are due to the
  // tampering and not to the setup.
  packPayload(test::minimalPayloadFiles(), archive, "2.0.0", "stable", "x64", signers.payload);
  extractVerifiedPayload(archive, extracted, release(), {}, signers.trust);
  EXPECT_EQ(readText(extracted / "app" / "MurmurQuill.exe"), "program bytes");
}

// The feed's runs of one build keep their deflated files and pack from them: what they pack
// becomes the same tree as a fresh pack, and the launcher's checks still stand between a kept
// stream and the tree.
TEST_F(PayloadVerification, PacksFromKeptDeflatesBecomeTheSameTree) {
  std::string big(300007, '\0');
  // A repeatable pattern, so every run packs the same bytes. The program and copy.bin share them,
  // giving three files but two distinct contents.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) ^ (i >> 9));
  const std::vector<PayloadFile> files{
      {"app/MurmurQuill.exe", big, true}, {"app/resources/strings.json", "{}"}, {"app/copy.bin", big}};
  // The test never creates this folder; the first pack that is given it has to.
  const fs::path kept = folder / "deflated";
  // catalogMemberTag gives upper-case hex, while the kept files are named in lower case.
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  // packPayload stands outside the try block, so a failure to pack fails the test instead of
  // passing for a refusal by the launcher's checks.
  auto extractError = [&](const std::string& name, const std::optional<fs::path>& deflated) {
    const fs::path archive = folder / (name + ".zip");
    packPayload(files, archive, "2.0.0", "stable", "x64", signers.payload, deflated);
    try {
      extractVerifiedPayload(archive, folder / name, release(), {}, signers.trust);
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
    return std::string();
  };
  auto runnable = [&](const fs::path& file) {
    return (fs::status(file).permissions() & fs::perms::owner_exec) != fs::perms::none;
  };

  // Fresh, then filling the folder, then from it alone.
  for (const auto& [name, deflated] :
       std::vector<std::pair<std::string, std::optional<fs::path>>>{{"fresh", {}}, {"filling", kept}, {"kept", kept}}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(extractError(name, deflated), "");
    for (const auto& file : files) EXPECT_EQ(readText(folder / name / file.path), file.data) << file.path;
    EXPECT_TRUE(runnable(folder / name / "app" / "MurmurQuill.exe"));
    // copy.bin has the program's bytes and the same kept stream, so this shows that the mode
    // belongs to the archive entry and not to the stream.
    EXPECT_FALSE(runnable(folder / name / "app" / "copy.bin"));
  }
  // One stream for each distinct content, named by its digest, and nothing half-written.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(kept)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{lower(catalogMemberTag(big)) + ".deflate",
                                          lower(catalogMemberTag("{}")) + ".deflate"}));

  // A kept stream that is not what its name says goes into the archive as it is, and the archive
  // is refused.
  const auto other = deflateEntry("other", "other bytes");
  {
    // Both the program and copy.bin are packed from this stream. It now holds the deflate of other
    // bytes under the digest of `big`.
    std::ofstream out(kept / (lower(catalogMemberTag(big)) + ".deflate"), std::ios::binary | std::ios::trunc);
    out << other.data;
  }
  // Any error will do: the test does not fix which check is the first to notice.
  EXPECT_NE(extractError("lying", kept), "");
  EXPECT_FALSE(fs::exists(folder / "lying" / "app" / "MurmurQuill.exe"));
}

TEST_F(PayloadVerification, ALinkInAVerifiedTreeIsRefused) {
  const auto files = test::minimalPayloadFiles();
  writeTree(files);
  // A listed file that is a link to a file of the same bytes elsewhere.
  writeText(folder / "elsewhere.json", "{}");
  fs::remove(tree / "app/resources/strings.json");
  fs::create_symlink(folder / "elsewhere.json", tree / "app/resources/strings.json");
  // Size and digest would match if the link were followed, so this refusal shows that the link
  // itself is examined.
  EXPECT_EQ(verifyError(), "Payload file verification failed");
  // An unlisted link to a directory.
  writeTree(files);
  // The manifest does not name this link, so the first pass misses it and the walk has to find it.
  // It points at the parent of the tree, so following it would lead back into the tree.
  fs::create_directory_symlink(folder, tree / "app" / "up");
  EXPECT_EQ(verifyError(), "Payload contains a link");
}

TEST_F(PayloadVerification, FileDigests) {
  writeText(folder / "empty", "");
  // The well-known SHA-256 of no bytes: the first read yields nothing and the hasher is finished
  // without an update.
  EXPECT_EQ(sha256File(folder / "empty", {}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(catalogMemberTag(""), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
  // A file read in several pieces, the last one short, hashes as its bytes do in one go.
  std::string big(300007, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) ^ (i >> 9));
  writeText(folder / "big", big);
  std::string upper = catalogMemberTag(big);
  for (char& c : upper) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The one-pass hash serves as the reference; only its case has to be changed to compare it with
  // the file's digest.
  EXPECT_EQ(sha256File(folder / "big", {}), upper);
  std::stop_source stop;
  stop.request_stop();
  try {
    // Even an empty file meets the stop, because the token is polled before the first read.
    sha256File(folder / "empty", stop.get_token());
    ADD_FAILURE() << "not stopped";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Update cancelled");
  }
}

TEST_F(PayloadVerification, VerifyPayloadCommandExitCodes) {
  const fs::path archive = folder / "a.zip";
  const auto packed = packPayload(test::minimalPayloadFiles(), archive, "2.0.0", "stable", "x64", signers.payload);
  // Writes d.json anew at each call and returns its path, so a later call replaces the descriptor
  // used before.
  auto descriptor = [&](const std::string& digest, int schema = 1) {
    json d{{"schemaVersion", schema},
           {"channel", "stable"},
           {"architecture", "x64"},
           {"version", "2.0.0"},
           {"minimumLauncherVersion", "1.0.0"},
           {"payload", {{"path", "a.zip"}, {"size", packed.size}, {"sha256", digest}}}};
    writeText(folder / "d.json", d.dump());
    return (folder / "d.json").string();
  };
  const std::string program = "MurmurQuill.exe";
  // A leftover scratch folder of an earlier run is cleared first.
  writeText(folder / "a.zip.verify" / "stale.txt", "stale");
  EXPECT_EQ(
      verifyPayloadCommand({program, "--verify-payload", archive.string(), descriptor(packed.sha256)}, signers.trust),
      0);
  EXPECT_FALSE(fs::exists(folder / "a.zip.verify"));
  // One argument too few here, one too many next: the count must be exactly four.
  EXPECT_EQ(verifyPayloadCommand({program, "--verify-payload", archive.string()}, signers.trust), 2);
  EXPECT_EQ(verifyPayloadCommand({program, "--verify-payload", archive.string(), descriptor(packed.sha256), "x"},
                                 signers.trust),
            2);
  EXPECT_EQ(verifyPayloadCommand({program, "--verify-payload", archive.string(), (folder / "none.json").string()},
                                 signers.trust),
            2);
  const std::string other(64, 'a');
  // A well-formed digest that is not the archive's gives 3 before anything is unpacked, so no
  // scratch folder appears.
  EXPECT_EQ(verifyPayloadCommand({program, "--verify-payload", archive.string(), descriptor(other)}, signers.trust), 3);
  EXPECT_FALSE(fs::exists(folder / "a.zip.verify"));
  // A descriptor that can be read but is refused in parsing throws; 2 is kept for a wrong argument
  // count or an unreadable file.
  EXPECT_THROW(verifyPayloadCommand({program, "--verify-payload", archive.string(), descriptor(packed.sha256, 2)},
                                    signers.trust),
               std::runtime_error);
  // A refused archive leaves no scratch tree behind.
  auto entries = test::signedPayloadEntries(
      test::minimalPayloadFiles(), payloadManifestFor("2.0.0", "stable", "x64", test::minimalPayloadFiles()),
      signers.payload);
  // Added after signing, so the manifest does not list it. The descriptor below carries the digest
  // of this very archive, which takes the command past result 3 and on to the extraction.
  entries.push_back({"app/extra.so", "extra"});
  writeZipArchive(archive, entries);
  const std::string digest = sha256File(archive, {});
  EXPECT_THROW(verifyPayloadCommand({program, "--verify-payload", archive.string(), descriptor(digest)}, signers.trust),
               std::runtime_error);
  EXPECT_FALSE(fs::exists(folder / "a.zip.verify"));
}

}  // namespace
}  // namespace murmurquill::launcher
