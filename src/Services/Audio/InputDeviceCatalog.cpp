#include "Services/Audio/InputDeviceCatalog.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include "Services/Audio/AudioCaptureService.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/ExecutorCheck.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Foundation/Threading/PooledDeadlineTimer.h"
#include "Services/Foundation/Threading/PooledSerialExecutor.h"
#include "Services/Foundation/Threading/WeakMemberWorkItem.h"
#include "platform/audio/AudioDevices.h"
#include "platform/core/Clock.h"

namespace murmurquill {

namespace {

constexpr auto settleDelay = std::chrono::milliseconds(80);

// Forwards endpoint notifications to the catalogue while it listens; the audio system may call
// a client it has already been told to forget, so the target is cut off before the worker ends.
class NotificationClient final : public platform::audio::IAudioEndpointNotificationClient {
 public:
  explicit NotificationClient(std::function<void()> refresh) : refresh_(std::move(refresh)) {}

  void detach() {
    std::lock_guard lock(mutex_);
    refresh_ = nullptr;
  }

  void onDeviceStateChanged(std::u16string_view, std::uint32_t) override { request(); }
  void onDeviceAdded(std::u16string_view) override { request(); }
  void onDeviceRemoved(std::u16string_view) override { request(); }
  void onDefaultDeviceChanged(platform::audio::AudioDataFlow flow, platform::audio::AudioRole,
                              std::u16string_view) override {
    if (flow == platform::audio::AudioDataFlow::capture || flow == platform::audio::AudioDataFlow::all) request();
  }
  void onPropertyValueChanged(std::u16string_view, const platform::audio::PropertyKey&) override { request(); }

 private:
  void request() {
    std::lock_guard lock(mutex_);
    if (refresh_) refresh_();
  }

  std::mutex mutex_;
  std::function<void()> refresh_;
};

class WindowsAudioInputDeviceCatalog final : public IAudioInputDeviceCatalog,
                                             public std::enable_shared_from_this<WindowsAudioInputDeviceCatalog> {
 public:
  WindowsAudioInputDeviceCatalog(CaptureEndpointScan scan, ISerialExecutor& owner)
      : scan_(std::move(scan)), owner_(owner) {}

  ~WindowsAudioInputDeviceCatalog() override {
    stopScanning();
    observers_.close();
  }

  void stopScanning() override {
    std::shared_ptr<NotificationClient> client;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      client = std::move(client_);
    }
    // Waits for a scan in progress; none starts after it.
    settleTimer_.cancel();
    if (client) {
      client->detach();
      enumerator_->unregisterEndpointNotificationCallback(client);
    }
  }

  // The catalogue listens from here on; its first scan follows after the settle delay.
  void start() {
    std::shared_ptr<platform::audio::AudioDeviceEnumerator> enumerator;
    if (platform::succeeded(platform::audio::createAudioDeviceEnumerator(enumerator)) && enumerator) {
      auto client = std::make_shared<NotificationClient>([this] { requestRefresh(); });
      {
        std::lock_guard lock(mutex_);
        enumerator_ = enumerator;
        client_ = client;
      }
      enumerator->registerEndpointNotificationCallback(client);
    }
    // The first scan is this catalogue's start: without a thread for it the list would stay empty
    // until some device changed, so the creation fails as a worker that cannot start fails it.
    std::lock_guard lock(mutex_);
    armRefreshLocked();
  }

  AudioInputDeviceCatalogSnapshot snapshot() const override {
    std::lock_guard lock(mutex_);
    return current_;
  }

  ObserverConnection addObserver(std::weak_ptr<IAudioInputDeviceCatalogObserver> observer) override {
    return observers_.add(observer);
  }

  void applySnapshot(AudioInputDeviceCatalogSnapshot snapshot) {
    expectOnExecutor(owner_, "WindowsAudioInputDeviceCatalog::applySnapshot");
    {
      std::lock_guard lock(mutex_);
      if (snapshot.revision <= current_.revision) return;
      current_ = snapshot;
    }
    observers_.notify(&IAudioInputDeviceCatalogObserver::onCatalogChanged, snapshot);
  }

 private:
  // The settle delay is a deadline on the catalogue's executor: a second change within it cuts it
  // short and scans at once.
  void requestRefresh() {
    std::lock_guard lock(mutex_);
    try {
      armRefreshLocked();
    } catch (...) {
      // No thread to wait for it: the next change tries again.
      writeRecordingDiagnostic("stage=input_device_scan_not_armed dropped=refresh");
    }
  }

