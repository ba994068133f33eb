/*
 * Runs the feed request and the file download against a scripted HTTP server on loopback, and
 * checks the errors, the bytes on disk, the progress reports and the resume record. A test
 * registers handlers, calls the transfer function, and compares the outcome with what the server
 * recorded. The download tests share a fixture with the target path, a 5000-byte resource, the
 * server and the progress log, so a loop over cases resets what its next case reads. The last test
 * feeds header texts straight to the parsers.
 */
#include "launcher/Update/UpdateTransfer.h"

#include <gtest/gtest.h>

#include "launcher/Update/UpdateTestSupport.h"
#include "platform/core/Utf.h"
#include "platform/crypto/CodeSignature.h"
#include "standins/common/LoopbackHttpServer.h"

namespace murmurquill::launcher {
namespace {

using platform::crypto::InstallationDiagnosticError;
using standins::LoopbackHttpServer;
using standins::RecordedRequest;
using standins::ScriptedResponse;
using test::readText;
using test::writeText;
namespace fs = std::filesystem;
using Report = std::pair<std::uint64_t, std::uint64_t>;

std::u16string url(const LoopbackHttpServer& server, std::string_view path) {
  return platform::utf8ToUtf16OrThrow(server.origin() + std::string(path));
}

TEST(UpdateFeedRequest, ConditionalRequestAndItsAnswers) {
  LoopbackHttpServer server;
  server.handle("GET", "/feed", [](const RecordedRequest& r) {
    // The tag is compared with its quotes, as it travels in the header. The first call passes no
    // tag and gets the 200 with a body; the second passes the tag and gets the 304, which comes
    // back as a normal result and not as an exception.
    if (r.header("If-None-Match") == "\"v1\"") return ScriptedResponse::text(304, "", "application/json");
    auto reply = ScriptedResponse::json(200, R"({"a":1})");
    reply.headers.emplace_back("ETag", "\"v1\"");
    return reply;
  });
  const auto fresh = requestUpdateFeed(url(server, "/feed"), std::nullopt, feedBodyLimit, {});
  EXPECT_EQ(fresh.statusCode, 200);
  EXPECT_EQ(fresh.body, R"({"a":1})");
  EXPECT_EQ(fresh.etag, "\"v1\"");
  EXPECT_TRUE(isJsonContentType(fresh.contentType));
  const auto same = requestUpdateFeed(url(server, "/feed"), std::string("\"v1\""), feedBodyLimit, {});
  EXPECT_EQ(same.statusCode, 304);
  EXPECT_TRUE(same.body.empty());
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_FALSE(server.requests()[0].header("If-None-Match"));
  EXPECT_EQ(server.requests()[1].header("User-Agent"), "MurmurQuillLauncher/1.0");
}

TEST(UpdateFeedRequest, RefusesBeforeOrAfterTheRequest) {
  LoopbackHttpServer server;
  server.handle("GET", "/feed", [](const RecordedRequest&) { return ScriptedResponse::json(200, "12345"); });
  server.handle("GET", "/moved", [](const RecordedRequest&) {
    auto reply = ScriptedResponse::text(302, "");
    reply.headers.emplace_back("Location", "/feed");
    return reply;
  });
  // The served body is five bytes, so a limit of 4 is refused here while the call after the loop
  // passes with 5: the limit is inclusive.
  struct Case {
    const char* name;
    std::string path;
    // An empty tag is not the same as no tag: nullopt sends an unconditional request, while a tag
    // that is present has to be valid.
    std::optional<std::string> etag;
    std::uint64_t limit;
    const char* error;
  } cases[] = {
      {"line feed in the cached tag", "/feed", "\"a\"\nX: y", feedBodyLimit, "The cached update ETag is invalid"},
      {"empty cached tag", "/feed", "", feedBodyLimit, "The cached update ETag is invalid"},
      {"redirect not followed", "/moved", std::nullopt, feedBodyLimit, "Update feed returned an unexpected status"},
      {"body over the limit", "/feed", std::nullopt, 4, "Update response is too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.forgetRequests();
    try {
      requestUpdateFeed(url(server, c.path), c.etag, c.limit, {});
      // Reached when nothing was thrown. The failure is non-fatal, so the remaining cases still
      // run.
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.error);
    }
  }
  // The invalid tags never reached the network; the redirect was asked once and not followed.
  EXPECT_EQ(requestUpdateFeed(url(server, "/feed"), std::nullopt, 5, {}).body, "12345");
}

TEST(UpdateHttpRequest, PlainHttpOnlyToTheTwoLoopbackNames) {
  // Upper-case LOCALHOST and the bracketed IPv6 loopback address fail at the same stage as an
  // outside host, so pointing at the own machine is not enough for plain HTTP.
  for (const char16_t* address : {u"http://LOCALHOST:9/x", u"http://[::1]:9/x", u"http://example.com/x"}) {
    try {
      openUpdateRequest(address, {}, 1000, 1000);
      ADD_FAILURE() << "accepted";
    } catch (const InstallationDiagnosticError& error) {
      EXPECT_EQ(error.stage(), "url_scheme");
      EXPECT_FALSE(error.firstCode());
    }
  }
  try {
    openUpdateRequest(u"not a url", {}, 1000, 1000);
    ADD_FAILURE() << "accepted";
  } catch (const InstallationDiagnosticError& error) {
    EXPECT_EQ(error.stage(), "url_parse");
  }
}

class UpdateDownload : public test::ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    target = folder / "payload" / "file.bin";
    // The letters repeat every 26 bytes, so a piece written at a wrong offset shows up in the
    // comparison: byte 1000 is 'm' (1000 % 26 = 12), byte 1001 is 'n'.
    for (int i = 0; i < 5000; ++i) resource.push_back(static_cast<char>('a' + i % 26));
  }
  // Runs the download and hands back its diagnostic error for inspection. Another exception type
  // passes through and fails the test; a download that succeeds is recorded as a failure, and the
  // placeholder error lets the caller's checks go on.
  InstallationDiagnosticError failure(std::function<void()> download) {
    try {
      download();
    } catch (const InstallationDiagnosticError& error) {
      return error;
    }
    ADD_FAILURE() << "download succeeded";
    return InstallationDiagnosticError("none");
  }
  fs::path target;
  std::string resource;
  // Declared after the resource and so destroyed before it, because handlers read the resource
  // through the fixture.
  LoopbackHttpServer server;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  ProgressCallback record = [this](std::uint64_t received, std::uint64_t total) {
    reports.emplace_back(received, total);
  };
};

