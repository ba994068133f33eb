#pragma once
// The list of capture endpoints the application shows and chooses from. It rescans on its own
// worker thread whenever the system reports an endpoint change (after an 80 ms settle, so a
// burst of notifications costs one or two scans), remembers every endpoint seen since it was
// created (a vanished one stays listed, unavailable), and publishes a new snapshot only when
// the sorted list really changed.
//
// Contract:
//  1. Snapshots are applied and announced on the owner executor given at creation; observers
//     are called there, never under the catalogue's lock, and are not called at registration
//     (they read `snapshot`). A snapshot whose revision is not above the applied one is dropped.
//  2. Revisions rise by one per publication; the first scan publishes revision 1 even when it
//     finds nothing.
//  3. Catalogue order: available first, then the default, then built-in, then by name (UTF-16
//     code units), then by id (bytes).
//  4. Destruction stops the worker (waiting for a scan in progress) and closes the observer
//     list; a publication still queued on the owner executor does nothing.
//  5. Creation fails with std::system_error when no thread can be had for the first scan.
//  6. `stopScanning` stops the worker as destruction does, for the owner of what the scans read:
//     pages may hold the catalogue past the runtime that made it, and the owner calls it before
//     the capture service goes. Snapshots stay readable and observers stay registered.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Services/Audio/CaptureEndpointResolution.h"
#include "Services/Foundation/Threading/ObserverConnection.h"
#include "Services/Foundation/Threading/SerialExecutor.h"

namespace murmurquill {

class WasapiAudioCapture;

struct AudioInputDeviceCatalogSnapshot {
  std::uint64_t revision = 0;  // 0 before the first publication
  std::vector<AudioInputDevice> devices;
  friend bool operator==(const AudioInputDeviceCatalogSnapshot&, const AudioInputDeviceCatalogSnapshot&) = default;
};

class IAudioInputDeviceCatalogObserver {
 public:
  virtual ~IAudioInputDeviceCatalogObserver() = default;
  virtual void onCatalogChanged(const AudioInputDeviceCatalogSnapshot& snapshot) = 0;
};

class IAudioInputDeviceCatalog {
 public:
  virtual ~IAudioInputDeviceCatalog() = default;
  // A copy of the applied snapshot; any thread.
  virtual AudioInputDeviceCatalogSnapshot snapshot() const = 0;
  virtual ObserverConnection addObserver(std::weak_ptr<IAudioInputDeviceCatalogObserver> observer) = 0;
  // No scan runs after it returns (see 6). Owner executor only; a catalogue without a worker has
  // nothing to stop.
  virtual void stopScanning() {}
};

// True when `a` comes before `b` in catalogue order.
bool precedesInCatalogOrder(const AudioInputDevice& a, const AudioInputDevice& b);

// The active capture endpoints as a scan sees them (`WasapiAudioCapture::enumerateCaptureEndpoints`).
using CaptureEndpointScan = std::function<std::vector<AudioInputDevice>()>;

// Starts the worker; the first scan follows about 80 ms later. Throws std::system_error when
// the thread cannot start. `capture` must outlive the scans (`stopScanning` or destruction) and
// `ownerExecutor` the catalogue.
std::shared_ptr<IAudioInputDeviceCatalog> makeWindowsAudioInputDeviceCatalog(WasapiAudioCapture& capture,
                                                                             ISerialExecutor& ownerExecutor);
std::shared_ptr<IAudioInputDeviceCatalog> makeAudioInputDeviceCatalog(CaptureEndpointScan scan,
                                                                      ISerialExecutor& ownerExecutor);

}  // namespace murmurquill
