#include "Services/Clipboard/SyncCapture.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "platform/clipboard/ClipboardTestControl.h"
#include "platform/winmsg/MessageQueue.h"

namespace murmurquill {
namespace {

namespace cb = platform::clipboard;
using cb::ClipboardTestControl;
using cb::OfferedFormat;

void putU32(std::vector<std::byte>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFF));
}

void putString(std::vector<std::byte>& out, std::u16string_view text) {
  putU32(out, static_cast<std::uint32_t>(text.size()));
  for (const char16_t unit : text) {
    out.push_back(static_cast<std::byte>(unit & 0xFF));
    out.push_back(static_cast<std::byte>(unit >> 8));
  }
  while (out.size() % 4 != 0) out.push_back(std::byte{0});
}

// A web custom data block holding the given (type, data) entries; `extra` bytes are added inside
// the payload after the entries, `beyond` after the payload.
std::vector<std::byte> webData(const std::vector<std::pair<std::u16string, std::u16string>>& entries,
                               std::size_t extra = 0, std::size_t beyond = 0) {
  std::vector<std::byte> payload;
  putU32(payload, static_cast<std::uint32_t>(entries.size()));
  for (const auto& [type, data] : entries) {
    putString(payload, type);
    putString(payload, data);
  }
  payload.resize(payload.size() + extra);
  std::vector<std::byte> block;
  putU32(block, static_cast<std::uint32_t>(payload.size()));
  block.insert(block.end(), payload.begin(), payload.end());
  block.resize(block.size() + beyond);
  return block;
}

std::vector<std::byte> textBlock(std::u16string_view text, bool terminated = true) {
  std::vector<std::byte> block = ClipboardTestControl::unicodeTextBytes(text);
  if (!terminated) block.resize(text.size() * 2);
  return block;
}

constexpr std::u16string_view editor = u"vscode-editor-data";

