/*
 * Checks the profile picture path from file to upload-ready JPEG, and the opening of links.
 * Pictures are generated in memory, with headers patched where a test needs an orientation, an
 * exact size or a false dimension. The picker tests script the dialog and run the dispatcher
 * queue, the worker and the UI executor by hand, so a test can stop between the user's choice, the
 * preparation and the delivery. A shared log tells whether a callback was answered, and whether it
 * was destroyed, which also covers requests that are dropped unanswered.
 */
#include "Services/System/WindowsSystemIntegrationService.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <fstream>
#include <optional>

#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "Services/System/ProfileImage.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/imaging/Image.h"
#include "platform/process/ShellOpen.h"
#include "platform/winmsg/FileDialogs.h"
#include "platform/winmsg/NativeWindows.h"
#include "platform/winmsg/Window.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/DispatcherQueueTestControl.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
namespace imaging = platform::imaging;
namespace wm = platform::winmsg;
namespace winui = platform::winui;
using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------------------------
// Pictures made here: two colour halves, so a wrong turn shows.

imaging::BgraImage halves(std::uint32_t width, std::uint32_t height) {
  // Four bytes a pixel in the order blue, green, red, alpha. The product is taken in size_t, so it
  // is not limited to 32 bits.
  imaging::BgraImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &image.pixels[(std::size_t{y} * width + x) * 4];
      // Integer division: a picture one pixel wide has an empty left half and is blue throughout.
      const bool left = x < width / 2;
      p[0] = left ? 0 : 255;  // blue on the right
      p[1] = 0;
      p[2] = left ? 255 : 0;  // red on the left
      p[3] = 255;
    }
  }
  return image;
}

// A failed encoding is recorded as a test failure and yields an empty vector, so the missing value
// is not dereferenced.
Bytes jpegOf(const imaging::BgraImage& image) {
  auto encoded = imaging::encodeJpeg(image, 0.9f);
  EXPECT_TRUE(encoded.has_value());
  return encoded ? *encoded : Bytes{};
}

Bytes pngOf(const imaging::BgraImage& image) {
  auto encoded = imaging::encodePng(image, imaging::AlphaMode::keep);
  EXPECT_TRUE(encoded.has_value());
  return encoded ? *encoded : Bytes{};
}

// Inserts one JPEG segment at the given offset. Its length field is big-endian and counts its own
// two bytes but not the marker: the 32-byte Exif payload below gives 34, written as 0x00 0x22. A
// payload may hold at most 65533 bytes, or the length no longer fits in 16 bits.
void insertSegment(Bytes& jpeg, std::size_t at, std::uint8_t marker, const Bytes& payload) {
  const std::size_t length = payload.size() + 2;
  Bytes segment = {0xFF, marker, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  segment.insert(segment.end(), payload.begin(), payload.end());
  jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), segment.begin(), segment.end());
}

// The JPEG with an Exif block (little-endian TIFF, one entry: the orientation) after its start.
Bytes withOrientation(Bytes jpeg, std::uint16_t orientation) {
  // Numbers are stored low byte first, as the two 'I' bytes announce: 0x12, 0x01 is tag 0x0112,
  // which is 274. A SHORT fills the first two bytes of the four-byte value field, so orientation 6
  // is written as 6, 0, 0, 0.
  const Bytes exif = {'E',
                      'x',
                      'i',
                      'f',
                      0,
                      0,
                      'I',
                      'I',
                      42,
                      0,
                      8,
                      0,
                      0,
                      0,  // header, IFD at 8
                      1,
                      0,
                      0x12,
                      0x01,
                      3,
                      0,
                      1,
                      0,
                      0,
                      0,  // one entry: 274, SHORT, 1
                      static_cast<std::uint8_t>(orientation),
                      static_cast<std::uint8_t>(orientation >> 8),
                      0,
                      0,
                      0,
                      0,
                      0,
                      0};  // no next IFD
  // Offset 2 is just behind the start-of-image marker FF D8, which has to stay first.
  insertSegment(jpeg, 2, 0xE1, exif);
  return jpeg;
}

