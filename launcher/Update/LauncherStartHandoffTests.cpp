#include "launcher/Update/LauncherStartHandoff.h"

#include <gtest/gtest.h>

#include "launcher/Update/LauncherHandoff.h"
#include "launcher/Update/UpdateTestSupport.h"

namespace murmurquill::launcher {
namespace {

namespace fs = std::filesystem;

// The step at a launcher's start, against a feed host nothing answers on: the feed is asked for
// only when there is a note to take, and a start that cannot ask leaves the note untaken.
class StartHandoff : public test::ScratchFolder {
 protected:
  MaintenanceHandoffStep step = makeMaintenanceHandoffStep("127.0.0.1:9", "1.4.0", [] { return PayloadTrust{}; });
  ActivationState state{};
};

TEST_F(StartHandoff, TheFeedIsAskedForOnlyWhenANoteIsThere) {
  const fs::path stateFolder = folder / "state";
  fs::create_directories(stateFolder);
  struct Case {
    const char* what;
    bool retry;
    const char* file;  // a file in "state" before the start, or none
    bool updateFollows;
  };
  const Case cases[] = {
      {"an ordinary start", false, nullptr, false},
      {"a retry start without a note", true, nullptr, true},
      {"an ordinary start with only a taken note", false, "launcher-maintenance.json.consumed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : fs::directory_iterator(stateFolder)) fs::remove(entry.path());
    if (c.file) test::writeText(stateFolder / c.file, "{}");
    MaintenanceContinuation next;
    ASSERT_NO_THROW(next = step(folder, state, c.retry));
    EXPECT_EQ(next.updateFollows, c.updateFollows);
    EXPECT_TRUE(next.relaunch);
    EXPECT_TRUE(next.restartArguments.empty());
  }

  // With a note the feed must answer first; unanswered, the note stays for the next start.
  for (const char* file : {"launcher-maintenance.json", "launcher-maintenance.json.consumed"}) {
    SCOPED_TRACE(file);
    for (const auto& entry : fs::directory_iterator(stateFolder)) fs::remove(entry.path());
    test::writeText(stateFolder / file, "{}");
    EXPECT_ANY_THROW(step(folder, state, true));
    EXPECT_TRUE(fs::exists(stateFolder / file));
  }
}

}  // namespace
}  // namespace murmurquill::launcher
