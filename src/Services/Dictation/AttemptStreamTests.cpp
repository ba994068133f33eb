/*
 * Checks the attempt's stream holder against a fake stream that writes its calls into a list.
 * Table cases run a short series of steps on a fresh holder, collect the answers it gives, and
 * compare both the answers and the calls that reached the stream. The remaining test follows the
 * session id handed from one capture to the next, and needs no stream at all.
 */
#include "Services/Dictation/AttemptStream.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace murmurquill {
namespace {

// A stream that writes down what it was asked, by name.
class NotedStream final : public IStreamingTranscription {
 public:
  // Keeps a reference, so the list must outlive the stream.
  explicit NotedStream(std::vector<std::string>& notes) : notes_(notes) {}
  // Chunks are not noted, as `AttemptStream` itself never pushes them.
  void push(SessionId, std::vector<std::int16_t>) override {}
  void start(TranscriptionRequest, std::unique_ptr<ITranscriptionCallback>) override { notes_.push_back("start"); }
  void finish(CapturedAudio audio, bool replayAllowed) override {
    // Three samples with replay allowed give "finish:3:replay"; without it, "finish:3". The sample
    // count shows that the recording arrived whole.
    notes_.push_back(std::string("finish:") + std::to_string(audio.samples.size()) + (replayAllowed ? ":replay" : ""));
  }
  void close() override { notes_.push_back("close"); }