// The JPEG grown to exactly `size` bytes with comment segments, still a valid picture.
Bytes paddedTo(Bytes jpeg, std::size_t size) {
  // Exact only if the picture already has the wanted size or lacks at least 4 bytes, because the
  // smallest segment takes 4.
  while (jpeg.size() < size) {
    const std::size_t missing = size - jpeg.size();
    // A segment costs 4 bytes besides its payload; never leave less than one segment's worth.
    std::size_t payload = std::min<std::size_t>(65533, missing - 4);
    // With 65539 bytes missing, a full payload of 65533 would leave 2, too few for another
    // segment. Taking 8 off gives a segment of 65529 bytes and leaves 10, which the next round
    // fills with a payload of 6. A remainder exists only when the payload is at its maximum, so
    // the subtraction cannot wrap.
    if (missing - 4 - payload != 0 && missing - 4 - payload < 4) payload -= 8;
    insertSegment(jpeg, 2, 0xFE, Bytes(payload, 'c'));
  }
  return jpeg;
}

// A PNG that declares `width` x `height` in its header (with a valid checksum) over a tiny body.
Bytes pngDeclaring(std::uint32_t width, std::uint32_t height) {
  // In a PNG the 8-byte signature is followed by the header chunk: length at 8, type at 12, width
  // at 16, height at 20 and checksum at 29.
  Bytes png = pngOf(halves(2, 2));
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    // PNG numbers are big-endian: 20000 is 0x4E20 and becomes 0, 0, 0x4E, 0x20.
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  put32(16, width);
  put32(20, height);
  // The checksum covers the chunk's type and its 13 data bytes, 17 in all. A stale one would let a
  // decoder refuse the file as damaged, and the declared size would go untested.
  put32(29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)));
  return png;
}

void writeFileBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Pixels are blue, green, red, alpha. The colour tests use thresholds instead of exact values
// because JPEG is lossy. Coordinates must lie inside the picture; nothing checks them.
struct Decoded {
  std::uint32_t width = 0, height = 0;
  bool redAt(std::uint32_t x, std::uint32_t y) const { return pixel(x, y)[2] > 200 && pixel(x, y)[0] < 60; }
  bool blueAt(std::uint32_t x, std::uint32_t y) const { return pixel(x, y)[0] > 200 && pixel(x, y)[2] < 60; }
  const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const { return &image.pixels[(y * width + x) * 4]; }
  imaging::BgraImage image;
};

// Looks for the JPEG start marker before decoding, since the decoder also takes other formats and
// an unconverted PNG would otherwise pass.
std::optional<Decoded> decodePrepared(const PreparedProfileImage& prepared) {
  if (prepared.bytes.size() < 2 || prepared.bytes[0] != 0xFF || prepared.bytes[1] != 0xD8) return std::nullopt;
  auto image = imaging::decodeImageToBgra(prepared.bytes);
  if (!image) return std::nullopt;
  // Braced initialisers are evaluated from left to right, so both sizes are read before the pixels
  // are moved out.
  return Decoded{image->width, image->height, std::move(*image)};
}

// ---------------------------------------------------------------------------------------------
// The preparation.

