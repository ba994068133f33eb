/*
 * Checks the path from PNG bytes to drawn pixels: decoding and premultiplying, setting a bitmap
 * through the dispatcher queue, and rendering it by an image and by a brush. The fixture runs a
 * queue on manual time, so a completion happens only when a test drains the queue. The render test
 * uses a real window and its own UI thread helper instead.
 */
#include "platform/winui/SoftwareBitmapSource.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/imaging/ImagingTestSupport.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/DispatcherQueueTestControl.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Renderer.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"

namespace murmurquill::platform::winui {
namespace {

namespace pictures = imaging::testing;

// The span borrows the string's bytes, so a temporary string serves only within the same full
// expression.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct SoftwareBitmapTest : ::testing::Test {
  SoftwareBitmapTest()
      : controller(DispatcherQueueController::createOnCurrentThread(DispatcherQueueTime::manual)),
        queue(controller.dispatcherQueue()) {}
  ~SoftwareBitmapTest() override { controller.shutdownQueue(); }
  // Sets the bitmap, drains the queue and returns the results reported, so comparing with a list
  // of one also proves that the callback ran exactly once.
  std::vector<hresult> set(const std::shared_ptr<SoftwareBitmapSource>& source,
                           std::shared_ptr<const SoftwareBitmap> bitmap) {
    std::vector<hresult> results;
    source->setBitmapAsync(std::move(bitmap), [&](hresult r) { results.push_back(r); });
    EXPECT_TRUE(results.empty()) << "completes in a later task";
    // Must run before returning, because the queued callback writes to the local `results` by
    // reference.
    queue.runUntilIdle();
    return results;
  }
  DispatcherQueueController controller;
  DispatcherQueueTestControl queue;
};

TEST_F(SoftwareBitmapTest, DecodedPixelsArePremultipliedAndDrawnAsTheyAre) {
  // Half-transparent orange: red 255, green 128, blue 0 at alpha 128.
  const auto bitmap = SoftwareBitmap::decodePremultiplied(bytesOf(pictures::solidPng(3, 2, 0x80ff8000U)));
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->pixelWidth, 3);
  EXPECT_EQ(bitmap->pixelHeight, 2);
  ASSERT_EQ(bitmap->bytes().size(), 24u);
  // Bytes in B, G, R, A order, each colour scaled by 128/255: blue 0, green 128 to 64, red 255 to
  // 128, with alpha left at 128.
  EXPECT_EQ((std::vector<std::uint8_t>(bitmap->bytes().begin(), bitmap->bytes().begin() + 4)),
            (std::vector<std::uint8_t>{0, 64, 128, 128}));
  auto source = std::make_shared<SoftwareBitmapSource>();
  EXPECT_EQ(set(source, std::make_shared<SoftwareBitmap>(*bitmap)), std::vector<hresult>{hr::ok});
  ASSERT_TRUE(source->decoded());
  // The last pixel of the 3 by 2 picture. Premultiplying again would halve the colours once more,
  // to 0x80402000.
  EXPECT_EQ(source->decoded()->pixel(2, 1), 0x80804000U) << "no second premultiplication";
  EXPECT_EQ(source->decoded(), bitmap->image) << "the source shows the bitmap's pixels, not a copy";
}

TEST_F(SoftwareBitmapTest, BadInputChangesNothingAndNullClears) {
  // Text, no bytes at all, and a small PNG whose claimed size comes to 900 million pixels.
  for (const std::string& bytes : {std::string("not a picture"), std::string(),
                                   pictures::withClaimedSize(pictures::solidPng(4, 4), 30000, 30000)}) {
    EXPECT_FALSE(SoftwareBitmap::decodePremultiplied(bytesOf(bytes)));
  }
  auto source = std::make_shared<SoftwareBitmapSource>();
  ASSERT_EQ(set(source, std::make_shared<SoftwareBitmap>(
                            *SoftwareBitmap::decodePremultiplied(bytesOf(pictures::solidPng(2, 2))))),
            std::vector<hresult>{hr::ok});
  // The picture the refused bitmaps below have to leave in place.
  const auto before = source->decoded();
  const auto words = [](int width, int height, std::size_t count) {
    auto image = std::make_shared<DecodedImage>();
    image->width = width;
    image->height = height;
    image->pixels.resize(count);
    return image;
  };
  // In turn: three words for four pixels; four words in another shape, 4 by 1; no image; an empty
  // size; and a negative width. In the last one the image agrees with the bitmap in size and both
  // counts are 0, so only the rule against a zero count refuses it.
  const SoftwareBitmap wrongSizes[] = {
      {2, 2, words(2, 2, 3)}, {2, 2, words(4, 1, 4)}, {2, 2, nullptr}, {0, 0, nullptr}, {-1, 4, words(-1, 4, 0)}};
  for (const auto& bad : wrongSizes) {
    EXPECT_EQ(set(source, std::make_shared<SoftwareBitmap>(bad)), std::vector<hresult>{hr::invalidArg});
    // Compares pointers: even an equal copy of the picture would fail.
    EXPECT_EQ(source->decoded(), before);
  }
  EXPECT_EQ(set(source, nullptr), std::vector<hresult>{hr::ok});
  EXPECT_FALSE(source->decoded());
}

TEST(SoftwareBitmapRenderTest, ThePictureIsDrawnByAnImageAndAnImageBrush) {
  testing::UiThread ui;
  auto window = Window::create();
  window->appWindow().resize({40, 20});
  window->activate();
  auto source = std::make_shared<SoftwareBitmapSource>();
  // The null callback is allowed; the picture still changes once the queue has run.
  source->setBitmapAsync(std::make_shared<SoftwareBitmap>(
                             *SoftwareBitmap::decodePremultiplied(bytesOf(pictures::solidPng(4, 4, 0xFFFF0000U)))),
                         nullptr);
  ui.queue().runUntilIdle();
  auto row = std::make_shared<StackPanel>();
  row->setOrientation(Orientation::Horizontal);
  auto image = std::make_shared<Image>();
  image->setSource(source);
  image->setWidth(20);
  image->setHeight(20);
  row->children().append(image);
  auto box = std::make_shared<Border>();
  auto brush = std::make_shared<ImageBrush>();
  brush->setImageSource(source);
  box->setBackground(brush);
  box->setWidth(20);
  box->setHeight(20);
  row->children().append(box);
  window->setContent(row);
  // The two 20 pixel boxes fill the 40 by 20 window side by side, so x 10 and x 30 are their
  // centres.
  auto picture = renderToImage(*window->xamlRoot(), {1.0});
  EXPECT_EQ(picture.pixel(10, 10), 0xFFFF0000u) << "the image";
  EXPECT_EQ(picture.pixel(30, 10), 0xFFFF0000u) << "the brush";
}

}  // namespace
}  // namespace murmurquill::platform::winui
