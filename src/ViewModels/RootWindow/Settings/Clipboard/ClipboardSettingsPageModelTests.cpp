// The page model's adapter: the page's records carry only an id of the history's entries, so
// every command has to find the whole entry again (or refuse when it is gone).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ViewModels/RootWindow/Settings/Clipboard/ClipboardSettingsPageServices.h"
#include "ViewModels/RootWindow/Settings/Clipboard/ClipboardSettingsTestSupport.h"
#include "platform/core/Clock.h"

namespace murmurquill {
namespace {

using namespace clipboard_settings_testing;

class ClipboardSettingsPageModelTest : public ::testing::Test {
 protected:
  ClipboardSettingsPageModelTest() {
    full = clip("a", u"a clip");
    full.cloudId = 42;
    full.deviceId = "device-1";
    full.mime = "text/plain";
    presentation->update(history({full}));
    model =
        makeClipboardSettingsPageModel({.service = service,
                                        .localizer = localizer,
                                        .copy =
                                            [this](const ClipboardHistoryEntry& entry, SettingsCompletion<bool> done) {
                                              copied.push_back(entry);
                                              done.complete(true);
                                            },
                                        .presentation = presentation,
                                        .post = work.poster()});
  }

  platform::ManualClock clock{1765872000000};
  platform::ScopedClockOverride clockOverride{clock};
  ScriptedClipboardHistory service;
  ReadableLocalizer localizer;
  PostedWork work;
  std::shared_ptr<ClipboardHistoryPresentation> presentation = std::make_shared<ClipboardHistoryPresentation>();
  std::shared_ptr<IClipboardSettingsPageModel> model;
  ClipboardHistoryEntry full;
  std::vector<ClipboardHistoryEntry> copied;
};

TEST_F(ClipboardSettingsPageModelTest, CommandsReachTheServiceWithTheWholeEntryFoundById) {
  const auto clips = model->visibleClips(u"");
  ASSERT_EQ(clips.size(), 1U);
  EXPECT_EQ(clips[0].title, u"a clip");
  EXPECT_EQ(clips[0].actions.pinAction, ClipboardPageAction::pin);
  ClipboardPageClip page{.id = "a"};  // only the id: the rest comes from the history

  std::vector<bool> outcomes;
  model->copy(page, [&](bool ok) { outcomes.push_back(ok); });
  EXPECT_TRUE(outcomes.empty()) << "the outcome arrives on the UI thread";
  work.run();
  ASSERT_EQ(copied.size(), 1U);
  EXPECT_EQ(copied[0], full);
  EXPECT_EQ(outcomes, std::vector<bool>{true});

  model->change(ClipboardPageAction::remove, clips[0], nullptr);
  ASSERT_FALSE(service.calls.empty());
  EXPECT_EQ(service.calls.back().action, ClipboardHistoryAction::Delete);
  EXPECT_EQ(service.calls.back().entry.deviceId, "device-1");
  service.answer(history({}, 2));
  work.run();
  EXPECT_TRUE(model->visibleClips(u"").empty());

  // The removed clip is listed no more; its undo still restores the entry as it was.
  model->change(ClipboardPageAction::restore, page, nullptr);
  EXPECT_EQ(service.calls.back().action, ClipboardHistoryAction::Restore);
  EXPECT_EQ(service.calls.back().entry, full);
}

TEST_F(ClipboardSettingsPageModelTest, ACommandForAClipNoLongerListedFailsAndAsksNothing) {
  const ClipboardPageClip gone{.id = "gone", .text = u"old", .pinned = true};
  std::vector<std::string> outcomes;
  model->copy(gone, [&](bool ok) { outcomes.push_back(ok ? "copy ok" : "copy failed"); });
  model->readImage(gone, [&](std::string bytes) { outcomes.push_back(bytes.empty() ? "no picture" : "picture"); });
  model->save(gone, u"new", [&](bool ok) { outcomes.push_back(ok ? "saved" : "not saved"); });
  for (const auto action : {ClipboardPageAction::unpin, ClipboardPageAction::remove, ClipboardPageAction::restore})
    model->change(action, gone, [&](bool ok, std::int64_t) { outcomes.push_back(ok ? "changed" : "unchanged"); });
  work.run();
  EXPECT_EQ(outcomes, (std::vector<std::string>{"copy failed", "no picture", "not saved", "unchanged", "unchanged",
                                                "unchanged"}));
  EXPECT_TRUE(service.calls.empty());
  EXPECT_TRUE(copied.empty());
}

// The page's row is the version the user chose to delete: once the history lists a changed
// entry under its id (edited, pinned or replaced by a picture elsewhere), that row is stale and
// its delete fails instead of deleting the content the user never saw.
TEST_F(ClipboardSettingsPageModelTest, ADeleteOfARowWhoseEntryChangedSinceFailsAndDeletesNothing) {
  struct Case {
    const char* name;
    void (*change)(ClipboardHistoryEntry&);
  };
  const Case cases[] = {
      {"edited elsewhere", [](ClipboardHistoryEntry& e) { e.text = u"rewritten on another device"; }},
      {"pinned elsewhere",
       [](ClipboardHistoryEntry& e) {
         e.pinned = true;
         e.version = 3;
       }},
      {"a newer version", [](ClipboardHistoryEntry& e) { e.version = 7; }},
  };
  std::uint64_t sequence = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    presentation->update(history({full}, ++sequence));
    const auto rows = model->visibleClips(u"");
    ASSERT_EQ(rows.size(), 1U);
    ClipboardHistoryEntry changed = full;
    c.change(changed);
    presentation->update(history({changed}, ++sequence));
    service.calls.clear();

    std::vector<bool> outcomes;
    model->change(ClipboardPageAction::remove, rows[0], [&](bool ok, std::int64_t) { outcomes.push_back(ok); });
    work.run();
    EXPECT_EQ(outcomes, std::vector<bool>{false});
    EXPECT_TRUE(service.calls.empty()) << "nothing is deleted";
  }
  // The row drawn from the entry as it is listed now still deletes it.
  const auto rows = model->visibleClips(u"");
  ASSERT_EQ(rows.size(), 1U);
  model->change(ClipboardPageAction::remove, rows[0], nullptr);
  ASSERT_EQ(service.calls.size(), 1U);
  EXPECT_EQ(service.calls.back().action, ClipboardHistoryAction::Delete);
}

}  // namespace
}  // namespace murmurquill
