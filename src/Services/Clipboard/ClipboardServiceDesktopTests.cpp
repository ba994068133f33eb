// The clipboard service on a real X display, in a private desktop session: another application's
// copy, in every representation it offers (a file list, rich text, a picture in a format other
// than PNG, an application's own), survives a paste staged over it and its restore target by
// target, byte for byte; and a password manager's or a file manager's copy never reaches the
// clipboard-history sync.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Services/Clipboard/ClipboardService.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/clipboard/TextBoxPaste.h"
#include "platform/clipboard/X11ClipboardBridge.h"
#include "platform/clipboard/X11Selection.h"
#include "platform/clipboard/X11SelectionTestSupport.h"
#include "platform/core/ThreadTestSupport.h"

namespace murmurquill {
namespace {

namespace cb = platform::clipboard;
using namespace std::chrono_literals;
using cb::testing::OfferedTarget;
using cb::testing::serverHungLimit;
using platform::testing::ScopedDesktopSession;

template <typename Done>
bool waitUntilOnDisplay(Done done) {
  // The X server and the other client answer on their own: asked again in turn.
  return platform::becomesTrue(done, serverHungLimit, 10ms);
}

class ClipboardServiceDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
    ASSERT_TRUE(selection);
    bridge.emplace(selection);
  }

  // Another application copies `offers`; true once the bridge has put that copy on the clipboard.
  bool otherApplicationCopies(const std::vector<OfferedTarget>& offers) {
    const auto before = bridge->imports();
    return cb::testing::otherClientOffers(session.folder(), offers) &&
           waitUntilOnDisplay([&] { return bridge->imports() > before; });
  }

  ScopedDesktopSession session;
  std::shared_ptr<cb::X11Selection> selection = session.started() ? cb::X11Selection::connect() : nullptr;
  std::optional<cb::ScopedX11Clipboard> bridge;
};

TEST_F(ClipboardServiceDesktopTest, EveryTargetOfTheUsersCopySurvivesADictationByteForByte) {
  using cb::testing::patternBytes;
  struct Case {
    const char* name;
    std::vector<OfferedTarget> copy;
  };
  const std::vector<Case> cases = {
      {"a file manager's files",
       {{"x-special/gnome-copied-files", "copy\nfile:///home/user/report.odt\nfile:///home/user/a%20b.png"},
        {"text/uri-list", "file:///home/user/report.odt\r\nfile:///home/user/a%20b.png\r\n"},
        {"UTF8_STRING", "/home/user/report.odt\n/home/user/a b.png"}}},
      {"rich text",
       {{"text/html", "<meta charset=\"utf-8\"><b>bold</b> caf\xc3\xa9"},
        {"text/rtf", "{\\rtf1\\ansi {\\b bold} caf\\'e9}"},
        {"UTF8_STRING", "bold caf\xc3\xa9"},
        {"text/plain", "bold caf\xc3\xa9"},
        {"STRING", "bold caf\xe9"}}},
      // Larger than one request both ways: read from the owner and offered back in INCR pieces.
      {"a JPEG alone", {{"image/jpeg", patternBytes(1536 * 1024, 1)}}},
      {"a BMP and an application's own format",
       {{"image/bmp", patternBytes(4000, 2)}, {"application/x-murmur-sketch", std::string("\0\1\2 own", 8)}}},
  };
  WindowsClipboardService service;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(otherApplicationCopies(c.copy));
    const auto snapshot = service.capture();
    ASSERT_TRUE(snapshot);
    EXPECT_FALSE(snapshot->wasEmpty);

    const auto receipt = service.stageText(*snapshot, u"dictated words", false);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(cb::testing::otherClientPastes(), "dictated words") << "the paste reaches the target";
    ASSERT_TRUE(service.restoreIfStaged(*snapshot, *receipt));
    ASSERT_TRUE(cb::awaitClipboardOnDisplay(cb::clipboardSequenceNumber(), serverHungLimit));

    const auto offered = cb::testing::otherClientPastes("TARGETS");
    ASSERT_TRUE(offered);
    for (const auto& target : c.copy) {
      SCOPED_TRACE(target.target);
      EXPECT_NE(offered->find(target.target + "\n"), std::string::npos) << *offered;
      const auto back = cb::testing::otherClientPastes(target.target);
      ASSERT_TRUE(back);
      EXPECT_EQ(back->size(), target.bytes.size());
      EXPECT_TRUE(*back == target.bytes) << "the same bytes under the same target";
    }
  }
}

