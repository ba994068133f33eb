/*
 * Checks the spool rules and the delivery loop on real files in scratch directories, with time and
 * service under the test's control. ScriptedDelivery fills the hooks of EvidenceSettings, so
 * starting a process, waiting a second and posting an event become counters and lists that the
 * tests compare. Its records grow over all calls made with one object, so a second delivery in the
 * same test adds to the first one's. The EvidenceUpload tests leave the scripted sender out and
 * post over HTTP to a local CrashIntake.
 */
#include <gtest/gtest.h>

#include <deque>

#include "launcher/Evidence/EvidenceTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/fs/File.h"
#include "platform/http/HttpClient.h"
#include "standins/common/TestCertificateAuthority.h"
#include "standins/crash_intake/CrashIntake.h"

namespace murmurquill::launcher {
namespace {

using namespace evidence_test;
using namespace std::chrono_literals;

// Each inner pair starts with a string, so the JSON library builds an object from the list, not an
// array of arrays.
json eventNamed(const std::string& id) { return {{"event_id", id}, {"message", "Murmur Quill startup: test"}}; }

// A delivery against a scripted service: each send takes the next answer (status, Retry-After),
// the seconds waited are counted, and a test may act after any second.
struct ScriptedDelivery {
  // The hooks capture this, so an instance must stay where it was built and must not be copied or
  // moved. The DSN has to be non-empty, because a delivery without one returns before it sends;
  // the scripted sender never contacts its host.
  explicit ScriptedDelivery(const ScratchRoot& scratch) {
    settings.root = scratch.path();
    settings.dsn = "https://0123456789abcdef0123456789abcdef@crash.example.invalid/7";
    settings.consent = [this] { return consent; };
    settings.startDelivery = [this] { ++deliveriesStarted; };
    settings.waitOneSecond = [this] {
      ++secondsWaited;
      // Runs inside the wait hook, before deliverStartupEvidence looks at consent, the maintenance
      // file and the spool. What a test changes here therefore takes effect in the same second.
      if (afterSecond) afterSecond(secondsWaited);
    };
    settings.send = [this](const std::string& id, const std::string& body, unsigned& wait) -> unsigned {
      sent.push_back(id);
      bodies.push_back(body);
      // Called while the pass is under way and its file list is already made, which lets a test
      // spool something the pass cannot see.
      if (onSend) onSend(id);
      sentAtSecond.push_back(secondsWaited);
      // A script needs to name only the unusual answers; once they are used up, each further event
      // is delivered.
      if (answers.empty()) return 200;
      const auto [status, retryAfter] = answers.front();
      answers.pop_front();
      // Applies the same rule as sendStartupEvidenceEvent, since deliverStartupEvidence itself
      // does not limit what a sender puts into the wait.
      if (retryAfter) wait = std::max(wait, std::min(*retryAfter, 86400u));
      return status;
    };
  }
  EvidenceSettings settings;
  bool consent = true;
  int deliveriesStarted = 0;
  unsigned secondsWaited = 0;
  std::function<void(unsigned)> afterSecond;
  std::function<void(const std::string&)> onSend;
  std::deque<std::pair<unsigned, std::optional<unsigned>>> answers;
  std::vector<std::string> sent, bodies;
  std::vector<unsigned> sentAtSecond;
};

// The refused names fail for different reasons: upper-case digits, 31 digits instead of 32, and a
// tail of "x" because only the text after the last dot counts, even though a valid id stands
// before it.
TEST(EvidenceSpool, RunIdsAreLowerCaseHexTailsOfTheJobName) {
  struct Case {
    std::string job;
    std::optional<std::string> runId;
  };
  const Case cases[] = {
      {std::string(runtimeJobPrefix) + runA, runA},
      {runA, runA},
      {std::string(runtimeJobPrefix) + "0123456789ABCDEF0123456789abcdef", std::nullopt},
      {std::string(runtimeJobPrefix) + "0123456789abcdef0123456789abcde", std::nullopt},
      {"Local\\MurmurQuill.Runtime." + std::string(runA) + ".x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(runIdOfJobName(c.job), c.runId) << c.job;
}

TEST(EvidenceSpool, TheWriterPublishesWholeDocumentsWithinTheLimit) {
  const ScratchRoot scratch;
  fs::create_directories(scratch.spool());
  fs::create_directories(scratch.spool());
  const fs::path target = scratch.spool() / (std::string(runA) + ".event");
  ASSERT_TRUE(writeEvidenceFile(target, json::array({eventNamed(runA)})));
  EXPECT_EQ(readAll(target), json::array({eventNamed(runA)}).dump());
  // The temporary file was moved over the target, not copied, so none is left.
  EXPECT_FALSE(fs::exists(scratch.spool() / (std::string(runA) + ".writing")));
  // Too large, or not UTF-8: refused, and the published file keeps its content.
  const std::string previous = readAll(target);
  // The dumped string gains two quotes, so this document is 2097154 bytes long and is refused
  // before a file is opened.
  EXPECT_FALSE(writeEvidenceFile(target, json(std::string(evidenceDocumentLimit, 'x'))));
  // These bytes are not UTF-8, so dump throws and the writer turns that into false.
  EXPECT_FALSE(writeEvidenceFile(target, json(std::string("\xff\xfe"))));
  EXPECT_EQ(readAll(target), previous);
  // Exactly the limit is written.
  EXPECT_TRUE(writeEvidenceFile(target, json(std::string(evidenceDocumentLimit - 2, 'x'))));
  // 2097150 characters and two quotes make exactly 2097152 bytes, which shows that the limit
  // itself is allowed.
  EXPECT_EQ(fs::file_size(target), evidenceDocumentLimit);
}

// Tests the rules for count, age and consent one after another on the same spool, each time
// arranged so that only one of them can remove a run.
TEST(EvidenceSpool, CleanUpKeepsSevenRecentRunsAndWhatIsNotARun) {
  platform::ManualClock clock(1765872000123);
  const platform::ScopedClockOverride useClock(clock);
  const ScratchRoot scratch;
  fs::create_directories(scratch.spool());
  const fs::path spool = scratch.spool();
  const auto at = [&](std::chrono::seconds ago) {
    // Ages are measured from the overridden clock that pruning also reads, so they do not depend
    // on when the test runs. from_sys undoes the conversion that pruning makes.
    return std::chrono::file_clock::from_sys(platform::systemTimePoint() - ago);
  };
  std::vector<std::string> runs;
  // Run 0 is the newest at 1000 s and run 7 the oldest at 8000 s. All are far below the retention
  // of 604800 s, so only the count can remove run 7, at position 7.
  for (int i = 0; i < 8; ++i) {
    std::string id(32, 'a');
    id[31] = static_cast<char>('0' + i);
    runs.push_back(id);
    writeAll(spool / (id + ".json"), "{}");
    writeAll(spool / (id + ".event"), "[]");
    fs::last_write_time(spool / (id + ".json"), at(std::chrono::seconds(1000 * (i + 1))));
    fs::last_write_time(spool / (id + ".event"), at(std::chrono::seconds(1000 * (i + 1) + 1)));
  }
  // Thirty days old and still kept: the upper-case name is no run id, so its age is never looked
  // at.
  const std::string upper = "ABCDEF0123456789ABCDEF0123456789";
  writeAll(spool / (upper + ".event"), "[]");
  fs::last_write_time(spool / (upper + ".event"), at(std::chrono::hours(24 * 30)));
  writeAll(spool / "delivery.lock", "");
  ScriptedDelivery delivery(scratch);
  pruneStartupEvidence(delivery.settings);
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(fs::exists(spool / (runs[i] + ".event"))) << i;
  EXPECT_FALSE(fs::exists(spool / (runs[7] + ".event")));
  EXPECT_FALSE(fs::exists(spool / (runs[7] + ".json")));
  EXPECT_TRUE(fs::exists(spool / (upper + ".event")));
  EXPECT_TRUE(fs::exists(spool / "delivery.lock"));

  // A run whose newest file is eight days old goes, even alone.
  for (int i = 1; i < 7; ++i) {
    // Leaves run 0 alone at position 0, so the count cannot be what removes it below. Eight days
    // are 691200 s, beyond the 604800 s kept.
    fs::remove(spool / (runs[i] + ".event"));
    fs::remove(spool / (runs[i] + ".json"));
  }
  fs::last_write_time(spool / (runs[0] + ".event"), at(std::chrono::hours(24 * 8)));
  fs::last_write_time(spool / (runs[0] + ".json"), at(std::chrono::hours(24 * 8)));
  pruneStartupEvidence(delivery.settings);
  EXPECT_FALSE(fs::exists(spool / (runs[0] + ".event")));

  // Consent off: every run goes.
  writeAll(spool / (std::string(runB) + ".fixture"), "[]");
  // The consent hook reads this member on each call, so the change already holds for the next
  // pruning.
  delivery.consent = false;
  pruneStartupEvidence(delivery.settings);
  EXPECT_FALSE(fs::exists(spool / (std::string(runB) + ".fixture")));
  EXPECT_TRUE(fs::exists(spool / "delivery.lock"));
}

TEST(EvidenceSpool, ASnapshotIsDiscardedWhenItsRunBecameReady) {
  const ScratchRoot scratch;
  fs::create_directories(scratch.spool());
  for (const char* extension : {".json", ".tmp", ".event"})
    writeAll(scratch.spool() / (std::string(runA) + extension), "{}");
  // Takes the full job name, as the id is cut out after its last dot.
  discardStartupSnapshot(scratch.path(), std::string(runtimeJobPrefix) + runA);
  EXPECT_FALSE(fs::exists(scratch.spool() / (std::string(runA) + ".json")));
  EXPECT_FALSE(fs::exists(scratch.spool() / (std::string(runA) + ".tmp")));
  EXPECT_TRUE(fs::exists(scratch.spool() / (std::string(runA) + ".event")));
}

// Each case after the second changes one thing against the first, so a failure points at the
// condition that was not applied.
TEST(EvidenceSpool, ADeliveryStartsOnlyForEventsItMayDeliver) {
  struct Case {
    const char* title;
    std::string file;
    std::size_t size;
    std::string dsn;
    bool consent;
    bool started;
  };
  const std::string dsn = "https://0123456789abcdef0123456789abcdef@crash.example.invalid/7";
  const Case cases[] = {
      {"an event", std::string(runA) + ".event", 10, dsn, true, true},
      {"exactly the limit", std::string(runA) + ".event", evidenceDocumentLimit, dsn, true, true},
      {"one byte over", std::string(runA) + ".event", evidenceDocumentLimit + 1, dsn, true, false},
      {"a fixture", std::string(runA) + ".fixture", 10, dsn, true, false},
      {"upper-case run id", "0123456789ABCDEF0123456789ABCDEF.event", 10, dsn, true, false},
      {"no DSN", std::string(runA) + ".event", 10, "", true, false},
      {"consent off", std::string(runA) + ".event", 10, dsn, false, false},
  };
  for (const auto& c : cases) {
    const ScratchRoot scratch;
    fs::create_directories(scratch.spool());
    // Blanks are enough, because the check before a start looks at name, type and size and does
    // not parse the content.
    writeAll(scratch.spool() / c.file, std::string(c.size, ' '));
    ScriptedDelivery delivery(scratch);
    delivery.settings.dsn = c.dsn;
    delivery.consent = c.consent;
    startStartupEvidenceDelivery(delivery.settings);
    EXPECT_EQ(delivery.deliveriesStarted, c.started ? 1 : 0) << c.title;
  }
}

// Follows one run through a retry and then a refusal, using the same ScriptedDelivery for both
// deliveries.
TEST(EvidenceDelivery, DeliversRefusesAndKeepsEventsByTheirStatus) {
  const ScratchRoot scratch;
  fs::create_directories(scratch.spool());
  const fs::path event = scratch.spool() / (std::string(runA) + ".event");
  const fs::path rejected = scratch.spool() / (std::string(runA) + ".rejected");
  const fs::path snapshot = scratch.spool() / (std::string(runA) + ".json");
  ScriptedDelivery delivery(scratch);

  // Three events, the second answered 503: the first is gone, the other two wait, failed one first.
  writeEvidenceFile(event, json::array({eventNamed("e1"), eventNamed("e2"), eventNamed("e3")}));
  writeAll(snapshot, "{}");
  // The first pass sends e1 and stops this file at e2, so e3 is not tried yet. Five seconds later
  // the script is empty, and e2 and e3 both get 200.
  delivery.answers = {{200, std::nullopt}, {503, std::nullopt}};
  // Looks at the file during the wait, when it must already have been rewritten without e1. A
  // process that ended now would leave just e2 and e3 to send.
  delivery.afterSecond = [&](unsigned second) {
    if (second == 1) {
      EXPECT_EQ(json::parse(readAll(event)), json::array({eventNamed("e2"), eventNamed("e3")}));
    }
  };
  EXPECT_EQ(deliverStartupEvidence(delivery.settings), 0);
  EXPECT_EQ(delivery.sent, (std::vector<std::string>{"e1", "e2", "e2", "e3"}));
  EXPECT_EQ(delivery.sentAtSecond, (std::vector<unsigned>{0, 0, 5, 5}));
  EXPECT_FALSE(fs::exists(event));
  // The ".json" snapshot goes together with the event file once the last event is settled.
  EXPECT_FALSE(fs::exists(snapshot));
  // Nothing came in during the pass, so no fresh delivery follows it.
  EXPECT_EQ(delivery.deliveriesStarted, 0);
  EXPECT_FALSE(fs::exists(scratch.spool() / "delivery.lock"));

  // A refused event: its status in ".rejected", and the run's files are gone.
  writeEvidenceFile(event, eventNamed("e4"));
  writeAll(snapshot, "{}");
  // 400 is neither 200 nor a retry status, so the event is recorded and dropped without a wait.
  // The hook that checks the file after the first second is still set, but it is not called again.
  delivery.answers = {{400, std::nullopt}};
  // An incident spooled while the pass runs gets a delivery of its own once the pass is done.
  delivery.onSend = [&](const std::string&) {
    writeEvidenceFile(scratch.spool() / (std::string(runB) + ".event"), eventNamed("late"));
  };
  EXPECT_EQ(deliverStartupEvidence(delivery.settings), 0);
  EXPECT_EQ(readAll(rejected), "400\r\n");
  EXPECT_FALSE(fs::exists(event));
  EXPECT_FALSE(fs::exists(snapshot));
  // The late event missed the pass's file list. It was found by the check made after the lock was
  // released, which asked for one new delivery.
  EXPECT_EQ(delivery.deliveriesStarted, 1);
}

// Setting a file aside settles it, so the delivery returns 0 with no retry. In the second case
// "ok" is sent before the bad element is reached; in the others nothing is sent.
TEST(EvidenceDelivery, UnusableFilesAreSetAsideWithWhatTheyStillHold) {
  struct Case {
    const char* title;
    std::string content;
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {"not JSON", "[{\"event_id\":", {}},
      {"an element without an id", json::array({eventNamed("ok"), json{{"id", 1}}}).dump(), {"ok"}},
      {"an id that is not text", json::array({json{{"event_id", 5}}}).dump(), {}},
      {"not an object", json::array({"text"}).dump(), {}},
  };
  for (const auto& c : cases) {
    const ScratchRoot scratch;
    fs::create_directories(scratch.spool());
    const fs::path event = scratch.spool() / (std::string(runA) + ".event");
    writeAll(event, c.content);
    ScriptedDelivery delivery(scratch);
    EXPECT_EQ(deliverStartupEvidence(delivery.settings), 0) << c.title;
    EXPECT_EQ(delivery.sent, c.sent) << c.title;
    EXPECT_FALSE(fs::exists(event)) << c.title;
    EXPECT_TRUE(fs::exists(scratch.spool() / (std::string(runA) + ".rejected"))) << c.title;
  }
}

// Compares the counted second of each attempt, which shows the length of every wait between passes
// without any real waiting.
TEST(EvidenceDelivery, BackOffFollowsRetryAfterForOnePassOnly) {
  struct Case {
    const char* title;
    std::vector<std::pair<unsigned, std::optional<unsigned>>> answers;
    std::vector<unsigned> sentAtSecond;
  };
  // In the first case the waits are 5, 10 and 20, so the attempts fall at 0, 5, 15 and 35. In the
  // second, 120 replaces the first wait of 5 while the back-off still doubles to 10, so the third
  // attempt comes at 130. In the third, the scripted sender cuts 100000 to 86400.
  const Case cases[] = {
      {"plain retries double", {{500, std::nullopt}, {0, std::nullopt}, {408, std::nullopt}}, {0, 5, 15, 35}},
      {"Retry-After 120, then the back-off", {{429, 120u}, {429, std::nullopt}}, {0, 120, 130}},
      {"Retry-After beyond a day", {{503, 100000u}}, {0, 86400}},
  };
  for (const auto& c : cases) {
    const ScratchRoot scratch;
    fs::create_directories(scratch.spool());
    writeEvidenceFile(scratch.spool() / (std::string(runA) + ".event"), eventNamed("e"));
    ScriptedDelivery delivery(scratch);
    delivery.answers.assign(c.answers.begin(), c.answers.end());
    EXPECT_EQ(deliverStartupEvidence(delivery.settings), 0) << c.title;
    EXPECT_EQ(delivery.sentAtSecond, c.sentAtSecond) << c.title;
  }
}

// The 500 forces a wait of five seconds and the change comes after the second one. A count of
// exactly two therefore proves that the wait was broken off at once.
TEST(EvidenceDelivery, StopsWhileWaitingWhenConsentEndsAnUpgradeIsPendingOrTheSpoolIsGone) {
  struct Case {
    const char* title;
    std::function<void(ScriptedDelivery&, const ScratchRoot&)> act;
    bool filesRemain;
  };
  // Both cases return 0 but differ in what stays: consent off prunes every run, while a pending
  // upgrade leaves the spool for a later delivery.
  const Case cases[] = {
      {"consent off", [](ScriptedDelivery& d, const ScratchRoot&) { d.consent = false; }, false},
      {"self-upgrade pending",
       [](ScriptedDelivery&, const ScratchRoot& s) {
         writeAll(s.path() / "state" / "launcher-maintenance.json", "{}");
       },
       true},
  };
  for (const auto& c : cases) {
    const ScratchRoot scratch;
    fs::create_directories(scratch.spool());
    const fs::path event = scratch.spool() / (std::string(runA) + ".event");
    writeEvidenceFile(event, eventNamed("e"));
    // A fixture is never posted, so its removal can only come from pruning, not from a delivery of
    // its file.
    writeAll(scratch.spool() / (std::string(runB) + ".fixture"), "[]");
    ScriptedDelivery delivery(scratch);
    delivery.answers = {{500, std::nullopt}};
    delivery.afterSecond = [&](unsigned second) {
      if (second == 2) c.act(delivery, scratch);
    };
    EXPECT_EQ(deliverStartupEvidence(delivery.settings), 0) << c.title;
    EXPECT_EQ(delivery.secondsWaited, 2u) << c.title;
    EXPECT_EQ(fs::exists(event), c.filesRemain) << c.title;
    EXPECT_EQ(fs::exists(scratch.spool() / (std::string(runB) + ".fixture")), c.filesRemain) << c.title;
    EXPECT_FALSE(fs::exists(scratch.spool() / "delivery.lock")) << c.title;
  }
}

// Opens the lock with the same options as deliverStartupEvidence. Sharing nothing makes the second
// open fail even within one process, so no second process is needed here.
TEST(EvidenceDelivery, OnlyOneDeliveryWorksAtATime) {
  const ScratchRoot scratch;
  fs::create_directories(scratch.spool());
  writeEvidenceFile(scratch.spool() / (std::string(runA) + ".event"), eventNamed("e"));
  platform::fs::FileOpenOptions options;
  options.access = platform::fs::fileAccess::write;
  options.share = platform::fs::fileShare::none;
  options.disposition = platform::fs::CreateDisposition::openAlways;
  options.deleteOnClose = true;
  auto held = platform::fs::openFile(scratch.spool() / "delivery.lock", options);
  ASSERT_TRUE(held.handle.valid());
  ScriptedDelivery delivery(scratch);
  // The call returns before the first pass, so the event is still there for the delivery after the
  // lock is closed.
  EXPECT_EQ(deliverStartupEvidence(delivery.settings), 1);
  EXPECT_TRUE(delivery.sent.empty());
  // Its clean-up leaves the lock of the delivery that holds it.
  pruneStartupEvidence(delivery.settings);
  EXPECT_TRUE(fs::exists(scratch.spool() / "delivery.lock"));
  held.handle.close();
  EXPECT_EQ(deliverStartupEvidence(delivery.settings), 0);
  EXPECT_EQ(delivery.sent, std::vector<std::string>{"e"});
}

// Pruning still runs, but the event is recent and consent is on, so it stays in the spool.
TEST(EvidenceDelivery, WithoutADsnItOnlyCleansUp) {
  const ScratchRoot scratch;
  fs::create_directories(scratch.spool());
  writeEvidenceFile(scratch.spool() / (std::string(runA) + ".event"), eventNamed("e"));
  ScriptedDelivery delivery(scratch);
  delivery.settings.dsn.clear();
  EXPECT_EQ(deliverStartupEvidence(delivery.settings), 0);
  EXPECT_TRUE(delivery.sent.empty());
  EXPECT_EQ(delivery.deliveriesStarted, 0);
  EXPECT_TRUE(fs::exists(scratch.spool() / (std::string(runA) + ".event")));
}

TEST(EvidenceUpload, PostsOneEnvelopeToThePortTheDsnNames) {
  standins::CrashIntake intake;
  const std::string dsn = intake.dsn();
  // Makes sure the DSN names its port; otherwise the upload below would not show that the port is
  // taken from it.
  ASSERT_NE(dsn.find(":" + std::to_string(intake.port()) + "/"), std::string::npos);
  const std::string body = eventNamed(runA).dump();
  unsigned wait = 5;
  EXPECT_EQ(sendStartupEvidenceEvent(dsn, runA, body, wait), 200u);
  ASSERT_EQ(intake.envelopes().size(), 1u);
  const auto received = intake.envelopes().front();
  EXPECT_EQ(received.eventId, runA);
  EXPECT_EQ(received.payload, body);
  EXPECT_EQ(received.dsn, dsn);
  // The DSN travels in the envelope's first line; the request carries no authentication header.
  EXPECT_EQ(received.authHeader, "");
  EXPECT_EQ(received.contentType, "application/x-sentry-envelope");
  EXPECT_EQ(received.userAgent, "MurmurQuill Startup Diagnostics");
  // Object keys are dumped in alphabetical order, which puts dsn before event_id and length before
  // type. The comparison fixes the exact bytes, with a newline after each of the three parts.
  EXPECT_EQ(startupEvidenceEnvelope(dsn, runA, body), "{\"dsn\":\"" + dsn + "\",\"event_id\":\"" + runA +
                                                          "\"}\n{\"length\":" + std::to_string(body.size()) +
                                                          ",\"type\":\"event\"}\n" + body + "\n");

  struct Case {
    unsigned status;
    std::string retryAfter;
    unsigned waitAfter;
  };
  // Starting from a wait of 5, 120 raises it and 100000 is cut to 86400, while 3 is shorter and
  // changes nothing. With 500 the header is not read at all, so the wait stays 5 despite the 120.
  const Case cases[] = {{429, "120", 120}, {503, "100000", 86400}, {429, "3", 5}, {500, "120", 5}, {400, "", 5}};
  for (const auto& c : cases) {
    intake.answerNextWith({{c.status, c.retryAfter}});
    wait = 5;
    EXPECT_EQ(sendStartupEvidenceEvent(dsn, runA, body, wait), c.status);
    EXPECT_EQ(wait, c.waitAfter) << c.status << " " << c.retryAfter;
  }
  // A DSN of another key is no credential.
  const std::string other =
      "http://ffffffffffffffffffffffffffffffff@127.0.0.1:" + std::to_string(intake.port()) + "/4242";
  // A 401 is returned like any other status; in a delivery it would refuse the event, as it is not
  // a retry status.
  EXPECT_EQ(sendStartupEvidenceEvent(other, runA, body, wait), 401u);
  // Request handles may close after the call has returned, so the test waits up to 20 s for the
  // sessions to end and fails if one remains.
  EXPECT_TRUE(platform::http::waitForNoActiveSessions(20s));
}

// Uses a host name that reaches the intake only through a remap tied to one port. A 200 therefore
// proves which port the sender asked for: 443 from the https scheme, or 8443 from the DSN.
TEST(EvidenceUpload, ADsnWithoutAPortGoesToPort443OfItsHost) {
  standins::TestCertificateAuthority authority;
  standins::CrashIntake::Options options;
  options.authority = &authority;
  options.hostNames = {"crash.murmurquill.test"};
  standins::CrashIntake intake(options);
  struct Case {
    std::string dsn;
    std::uint16_t remappedPort;
  };
  const Case cases[] = {
      {"https://0123456789abcdef0123456789abcdef@crash.murmurquill.test/4242", 443},
      {"https://0123456789abcdef0123456789abcdef@crash.murmurquill.test:8443/4242", 8443},
  };
  for (const auto& c : cases) {
    platform::http::NetworkOverrides overrides;
    overrides.remaps.push_back({"crash.murmurquill.test", c.remappedPort, intake.port()});
    // The intake's certificate comes from the test's own authority, so the https connection needs
    // that authority to be trusted as well.
    overrides.extraTrustedCaPem.push_back(authority.certificatePem());
    platform::http::setNetworkOverrides(overrides);
    unsigned wait = 5;
    EXPECT_EQ(sendStartupEvidenceEvent(c.dsn, runA, "{}", wait), 200u) << c.dsn;
  }
  // Clears the overrides so that later tests do not inherit the remap and the extra authority.
  platform::http::setNetworkOverrides({});
  ASSERT_EQ(intake.envelopes().size(), 2u);
  EXPECT_EQ(intake.envelopes()[1].dsn, cases[1].dsn);
  EXPECT_TRUE(platform::http::waitForNoActiveSessions(20s));
}

TEST(EvidenceUpload, ADeliveryEmptiesTheSpoolIntoTheIntake) {
  standins::CrashIntake intake;
  const ScratchRoot scratch;
  fs::create_directories(scratch.spool());
  writeEvidenceFile(scratch.spool() / (std::string(runA) + ".event"),
                    json::array({eventNamed(runA), eventNamed(runB)}));
  ScriptedDelivery delivery(scratch);
  delivery.settings.dsn = intake.dsn();
  // An empty hook makes the delivery use sendStartupEvidenceEvent, while the waits stay scripted.
  delivery.settings.send = nullptr;
  // The Retry-After of 1 is shorter than the first back-off, so the delivery still waits five
  // counted seconds before it posts the first event again.
  intake.answerNextWith({{503, "1"}});
  EXPECT_EQ(deliverStartupEvidence(delivery.settings), 0);
  // Three posts are made, but the one answered 503 is not among the envelopes, so each event
  // appears once and in its order in the file.
  ASSERT_EQ(intake.envelopes().size(), 2u);
  EXPECT_EQ(intake.envelopes()[0].eventId, runA);
  EXPECT_EQ(intake.envelopes()[1].eventId, runB);
  EXPECT_EQ(delivery.secondsWaited, 5u);
  EXPECT_FALSE(fs::exists(scratch.spool() / (std::string(runA) + ".event")));
  EXPECT_TRUE(platform::http::waitForNoActiveSessions(20s));
}

}  // namespace
}  // namespace murmurquill::launcher
