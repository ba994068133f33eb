/*
 * Runs the selections reader and loader on real files in a temporary folder. Each case checks both
 * the returned value and the diagnostic lines written on the way. A sink installed for the length
 * of a scope catches those lines.
 */
#include "Services/Backend/ToneSelections.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string_view>

#include "Services/Foundation/Diagnostics/RecordingDiagnosticTestSupport.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill {
namespace {

using platform::testing::TempFolder;
using platform::testing::writeFileBytes;

// Installs a line-collecting sink for one test and clears the slot after.
class ToneSelectionsLines {
 public:
  // The slot is shared by the whole process, so two of these objects must not be alive at once.
  // `lines` already exists here, because members are initialised before the constructor body runs.
  ToneSelectionsLines() { recordingDiagnosticSink.store(lines); }
  ~ToneSelectionsLines() { recordingDiagnosticSink.store(nullptr); }
  // A copy would empty the slot when it is destroyed, while the first object still expects lines.
  ToneSelectionsLines(const ToneSelectionsLines&) = delete;
  ToneSelectionsLines& operator=(const ToneSelectionsLines&) = delete;

  std::shared_ptr<testing::CollectedDiagnosticLines> lines = std::make_shared<testing::CollectedDiagnosticLines>();
};

TEST(ToneSelections, ReadingSaysWhyThereIsNoMapAndLoadingReportsOnlyALostFile) {
  // `problem` is what the reader must report; nullopt means that it must return the map.
  struct Case {
    std::string_view name;
    std::optional<std::string_view> content;  // nullopt: no file
    std::optional<ToneSelectionsProblem> problem;
    std::string_view line;  // the diagnostic loading writes; empty for none
  };
  const Case cases[] = {
      {"a first run has no file", std::nullopt, ToneSelectionsProblem::missing, ""},
      {"text that is not JSON", "{\"app\":", ToneSelectionsProblem::malformed, "reason=malformed"},
      {"a top level that is not an object", "[\"app\"]", ToneSelectionsProblem::malformed, "reason=malformed"},
      {"a member that is not a string", R"({"app":"tone","other":3})", ToneSelectionsProblem::malformed,
       "reason=malformed"},
      {"selections read whole", R"({"app":"tone","other":"default"})", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const auto path = folder / "tones.json";
    if (c.content) writeFileBytes(path, *c.content);

    // Read before the sink is installed, so the lines counted below come from loading alone.
    const auto read = readToneSelections(path);
    ToneSelectionsLines sink;
    const ToneSelections loaded = loadToneSelections(path);
    if (c.problem) {
      ASSERT_FALSE(read.ok());
      // The reader tells the problems apart, while the loader turns each of them into an empty
      // map.
      EXPECT_EQ(read.error(), *c.problem);
      EXPECT_TRUE(loaded.empty());
    } else {
      ASSERT_TRUE(read.ok());
      // Only the last row gets here, so its expected map can be written out.
      EXPECT_EQ(read.value(), (ToneSelections{{"app", "tone"}, {"other", "default"}}));
      EXPECT_EQ(loaded, read.value());
    }
    if (c.line.empty()) {
      EXPECT_FALSE(sink.lines->contains("tone_selections_load_failed")) << sink.lines->text();
    } else {
      // Exactly one line per lost file; the check after it makes sure the line names the right
      // reason.
      EXPECT_EQ(sink.lines->count("stage=tone_selections_load_failed"), 1u) << sink.lines->text();
      EXPECT_TRUE(sink.lines->contains(c.line)) << sink.lines->text();
    }
  }
}

TEST(ToneSelections, AFolderInPlaceOfTheFileIsUnreadableNotMissing) {
  TempFolder folder;
  // The path exists but is a folder. Taking it for a first run would hide the loss of the stored
  // selections.
  std::filesystem::create_directories(folder / "tones.json");
  const auto read = readToneSelections(folder / "tones.json");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), ToneSelectionsProblem::unreadable);
  ToneSelectionsLines sink;
  EXPECT_TRUE(loadToneSelections(folder / "tones.json").empty());
  EXPECT_TRUE(sink.lines->contains("stage=tone_selections_load_failed reason=unreadable")) << sink.lines->text();
}

}  // namespace
}  // namespace murmurquill