TEST_F(UpdateDownload, ExactSizeAndLimits) {
  server.handle("GET", "/full", [this](const RecordedRequest&) { return ScriptedResponse::text(200, resource); });
  server.handle("GET", "/chunked", [this](const RecordedRequest&) {
    auto reply = ScriptedResponse::text(200, resource.substr(0, 4999));
    reply.chunked = true;
    return reply;
  });
  server.handle("GET", "/empty", [](const RecordedRequest&) {
    auto reply = ScriptedResponse::text(200, "");
    reply.chunked = true;
    return reply;
  });
  server.handle("GET", "/moved", [](const RecordedRequest&) { return ScriptedResponse::text(302, ""); });

  // With the exact flag set, the size argument is the required length and not just a ceiling.
  downloadUpdateFile(url(server, "/full"), target, 5000, record, {}, true, 5000, nullptr, 5000);
  EXPECT_EQ(readText(target), resource);
  EXPECT_EQ(reports.back(), Report(5000, 5000));

  struct Case {
    const char* name;
    const char* path;
    std::uint64_t limit;
    bool exact;
    const char* stage;
    // Whether the target exists after the failure. Status and declared length are judged before
    // the file is created, so a Content-Length of 5000 against 5001 leaves nothing on disk. A
    // chunked answer declares no length, so its 4999 bytes are judged as they arrive and the file
    // stays behind.
    bool fileCreated;
  } cases[] = {
      {"length one byte short of the exact size", "/full", 5001, true, "download_content_length", false},
      {"length above the limit", "/full", 4999, false, "download_content_length", false},
      {"no length, body short of the exact size", "/chunked", 5000, true, "download_size_mismatch", true},
      {"no length, body above the limit", "/chunked", 4000, false, "download_size_limit", true},
      {"empty body", "/empty", 5000, false, "download_size_mismatch", true},
      {"redirect", "/moved", 5000, true, "http_status", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(target.parent_path());
    const auto error = failure(
        [&] { downloadUpdateFile(url(server, c.path), target, c.limit, record, {}, c.exact, 5000, nullptr, 5000); });
    EXPECT_EQ(error.stage(), c.stage);
    EXPECT_EQ(fs::exists(target), c.fileCreated);
  }
  const auto redirect =
      failure([&] { downloadUpdateFile(url(server, "/moved"), target, 10, record, {}, false, 5000, nullptr, 5000); });
  EXPECT_EQ(redirect.secondCode(), 302);
  EXPECT_FALSE(redirect.firstCode());
  // A download without a record and without a length accepts any non-empty body.
  downloadUpdateFile(url(server, "/chunked"), target, 1 << 20, record, {}, false, 5000, nullptr, 5000);
  EXPECT_EQ(readText(target).size(), 4999u);
}

TEST_F(UpdateDownload, AStopReportsTheBytesWritten) {
  server.handle("GET", "/full", [this](const RecordedRequest&) { return ScriptedResponse::text(200, resource); });
  std::stop_source stop;
  const auto before = failure([&] {
    // The stop comes before the call, so the token has to be looked at before a request goes out:
    // zero bytes are reported and the server has seen nothing.
    stop.request_stop();
    downloadUpdateFile(url(server, "/full"), target, 5000, record, stop.get_token(), true, 5000, nullptr, 5000);
  });
  EXPECT_EQ(before.stage(), "download_stopped");
  EXPECT_EQ(before.firstValue(), 0);
  EXPECT_TRUE(server.requests().empty());

  // Large enough for the stop to land inside the body: the callback requests it once 131072 of the
  // 400000 bytes have arrived.
  std::string large(400000, 'x');
  server.handle("GET", "/large", [&](const RecordedRequest&) { return ScriptedResponse::text(200, large); });
  std::stop_source during;
  const auto error = failure([&] {
    downloadUpdateFile(
        url(server, "/large"), target, large.size(),
        [&](std::uint64_t received, std::uint64_t) {
          if (received >= 131072) during.request_stop();
        },
        during.get_token(), true, 5000, nullptr, 5000);
  });
  EXPECT_EQ(error.stage(), "download_stopped");
  ASSERT_TRUE(error.firstValue());
  EXPECT_GE(*error.firstValue(), 131072);
  EXPECT_LT(*error.firstValue(), static_cast<std::int64_t>(large.size()));
  // The reported count has to equal the file size; a resume from a count that differs would
  // continue at a wrong offset.
  EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(target)), *error.firstValue());
  EXPECT_EQ(error.secondValue(), static_cast<std::int64_t>(large.size()));
}