TEST(ProfileImagePreparation, PicturesComeOutUprightWithinTheirBoundsAsJpeg) {
  struct Case {
    const char* name;
    Bytes file;
    std::uint32_t width, height;
    bool redOnTop;  // else red on the left
  };
  // Orientation 6 asks for a quarter turn clockwise, which brings the left half to the top: 4000 x
  // 3000 becomes 3000 x 4000, and fitting the longer side to 512 gives 384 x 512. In the same way
  // 600 x 300 becomes 512 x 256. The 300 x 200 picture already fits and is not enlarged. For 1 x
  // 3000 the scaled width would be about 0.17, so it is held at 1.
  const Case cases[] = {
      {"a 4000 x 3000 photo with orientation 6 is turned, then fitted", withOrientation(jpegOf(halves(4000, 3000)), 6),
       384, 512, true},
      {"a 300 x 200 PNG keeps its size and becomes a JPEG", pngOf(halves(300, 200)), 300, 200, false},
      {"a 1 x 3000 picture keeps at least one column", jpegOf(halves(1, 3000)), 1, 512, false},
      {"orientation 1 leaves it as it is", withOrientation(jpegOf(halves(600, 300)), 1), 512, 256, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PreparedProfileImage prepared = prepareProfileImage(c.file);
    EXPECT_EQ(prepared.contentType, "image/jpeg");
    EXPECT_LE(prepared.bytes.size(), maxPreparedProfileImageBytes);
    const auto decoded = decodePrepared(prepared);
    ASSERT_TRUE(decoded.has_value()) << "a whole JPEG file";
    EXPECT_EQ(decoded->width, c.width);
    EXPECT_EQ(decoded->height, c.height);
    // The one-column picture has no two halves to compare.
    if (c.width < 8) continue;
    if (c.redOnTop) {
      // The samples lie an eighth in from the edges, far from the blurred colour border in the
      // middle: for 384 x 512 they are (192, 64) and (192, 448).
      EXPECT_TRUE(decoded->redAt(c.width / 2, c.height / 8));
      EXPECT_TRUE(decoded->blueAt(c.width / 2, c.height * 7 / 8));
    } else {
      EXPECT_TRUE(decoded->redAt(c.width / 8, c.height / 2));
      EXPECT_TRUE(decoded->blueAt(c.width * 7 / 8, c.height / 2));
    }
  }
}

TEST(ProfileImagePreparation, BadInputIsRefusedWithItsReason) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* error;
  };
  // The two size errors come from the byte count alone. The third case is tiny as a file, but its
  // declared 20,000 x 20,000 pixels would take 1.6 billion bytes at four bytes each, so a limit on
  // the file size does not catch it.
  const Case cases[] = {
      {"nothing", {}, "Invalid profile image size"},
      {"one byte over 10 MiB", Bytes(profileImage::maxInputBytes + 1, 0xFF), "Invalid profile image size"},
      {"a small file declaring 20,000 x 20,000", pngDeclaring(20000, 20000), "Profile image preparation failed"},
      {"not a picture", Bytes{'h', 'e', 'l', 'l', 'o'}, "Profile image preparation failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      prepareProfileImage(c.bytes);
      // Reached only when nothing was thrown, which is the failure in this test.
      ADD_FAILURE() << "prepared";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(ProfileImageFile, TheNameDecidesWhetherItIsOfferedAndTheSizeWhetherItIsRead) {
  platform::testing::TempFolder folder;
  const Bytes jpeg = jpegOf(halves(40, 30));
  const Bytes png = pngOf(halves(40, 30));
  struct Case {
    const char* name;
    std::string fileName;
    Bytes bytes;
    const char* error;  // null: read whole
  };
  // Extension and size decide here, not content: JPEG bytes named .WebP are read, while a real
  // JPEG named .gif is refused. A leading dot alone does not make an extension, and neither does a
  // trailing one.
  const Case cases[] = {
      {"upper-case extension", "photo.JPG", jpeg, nullptr},
      {"jpeg", "photo.jpeg", jpeg, nullptr},
      {"webp", "photo.WebP", jpeg, nullptr},
      {"a PNG named .jpg is read (its content decides later)", "photo.jpg", png, nullptr},
      {"a stream suffix is no part of the extension", "photo.png:thumb", png, nullptr},
      {"a JPEG named .gif", "photo.gif", jpeg, "Unsupported profile image"},
      {"a name that only starts with a dot", ".jpg", jpeg, "Unsupported profile image"},
      {"a name ending in a dot", "photo.", jpeg, "Unsupported profile image"},
      {"no extension", "photo", jpeg, "Unsupported profile image"},
      {"empty", "empty.jpg", {}, "Invalid profile image size"},
      {"one byte over 10 MiB", "big.jpg", Bytes(profileImage::maxInputBytes + 1, 0), "Invalid profile image size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = folder / c.fileName;
    writeFileBytes(path, c.bytes);
    try {
      const Bytes read = readProfileImageFile(path);
      // A read that succeeds where a refusal was expected fails here; the handler below catches
      // the opposite case and compares the reason.
      EXPECT_EQ(c.error, nullptr);
      EXPECT_TRUE(read == c.bytes);
    } catch (const std::runtime_error& e) {
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  // The names all end in .jpg, so they pass the extension rule and have to be refused for what
  // they are. The first path is left uncreated.
  const std::pair<const char*, fs::path> notFiles[] = {
      {"missing", folder / "missing.jpg"}, {"a folder", folder / "folder.jpg"}, {"a pipe", folder / "pipe.jpg"}};
  fs::create_directory(folder / "folder.jpg");
  // Opening a pipe for reading normally waits for a writer. None exists here, so a reader that
  // opened it that way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((folder / "pipe.jpg").c_str(), 0600), 0);
  for (const auto& [name, path] : notFiles) {
    SCOPED_TRACE(name);
    EXPECT_THROW(readProfileImageFile(path), std::runtime_error) << "refused at once, a pipe included";
  }
}

TEST(ProfileImageFile, ExactlyTenMebibytesIsReadAndPrepared) {
  platform::testing::TempFolder folder;
  // The limit itself is allowed; the tables above use one byte more. The padding is comment
  // segments, so the picture still decodes to its 64 columns.
  const Bytes file = paddedTo(jpegOf(halves(64, 48)), profileImage::maxInputBytes);
  ASSERT_EQ(file.size(), profileImage::maxInputBytes);
  writeFileBytes(folder / "large.jpg", file);
  const Bytes read = readProfileImageFile(folder / "large.jpg");
  EXPECT_EQ(read.size(), profileImage::maxInputBytes);
  const auto decoded = decodePrepared(prepareProfileImage(read));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, 64u);
}

// ---------------------------------------------------------------------------------------------
// The service on a UI thread with a dispatcher queue, a scripted dialog and manual executors.

struct CallbackLog {
  // The log is shared with the test, so it can still be read after the callback has been
  // destroyed.
  std::vector<ProfileImageSelectionResult> results;
  // Separates a request that was dropped unanswered from one whose callback is still held
  // somewhere.
  bool destroyed = false;
};

class RecordingCallback final : public IProfileImageSelectionCallback {
 public:
  explicit RecordingCallback(std::shared_ptr<CallbackLog> log) : log_(std::move(log)) {}
  ~RecordingCallback() override { log_->destroyed = true; }
  void result(ProfileImageSelectionResult result) override { log_->results.push_back(std::move(result)); }

 private:
  std::shared_ptr<CallbackLog> log_;
};

// The second link carries a query, so the link tests can vary the query alone.
const ExternalLinkConfiguration testLinks{"https://chat.example.com/invite/abc",
                                          "https://example.com/feedback?from=app"};

// Owns what a selection needs: a real owner window, a dispatcher queue on this thread, two manual
// executors and a folder for pictures. Nothing moves on by itself; a test calls settle or settleUi
// to let the next steps happen.
struct PickerFixture {
  PickerFixture() {
    wm::registerWindowClass(u"MurmurQuill.PickerOwnerTest", wm::defaultWindowProcedure);
    owner = wm::createWindow(u"MurmurQuill.PickerOwnerTest", u"owner", 0, 0, {0, 0, 100, 100});
    service = WindowsSystemIntegrationService::create(owner, ui, worker, testLinks);
  }
  ~PickerFixture() {
    // The service goes first, while the owner window still exists, because its destructor closes a
    // dialog that is still up.
    service.reset();
    wm::destroyWindow(owner);
  }

  std::shared_ptr<CallbackLog> select(std::u16string label = u"Images") {
    auto log = std::make_shared<CallbackLog>();
    service->selectProfileImage(std::move(label), std::make_unique<RecordingCallback>(log));
    return log;
  }
  // Runs the dialog's outcome, the worker and the UI executor until nothing is left.
  void settle() {
    // Added rather than joined with a logical or, so all three run in each round. Work hops from
    // the dialog to the worker and back to the UI executor, so the loop ends only after a round in
    // which none of them had anything to do.
    while (control.runUntilIdle() + worker.runUntilIdle() + ui.runUntilIdle() > 0) {
    }
  }
  // Only the UI side: the dialog's outcome and what the UI executor holds.
  void settleUi() {
    // The worker is left out on purpose of its callers: after a choice the request stays parked as
    // one pending work item, and the test can act before the preparation runs.
    while (control.runUntilIdle() + ui.runUntilIdle() > 0) {
    }
  }
  fs::path picture(const std::string& name, const Bytes& bytes) {
    const fs::path path = folder / name;
    writeFileBytes(path, bytes);
    return path;
  }

  // Declared before the control, which is built from its queue. The service comes last among the
  // members, after the executors it refers to.
  winui::DispatcherQueueController controller =
      winui::DispatcherQueueController::createOnCurrentThread(winui::DispatcherQueueTime::manual);
  winui::DispatcherQueueTestControl control{controller.dispatcherQueue()};
  ManualSerialExecutor ui;
  ManualSerialExecutor worker;
  platform::testing::TempFolder folder;
  wm::WindowHandle owner = 0;
  std::shared_ptr<WindowsSystemIntegrationService> service;
};

std::u16string wide(const fs::path& path) { return path.u16string(); }

TEST(SystemIntegrationPicker, AChosenPictureIsShownAsAskedAndPreparedOffTheUiThread) {
  PickerFixture f;
  const fs::path photo = f.picture("photo.JPG", withOrientation(jpegOf(halves(400, 300)), 6));
  wm::ScopedFileDialogScript script(
      [&](const wm::ShownFileDialog&) { return wm::FileDialogAnswer::choose(wide(photo)); });
  auto log = f.select(u"Pictures");
  f.settleUi();
  // The choice has been handled, yet there is no answer: the service is busy and has handed one
  // work item to the worker.
  EXPECT_TRUE(log->results.empty()) << "nothing is read or decoded on the UI thread";
  EXPECT_TRUE(f.service->busy());
  EXPECT_EQ(f.worker.pending(), 1u);
  f.settle();
  ASSERT_EQ(log->results.size(), 1u);
  EXPECT_EQ(log->results[0].status, ProfileImageSelectionStatus::selected);
  ASSERT_TRUE(log->results[0].image.has_value());
  const auto decoded = decodePrepared(*log->results[0].image);
  ASSERT_TRUE(decoded.has_value());
  // 400 x 300 turned by orientation 6 is 300 x 400, which is within the bounds and keeps its size.
  EXPECT_EQ(decoded->width, 300u);
  EXPECT_EQ(decoded->height, 400u);
  EXPECT_TRUE(log->destroyed);
  EXPECT_FALSE(f.service->busy());

  const auto shown = script.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].owner, f.owner);
  EXPECT_EQ(shown[0].types, (std::vector<wm::FileTypeFilter>{{u"Pictures", u"*.jpg;*.jpeg;*.png;*.webp"}}));
  // The sum of three shell dialog flags: force file system 0x40, path must exist 0x800 and file
  // must exist 0x1000.
  EXPECT_EQ(shown[0].options, 0x1840u);
}

TEST(SystemIntegrationPicker, EveryWayASelectionEndsGivesOneAnswerWithoutAnImageUnlessSelected) {
  struct Case {
    const char* name;
    std::function<wm::FileDialogAnswer(const fs::path& good, const fs::path& bad)> answer;
    wm::FileDialogFaults faults;
    ProfileImageSelectionStatus status;
  };
  // Each set of faults breaks one step of the request, in the order the service takes them:
  // create, set the types, set the options, show, read the path.
  wm::FileDialogFaults none;
  wm::FileDialogFaults noDialog;
  noDialog.create = wm::hr::classNotRegistered;
  wm::FileDialogFaults noTypes;
  noTypes.setFileTypes = platform::hr::invalidArg;
  wm::FileDialogFaults noOptions;
  noOptions.setOptions = platform::hr::invalidArg;
  wm::FileDialogFaults noShow;
  noShow.show = platform::hr::fail;
  wm::FileDialogFaults noPath;
  noPath.resultPath = platform::hr::fail;
  // Used for the fault cases too. Where the dialog does not get as far as being shown, this answer
  // is not reached, and the fault alone decides the outcome.
  const auto choose = [](const fs::path& good, const fs::path&) { return wm::FileDialogAnswer::choose(wide(good)); };
  const Case cases[] = {
      {"the user cancels", [](auto&, auto&) { return wm::FileDialogAnswer::cancel(); }, none,
       ProfileImageSelectionStatus::cancelled},
      {"the dialog fails", [](auto&, auto&) { return wm::FileDialogAnswer::fail(platform::hr::accessDenied); }, none,
       ProfileImageSelectionStatus::failed},
      {"no dialog can be made", choose, noDialog, ProfileImageSelectionStatus::failed},
      {"its file types are refused", choose, noTypes, ProfileImageSelectionStatus::failed},
      {"its options are refused", choose, noOptions, ProfileImageSelectionStatus::failed},
      {"it cannot be shown", choose, noShow, ProfileImageSelectionStatus::failed},
      {"the chosen item has no path", choose, noPath, ProfileImageSelectionStatus::failed},
      {"a picture that does not decode",
       [](auto&, const fs::path& bad) { return wm::FileDialogAnswer::choose(wide(bad)); }, none,
       ProfileImageSelectionStatus::failed},
      {"a picture that is gone by the time it is read",
       [](const fs::path& good, auto&) { return wm::FileDialogAnswer::choose(wide(good.string() + ".gone.jpg")); },
       none, ProfileImageSelectionStatus::failed},
      {"a small file declaring 20,000 x 20,000",
       [](const fs::path& good, auto&) { return wm::FileDialogAnswer::choose(wide(good.parent_path() / "huge.png")); },
       none, ProfileImageSelectionStatus::failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PickerFixture f;
    const fs::path good = f.picture("good.png", pngOf(halves(30, 20)));
    const fs::path bad = f.picture("bad.jpg", Bytes{'n', 'o', 't'});
    // Written for every case, though only the last one chooses it, by taking the folder of the
    // good picture.
    f.picture("huge.png", pngDeclaring(20000, 20000));
    wm::ScopedFileDialogScript script([&](const wm::ShownFileDialog&) { return c.answer(good, bad); }, c.faults);
    auto log = f.select();
    f.settle();
    ASSERT_EQ(log->results.size(), 1u);
    EXPECT_EQ(log->results[0].status, c.status);
    EXPECT_FALSE(log->results[0].image.has_value());
    EXPECT_TRUE(log->destroyed);
    EXPECT_FALSE(f.service->busy()) << "the service is ready for the next selection";
    // The script and its faults still apply, so this selection is expected to be answered, not to
    // succeed.
    auto next = f.select();
    f.settle();
    EXPECT_EQ(next->results.size(), 1u);
  }
}

TEST(SystemIntegrationPicker, ASecondSelectionWhileTheFirstIsPreparedIsCancelledAndLeavesTheFirstAlone) {
  PickerFixture f;
  const fs::path photo = f.picture("photo.png", pngOf(halves(30, 20)));
  wm::ScopedFileDialogScript script(
      [&](const wm::ShownFileDialog&) { return wm::FileDialogAnswer::choose(wide(photo)); });
  auto first = f.select();
  // Stops with the dialog ended and the preparation still waiting on the worker, a stage at which
  // the service counts as busy.
  f.settleUi();
  auto second = f.select();
  ASSERT_EQ(second->results.size(), 1u) << "answered at once";
  EXPECT_EQ(second->results[0].status, ProfileImageSelectionStatus::cancelled);
  EXPECT_EQ(script.shown().size(), 1u) << "no second dialog";
  f.settle();
  ASSERT_EQ(first->results.size(), 1u);
  EXPECT_EQ(first->results[0].status, ProfileImageSelectionStatus::selected);
}

TEST(SystemIntegrationPicker, ACancelAfterTheChoiceOrphansThePreparationAndANewSelectionWorksAtOnce) {
  PickerFixture f;
  const fs::path photo = f.picture("photo.png", pngOf(halves(30, 20)));
  wm::ScopedFileDialogScript script(
      [&](const wm::ShownFileDialog&) { return wm::FileDialogAnswer::choose(wide(photo)); });
  auto first = f.select();
  f.settleUi();
  // The request numbers run 1 for the first selection, 2 after the cancel and 3 for the second.
  // The worker still prepares the first picture, but its delivery compares 1 with 3 and drops the
  // callback uncalled. A cancel while the dialog is open differs: there the callback is answered
  // as cancelled.
  f.service->cancelProfileImageSelection();
  EXPECT_FALSE(f.service->busy());
  auto second = f.select();
  f.settle();
  EXPECT_TRUE(first->results.empty()) << "the orphaned request is never answered";
  EXPECT_TRUE(first->destroyed);
  ASSERT_EQ(second->results.size(), 1u);
  EXPECT_EQ(second->results[0].status, ProfileImageSelectionStatus::selected);
}

TEST(SystemIntegrationPicker, AnOpenDialogEndsCancelledWhenTheRequestIsCancelledOrTheServiceShutsDown) {
  for (const bool shutdown : {false, true}) {
    SCOPED_TRACE(shutdown ? "shutdown" : "cancel");
    PickerFixture f;
    const fs::path photo = f.picture("photo.png", pngOf(halves(30, 20)));
    // The dialog stays up, so settling leaves it open and the request unanswered until the program
    // closes it.
    wm::ScopedFileDialogScript script([](const wm::ShownFileDialog&) { return wm::FileDialogAnswer::keepOpen(); });
    auto log = f.select();
    f.settle();
    EXPECT_EQ(script.openCount(), 1u);
    if (shutdown) {
      f.service->shutdown();
    } else {
      f.service->cancelProfileImageSelection();
    }
    // The user's choice arriving after the close changes nothing.
    EXPECT_FALSE(script.answerOpen(wm::FileDialogAnswer::choose(wide(photo))));
    f.settle();
    // Closed once, with the cancelled code. The outcome handler then finds an outdated request
    // number and answers cancelled.
    EXPECT_EQ(script.closedByProgram(), std::vector<platform::hresult>{platform::hr::cancelled});
    ASSERT_EQ(log->results.size(), 1u);
    EXPECT_EQ(log->results[0].status, ProfileImageSelectionStatus::cancelled);
    // Not settled afterwards: a shut-down service must answer inside the call, while a cancelled
    // one must already have shown its second dialog.
    auto next = f.select();
    if (shutdown) {
      ASSERT_EQ(next->results.size(), 1u) << "after shut-down every selection is answered at once";
      EXPECT_EQ(next->results[0].status, ProfileImageSelectionStatus::cancelled);
      EXPECT_EQ(script.shown().size(), 1u);
    } else {
      EXPECT_EQ(script.shown().size(), 2u) << "a new dialog opens at once";
    }
  }
}

TEST(SystemIntegrationPicker, ANewSelectionAfterACancelIsNotEndedByTheOldDialogsLateOutcome) {
  PickerFixture f;
  const fs::path photo = f.picture("photo.png", pngOf(halves(30, 20)));
  wm::ScopedFileDialogScript script([](const wm::ShownFileDialog&) { return wm::FileDialogAnswer::keepOpen(); });
  auto first = f.select();
  f.service->cancelProfileImageSelection();
  // The first dialog's outcome is still queued and carries number 1, while the current number is
  // 3. Its handler may answer its own callback, but clearing the busy flag or the kept dialog
  // would break the second request.
  auto second = f.select();  // before the first dialog's outcome has run
  f.settle();
  ASSERT_EQ(first->results.size(), 1u);
  EXPECT_EQ(first->results[0].status, ProfileImageSelectionStatus::cancelled);
  EXPECT_TRUE(second->results.empty());
  EXPECT_TRUE(f.service->busy()) << "the second request is still in progress";
  // The first dialog has been closed, so this answer goes to the second one.
  ASSERT_TRUE(script.answerOpen(wm::FileDialogAnswer::choose(wide(photo))));
  f.settle();
  ASSERT_EQ(second->results.size(), 1u);
  EXPECT_EQ(second->results[0].status, ProfileImageSelectionStatus::selected);
}

TEST(SystemIntegrationPicker, ResultsForAServiceThatIsGoneAreDroppedWithTheirCallback) {
  PickerFixture f;
  const fs::path photo = f.picture("photo.png", pngOf(halves(30, 20)));
  wm::ScopedFileDialogScript script(
      [&](const wm::ShownFileDialog&) { return wm::FileDialogAnswer::choose(wide(photo)); });
  auto log = f.select();
  f.settleUi();
  // Drops the last strong reference while the work item is pending. The item holds the service
  // weakly, so it finds nothing to call and takes the callback with it.
  f.service.reset();
  f.settle();
  EXPECT_TRUE(log->results.empty());
  EXPECT_TRUE(log->destroyed);
}

TEST(SystemIntegrationPicker, AMissingCallbackDoesNothingAndAGoneOwnerWindowCancels) {
  PickerFixture f;
  wm::ScopedFileDialogScript script([](const wm::ShownFileDialog&) { return wm::FileDialogAnswer::cancel(); });
  f.service->selectProfileImage(u"Images", nullptr);
  // A null callback is turned away before the service marks itself busy; otherwise no answer would
  // ever clear the mark.
  EXPECT_FALSE(f.service->busy());
  // The window check comes before a dialog is created, so the request is answered inside the call
  // and the script sees no dialog.
  wm::destroyWindow(f.owner);
  auto log = f.select();
  ASSERT_EQ(log->results.size(), 1u);
  EXPECT_EQ(log->results[0].status, ProfileImageSelectionStatus::cancelled);
  EXPECT_TRUE(script.shown().empty());
}

TEST(SystemIntegrationLinks, OnlyTheAllowedTextsOpenExactlyAsWritten) {
  PickerFixture f;
  // A result above 32 counts as opened, so whatever comes back false below was refused by the
  // service and not by the shell.
  platform::process::ScopedShellOpenScript shell(
      [](const platform::process::ShellOpenRequest&) -> std::intptr_t { return 42; });
  struct Case {
    std::string link;
    bool opens;
  };
  // The refused texts are near misses of the allowed ones: a space, a slash, a fragment, another
  // case, another query or none. Trimming or normalising before the comparison would let some of
  // them through.
  const Case cases[] = {
      {"ms-settings:startupapps", true},
      {"https://chat.example.com/invite/abc", true},
      {"https://example.com/feedback?from=app", true},
      {"ms-settings:startupapps ", false},
      {" ms-settings:startupapps", false},
      {"MS-SETTINGS:STARTUPAPPS", false},
      {"ms-settings:startupapps/", false},
      {"ms-settings:startupapps#x", false},
      {"ms-settings:sound", false},
      {"https://chat.example.com/invite/abc/", false},
      {"https://chat.example.com/invite/ABC", false},
      {"https://example.com/feedback?from=other", false},
      {"https://example.com/feedback", false},
      {"", false},
  };
  std::vector<platform::process::ShellOpenRequest> expected;
  for (const auto& c : cases) {
    EXPECT_EQ(f.service->openExternalLink(c.link), c.opens) << "'" << c.link << "'";
    // Widening character by character is a correct conversion here because the allowed links are
    // plain ASCII.
    if (c.opens) expected.push_back({f.owner, std::u16string(c.link.begin(), c.link.end())});
  }
  EXPECT_EQ(shell.opened(), expected) << "a refused link reaches nothing";
}

TEST(SystemIntegrationLinks, TheShellsAnswerDecidesAndNothingOpensAfterShutDown) {
  PickerFixture f;
  std::intptr_t answer = platform::process::shellOpenNoAssociation;
  // Captures the answer by reference, so the assignment below changes what the shell returns next.
  platform::process::ScopedShellOpenScript shell([&](const platform::process::ShellOpenRequest&) { return answer; });
  EXPECT_FALSE(f.service->openExternalLink("ms-settings:startupapps")) << "32 or less is a failure";
  // 33 is the smallest result that counts as success.
  answer = 33;
  EXPECT_TRUE(f.service->openExternalLink("ms-settings:startupapps"));
  f.service->shutdown();
  EXPECT_FALSE(f.service->openExternalLink("ms-settings:startupapps"));
  // The failed and the successful attempt both reached the shell; the one after shut-down did not.
  EXPECT_EQ(shell.opened().size(), 2u);
}

TEST(SystemIntegrationLinks, AnUnsetConfiguredLinkAllowsNothing) {
  ManualSerialExecutor ui, worker;
  // No window is needed, since the check reads only the allow-list. Both links are empty here and
  // are left out of it, so the empty text matches no entry.
  auto service = WindowsSystemIntegrationService::create(0, ui, worker, {});
  EXPECT_FALSE(service->isAllowedExternalLink(""));
  EXPECT_TRUE(service->isAllowedExternalLink("ms-settings:startupapps"));
}

TEST(SystemIntegrationLinks, TheShippedConfigurationNamesBothWebLinksInEachEnvironment) {
  for (const char* environment : {"production", "test"}) {
    SCOPED_TRACE(environment);
    const auto links = configuredExternalLinks(environment);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. An empty link gives npos and fails.
    EXPECT_EQ(links.communityInviteLink.rfind("https://", 0), 0u);
    EXPECT_EQ(links.feedbackFormLink.rfind("https://", 0), 0u);
  }
}

}  // namespace
}  // namespace murmurquill
