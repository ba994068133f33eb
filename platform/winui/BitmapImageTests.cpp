#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/imaging/ImagingTestSupport.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/DispatcherQueueTestControl.h"
#include "platform/winui/Media.h"
#include "platform/winui/Streams.h"

namespace murmurquill::platform::winui {
namespace {

namespace pictures = imaging::testing;

struct BitmapStreamTest : ::testing::Test {
  BitmapStreamTest()
      : controller(DispatcherQueueController::createOnCurrentThread(DispatcherQueueTime::manual)),
        queue(controller.dispatcherQueue()) {}
  ~BitmapStreamTest() override {
    BitmapImage::Testing::cancelLoads(false);
    controller.shutdownQueue();
  }
  // Loads `bytes` and runs the queue; the status the load reported.
  std::vector<hresult> load(const std::shared_ptr<BitmapImage>& image, const std::string& bytes) {
    auto stream = std::make_shared<InMemoryRandomAccessStream>();
    stream->write(bytes);
    stream->seek(0);
    std::vector<hresult> statuses;
    image->setSourceAsync(stream, [&](hresult status) { statuses.push_back(status); });
    EXPECT_TRUE(statuses.empty()) << "the load finishes in a later task";
    queue.runUntilIdle();
    return statuses;
  }

  DispatcherQueueController controller;
  DispatcherQueueTestControl queue;
};

TEST_F(BitmapStreamTest, DecodesToTheAskedWidthKeepingTheAspectRatio) {
  struct Case {
    std::uint32_t width, height;
    std::int32_t decodeWidth;
    int expectedWidth, expectedHeight;
  };
  const Case cases[] = {
      {200, 100, 80, 80, 40},
      {100, 300, 80, 80, 240},
      {40, 20, 80, 40, 20},  // never scaled up
      {200, 100, 0, 200, 100},
  };
  for (const auto& c : cases) {
    auto image = std::make_shared<BitmapImage>();
    image->setDecodePixelWidth(c.decodeWidth);
    EXPECT_EQ(load(image, pictures::solidPng(c.width, c.height)), std::vector<hresult>{hr::ok});
    ASSERT_TRUE(image->decoded());
    EXPECT_EQ(image->decoded()->width, c.expectedWidth) << c.width << "x" << c.height;
    EXPECT_EQ(image->decoded()->height, c.expectedHeight) << c.width << "x" << c.height;
    EXPECT_EQ(image->decoded()->pixel(0, 0), 0xff3366ccU);
  }
}

TEST_F(BitmapStreamTest, BytesThatAreNoPictureOrClaimTooManyPixelsFail) {
  const std::string huge = pictures::withClaimedSize(pictures::solidPng(4, 4), 30000, 30000);
  for (const std::string& bytes : {std::string("not a picture"), std::string(), huge}) {
    auto image = std::make_shared<BitmapImage>();
    EXPECT_EQ(load(image, bytes), std::vector<hresult>{imagingComponentNotFound});
    EXPECT_FALSE(image->decoded());
  }
}

TEST_F(BitmapStreamTest, ACancelledLoadReportsItselfCancelledAndKeepsThePicture) {
  auto image = std::make_shared<BitmapImage>();
  ASSERT_EQ(load(image, pictures::solidPng(2, 2)), std::vector<hresult>{hr::ok});
  const auto before = image->decoded();
  BitmapImage::Testing::cancelLoads(true);
  EXPECT_EQ(load(image, pictures::solidPng(3, 3)), std::vector<hresult>{hr::cancelled});
  EXPECT_EQ(image->decoded(), before);
  EXPECT_THROW(image->setSourceAsync(nullptr, nullptr), hresult_invalid_argument);
}

}  // namespace
}  // namespace murmurquill::platform::winui
