#include "Services/Audio/InputDeviceCatalog.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "Services/Audio/AudioCaptureTestSupport.h"
#include "Services/Foundation/Threading/SerialPoolTestSupport.h"
#include "platform/audio/AudioDevices.h"
#include "platform/core/Clock.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;

class Recorder final : public IAudioInputDeviceCatalogObserver {
 public:
  void onCatalogChanged(const AudioInputDeviceCatalogSnapshot& snapshot) override { seen.push_back(snapshot); }
  std::vector<AudioInputDeviceCatalogSnapshot> seen;
};

class InputDeviceCatalog : public ::testing::Test {
 protected:
  std::shared_ptr<platform::audio::ScriptedAudioEndpoint> plug(std::u16string id, std::u16string name,
                                                               bool builtIn = false) {
    platform::audio::ScriptedEndpointDescription setup;
    setup.id = std::move(id);
    setup.name = std::move(name);
    if (builtIn) setup.jackSubType = std::u16string(platform::audio::nodeTypeMicrophoneArray);
    return system->addEndpoint(std::move(setup));
  }
  void makeDefault(std::u16string id) {
    system->setDefault(platform::audio::AudioDataFlow::capture, platform::audio::AudioRole::communications,
                       std::move(id));
  }
  std::shared_ptr<IAudioInputDeviceCatalog> make() {
    return makeAudioInputDeviceCatalog(
        [this] {
          auto devices = enumerateCaptureEndpoints();
          std::lock_guard lock(scanMutex);
          ++scans;
          scanned.notify_all();
          if (failScans) return std::vector<AudioInputDevice>{};
          return devices;
        },
        owner);
  }
  // Lets settle delays run out until the catalogue has posted `count` publications.
  bool settleUntilPosts(int count) {
    for (int i = 0; i < 100; ++i) {
      clock.advance(80ms);
      if (owner.waitForPosts(count, 50ms)) return true;
    }
    return false;
  }
  bool settleUntilScans(int count) {
    for (int i = 0; i < 100; ++i) {
      clock.advance(80ms);
      std::unique_lock lock(scanMutex);
      if (scanned.wait_for(lock, 50ms, [&] { return scans >= count; })) return true;
    }
    return false;
  }
  int scanCount() {
    std::lock_guard lock(scanMutex);
    return scans;
  }
  static std::vector<std::string> ids(const AudioInputDeviceCatalogSnapshot& s) {
    std::vector<std::string> out;
    for (const auto& d : s.devices)
      out.push_back(d.id + (d.isAvailable ? "" : " (gone)") + (d.isDefault ? " (default)" : ""));
    return out;
  }

  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  std::shared_ptr<platform::audio::AudioSystem> system = std::make_shared<platform::audio::AudioSystem>();
  platform::audio::ScopedAudioSystem systemOverride{system};
  testing::OwnerExecutor owner;
  std::mutex scanMutex;
  std::condition_variable scanned;
  int scans = 0;
  bool failScans = false;  // set before the scan it affects; read on the worker under scanMutex
};

TEST_F(InputDeviceCatalog, FirstScanPublishesRevisionOneInCatalogueOrderOnTheOwnerExecutor) {
  plug(u"{b}", u"Zed headset");
  plug(u"{c}", u"Array", true);
  plug(u"{e}", u"Same");
  plug(u"{d}", u"Same");
  plug(u"{a}", u"Yeti");
  makeDefault(u"{a}");
  auto catalog = make();
  auto recorder = std::make_shared<Recorder>();
  ObserverConnection connection = catalog->addObserver(recorder);
  ASSERT_TRUE(settleUntilPosts(1));
  EXPECT_EQ(catalog->snapshot().revision, 0u) << "nothing applied before the owner executor runs";
  owner.inner.runUntilIdle();
  const auto snapshot = catalog->snapshot();
  EXPECT_EQ(snapshot.revision, 1u);
  EXPECT_EQ(ids(snapshot), (std::vector<std::string>{"{a} (default)", "{c}", "{d}", "{e}", "{b}"}))
      << "default, built-in, then by name, equal names by id";
  ASSERT_EQ(recorder->seen.size(), 1u);
  EXPECT_EQ(recorder->seen[0], snapshot);
  EXPECT_EQ(snapshot.devices[0].channelCount, 0u);
}

