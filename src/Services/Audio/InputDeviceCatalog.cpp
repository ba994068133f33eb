#include "Services/Audio/InputDeviceCatalog.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "Services/Audio/AudioCaptureService.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/ExecutorCheck.h"
#include "Services/Foundation/Threading/ObserverList.h"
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
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (worker_.joinable()) worker_.join();
  }

  void start() {
    {
      std::lock_guard lock(mutex_);
      refresh_ = true;
    }
    worker_ = std::thread([this] { run(); });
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
  void requestRefresh() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      refresh_ = true;
    }
    wake_.notify_one();
  }

  void run() {
    std::shared_ptr<platform::audio::AudioDeviceEnumerator> enumerator;
    std::shared_ptr<NotificationClient> client;
    if (platform::succeeded(platform::audio::createAudioDeviceEnumerator(enumerator)) && enumerator) {
      client = std::make_shared<NotificationClient>([this] { requestRefresh(); });
      enumerator->registerEndpointNotificationCallback(client);
    }

    std::map<std::string, AudioInputDevice> known;
    std::unique_lock lock(mutex_);
    std::uint64_t revision = current_.revision;
    for (const AudioInputDevice& device : current_.devices) known[device.id] = device;

    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || refresh_; });
      if (stopping_) break;
      refresh_ = false;
      // The settle delay: a second change within it cuts it short.
      const auto deadline = platform::steadyNow() + settleDelay;
      while (!stopping_ && !refresh_) {
        const auto left = deadline - platform::steadyNow();
        if (left <= std::chrono::steady_clock::duration::zero()) break;
        wake_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(left, settleDelay));
      }
      if (stopping_) break;
      refresh_ = false;
      lock.unlock();

      std::vector<AudioInputDevice> scanned;
      try {
        scanned = scan_();
      } catch (...) {
        // A failing scan is an empty one.
      }
      for (auto& [id, device] : known) {
        device.isDefault = false;
        device.isAvailable = false;
      }
      for (AudioInputDevice& device : scanned) {
        device.isAvailable = true;
        known[device.id] = std::move(device);
      }
      std::vector<AudioInputDevice> candidate;
      candidate.reserve(known.size());
      for (const auto& [id, device] : known) candidate.push_back(device);
      std::sort(candidate.begin(), candidate.end(), precedesInCatalogOrder);

      lock.lock();
      if (current_.revision != 0 && candidate == current_.devices) continue;
      AudioInputDeviceCatalogSnapshot published{++revision, std::move(candidate)};
      lock.unlock();
      try {
        owner_.post(makeWeakMemberWorkItem<WindowsAudioInputDeviceCatalog>(
            weak_from_this(), &WindowsAudioInputDeviceCatalog::applySnapshot, std::move(published)));
      } catch (...) {
        // A lost publication is made good by the next change.
        writeRecordingDiagnostic("stage=input_device_publication_failed dropped=snapshot");
      }
      lock.lock();
    }
    lock.unlock();
    if (client) {
      client->detach();
      enumerator->unregisterEndpointNotificationCallback(client);
    }
  }

  const CaptureEndpointScan scan_;
  ISerialExecutor& owner_;
  ObserverList<IAudioInputDeviceCatalogObserver> observers_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  AudioInputDeviceCatalogSnapshot current_;
  bool refresh_ = false;
  bool stopping_ = false;
  std::thread worker_;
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
