/*
 * Pins down the envelope text, the cached file names, the DSN parser and the on-disk cache by
 * running them on fixed input. The first groups are pure string checks: what the serializer writes
 * must come back unchanged from the parser, and malformed text must give an empty result. The
 * cache tests work on a real folder, where the times the test passes in take the place of a clock.
 * The name format ties the two halves together, since the trim test reads event ids back out of
 * the names `list` returns.
 */
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/crash/CrashTestSupport.h"
#include "platform/crash/Dsn.h"
#include "platform/crash/Envelope.h"
#include "platform/crash/EnvelopeCache.h"

namespace murmurquill::platform::crash {
namespace {
namespace fs = std::filesystem;

TEST(Envelope, ThreeLinesWithPayloadLengthInBytes) {
  const std::string payload = R"({"message":"caf\u00e9","x":"é"})";
  const std::string text = serializeEnvelope("0123", payload);
  EXPECT_EQ(text, "{\"event_id\":\"0123\"}\n{\"length\":" + std::to_string(payload.size()) + ",\"type\":\"event\"}\n" +
                      payload + "\n");
  const auto parsed = parseEnvelope(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->eventId, "0123");
  EXPECT_EQ(parsed->itemType, "event");
  EXPECT_EQ(parsed->payload, payload);
}

TEST(Envelope, MalformedEnvelopesAreRefused) {
  struct Case {
    std::string_view name;
    std::string text;
  };
  // Each text breaks one rule of the format. The second promises 10 bytes where only `{}` and a
  // newline follow; the third ends its 2-byte payload properly and then carries on; in the fifth,
  // -2 must not turn into a huge unsigned length.
  const Case cases[] = {
      {"no item header", "{\"event_id\":\"a\"}\n"},
      {"length longer than payload", "{\"event_id\":\"a\"}\n{\"length\":10,\"type\":\"event\"}\n{}\n"},
      {"trailing bytes after payload", "{\"event_id\":\"a\"}\n{\"length\":2,\"type\":\"event\"}\n{}\nmore"},
      {"header not JSON", "event\n{\"length\":2,\"type\":\"event\"}\n{}\n"},
      {"negative length", "{\"event_id\":\"a\"}\n{\"length\":-2,\"type\":\"event\"}\n{}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(parseEnvelope(c.text));
  }
}

TEST(Envelope, CachedNamesCarryTimeRetryAndEventId) {
  // The id has dashes of its own, so the parser must not split at every dash: time, two-digit
  // retry count, then the rest up to the suffix is the id.
  const std::string id = "0b0e5e0c-7a47-4d59-9d2a-6a9e6f0f6f01";
  EXPECT_EQ(cachedEnvelopeName(1700000000123, 0, id), "1700000000123-00-" + id + ".envelope");
  const auto parsed = parseCachedEnvelopeName("1700000000123-03-" + id + ".envelope");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->unixMs, 1700000000123);
  EXPECT_EQ(parsed->retryCount, 3u);
  EXPECT_EQ(parsed->eventId, id);
  EXPECT_FALSE(parseCachedEnvelopeName("x-00-" + id + ".envelope"));
  EXPECT_FALSE(parseCachedEnvelopeName(id + ".envelope-writing"));
}

TEST(Dsn, ParsesKeyHostAndProjectIntoEndpointAndAuth) {
  const auto dsn = parseDsn("https://0123456789abcdef0123456789abcdef@o1.ingest.example.test/4501");
  ASSERT_TRUE(dsn);
  EXPECT_EQ(dsn->envelopeUrl(), "https://o1.ingest.example.test/api/4501/envelope/");
  EXPECT_EQ(dsn->authHeader("c/1"),
            "Sentry sentry_version=7, sentry_key=0123456789abcdef0123456789abcdef, sentry_client=c/1");
  const auto withPort = parseDsn("http://key@127.0.0.1:8123/7");
  ASSERT_TRUE(withPort);
  EXPECT_EQ(withPort->envelopeUrl(), "http://127.0.0.1:8123/api/7/envelope/");
  // With more than one path segment the last is the project, and the part before it stays in front
  // of `/api/`: /relay/7 becomes /relay/api/7/envelope/.
  const auto withPrefix = parseDsn("https://key@host.test/relay/7");
  ASSERT_TRUE(withPrefix);
  EXPECT_EQ(withPrefix->envelopeUrl(), "https://host.test/relay/api/7/envelope/");
}

TEST(Dsn, MalformedDsnsAreRefused) {
  // In order: nothing at all, a scheme other than http or https, no key, no project, a project
  // that is not a number, and an empty key before the @.
  for (std::string_view bad : {"", "ftp://k@h/1", "https://h/1", "https://k@h/", "https://k@h/abc", "https://@h/1"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseDsn(bad));
  }
}

class EnvelopeCacheTest : public ::testing::Test {
 protected:
  testing::TempFolder folder_;
  fs::path cacheFolder() const { return folder_.path() / "cache"; }
};

TEST_F(EnvelopeCacheTest, StoreLeavesNoTemporaryFileAndListsOldestFirst) {
  EnvelopeCache cache(cacheFolder(), {});
  // The newer envelope is stored first, so a list in order of writing would fail the check below.
  ASSERT_TRUE(cache.store(2000, "b", "two"));
  ASSERT_TRUE(cache.store(1000, "a", "one"));
  const auto files = cache.list();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].filename(), "1000-00-a.envelope");
  EXPECT_EQ(*EnvelopeCache::read(files[1]), "two");
  EXPECT_TRUE(testing::filesIn(cacheFolder(), ".envelope-writing").empty());
}

