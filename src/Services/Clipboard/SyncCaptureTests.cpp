#include "Services/Clipboard/SyncCapture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "platform/clipboard/ClipboardTestControl.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/crypto/Sha256.h"
#include "platform/imaging/Image.h"
#include "platform/imaging/ImagingTestSupport.h"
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
      {"one cursor",
       webData({{std::u16string(editor), uR"({"version":1,"isFromEmptySelection":false,"multicursorText":["a"]})"}}),
       true},
      {"null cursors",
       webData({{std::u16string(editor), uR"({"version":1,"isFromEmptySelection":false,"multicursorText":null})"}}),
       true},
      {"two editor entries", webData({{std::u16string(editor), selection}, {std::u16string(editor), selection}}),
       std::nullopt},
      {"trailing bytes inside the payload", webData({{std::u16string(editor), selection}}, 4), std::nullopt},
      {"version 2", webData({{std::u16string(editor), uR"({"version":2,"isFromEmptySelection":false})"}}),
       std::nullopt},
      {"flag as a string", webData({{std::u16string(editor), uR"({"version":1,"isFromEmptySelection":"false"})"}}),
       std::nullopt},
      {"two cursors",
       webData(
           {{std::u16string(editor), uR"({"version":1,"isFromEmptySelection":false,"multicursorText":["a","b"]})"}}),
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
  std::optional<ClipboardTransfer> next() { return service.captureForSync(last, pending); }
  // The picture a capture handed to the asynchronous step, once that step has finished.
  std::optional<ClipboardTransfer> nextImage() {
    if (next()) ADD_FAILURE() << "a picture came back at once";
    if (!pending.valid()) return std::nullopt;
    return pending.get();
  }

  ClipboardTestControl control;
  std::future<std::optional<ClipboardTransfer>> pending;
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
      {"selection",
       {OfferedFormat{cb::cfUnicodeText, textBlock(u"x")},
        OfferedFormat{web, webData({{std::u16string(editor), uR"({"version":1,"isFromEmptySelection":false})"}})}},
       true},
      {"whole line",
       {OfferedFormat{cb::cfUnicodeText, textBlock(u"x")},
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

std::vector<std::byte> bytesOf(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::byte> out(bytes.size());
  std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

platform::imaging::BgraImage opaquePicture(std::uint32_t width, std::uint32_t height, std::uint8_t tint) {
  platform::imaging::BgraImage image{width, height, {}};
  for (std::uint32_t i = 0; i < width * height; ++i) {
    image.pixels.insert(image.pixels.end(),
                        {static_cast<std::uint8_t>(i * 7), tint, static_cast<std::uint8_t>(i), 0xFF});
  }
  return image;
}

std::vector<std::uint8_t> pngOf(const platform::imaging::BgraImage& image) {
  return *platform::imaging::encodePng(image, platform::imaging::AlphaMode::keep);
}

// A bitmap as an application puts it on the clipboard; its alpha bytes are not part of the picture.
OfferedFormat bitmapOf(const platform::imaging::BgraImage& image) {
  auto pixels = bytesOf(image.pixels);
  for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = std::byte{0};
  return OfferedFormat{
      cb::cfBitmap, pixels, false, false,
      cb::BitmapObject{static_cast<std::int32_t>(image.width), static_cast<std::int32_t>(image.height)}};
}

OfferedFormat pngFormat(const std::vector<std::uint8_t>& file) {
  return OfferedFormat{cb::registerClipboardFormat(u"PNG"), bytesOf(file)};
}

std::optional<platform::imaging::BgraImage> decoded(const ClipboardTransfer& transfer) {
  return platform::imaging::decodeImageToBgra(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(transfer.content.data()), transfer.content.size()));
}

TEST_F(SyncCaptureTest, ABitmapIsSyncedAsPngAndItsSourceAddingTheSamePictureAsPngIsNot) {
  const auto picture = opaquePicture(6, 5, 90);
  struct Case {
    const char* name;
    platform::imaging::BgraImage added;
    bool synced;
  };
  const std::vector<Case> cases = {
      {"the same picture", picture, false},
      {"another picture", opaquePicture(6, 5, 91), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(control.copy(user, {bitmapOf(picture)}));
    const auto first = nextImage();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, "image");
    EXPECT_EQ(first->mimeType, "image/png");
    const auto pixels = decoded(*first);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->pixels, picture.pixels);

    ASSERT_TRUE(control.addFormats(user, {pngFormat(pngOf(c.added))}));
    const auto second = nextImage();
    EXPECT_EQ(second.has_value(), c.synced);
    if (second) {
      const auto file = pngOf(c.added);
      EXPECT_EQ(second->content, std::string(file.begin(), file.end()));
    }
  }
}

TEST_F(SyncCaptureTest, TheSamePngRepublishedWithMoreFormatsIsNotSyncedAgain) {
  const auto file = pngOf(opaquePicture(3, 3, 7));
  ASSERT_TRUE(control.copy(user, {pngFormat(file)}));
  const auto first = nextImage();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->content, std::string(file.begin(), file.end()));
  ASSERT_TRUE(control.addFormats(user, {OfferedFormat{cb::registerClipboardFormat(u"image/x-other"), {std::byte{1}}}}));
  EXPECT_FALSE(nextImage());
  // A text in between ends the memory of the picture: the same file copied anew is synced.
  ASSERT_TRUE(control.copyText(user, u"words"));
  EXPECT_TRUE(next());
  ASSERT_TRUE(control.copy(user, {pngFormat(file)}));
  EXPECT_TRUE(nextImage());
}

TEST_F(SyncCaptureTest, PicturesOutsideTheBoundsGiveNothing) {
  struct Case {
    const char* name;
    OfferedFormat format;
  };
  const std::vector<Case> cases = {
      {"PNG block over 10,000,000 bytes",
       OfferedFormat{cb::registerClipboardFormat(u"PNG"), std::vector<std::byte>(10000001)}},
      {"empty PNG block", OfferedFormat{cb::registerClipboardFormat(u"PNG"), {}}},
      {"bitmap without pixels", OfferedFormat{cb::cfBitmap, {}, false, false, cb::BitmapObject{0, 0}}},
      {"bitmap over 16,777,216 pixels", OfferedFormat{cb::cfBitmap, {}, false, false, cb::BitmapObject{4097, 4096}}},
      {"a block that is no bitmap", OfferedFormat{cb::cfBitmap, {std::byte{1}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(control.copy(user, {c.format}));
    EXPECT_FALSE(next());
    EXPECT_FALSE(pending.valid());
    EXPECT_EQ(last, cb::clipboardSequenceNumber());
  }
  // A PNG block that is not a picture is carried as the source's bytes would be, but no step can
  // confirm it either: the step gives it back unchanged, as the file hash is all it computes.
  ASSERT_TRUE(control.copy(user, {OfferedFormat{cb::registerClipboardFormat(u"PNG"), {std::byte{9}}}}));
  EXPECT_TRUE(nextImage());
}

TEST_F(SyncCaptureTest, NothingIsCapturedWhileAPictureIsNotTaken) {
  ASSERT_TRUE(control.copy(user, {pngFormat(pngOf(opaquePicture(2, 2, 1)))}));
  EXPECT_FALSE(next());
  ASSERT_TRUE(pending.valid());
  ASSERT_TRUE(control.copyText(user, u"later words"));
  const std::uint32_t seen = last;
  EXPECT_FALSE(next());
  EXPECT_EQ(last, seen);  // the new clipboard is still to be read
  EXPECT_TRUE(pending.get());
  const auto text = next();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->content, "later words");
}

// The clipboard as another application reads it right now.
std::optional<std::vector<std::byte>> clipboardBlock(cb::Format format) {
  const auto data = ClipboardTestControl::currentData(format);
  if (!data) return std::nullopt;
  return data->bytes;
}

std::uint32_t u32At(const std::vector<std::byte>& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= std::to_integer<std::uint32_t>(bytes[at + i]) << (8 * i);
  return value;
}

TEST_F(SyncCaptureTest, WriteImageWritesATopDownDibOnlyForAGoodImageOverTheExpectedClipboard) {
  const auto picture = opaquePicture(4, 3, 33);
  auto file = pngOf(picture);
  const std::string png(file.begin(), file.end());
  std::string padded = png;
  padded.resize(10000000, '\0');  // bytes after the image's end are not part of it
  struct Case {
    const char* name;
    std::string image;
    bool written;
  };
  const std::vector<Case> cases = {
      {"no bytes", "", false},
      {"10,000,001 bytes", std::string(padded) + '\0', false},
      {"not an image", "not a picture at all", false},
      {"a PNG that declares 30,000 x 30,000 pixels", platform::imaging::testing::withClaimedSize(png, 30000, 30000),
       false},
      {"a PNG", png, true},
      {"a PNG of exactly 10,000,000 bytes", padded, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(control.copyText(user, u"the user's words"));
    const std::uint32_t before = cb::clipboardSequenceNumber();
    EXPECT_EQ(service.writeImage(before, c.image), c.written);
    if (!c.written) {
      EXPECT_EQ(cb::clipboardSequenceNumber(), before);
      EXPECT_EQ(ClipboardTestControl::textOf(ClipboardTestControl::currentData(cb::cfUnicodeText)),
                std::optional<std::u16string>(u"the user's words"));
      continue;
    }
    const auto dib = clipboardBlock(cb::cfDib);
    ASSERT_TRUE(dib);
    ASSERT_EQ(dib->size(), 40u + 4 * 3 * 4);
    EXPECT_EQ(u32At(*dib, 0), 40u);
    EXPECT_EQ(u32At(*dib, 4), 4u);
    EXPECT_EQ(static_cast<std::int32_t>(u32At(*dib, 8)), -3);
    EXPECT_EQ(u32At(*dib, 12), 1u | (32u << 16));
    EXPECT_EQ(u32At(*dib, 16), 0u);
    EXPECT_EQ(u32At(*dib, 20), 48u);
    EXPECT_EQ(std::vector<std::byte>(dib->begin() + 40, dib->end()), bytesOf(picture.pixels));
    EXPECT_FALSE(clipboardBlock(cb::cfUnicodeText));
  }
  // The user copied something else since the history entry was chosen.
  const std::uint32_t chosen = cb::clipboardSequenceNumber();
  ASSERT_TRUE(control.copyText(user, u"newer"));
  EXPECT_FALSE(service.writeImage(chosen, png));
  EXPECT_FALSE(clipboardBlock(cb::cfDib));
}

TEST(ImageHashes, PixelHashCoversSidesAndRowsWhateverTheBands) {
  // Wide enough that one band is a single row, and narrow enough that one band holds them all.
  for (const std::uint32_t width : {20000u, 3u}) {
    SCOPED_TRACE(width);
    auto image = opaquePicture(width, 4, 5);
    std::string whole;
    for (const std::uint32_t side : {width, 4u}) {
      for (int i = 0; i < 4; ++i) whole.push_back(static_cast<char>(side >> (8 * i)));
    }
    whole.append(reinterpret_cast<const char*>(image.pixels.data()), image.pixels.size());
    const auto expected = platform::crypto::sha256(whole);
    ASSERT_TRUE(expected);
    EXPECT_EQ(imagePixelHash(image), std::optional<ImageHash>(expected.value()));
  }
  EXPECT_FALSE(imagePixelHash(platform::imaging::BgraImage{0, 4, {}}));
  const std::string file = "file bytes";
  EXPECT_EQ(
      imageFileHash(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(file.data()), file.size())),
      std::optional<ImageHash>(platform::crypto::sha256(file).value()));
}

// The clipboard-history sync's handler: it runs on the owner window's thread after a change of the
// clipboard, once at the deadline it set, and when woken from another thread; while none of them
// happens it does not run at all, however long the clock goes on.
TEST(ClipboardChangeHandler, RunsOnChangeDeadlineAndWakeOnly) {
  ClipboardTestControl control;
  const cb::WindowId user = control.otherApplicationWindow(6150);
  platform::ManualClock clock;
  platform::ScopedClockOverride useClock(clock);
  auto queue = platform::winmsg::MessageQueue::forCurrentThread();
  queue->dispatchPending();
  WindowsClipboardService service;
  int runs = 0;
  service.setChangeHandler([&] { ++runs; });
  const auto settle = [&](std::chrono::milliseconds step) {
    clock.advance(step);
    queue->dispatchPending();
  };
  settle(std::chrono::seconds(60));
  EXPECT_EQ(runs, 0) << "nothing happened, so nothing ran";

  // A deadline runs it once, not every period after.
  service.scheduleChangeHandler(std::chrono::milliseconds(1500));
  settle(std::chrono::milliseconds(1499));
  EXPECT_EQ(runs, 0);
  settle(std::chrono::milliseconds(1));
  EXPECT_EQ(runs, 1);
  settle(std::chrono::seconds(10));
  EXPECT_EQ(runs, 1);
  // A later deadline replaces an earlier one.
  service.scheduleChangeHandler(std::chrono::milliseconds(100));
  service.scheduleChangeHandler(std::chrono::milliseconds(300));
  settle(std::chrono::milliseconds(200));
  EXPECT_EQ(runs, 1);
  settle(std::chrono::milliseconds(100));
  EXPECT_EQ(runs, 2);

  // Another application's copy.
  ASSERT_TRUE(control.copyText(user, u"copied elsewhere"));
  queue->dispatchPending();
  EXPECT_EQ(runs, 3);

  // Wakes from another thread, two at once run it once; a waker outliving the service is harmless.
  auto wake = service.changeHandlerWaker();
  std::thread([&] {
    wake();
    wake();
  }).join();
  queue->dispatchPending();
  EXPECT_EQ(runs, 4);

  // Cleared: neither a change, a deadline nor a wake runs it.
  service.scheduleChangeHandler(std::chrono::milliseconds(100));
  service.setChangeHandler({});
  ASSERT_TRUE(control.copyText(user, u"copied again"));
  wake();
  settle(std::chrono::seconds(1));
  EXPECT_EQ(runs, 4);
  service.setChangeHandler([&] { ++runs; });
  service.scheduleChangeHandler(std::chrono::milliseconds(100));
  settle(std::chrono::milliseconds(100));
  EXPECT_EQ(runs, 5);
}

TEST(ClipboardChangeHandler, WakerAfterTheServiceIsGoneDoesNothing) {
  ClipboardTestControl control;
  auto queue = platform::winmsg::MessageQueue::forCurrentThread();
  std::function<void()> wake;
  {
    WindowsClipboardService service;
    service.setChangeHandler([] { FAIL() << "the service is gone"; });
    wake = service.changeHandlerWaker();
  }
  wake();
  queue->dispatchPending();
}

// The sync writes texts and pictures from the owner window's thread while a delivery holds the
// service and has the clipboard open: the render and destruction notices that the delivery waits for are answered on
// that same thread, so the sync write must not wait for the delivery.
TEST(SyncWriteDuringDelivery, BothFinish) {
  ClipboardTestControl control;
  const cb::WindowId user = control.otherApplicationWindow(6200);
  const cb::WindowId target = control.otherApplicationWindow(6300);
  std::atomic<int> writes{0};
  std::atomic<int> images{0};
  const auto picture = pngOf(opaquePicture(2, 2, 3));
  const std::string png(picture.begin(), picture.end());
  bool image = false;
  // Each write the owner's thread tried, told to the deliveries, which leave the clipboard alone
  // after a round until a picture and a text were tried: a sync write that meets a delivery yields
  // to it, and on a slow machine a write could otherwise never find the clipboard free.
  std::mutex attemptsMutex;
  std::condition_variable attemptsChanged;
  int attempts = 0;
  SyncOwnerThread owner([&](WindowsClipboardService& service) {
    image = !image;
    if (image ? service.writeImage(cb::clipboardSequenceNumber(), png)
              : service.writeText(cb::clipboardSequenceNumber(), u"from history")) {
      ++(image ? images : writes);
    }
    {
      std::lock_guard lock(attemptsMutex);
      ++attempts;
    }
    attemptsChanged.notify_all();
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
      std::unique_lock lock(attemptsMutex);
      const int seen = attempts;
      attemptsChanged.wait_for(lock, std::chrono::seconds(5), [&] { return attempts >= seen + 2; });
    }
    return rendered;
  });
  // A wait on the owner's thread would leave a render or destruction notice unanswered for the
  // clipboard's 5 s message time-out: the first such notice ends the test. How long the 40 rounds
  // take depends only on the machine's load.
  const auto giveUp = platform::realSteadyNow() + std::chrono::seconds(120);
  bool finished = false;
  while (control.unansweredMessages() == 0 && platform::realSteadyNow() < giveUp) {
    if (deliveries.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready) {
      finished = true;
      break;
    }
  }
  owner.running = false;  // the rounds left, if any, then finish without the sync writes
  EXPECT_EQ(control.unansweredMessages(), 0u) << "the owner window's thread waited for the delivery";
  EXPECT_TRUE(finished);
  EXPECT_GT(deliveries.get(), 0);
  EXPECT_GT(writes.load(), 0);
  EXPECT_GT(images.load(), 0);
}

}  // namespace
}  // namespace murmurquill