TEST(EditorSelectionFlag, OnlyOneWellFormedEditorEntryGivesTheHint) {
  struct Case {
    const char* name;
    std::vector<std::byte> block;
    std::optional<bool> expected;
  };
  const std::u16string selection = uR"({"version":1,"isFromEmptySelection":false,"mode":"plaintext"})";
  const std::u16string wholeLine = uR"({"version":1,"isFromEmptySelection":true})";
  const std::vector<Case> cases = {
      {"copied from a selection", webData({{std::u16string(editor), selection}}), true},
      {"copied from an empty selection", webData({{std::u16string(editor), wholeLine}}), false},
      {"after another entry", webData({{u"text/x-other", u"x"}, {std::u16string(editor), selection}}), true},
      {"bytes after the payload are ignored", webData({{std::u16string(editor), selection}}, 0, 7), true},
      {"one cursor", webData({{std::u16string(editor),
                               uR"({"version":1,"isFromEmptySelection":false,"multicursorText":["a"]})"}}),
       true},
      {"null cursors", webData({{std::u16string(editor),
                                 uR"({"version":1,"isFromEmptySelection":false,"multicursorText":null})"}}),
       true},
      {"two editor entries", webData({{std::u16string(editor), selection}, {std::u16string(editor), selection}}),
       std::nullopt},
      {"trailing bytes inside the payload", webData({{std::u16string(editor), selection}}, 4), std::nullopt},
      {"version 2", webData({{std::u16string(editor), uR"({"version":2,"isFromEmptySelection":false})"}}),
       std::nullopt},
      {"flag as a string", webData({{std::u16string(editor), uR"({"version":1,"isFromEmptySelection":"false"})"}}),
       std::nullopt},
      {"two cursors", webData({{std::u16string(editor),
                                uR"({"version":1,"isFromEmptySelection":false,"multicursorText":["a","b"]})"}}),
       std::nullopt},
      {"comment in the data", webData({{std::u16string(editor), u"/*x*/" + selection}}), std::nullopt},
      {"not JSON", webData({{std::u16string(editor), u"{version"}}), std::nullopt},
      {"no editor entry", webData({{u"text/x-other", selection}}), std::nullopt},
      {"no entries", webData({}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readEditorSelectionFlag(c.block.data(), c.block.size()), c.expected);
  }

  // Malformed framing: every truncation of a good block, and counts that cannot fit.
  const auto good = webData({{std::u16string(editor), selection}});
  for (std::size_t size = 0; size < good.size(); ++size) {
    EXPECT_FALSE(readEditorSelectionFlag(good.data(), size)) << size;
  }
  auto tooMany = good;
  tooMany[4] = std::byte{0xFF};
  EXPECT_FALSE(readEditorSelectionFlag(tooMany.data(), tooMany.size()));
  auto longString = good;
  longString[8] = std::byte{0xF0};  // the type's length runs past the payload
  EXPECT_FALSE(readEditorSelectionFlag(longString.data(), longString.size()));
}

TEST(SyncText, CodesCredentialsAndBlanksStayOutAndLinksAreToldApart) {
  struct Case {
    const char* name;
    std::vector<std::byte> block;
    std::optional<std::string> kind;
  };
  const std::vector<Case> cases = {
      {"three digits", textBlock(u"123"), "text"},
      {"four digits", textBlock(u"1234"), std::nullopt},
      {"eight digits with blanks around", textBlock(u"  12345678\r\n"), std::nullopt},
      {"nine digits", textBlock(u"123456789"), "text"},
      {"an address", textBlock(u"https://example.com/a?b#c"), "link"},
      {"a plain http address", textBlock(u"http://example.com"), "link"},
      {"an address and a line break", textBlock(u"https://example.com\r\n"), "text"},
      {"user name with a password", textBlock(u"https://user:secret@example.com/"), std::nullopt},
      {"password inside a sentence", textBlock(u"log in at ftp://me:pw@host"), std::nullopt},
      {"colon and at sign in the path", textBlock(u"https://example.com/a:b@c"), "link"},
      {"user name alone", textBlock(u"https://user@example.com/"), "text"},
      {"another scheme", textBlock(u"ftp://example.com"), "text"},
      {"words", textBlock(u"see you at noon"), "text"},
      {"only blanks", textBlock(u" \r\n\t "), std::nullopt},
      {"empty", textBlock(u""), std::nullopt},
      {"no NUL", textBlock(u"hello", false), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto transfer = syncTransferFromTextBlock(c.block.data(), c.block.size());
    ASSERT_EQ(transfer.has_value(), c.kind.has_value());
    if (!transfer) continue;
    EXPECT_EQ(transfer->kind, *c.kind);
    EXPECT_EQ(transfer->mimeType, "text/plain");
  }
  const auto block = textBlock(u"https://example.com\r\n");
  EXPECT_EQ(syncTransferFromTextBlock(block.data(), block.size())->content, "https://example.com\r\n");
  const auto big = textBlock(std::u16string(65537, u'a'));
  EXPECT_FALSE(syncTransferFromTextBlock(big.data(), big.size()));
  const auto limit = textBlock(std::u16string(65536, u'a'));
  EXPECT_TRUE(syncTransferFromTextBlock(limit.data(), limit.size()));
}

// The service's owner window on a thread that pumps its messages; `onIdle` runs on that thread
// between two looks at its queue, as the clipboard-history sync's timer does.
class SyncOwnerThread {
 public:
  explicit SyncOwnerThread(std::function<void(WindowsClipboardService&)> onIdle = {}) : onIdle_(std::move(onIdle)) {
    std::promise<WindowsClipboardService*> ready;
    auto future = ready.get_future();
    thread_ = std::jthread([this, &ready](std::stop_token stop) {
      auto queue = platform::winmsg::MessageQueue::forCurrentThread();
      service_ = std::make_unique<WindowsClipboardService>();
      ready.set_value(service_.get());
      while (!stop.stop_requested()) {
        queue->waitAndDispatch(std::chrono::milliseconds(1));
        if (onIdle_ && running.load()) onIdle_(*service_);
      }
      service_.reset();
      queue->dispatchPending();
    });
    service = future.get();
  }
  ~SyncOwnerThread() {
    thread_.request_stop();
    thread_.join();
  }
  WindowsClipboardService* service = nullptr;
  std::atomic<bool> running{false};

 private:
  std::function<void(WindowsClipboardService&)> onIdle_;
  std::unique_ptr<WindowsClipboardService> service_;
  std::jthread thread_;
};

class SyncCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override { user = control.otherApplicationWindow(6100); }
  std::optional<ClipboardTransfer> next() { return service.captureForSync(last); }

  ClipboardTestControl control;
  SyncOwnerThread owner;
  WindowsClipboardService& service = *owner.service;
  cb::WindowId user = 0;
  std::uint32_t last = 0;
};

TEST_F(SyncCaptureTest, RefusedContentIsNotCaptured) {
  const auto flag = [](std::uint32_t value, std::size_t size) {
    std::vector<std::byte> bytes;
    putU32(bytes, value);
    bytes.resize(size);
    return bytes;
  };
  const auto format = [](std::u16string_view name) { return cb::registerClipboardFormat(name); };
  struct Case {
    const char* name;
    std::vector<OfferedFormat> extra;
    bool captured;
  };
  const std::vector<Case> cases = {
      {"plain text", {}, true},
      {"files", {OfferedFormat{cb::cfHDrop, {std::byte{1}}}}, false},
      {"excluded from monitoring", {OfferedFormat{format(u"ExcludeClipboardContentFromMonitorProcessing"), {}}}, false},
      {"history allowed", {OfferedFormat{format(u"CanIncludeInClipboardHistory"), flag(1, 4)}}, true},
      {"history refused", {OfferedFormat{format(u"CanIncludeInClipboardHistory"), flag(0, 4)}}, false},
      {"history flag too short", {OfferedFormat{format(u"CanIncludeInClipboardHistory"), flag(1, 3)}}, false},
      {"cloud refused", {OfferedFormat{format(u"CanUploadToCloudClipboard"), flag(0, 8)}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<OfferedFormat> formats = {OfferedFormat{cb::cfUnicodeText, textBlock(u"meeting notes")}};
    formats.insert(formats.end(), c.extra.begin(), c.extra.end());
    ASSERT_TRUE(control.copy(user, formats));
    const auto transfer = next();
    EXPECT_EQ(transfer.has_value(), c.captured);
    EXPECT_EQ(last, cb::clipboardSequenceNumber());
    // The same clipboard is not looked at again.
    EXPECT_FALSE(next());
  }
}

TEST_F(SyncCaptureTest, OwnStagingIsNeverCapturedWhileACopyForTheUserIs) {
  ASSERT_TRUE(control.copyText(user, u"the user's words"));
  ASSERT_EQ(next()->content, "the user's words");
  auto snapshot = service.capture();
  ASSERT_TRUE(snapshot);
  const auto receipt = service.stageText(*snapshot, u"dictated", true);
  ASSERT_TRUE(receipt);
  EXPECT_FALSE(next());
  ASSERT_TRUE(service.restoreIfStaged(*snapshot, *receipt));
  EXPECT_FALSE(next());
  ASSERT_TRUE(service.copyText(u"copied for you"));
  const auto copied = next();
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->content, "copied for you");
  EXPECT_EQ(copied->kind, "text");
}

TEST_F(SyncCaptureTest, SyncWriteOnlyOverTheExpectedClipboard) {
  ASSERT_TRUE(control.copyText(user, u"first"));
  const std::uint32_t seen = cb::clipboardSequenceNumber();
  ASSERT_TRUE(control.copyText(user, u"second"));
  EXPECT_FALSE(service.writeText(seen, u"from history"));
  EXPECT_EQ(ClipboardTestControl::textOf([] {
              cb::openClipboard(0);
              auto data = cb::getClipboardData(cb::cfUnicodeText);
              cb::closeClipboard();
              return data;
            }()),
            std::optional<std::u16string>(u"second"));
  EXPECT_TRUE(service.writeText(cb::clipboardSequenceNumber(), u"from history"));
  last = cb::clipboardSequenceNumber();
  EXPECT_FALSE(next());  // its own write is not captured again
}

TEST_F(SyncCaptureTest, CopiedTextCarriesTheCodeEditorsHint) {
  const cb::Format web = cb::registerClipboardFormat(u"Chromium Web Custom MIME Data Format");
  struct Case {
    const char* name;
    std::vector<OfferedFormat> formats;
    std::optional<bool> hint;
  };
  const std::vector<Case> cases = {
      {"selection", {OfferedFormat{cb::cfUnicodeText, textBlock(u"x")},
                     OfferedFormat{web, webData({{std::u16string(editor), uR"({"version":1,"isFromEmptySelection":false})"}})}},
       true},
      {"whole line", {OfferedFormat{cb::cfUnicodeText, textBlock(u"x")},
                      OfferedFormat{web, webData({{std::u16string(editor), uR"({"version":1,"isFromEmptySelection":true})"}})}},
       false},
      {"no editor data", {OfferedFormat{cb::cfUnicodeText, textBlock(u"x")}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t before = cb::clipboardSequenceNumber();
    ASSERT_TRUE(control.copy(user, c.formats));
    const auto copied = service.readCopiedText(before);
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->selectionCopy, c.hint);
  }
}

// The sync writes from the owner window's thread while a delivery holds the service and has the
// clipboard open: the render and destruction notices that the delivery waits for are answered on
// that same thread, so the sync write must not wait for the delivery.
TEST(SyncWriteDuringDelivery, BothFinish) {
  ClipboardTestControl control;
  const cb::WindowId user = control.otherApplicationWindow(6200);
  const cb::WindowId target = control.otherApplicationWindow(6300);
  std::atomic<int> writes{0};
  SyncOwnerThread owner([&](WindowsClipboardService& service) {
    if (service.writeText(cb::clipboardSequenceNumber(), u"from history")) ++writes;
  });
  ASSERT_TRUE(control.copyText(user, u"the user's words"));
  owner.running = true;
  auto deliveries = std::async(std::launch::async, [&] {
    int rendered = 0;
    for (int i = 0; i < 40; ++i) {
      auto snapshot = owner.service->capture();
      if (!snapshot) continue;
      auto receipt = owner.service->stageText(*snapshot, u"dictated", false);
      if (!receipt) continue;
      if (control.pasteText(target).text == std::optional<std::u16string>(u"dictated")) ++rendered;
      owner.service->capture();  // renders an offered text while holding the service
      owner.service->restoreIfStaged(*snapshot, *receipt);
    }
    return rendered;
  });
  // A wait on the owner's thread would stall each meeting for the clipboard's 5 s message timeout.
  ASSERT_EQ(deliveries.wait_for(std::chrono::seconds(4)), std::future_status::ready);
  owner.running = false;
  EXPECT_GT(deliveries.get(), 0);
  EXPECT_GT(writes.load(), 0);
}

}  // namespace
}  // namespace murmurquill