TEST_F(EnvelopeCacheTest, TrimEnforcesCountSizeAndAgeDroppingOldestFirst) {
  struct Case {
    std::string_view name;
    CacheLimits limits;
    std::vector<std::string> expected;  // event ids kept, oldest first
  };
  const std::int64_t now = 10LL * 24 * 3600 * 1000;
  // Each envelope is 10 bytes, 40 in total. Under the 25-byte limit, dropping a leaves 30, still
  // too much, and dropping b leaves 20, which fits. In the age case a is 8 days old and goes,
  // while b at 6 days stays. The limits a case does not test are wide enough not to interfere.
  const Case cases[] = {
      {"count limit keeps the newest", {2, 1 << 20, std::chrono::hours(24 * 30)}, {"c", "d"}},
      {"size limit keeps the newest that fit", {16, 25, std::chrono::hours(24 * 30)}, {"c", "d"}},
      {"age limit drops older than seven days", {16, 1 << 20, std::chrono::seconds(604800)}, {"b", "c", "d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, envelopes kept by the previous case would still be there and count against the
    // limits.
    fs::remove_all(cacheFolder());
    EnvelopeCache cache(cacheFolder(), c.limits);
    cache.store(now - 8LL * 24 * 3600 * 1000, "a", std::string(10, 'a'));
    cache.store(now - 6LL * 24 * 3600 * 1000, "b", std::string(10, 'b'));
    cache.store(now - 1000, "c", std::string(10, 'c'));
    cache.store(now, "d", std::string(10, 'd'));
    std::ofstream(cacheFolder() / "unrelated.txt") << "stays";
    cache.trim(now);
    std::vector<std::string> kept;
    for (const auto& f : cache.list()) kept.push_back(parseCachedEnvelopeName(f.filename().string())->eventId);
    EXPECT_EQ(kept, c.expected);
    EXPECT_TRUE(fs::exists(cacheFolder() / "unrelated.txt"));
  }
}

TEST_F(EnvelopeCacheTest, TrimRemovesWhatAStoreKilledBeforeItsRenameLeft) {
  EnvelopeCache cache(cacheFolder(), {});
  ASSERT_TRUE(cache.store(1000, "kept", "whole"));
  std::ofstream(cacheFolder() / "killed.envelope-writing") << "half an env";
  std::ofstream(folder_.path() / "outside") << "outside";
  // The link carries the temporary suffix but points outside the cache, so a trim that went by the
  // name alone would take it for a leftover.
  fs::create_symlink(folder_.path() / "outside", cacheFolder() / "linked.envelope-writing");
  cache.trim(2000);
  EXPECT_FALSE(fs::exists(cacheFolder() / "killed.envelope-writing"));
  EXPECT_TRUE(fs::is_symlink(cacheFolder() / "linked.envelope-writing")) << "a link is neither followed nor removed";
  EXPECT_TRUE(fs::exists(folder_.path() / "outside"));
  ASSERT_EQ(cache.list().size(), 1u);
  EXPECT_EQ(*EnvelopeCache::read(cache.list().front()), "whole");
}

}  // namespace
}  // namespace murmurquill::platform::crash