// Without a thread for the first scan the catalogue would list nothing until some device changed:
// its creation fails instead, and the next one lists the endpoints.
TEST_F(InputDeviceCatalog, ACreationWithoutAThreadForTheFirstScanFails) {
  plug(u"{a}", u"Headset");
  makeDefault(u"{a}");
  {
    BusySerialPool busy;
    ASSERT_TRUE(busy.holding());
    EXPECT_THROW(make(), std::system_error);
  }
  auto catalog = make();
  ASSERT_TRUE(settleUntilPosts(1));
  owner.inner.runUntilIdle();
  EXPECT_EQ(ids(catalog->snapshot()), std::vector<std::string>{"{a} (default)"});
}

TEST_F(InputDeviceCatalog, WithNoEndpointTheFirstScanStillPublishes) {
  auto catalog = make();
  ASSERT_TRUE(settleUntilPosts(1));
  owner.inner.runUntilIdle();
  EXPECT_EQ(catalog->snapshot(), (AudioInputDeviceCatalogSnapshot{1, {}}));
}

TEST_F(InputDeviceCatalog, UnpluggedEndpointStaysListedUnavailableAndReturnsWithoutDuplicate) {
  plug(u"{builtin}", u"Array", true);
  plug(u"{usb}", u"USB microphone");
  makeDefault(u"{usb}");
  auto catalog = make();
  ASSERT_TRUE(settleUntilPosts(1));
  owner.inner.runUntilIdle();

  system->unplug(u"{usb}");
  ASSERT_TRUE(settleUntilPosts(2));
  owner.inner.runUntilIdle();
  auto snapshot = catalog->snapshot();
  EXPECT_EQ(snapshot.revision, 2u);
  EXPECT_EQ(ids(snapshot), (std::vector<std::string>{"{builtin}", "{usb} (gone)"}));
  EXPECT_EQ(snapshot.devices[1].name, u"USB microphone") << "remembered as last seen";

  system->setState(u"{usb}", platform::audio::audioDeviceState::active);
  ASSERT_TRUE(settleUntilPosts(3));
  owner.inner.runUntilIdle();
  snapshot = catalog->snapshot();
  EXPECT_EQ(snapshot.revision, 3u);
  EXPECT_EQ(ids(snapshot), (std::vector<std::string>{"{usb} (default)", "{builtin}"}));
}

TEST_F(InputDeviceCatalog, UnchangedScanPublishesNothing) {
  auto mic = plug(u"{usb}", u"USB microphone");
  auto catalog = make();
  auto recorder = std::make_shared<Recorder>();
  ObserverConnection connection = catalog->addObserver(recorder);
  ASSERT_TRUE(settleUntilPosts(1));
  owner.inner.runUntilIdle();
  const int before = scanCount();

  mic->setProperty(platform::audio::propertyKeys::rawProcessingSupported, true);  // notifies, changes nothing listed
  ASSERT_TRUE(settleUntilScans(before + 1));
  plug(u"{second}", u"Second");
  ASSERT_TRUE(settleUntilPosts(2));
  owner.inner.runUntilIdle();
  EXPECT_EQ(owner.postCount(), 2) << "the unchanged scan posted nothing";
  ASSERT_EQ(recorder->seen.size(), 2u);
  EXPECT_EQ(recorder->seen[1].revision, 2u);
}

TEST_F(InputDeviceCatalog, ScanIsComparedWithTheAppliedSnapshotNotTheLastPosted) {
  auto mic = plug(u"{usb}", u"USB microphone");
  auto catalog = make();
  auto recorder = std::make_shared<Recorder>();
  ObserverConnection connection = catalog->addObserver(recorder);
  ASSERT_TRUE(settleUntilPosts(1));
  owner.inner.runUntilIdle();

  plug(u"{second}", u"Second");
  ASSERT_TRUE(settleUntilPosts(2));  // not applied yet
  mic->setProperty(platform::audio::propertyKeys::rawProcessingSupported, true);
  ASSERT_TRUE(settleUntilPosts(3)) << "differs from the applied list, so it is posted again";
  owner.inner.runUntilIdle();
  ASSERT_EQ(recorder->seen.size(), 3u);
  EXPECT_EQ(recorder->seen[1].revision, 2u);
  EXPECT_EQ(recorder->seen[2].revision, 3u);
  EXPECT_EQ(recorder->seen[2].devices, recorder->seen[1].devices);
}