  // Throws std::system_error when no thread can wait for the settle delay.
  void armRefreshLocked() {
    if (stopping_) return;
    const auto at = settling_ ? platform::steadyNow() : platform::steadyNow() + settleDelay;
    settling_ = true;
    try {
      // Arming does not wait for a scan, so it may be done under the mutex the scan takes.
      settleTimer_.arm(at, [this] { scan(); });
    } catch (...) {
      settling_ = false;
      throw;
    }
  }

  // On the catalogue's executor, one at a time.
  void scan() {
    std::uint64_t revision = 0;
    {
      std::lock_guard lock(mutex_);
      settling_ = false;
      if (stopping_) return;
      if (!seeded_) {
        for (const AudioInputDevice& device : current_.devices) known_[device.id] = device;
        seeded_ = true;
      }
      revision = std::max(current_.revision, published_);
    }

    std::vector<AudioInputDevice> scanned;
    try {
      scanned = scan_();
    } catch (...) {
      // A failing scan is an empty one.
    }
    for (auto& [id, device] : known_) {
      device.isDefault = false;
      device.isAvailable = false;
    }
    for (AudioInputDevice& device : scanned) {
      device.isAvailable = true;
      known_[device.id] = std::move(device);
    }
    std::vector<AudioInputDevice> candidate;
    candidate.reserve(known_.size());
    for (const auto& [id, device] : known_) candidate.push_back(device);
    std::sort(candidate.begin(), candidate.end(), precedesInCatalogOrder);

    AudioInputDeviceCatalogSnapshot published;
    {
      std::lock_guard lock(mutex_);
      if (current_.revision != 0 && candidate == current_.devices) return;
      published_ = revision + 1;
      published = AudioInputDeviceCatalogSnapshot{published_, std::move(candidate)};
    }
    try {
      owner_.post(makeWeakMemberWorkItem<WindowsAudioInputDeviceCatalog>(
          weak_from_this(), &WindowsAudioInputDeviceCatalog::applySnapshot, std::move(published)));
    } catch (...) {
      // A lost publication is made good by the next change.
      writeRecordingDiagnostic("stage=input_device_publication_failed dropped=snapshot");
    }
  }

  const CaptureEndpointScan scan_;
  ISerialExecutor& owner_;
  ObserverList<IAudioInputDeviceCatalogObserver> observers_;
  mutable std::mutex mutex_;
  AudioInputDeviceCatalogSnapshot current_;
  std::shared_ptr<platform::audio::AudioDeviceEnumerator> enumerator_;
  std::shared_ptr<NotificationClient> client_;  // while it listens
  std::uint64_t published_ = 0;                 // the last revision posted
  bool settling_ = false;
  bool stopping_ = false;
  // Scan-local (the executor's).
  std::map<std::string, AudioInputDevice> known_;
  bool seeded_ = false;
  // The timer after the executor: it is cancelled and let go first.
  PooledSerialExecutor executor_;
  PooledDeadlineTimer settleTimer_{executor_};
};

}  // namespace

bool precedesInCatalogOrder(const AudioInputDevice& a, const AudioInputDevice& b) {
  if (a.isAvailable != b.isAvailable) return a.isAvailable;
  if (a.isDefault != b.isDefault) return a.isDefault;
  if (a.isBuiltIn != b.isBuiltIn) return a.isBuiltIn;
  if (a.name != b.name) return a.name < b.name;  // char16_t compares as unsigned 16-bit
  return std::lexicographical_compare(a.id.begin(), a.id.end(), b.id.begin(), b.id.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

std::shared_ptr<IAudioInputDeviceCatalog> makeAudioInputDeviceCatalog(CaptureEndpointScan scan,
                                                                      ISerialExecutor& ownerExecutor) {
  auto catalog = std::make_shared<WindowsAudioInputDeviceCatalog>(std::move(scan), ownerExecutor);
  catalog->start();
  return catalog;
}

std::shared_ptr<IAudioInputDeviceCatalog> makeWindowsAudioInputDeviceCatalog(WasapiAudioCapture& capture,
                                                                             ISerialExecutor& ownerExecutor) {
  return makeAudioInputDeviceCatalog([&capture] { return capture.enumerateCaptureEndpoints(); }, ownerExecutor);
}

}  // namespace murmurquill
