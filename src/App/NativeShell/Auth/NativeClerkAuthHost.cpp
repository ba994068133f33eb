// The host's making, its simple state and its setters; the rest of the host lies in the
// NativeClerkAuthHost*.cpp files next to this one, over the state in NativeClerkAuthHostImpl.h.

#include "App/NativeShell/Auth/NativeClerkAuthHost.h"
#include "App/NativeShell/Auth/NativeClerkAuthHostImpl.h"

#include <utility>

#include "App/NativeShell/Auth/AuthHostText.h"
#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "Services/Foundation/Threading/SerialExecutor.h"
#include "platform/core/Clock.h"

namespace murmurquill {

namespace fs = std::filesystem;
using namespace auth_host_detail;

NativeClerkAuthHost::NativeClerkAuthHost() : state_(std::make_unique<State>()) {}

// Fills the state without taking the mutex, since nobody else has the host until it is returned.
// If a step throws, the host is destroyed and its destructor runs shutdown() on a partly filled
// state, so shutdown() must cope with stores that were not made yet.
std::shared_ptr<NativeClerkAuthHost> NativeClerkAuthHost::create(platform::winui::DispatcherQueue uiQueue,
                                                                 ISerialExecutor& worker, fs::path assetsFolder,
                                                                 fs::path userDataFolder, fs::path credentialFolder,
                                                                 std::string environment, int instanceLockFile,
                                                                 NativeClerkAuthHostOptions options) {
  // Uses new because the constructor is private and make_shared could not call it. Shared
  // ownership is required for the weak references that callbacks hold.
  std::shared_ptr<NativeClerkAuthHost> host(new NativeClerkAuthHost());
  State& s = *host->state_;
  s.uiQueue = std::move(uiQueue);
  s.worker = &worker;
  s.assetsFolder = std::move(assetsFolder);
  s.userDataFolder = std::move(userDataFolder);
  s.credentialFolder = std::move(credentialFolder);
  s.environment = std::move(environment);
  s.instanceLockFile = instanceLockFile;
  s.options = std::move(options);
  s.constructed = platform::steadyNow();
  s.generation = newGenerationToken();
  // Needs the assets folder and the generation set above; the page address carries that
  // generation.
  s.pageUrl = buildAuthPageUrl(s.assetsFolder, s.generation);
  // Refuses any environment but "production" and "test" with the provider's own error.
  DefaultConfigurationProvider check(s.environment);
  (void)check;
  // Reads the environment from the state, as the parameter has been moved from. The check above
  // comes first, so an unknown environment throws before the store is made.
  s.credentials = std::make_unique<ClerkCredentialStore>(s.credentialFolder, s.environment, s.instanceLockFile);
  // Without a profile for the environment, business stays null. The store is built over
  // *s.credentials, which must therefore exist first.
  if (auto profile = businessTokenProfile(s.environment)) {
    s.business = std::make_unique<BusinessCredentialStore>(*s.credentials, std::move(*profile));
  }
  return host;
}

// The weak references to the host have expired by now, so callbacks can no longer lock it. The
// observer list is closed last, after shutdown() has finished with it.
NativeClerkAuthHost::~NativeClerkAuthHost() {
  shutdown();
  state_->observers.close();
}

// ---- simple state ----

std::uint64_t NativeClerkAuthHost::revision() const {
  std::lock_guard lock(state_->mutex);
  return state_->revision;
}

bool NativeClerkAuthHost::isClosed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

// Checks both under one lock; separate calls to isClosed() and revision() could straddle a
// recovery. The answer holds only for the moment it is given.
bool NativeClerkAuthHost::isCurrent(std::uint64_t revision) const {
  std::lock_guard lock(state_->mutex);
  return !state_->closed && state_->revision == revision;
}

bool NativeClerkAuthHost::takeRestoreRequest() {
  std::lock_guard lock(state_->mutex);
  // Returns without clearing the flag, so a restore requested before the page is ready is still
  // there later.
  if (!state_->ready || state_->closed) return false;
  const bool requested = state_->restoreRequested;
  // Read and cleared under the same lock, so two callers cannot both receive one request.
  state_->restoreRequested = false;
  return requested;
}

std::u16string NativeClerkAuthHost::pageUrl() const {
  std::lock_guard lock(state_->mutex);
  return state_->pageUrl;
}

std::string NativeClerkAuthHost::generation() const {
  std::lock_guard lock(state_->mutex);
  return state_->generation;
}

std::uint64_t NativeClerkAuthHost::requestsMade() const {
  std::lock_guard lock(state_->mutex);
  // nextRequestId is the id to be given next, counting from 1: when it is 4, three requests were
  // made.
  return state_->nextRequestId - 1;
}

ObserverConnection NativeClerkAuthHost::addObserver(std::weak_ptr<INativeClerkHostObserver> observer) {
  return state_->observers.add(observer);
}

// Takes no lock of its own, so an observer may call revision() or isCurrent() in reply. A caller
// must not hold the mutex, or such a call would deadlock.
void NativeClerkAuthHost::notifyHostState(std::int32_t hostState) {
  state_->observers.notify(&INativeClerkHostObserver::onHostStateChanged, hostState);
}

void NativeClerkAuthHost::setToneHooks(
    std::function<bool(const std::string&)> toneEnabled,
    std::function<bool(const std::string&, const std::string&, const std::string&)> toneShare) {
  state_->toneEnabled = std::move(toneEnabled);
  state_->toneShare = std::move(toneShare);
}

// Held weakly, so the host does not keep the sink alive.
void NativeClerkAuthHost::setRegistrationFactSink(std::weak_ptr<IRegistrationFactSink> sink) {
  std::lock_guard lock(state_->mutex);
  state_->registrationSink = std::move(sink);
}

ClerkCredentialStore& NativeClerkAuthHost::credentialStore() { return *state_->credentials; }

}  // namespace murmurquill