TEST_F(InputDeviceCatalog, FailingScanTurnsEveryEndpointUnavailable) {
  plug(u"{usb}", u"USB microphone");
  makeDefault(u"{usb}");
  auto catalog = make();
  ASSERT_TRUE(settleUntilPosts(1));
  owner.inner.runUntilIdle();
  {
    std::lock_guard lock(scanMutex);
    failScans = true;
  }
  plug(u"{other}", u"Other");
  ASSERT_TRUE(settleUntilPosts(2));
  owner.inner.runUntilIdle();
  EXPECT_EQ(ids(catalog->snapshot()), (std::vector<std::string>{"{usb} (gone)"}));
}

TEST_F(InputDeviceCatalog, DestroyedCatalogueAnnouncesNothingFurther) {
  plug(u"{usb}", u"USB microphone");
  auto catalog = make();
  auto recorder = std::make_shared<Recorder>();
  ObserverConnection connection = catalog->addObserver(recorder);
  ASSERT_TRUE(settleUntilPosts(1));
  catalog.reset();
  plug(u"{late}", u"Late");  // no one listens any more
  EXPECT_EQ(owner.inner.runUntilIdle(), 1u);
  EXPECT_TRUE(recorder->seen.empty()) << "the queued publication found the catalogue gone";
  EXPECT_EQ(owner.postCount(), 1);
}

// A page may hold the catalogue past the runtime that made it; once the owner has stopped the
// scans, nothing reads the capture service any more, and the page still reads the last snapshot.
TEST_F(InputDeviceCatalog, StoppedScansReadNothingMoreAndTheSnapshotStays) {
  plug(u"{usb}", u"USB microphone");
  auto catalog = make();
  ASSERT_TRUE(settleUntilPosts(1));
  EXPECT_EQ(owner.inner.runUntilIdle(), 1u);
  catalog->stopScanning();
  const int scansBefore = scanCount();
  plug(u"{late}", u"Late");  // an endpoint change that would have rescanned
  for (int i = 0; i < 5; ++i) clock.advance(80ms);
  EXPECT_FALSE(owner.waitForPosts(2, 50ms));
  EXPECT_EQ(scanCount(), scansBefore);
  EXPECT_EQ(ids(catalog->snapshot()), std::vector<std::string>{"{usb}"});
  EXPECT_EQ(catalog->snapshot().revision, 1u);
  catalog->stopScanning();  // a second stop, and destruction after it, have nothing left to stop
  catalog.reset();
}

// The settle delay waits on the platform clock without a thread: one change scans only once the
// delay has passed, a second within it scans at once, and a stop with a scan armed scans nothing.
TEST_F(InputDeviceCatalog, ASecondChangeWithinTheSettleDelayScansAtOnceAndAStopDropsTheArmedScan) {
  plug(u"{usb}", u"USB microphone");
  auto catalog = make();
  ASSERT_TRUE(settleUntilPosts(1));
  owner.inner.runUntilIdle();
  const int before = scanCount();

  plug(u"{second}", u"Second");
  EXPECT_FALSE(owner.waitForPosts(2, 200ms)) << "scanned before the settle delay passed";
  EXPECT_EQ(scanCount(), before);
  plug(u"{third}", u"Third");  // within the delay, the clock not moved
  ASSERT_TRUE(owner.waitForPosts(2, 10000ms)) << "the second change did not cut the delay short";
  owner.inner.runUntilIdle();
  EXPECT_EQ(ids(catalog->snapshot()), (std::vector<std::string>{"{second}", "{third}", "{usb}"}));

  const int scansBefore = scanCount();
  plug(u"{late}", u"Late");  // arms the settle delay
  catalog->stopScanning();
  clock.advance(1s);
  EXPECT_FALSE(owner.waitForPosts(3, 200ms));
  EXPECT_EQ(scanCount(), scansBefore) << "the scan armed before the stop ran";
}

}  // namespace
}  // namespace murmurquill