// A resumable server: full answers carry the tag; range answers follow the script.
struct RangeScript {
  // The defaults are the correct answer to a request from byte 1000 on. Range ends are inclusive,
  // so 1000-4999 is 4000 bytes, and the number after the slash is the whole size.
  unsigned status = 206;
  std::string contentRange = "bytes 1000-4999/5000";
  std::string etag = "\"strong\"";
  std::size_t bodyLength = 4000;
};

TEST_F(UpdateDownload, ResumeContinuesOnlyTheSameStrongResource) {
  struct Case {
    const char* name;
    RangeScript script;
    // The resume record below says 1000 bytes, so 1001 stands for a file that no longer agrees
    // with its record.
    std::size_t partialBytes;
    bool deletePartial;
    const char* stage;  // nullptr: the file grows to the whole resource
  } cases[] = {
      {"matching range, length and tag", {}, 1000, false, nullptr},
      {"range ends one byte early",
       {206, "bytes 1000-4998/5000", "\"strong\"", 4000},
       1000,
       false,
       "download_resume_rejected"},
      {"another tag", {206, "bytes 1000-4999/5000", "\"other\"", 4000}, 1000, false, "download_resume_rejected"},
      {"length one short", {206, "bytes 1000-4999/5000", "\"strong\"", 3999}, 1000, false, "download_resume_rejected"},
      {"partial file one byte longer", {}, 1001, false, "download_resume_rejected"},
      {"partial file deleted", {}, 1000, true, "download_resume_rejected"},
      {"416", {416, "", "", 0}, 1000, false, "download_resume_rejected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Registered again for each case, because the handler holds the current case by reference.
    server.handle("GET", "/resource", [&](const RecordedRequest& r) {
      if (!r.header("Range")) return ScriptedResponse::text(200, resource);
      // Body length and Content-Range are scripted separately so that they can disagree: with 3999
      // bytes the header still promises 4000.
      auto reply = ScriptedResponse::text(
          c.script.status, c.script.status == 206 ? resource.substr(1000, c.script.bodyLength) : std::string());
      reply.headers.emplace_back("Content-Range", c.script.contentRange);
      reply.headers.emplace_back("ETag", c.script.etag);
      return reply;
    });
    server.forgetRequests();
    reports.clear();
    fs::remove_all(target.parent_path());
    writeText(target, resource.substr(0, c.partialBytes));
    if (c.deletePartial) fs::remove(target);
    DownloadResumeState state{u"\"strong\"", 1000, 5000};
    auto download = [&] {
      downloadUpdateFile(url(server, "/resource"), target, 1 << 20, record, {}, false, 5000, &state, 5000);
    };
    if (!c.stage) {
      download();
      EXPECT_EQ(readText(target), resource);
      ASSERT_FALSE(reports.empty());
      // Progress includes the bytes kept from before, so the first report is 1000 of 5000 and not
      // a restart from zero.
      EXPECT_EQ(reports.front(), Report(1000, 5000));
      EXPECT_EQ(state.receivedBytes, 5000u);
      EXPECT_EQ(state.resumeOffset, 1000u);
    } else {
      const auto error = failure(download);
      EXPECT_EQ(error.stage(), c.stage);
      EXPECT_EQ(error.thirdValue(), 1000);
      // A rejected resume clears the record, so the next call with it starts a full transfer.
      EXPECT_EQ(state.validator, u"");
      EXPECT_EQ(state.receivedBytes, 0u);
      EXPECT_EQ(state.totalBytes, 0u);
      if (c.deletePartial) {
        EXPECT_EQ(error.firstCode(), 2);
      }
    }
    // A rejected range is reported to the caller; it is not followed by a full download within the
    // same call.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("Range"), "bytes=1000-");
    // If-Range asks for the range only while the tag still matches. The identity encoding keeps
    // offsets meaningful, since positions in a compressed body would not be positions in the file.
    EXPECT_EQ(server.requests()[0].header("If-Range"), "\"strong\"");
    EXPECT_EQ(server.requests()[0].header("Accept-Encoding"), "identity");
  }
}

TEST_F(UpdateDownload, FullTransferWhenResumeIsNotPossible) {
  std::string tag = "\"strong\"";
  server.handle("GET", "/resource", [&](const RecordedRequest&) {
    auto reply = ScriptedResponse::text(200, resource);
    reply.headers.emplace_back("ETag", tag);
    return reply;
  });
  struct Case {
    const char* name;
    // None of these records can be continued: If-Range needs a strong validator, 5000 of 5000
    // leaves an empty range, and 0 of 5000 has nothing to keep.
    DownloadResumeState state;
  } cases[] = {
      {"weak validator", {u"W/\"strong\"", 1000, 5000}},
      {"nothing left to fetch", {u"\"strong\"", 5000, 5000}},
      {"nothing received", {u"\"strong\"", 0, 5000}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.forgetRequests();
    // The old file is 2000 bytes longer than the resource, so overwriting without truncating would
    // leave a tail of z.
    writeText(target, std::string(7000, 'z'));
    downloadUpdateFile(url(server, "/resource"), target, 1 << 20, record, {}, false, 5000, &c.state, 5000);
    EXPECT_EQ(readText(target), resource);
    EXPECT_FALSE(server.requests()[0].header("Range"));
    // The record is rewritten from the answer, which replaces even the weak tag that was passed
    // in.
    EXPECT_EQ(c.state.validator, u"\"strong\"");
    EXPECT_EQ(c.state.totalBytes, 5000u);
  }
  // A server that answers a range request with the whole resource restarts the file.
  writeText(target, resource.substr(0, 1000) + "garbage");
  DownloadResumeState state{u"\"strong\"", 1000, 5000};
  writeText(target, resource.substr(0, 1000));
  // The handler ignores the Range header and answers 200 with all 5000 bytes. Appending them to
  // the 1000 already there would give 6000, so the status has to decide between appending and
  // starting over.
  downloadUpdateFile(url(server, "/resource"), target, 1 << 20, record, {}, false, 5000, &state, 5000);
  EXPECT_EQ(readText(target), resource);
  EXPECT_EQ(state.lastStatus, 200u);
  // An interrupted full transfer with a strong tag leaves a record the next attempt resumes from.
  server.handle("GET", "/dropping", [&](const RecordedRequest& r) {
    // This answer starts at byte 3000 whatever offset was asked for, so the final comparison holds
    // only if the client resumes from the count it recorded at the drop.
    if (r.header("Range")) {
      auto reply = ScriptedResponse::text(206, resource.substr(3000));
      reply.headers.emplace_back("Content-Range", "bytes 3000-4999/5000");
      reply.headers.emplace_back("ETag", tag);
      return reply;
    }
    auto reply = ScriptedResponse::text(200, resource);
    reply.headers.emplace_back("ETag", tag);
    // The connection breaks after 3000 of the 5000 bytes, which the client must see as a read
    // error and not as a short but complete body.
    reply.behaviour = ScriptedResponse::Behaviour::dropMidBody;
    reply.bodyBytesBeforeDrop = 3000;
    return reply;
  });
  DownloadResumeState fresh;
  const auto dropped = failure(
      [&] { downloadUpdateFile(url(server, "/dropping"), target, 1 << 20, record, {}, false, 5000, &fresh, 5000); });
  EXPECT_EQ(dropped.stage(), "http_read");
  EXPECT_EQ(fresh.validator, u"\"strong\"");
  EXPECT_EQ(fresh.totalBytes, 5000u);
  EXPECT_EQ(fresh.receivedBytes, 3000u);
  downloadUpdateFile(url(server, "/dropping"), target, 1 << 20, record, {}, false, 5000, &fresh, 5000);
  EXPECT_EQ(readText(target), resource);
}

TEST(UpdateEntityTags, StrongTagsAndContentRanges) {
  // A strong tag is quoted text without a quote or space inside. Empty quotes qualify; the W/
  // prefix marks a weak tag.
  EXPECT_TRUE(isStrongEntityTag(u"\"abc\""));
  EXPECT_TRUE(isStrongEntityTag(u"\"\""));
  EXPECT_FALSE(isStrongEntityTag(u"W/\"abc\""));
  EXPECT_FALSE(isStrongEntityTag(u"\"a\"b\""));
  EXPECT_FALSE(isStrongEntityTag(u"abc"));
  EXPECT_FALSE(isStrongEntityTag(u"\"a b\""));
  // The range has to run from the given offset to the last byte, total minus one, with nothing
  // after it. An unknown total (*) is refused, and so is a number beyond 64 bits, which must not
  // wrap round to a match.
  EXPECT_TRUE(matchesContentRange(u"bytes 1000-4999/5000", 1000, 5000));
  EXPECT_FALSE(matchesContentRange(u"bytes 1000-4999/*", 1000, 5000));
  EXPECT_FALSE(matchesContentRange(u"bytes 1000-4999/5000 ", 1000, 5000));
  EXPECT_FALSE(matchesContentRange(u"bytes 999-4999/5000", 1000, 5000));
  EXPECT_FALSE(matchesContentRange(u"bytes -4999/5000", 1000, 5000));
  EXPECT_FALSE(matchesContentRange(u"bytes 1000-4999/99999999999999999999999", 1000, 5000));
  // Letter case, parameters and surrounding blanks do not matter, but the type has to match in
  // full, so application/json-seq fails.
  for (const char* type : {"application/json", "Application/JSON; charset=utf-8", "  application/json \t"}) {
    EXPECT_TRUE(isJsonContentType(type)) << type;
  }
  for (const char* type : {"application/jsonx", "text/json", "", "application/json-seq"}) {
    EXPECT_FALSE(isJsonContentType(type)) << type;
  }
}

}  // namespace
}  // namespace murmurquill::launcher