// With sync on, the history sees a copy as the clipboard's readers do: a password manager's copy
// (its "secret" hint) and a file manager's copy are never offered; a browser's link in a URI list
// and a plain text are.
TEST_F(ClipboardServiceDesktopTest, APasswordOrAFileCopyOfAnotherApplicationNeverReachesTheSync) {
  struct Case {
    const char* name;
    std::vector<OfferedTarget> copy;
    std::optional<std::string> kind;  // nullopt: nothing for the sync
  };
  const std::vector<Case> cases = {
      {"a password manager's copy",
       {{"UTF8_STRING", "correct horse battery staple"}, {"x-kde-passwordManagerHint", "secret"}},
       std::nullopt},
      {"files in a URI list",
       {{"text/uri-list", "file:///home/user/a.txt\r\n"}, {"UTF8_STRING", "/home/user/a.txt"}},
       std::nullopt},
      {"a file manager's files",
       {{"x-special/gnome-copied-files", "cut\nfile:///home/user/a.txt"}, {"UTF8_STRING", "a.txt"}},
       std::nullopt},
      {"a browser's link",
       {{"text/uri-list", "https://example.org/page\r\n"}, {"UTF8_STRING", "https://example.org/page"}},
       "link"},
      {"a plain text", {{"UTF8_STRING", "plain words"}}, "text"},
  };
  WindowsClipboardService service;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint32_t last = cb::clipboardSequenceNumber();
    ASSERT_TRUE(otherApplicationCopies(c.copy));
    std::future<std::optional<ClipboardTransfer>> pending;
    const auto transfer = service.captureForSync(last, pending);
    EXPECT_FALSE(pending.valid()) << "no picture here";
    EXPECT_EQ(last, cb::clipboardSequenceNumber()) << "the copy was read";
    ASSERT_EQ(transfer.has_value(), c.kind.has_value());
    if (transfer) {
      EXPECT_EQ(transfer->kind, *c.kind);
    }
  }
}

// A copy larger than the clipboard takes from another application (10,000,000 bytes a target),
// owned by xclip, which serves one transfer at a time: neither the history's read of it nor a
// dictation's capture leaves the owner waiting, so another program still reads the whole copy, a
// paste into our own text box answers, and the dictation's paste arrives.
TEST_F(ClipboardServiceDesktopTest, ACopyOverTheBudgetHoldsUpNeitherOtherProgramsNorOurOwnPaste) {
  WindowsClipboardService service;
  for (const std::size_t size : {std::size_t{12} << 20, std::size_t{50} << 20}) {
    SCOPED_TRACE(size);
    const std::string copied = cb::testing::largeText(size);
    const auto file = session.folder() / "large.txt";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << copied;
    const auto before = bridge->imports();
    ASSERT_TRUE(cb::testing::otherClientCopies(file));
    ASSERT_TRUE(waitUntilOnDisplay([&] { return bridge->imports() > before; }));
    const auto readsWhole = [&] {
      const auto pasted = cb::testing::otherClientPastes("UTF8_STRING", 10s);
      return pasted && *pasted == copied;
    };

    // Idle, with the history's sync on.
    std::uint32_t last = 0;
    std::future<std::optional<ClipboardTransfer>> pending;
    EXPECT_FALSE(service.captureForSync(last, pending)) << "over the budget: nothing for the history";
    EXPECT_TRUE(readsWhole()) << "another program reads the copy";
    EXPECT_EQ(cb::readUnicodeText(), std::nullopt) << "our own paste answers, without the text";

    // A dictation over it.
    const auto snapshot = service.capture();
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(readsWhole());
    const auto receipt = service.stageText(*snapshot, u"dictated words", false);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(cb::testing::otherClientPastes("UTF8_STRING", 10s), "dictated words");
    EXPECT_TRUE(service.restoreIfStaged(*snapshot, *receipt));
  }
}