 private:
  std::vector<std::string>& notes_;
};

SessionId numbered(std::uint8_t n) {
  SessionId id;
  id.bytes[0] = n;
  return id;
}

TEST(AttemptStream, TheAttemptsStreamStartsOnceFinishesOnlyOnceStartedAndCloses) {
  // `notes` is what the stream must have been asked, in order; `answers` is what the steps pushed,
  // in order.
  struct Case {
    const char* name;
    std::function<void(AttemptStream&, std::shared_ptr<IStreamingTranscription>, std::vector<bool>&)> steps;
    std::vector<std::string> notes;
    std::vector<bool> answers;
  };
  // A new recording of three samples for each call, since a successful `finish` moves its audio
  // away.
  const auto audio = [] {
    CapturedAudio recorded;
    recorded.samples.assign(3, 1);
    return recorded;
  };
  const Case cases[] = {
      {"no stream made: nothing starts, the recording is transcribed in one go",
       [&](AttemptStream& s, auto, std::vector<bool>& a) {
         a.push_back(s.startable());
         CapturedAudio recorded = audio();
         a.push_back(s.finish(recorded, true));
         // The recording must still hold its samples after a refused `finish`, because the caller
         // goes on to transcribe it in one go.
         a.push_back(recorded.samples.size() == 3);
         // Closing with no stream must do nothing rather than dereference a null pointer.
         s.close();
       },
       {},
       {false, false, true}},
      {"a made stream starts once",
       [&](AttemptStream& s, auto stream, std::vector<bool>& a) {
         s.replaceStream(stream);
         a.push_back(s.startable());
         s.start({}, nullptr);
         a.push_back(s.startable());
         // The second call is ignored by the holder, which is why "start" is noted once.
         s.start({}, nullptr);
       },
       {"start"},
       {true, false}},
      {"a stream not started is not finished",
       [&](AttemptStream& s, auto stream, std::vector<bool>& a) {
         s.replaceStream(stream);
         CapturedAudio recorded = audio();
         a.push_back(s.finish(recorded, false));
       },
       {},
       {false}},
      {"a started stream gets the whole recording",
       [&](AttemptStream& s, auto stream, std::vector<bool>& a) {
         s.replaceStream(stream);
         s.start({}, nullptr);
         CapturedAudio recorded = audio();
         a.push_back(s.finish(recorded, false));
       },
       {"start", "finish:3"},
       {true}},
      {"the recording may be replayed when the network is there",
       [&](AttemptStream& s, auto stream, std::vector<bool>& a) {
         s.replaceStream(stream);
         s.start({}, nullptr);
         CapturedAudio recorded = audio();
         a.push_back(s.finish(recorded, true));
       },
       {"start", "finish:3:replay"},
       {true}},
      {"a new capture's stream must start again",
       [&](AttemptStream& s, auto stream, std::vector<bool>& a) {
         s.replaceStream(stream);
         s.start({}, nullptr);
         // The same stream object is handed in again, so it is the replacement itself, not a
         // different pointer, that makes it startable.
         s.replaceStream(stream);
         a.push_back(s.startable());
       },
       {"start"},
       {true}},
      {"a given up stream is closed",
       [&](AttemptStream& s, auto stream, std::vector<bool>&) {
         s.replaceStream(stream);
         // Reaches the stream though it was never started: `close` asks only whether there is one.
         s.close();
       },
       {"close"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own lists and holder, so nothing carries over from the row before.
    std::vector<std::string> notes;
    std::vector<bool> answers;
    AttemptStream stream;
    c.steps(stream, std::make_shared<NotedStream>(notes), answers);
    EXPECT_EQ(notes, c.notes);
    EXPECT_EQ(answers, c.answers);
  }
}

// Null streams will do here, as only the remembered session matters.
TEST(AttemptStream, EachCaptureContinuesFromTheOneAskedBefore) {
  AttemptStream stream;
  EXPECT_FALSE(stream.replaceStream(nullptr).has_value()) << "the first capture continues from none";
  stream.captureAsked(numbered(1));
  EXPECT_EQ(stream.replaceStream(nullptr), numbered(1));
  // Replacing the stream again without a `captureAsked` in between returns the same session.
  EXPECT_EQ(stream.replaceStream(nullptr), numbered(1)) << "until another capture is asked for";
  stream.captureAsked(numbered(2));
  EXPECT_EQ(stream.replaceStream(nullptr), numbered(2));
}

TEST(AttemptStream, APreparedStreamIsWantedWhileTheOnboardingRunsUntilOpened) {
  struct Case {
    const char* name;
    std::function<void(AttemptStream&, std::vector<bool>&)> steps;
    std::vector<bool> answers;
    // What `preparedWanted` must say after the last step.
    bool wanted;
  };
  // The wish and the onboarding are two flags, and both must be set. In the first row the wish is
  // set but the onboarding is not, so the result is false.
  const Case cases[] = {
      {"nothing is wanted before the onboarding", [](AttemptStream& s, auto&) { s.wantPrepared(true); }, {}, false},
      {"the onboarding asks for one as it starts",
       [](AttemptStream& s, std::vector<bool>& a) { a.push_back(s.onboarding(true)); },
       {false},
       true},
      {"once opened it is not wanted again",
       [](AttemptStream& s, auto&) {
         s.onboarding(true);
         s.preparedOpened();
       },
       {},
       false},
      {"the network back wants one again",
       [](AttemptStream& s, auto&) {
         s.onboarding(true);
         s.preparedOpened();
         s.wantPrepared(true);
       },
       {},
       true},
      {"an unavailable system wants none",
       [](AttemptStream& s, auto&) {
         s.onboarding(true);
         s.wantPrepared(false);
       },
       {},
       false},
      {"the onboarding's end is told once",
       [](AttemptStream& s, std::vector<bool>& a) {
         s.onboarding(true);
         a.push_back(s.onboarding(false));
         // A second end finds the onboarding already over and answers false, so a caller acts on
         // the end once.
         a.push_back(s.onboarding(false));
         // Sets the wish again after the end; the result stays false because the onboarding no
         // longer runs.
         s.wantPrepared(true);
       },
       {true, false},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AttemptStream stream;
    std::vector<bool> answers;
    c.steps(stream, answers);
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(stream.preparedWanted(), c.wanted);
  }
}

}  // namespace
}  // namespace murmurquill
