/*
 * Checks how a bitmap image loads from a stream and from a web address, on a dispatcher queue with
 * manual time. A test starts a load, runs the queue until idle, then compares the reported
 * statuses or logged outcomes. The web tests install a scripted fetcher, so the answer comes
 * between two runs of the queue and in the order the test chooses.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/imaging/ImagingTestSupport.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/DispatcherQueueTestControl.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/Media.h"
#include "platform/winui/Streams.h"
#include "platform/winui/WebImages.h"

namespace murmurquill::platform::winui {
namespace {

namespace pictures = imaging::testing;

struct BitmapStreamTest : ::testing::Test {
  BitmapStreamTest()
      : controller(DispatcherQueueController::createOnCurrentThread(DispatcherQueueTime::manual)),
        queue(controller.dispatcherQueue()) {}
  ~BitmapStreamTest() override {
    // The cancel switch is set through a static call, not on this fixture, so it is turned off
    // here before another test starts its own loads.
    BitmapImage::Testing::cancelLoads(false);
    controller.shutdownQueue();
  }
  // Loads `bytes` and runs the queue; the status the load reported.
  std::vector<hresult> load(const std::shared_ptr<BitmapImage>& image, const std::string& bytes) {
    auto stream = std::make_shared<InMemoryRandomAccessStream>();
    stream->write(bytes);
    stream->seek(0);
    std::vector<hresult> statuses;
    // The callback writes to a local vector by reference, so the queue must finish the load before
    // this function returns.
    image->setSourceAsync(stream, [&](hresult status) { statuses.push_back(status); });
    EXPECT_TRUE(statuses.empty()) << "the load finishes in a later task";
    queue.runUntilIdle();
    return statuses;
  }

  // Declared before `queue`, which is built from it; members are initialized in declaration order.
  DispatcherQueueController controller;
  DispatcherQueueTestControl queue;
};

TEST_F(BitmapStreamTest, DecodesToTheAskedWidthKeepingTheAspectRatio) {
  struct Case {
    std::uint32_t width, height;
    std::int32_t decodeWidth;
    int expectedWidth, expectedHeight;
  };
  // The height follows the width's ratio: 200 wide decoded to 80 is a factor of 0.4, so 100 high
  // becomes 40, and 100x300 at 0.8 becomes 80x240. A decode width of 0 keeps the picture's own
  // size.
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
    // The source is one solid colour, so scaling must leave the corner pixel unchanged.
    EXPECT_EQ(image->decoded()->pixel(0, 0), 0xff3366ccU);
  }
}

TEST_F(BitmapStreamTest, BytesThatAreNoPictureOrClaimTooManyPixelsFail) {
  // A real 4x4 picture that claims 30000x30000, or 900 million pixels, so the load has to fail on
  // the claim alone.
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
  // Set only after the 2x2 picture has loaded, so that there is a picture for the cancelled load
  // to leave in place.
  BitmapImage::Testing::cancelLoads(true);
  EXPECT_EQ(load(image, pictures::solidPng(3, 3)), std::vector<hresult>{hr::cancelled});
  EXPECT_EQ(image->decoded(), before);
  // A null stream is refused by the call itself with an exception, not through the status
  // callback.
  EXPECT_THROW(image->setSourceAsync(nullptr, nullptr), hresult_invalid_argument);
}

// A web server the test answers by hand: each request waits until the test gives its bytes.
struct ScriptedWeb {
  std::vector<std::string> asked;
  std::map<std::string, std::vector<WebImageDone>> waiting;
  // The returned function captures `this`, so this object must stay in place for as long as the
  // fetcher can be called.
  WebImageFetcher fetcher() {
    return [this](const std::string& url, WebImageDone done) {
      asked.push_back(url);
      waiting[url].push_back(std::move(done));
    };
  }
  void answer(const std::string& url, std::optional<std::string> bytes) {
    // The callbacks are moved out and the entry erased before any of them runs, so one that asks
    // for the same address again starts a new list instead of changing the one being walked. An
    // address nobody asked for gives an empty list, and nothing is called.
    auto pending = std::move(waiting[url]);
    waiting.erase(url);
    for (auto& done : pending) done(bytes);
  }
};

struct WebBitmapTest : BitmapStreamTest {
  // The outcomes a bitmap reported: "opened" or the failure's code.
  void watch(const std::shared_ptr<BitmapImage>& image) {
    // Each call starts a new log. The handlers share ownership of their own log, so an image
    // watched earlier keeps writing to its old one and cannot add to the outcomes checked now.
    outcomes = std::make_shared<std::vector<std::string>>();
    image->imageOpened.add([log = outcomes](const std::shared_ptr<Object>&) { log->push_back("opened"); });
    image->imageFailed.add(
        [log = outcomes](const std::shared_ptr<Object>&, hresult code) { log->push_back(std::to_string(code)); });
  }
  ScriptedWeb web;
  // Declared after `web`, so it is destroyed first and the fetcher's captured pointer is still
  // valid until then.
  ScopedWebImageFetcher installed{web.fetcher()};
  std::shared_ptr<std::vector<std::string>> outcomes;
};

TEST_F(WebBitmapTest, AnHttpsPictureOpensOnceFetchedAndASecondImageOfItOpensFromMemory) {
  const std::string address = "https://pictures.example/ada.png";
  auto first = std::make_shared<BitmapImage>();
  watch(first);
  first->setUriSource(u"https://pictures.example/ada.png");
  queue.runUntilIdle();
  ASSERT_EQ(web.asked, std::vector<std::string>{address});
  EXPECT_FALSE(first->decoded()) << "nothing to show before the bytes arrive";
  web.answer(address, pictures::solidPng(40, 20));
  queue.runUntilIdle();
  ASSERT_TRUE(first->decoded());
  EXPECT_EQ(first->decoded()->width, 40);
  EXPECT_EQ(*outcomes, std::vector<std::string>{"opened"});

  auto second = std::make_shared<BitmapImage>();
  watch(second);
  second->setUriSource(u"https://pictures.example/ada.png");
  // No answer is given for this second load, so a decoded picture can only come from what the
  // first load kept.
  queue.runUntilIdle();
  EXPECT_EQ(web.asked.size(), 1u) << "kept from the first load";
  EXPECT_TRUE(second->decoded());
  EXPECT_EQ(*outcomes, std::vector<std::string>{"opened"});

  auto fresh = std::make_shared<BitmapImage>();
  // Set ahead of the address, so that the option is already in place for the load the address asks
  // for.
  fresh->setCreateOptions(BitmapCreateOptions::IgnoreImageCache);
  fresh->setUriSource(u"https://pictures.example/ada.png");
  queue.runUntilIdle();
  EXPECT_EQ(web.asked.size(), 2u) << "a load that ignores the cache asks again";
  // The second request is left unanswered, so a picture here would mean the kept one had been used
  // after all.
  EXPECT_FALSE(fresh->decoded());
}

TEST_F(WebBitmapTest, FailuresAreToldAndOnlyTheNewestAddressIsShown) {
  struct Case {
    const char* name;
    std::u16string address;
    std::optional<std::string> bytes;  // the server's answer, when asked
    bool asked;
    std::string outcome;
  };
  // In the last two cases the address itself is refused: the load fails with no request made,
  // which is why `asked` is false and no bytes are given.
  const Case cases[] = {
      {"nothing fetched", u"https://pictures.example/gone.png", std::nullopt, true, std::to_string(hr::fail)},
      {"bytes that are no picture", u"https://pictures.example/page.png", std::string("<html>"), true,
       std::to_string(imagingComponentNotFound)},
      {"a plain http address", u"http://pictures.example/ada.png", std::nullopt, false, std::to_string(hr::fail)},
      {"an address with a space", u"https://pictures.example/a b.png", std::nullopt, false, std::to_string(hr::fail)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one web, so the earlier requests are cleared to keep the count and `front()`
    // about this case.
    web.asked.clear();
    auto image = std::make_shared<BitmapImage>();
    watch(image);
    image->setUriSource(c.address);
    queue.runUntilIdle();
    EXPECT_EQ(web.asked.size(), c.asked ? 1u : 0u);
    if (c.asked) web.answer(web.asked.front(), c.bytes);
    // The answer may queue further work, so the queue runs again before the outcome is read.
    queue.runUntilIdle();
    EXPECT_EQ(*outcomes, std::vector<std::string>{c.outcome});
    EXPECT_FALSE(image->decoded());
  }

  auto image = std::make_shared<BitmapImage>();
  watch(image);
  image->setUriSource(u"https://pictures.example/old.png");
  image->setUriSource(u"https://pictures.example/new.png");
  queue.runUntilIdle();
  // The newer address is answered first and the older last, so a load that merely showed the
  // latest arrival would end up 90 wide instead of 30. The single "opened" also shows that the old
  // address reported nothing.
  web.answer("https://pictures.example/new.png", pictures::solidPng(30, 10));
  web.answer("https://pictures.example/old.png", pictures::solidPng(90, 10));
  queue.runUntilIdle();
  ASSERT_TRUE(image->decoded());
  EXPECT_EQ(image->decoded()->width, 30) << "the late answer for the old address is dropped";
  EXPECT_EQ(*outcomes, std::vector<std::string>{"opened"});
}

}  // namespace
}  // namespace murmurquill::platform::winui