// Quitting after a dictation leaves the user's copy on the clipboard in every target, though the
// program that made it lost the selection at the paste: the desktop's clipboard manager saves it
// where one holds CLIPBOARD_MANAGER, else the holder program serves it; a crash, which hands
// nothing over, leaves it with the holder too. Our process's end is its selection's connection
// closing.
TEST_F(ClipboardServiceDesktopTest, TheUsersCopyOutlivesTheProcessAfterADictation) {
  using cb::testing::patternBytes;
  cb::setClipboardHolderProgram(MQ_CLIPBOARD_HOLDER);
  bridge.reset();  // each bridge starts the holder it was made with
  struct Case {
    const char* name;
    bool manager;  // a clipboard manager holds CLIPBOARD_MANAGER
    bool orderly;  // the process ends in order (else it crashes)
    cb::ClipboardKept kept;
  };
  const std::vector<Case> cases = {
      {"a quit without a clipboard manager", false, true, cb::ClipboardKept::holder},
      {"a quit beside a clipboard manager", true, true, cb::ClipboardKept::clipboardManager},
      {"a crash", false, false, cb::ClipboardKept::nothing},
  };
  const std::vector<OfferedTarget> copy = {{"text/html", "<b>bold</b> caf\xc3\xa9"},
                                           {"UTF8_STRING", "bold caf\xc3\xa9"},
                                           {"image/jpeg", patternBytes(300 * 1024, 3)}};
  auto observer = cb::X11Selection::connect();
  ASSERT_TRUE(observer);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!bridge) {
      selection = cb::X11Selection::connect();
      ASSERT_TRUE(selection);
      const bool copyOnDisplay = observer->owner() != 0;
      bridge.emplace(selection);
      // The copy on the display is taken in first, so the next one is not mistaken for it.
      if (copyOnDisplay) ASSERT_TRUE(waitUntilOnDisplay([&] { return bridge->imports() > 0; }));
    }
    // A stand-in for the desktop's clipboard manager: it saves every target of the owner that
    // asks, and takes the clipboard over with them once that owner is gone.
    std::shared_ptr<cb::X11Selection> managerSelection, managerClipboard;
    auto saved = std::make_shared<std::promise<cb::X11Selection::Targets>>();
    auto savedCopy = saved->get_future();
    if (c.manager) {
      managerSelection = cb::X11Selection::connect("CLIPBOARD_MANAGER");
      managerClipboard = cb::X11Selection::connect();
      ASSERT_TRUE(managerSelection && managerClipboard);
      ASSERT_TRUE(managerSelection->own(
          {}, {"SAVE_TARGETS"},
          [clipboard = managerClipboard, saved](std::string_view, std::uint32_t) {
            cb::X11Selection::Targets targets;
            for (const auto& name : clipboard->targets(5s).value_or(std::vector<std::string>{})) {
              if (name == "TARGETS" || name == "MULTIPLE" || name == "TIMESTAMP") continue;
              if (auto bytes = clipboard->read(name, 5s)) targets[name] = std::move(*bytes);
            }
            saved->set_value(std::move(targets));
            return std::optional<std::vector<std::byte>>(std::vector<std::byte>{});
          }));
    }
    ASSERT_TRUE(otherApplicationCopies(copy));
    {
      WindowsClipboardService service;
      const auto snapshot = service.capture();
      ASSERT_TRUE(snapshot);
      const auto receipt = service.stageText(*snapshot, u"dictated words", false);
      ASSERT_TRUE(receipt);
      EXPECT_EQ(cb::testing::otherClientPastes(), "dictated words");
      ASSERT_TRUE(service.restoreIfStaged(*snapshot, *receipt));
      ASSERT_TRUE(cb::awaitClipboardOnDisplay(cb::clipboardSequenceNumber(), serverHungLimit));
    }
    const std::uint32_t ours = observer->owner();
    if (c.orderly) EXPECT_EQ(cb::keepClipboardAfterExit(), c.kept);
    bridge.reset();
    selection.reset();
    if (c.manager) {
      ASSERT_EQ(savedCopy.wait_for(serverHungLimit), std::future_status::ready);
      ASSERT_TRUE(waitUntilOnDisplay([&] { return observer->owner() == 0; }));
      ASSERT_TRUE(managerClipboard->own(savedCopy.get()));
    }
    ASSERT_TRUE(waitUntilOnDisplay([&] { return observer->owner() != 0 && observer->owner() != ours; }))
        << "another client serves the copy";
    for (const auto& target : copy) {
      SCOPED_TRACE(target.target);
      const auto back = cb::testing::otherClientPastes(target.target);
      ASSERT_TRUE(back);
      EXPECT_TRUE(*back == target.bytes) << "the same bytes under the same target";
    }
    if (c.manager) {
      EXPECT_TRUE(managerClipboard->ownedByUs()) << "the manager, not the holder, serves it";
    }
    // The next copy ends the holder's part: the copy of that program is what is served.
    const auto next = session.folder() / "next.txt";
    std::ofstream(next) << "copied later";
    ASSERT_TRUE(cb::testing::otherClientCopies(next));
    EXPECT_EQ(cb::testing::otherClientPastes(), "copied later");
  }
  cb::setClipboardHolderProgram({});
}

}  // namespace
}  // namespace murmurquill
