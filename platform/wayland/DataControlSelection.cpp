#include "platform/wayland/DataControlSelection.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/Clock.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill::platform::wayland {
namespace {

using clipboard::X11Selection;

// Offered beside every copy of ours, so that the selection event of it is known as ours.
constexpr const char* ownCopyType = "application/x-murmurquill-own-copy";
// How long an application that pastes may leave its end of the transfer unread.
constexpr int pasteWriteSilenceMs = 5000;
// The protocol version whose device has the primary selection.
constexpr std::uint32_t primarySelectionVersion = 2;
// The newest version a connection binds (lowered by tests to stand for an older compositor).
std::atomic<std::uint32_t> versionLimit{primarySelectionVersion};
std::atomic<std::size_t> connectionsOpen{0};

struct ClipboardSync {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::function<void()> then;  // on the event thread, before a waiter sees the round trip done
};

void clipboardSyncDone(void* data, wl_callback* callback, std::uint32_t) {
  auto* wait = static_cast<std::shared_ptr<ClipboardSync>*>(data);
  if ((*wait)->then) (*wait)->then();
  {
    std::lock_guard lock((*wait)->mutex);
    (*wait)->done = true;
  }
  (*wait)->changed.notify_all();
  delete wait;
  wl_callback_destroy(callback);
}

const wl_callback_listener clipboardSyncListener = {clipboardSyncDone};

// Writes the bytes to the pasting application's end and closes it, on a thread of its own (see 2).
void writeToPaster(int fd, std::vector<std::byte> bytes) {
  platform::startThread(platform::ThreadRole::window, [fd, bytes = std::move(bytes)] {
    // A reader that went away is an EPIPE for this write, not the end of the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::size_t done = 0;
    while (done < bytes.size()) {
      pollfd ready{fd, POLLOUT, 0};
      if (::poll(&ready, 1, pasteWriteSilenceMs) <= 0) break;
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }).detach();
}

std::size_t slotOf(DataControlTarget target) { return target == DataControlTarget::primary ? 1 : 0; }

class DataControlSelection;

// The compositor connection, data-control device and event thread every selection of the process
// shares (see 2 and 4): the device tells of both selections, so one sleeping thread serves them.
// Each selection's current offer lives here, as all of that selection's objects see the same one.
class DataControlConnection {
 public:
  explicit DataControlConnection(std::string key) : key_(std::move(key)) {}

  ~DataControlConnection() {
    if (thread_.joinable()) {
      stopping_ = true;
      wake();
      thread_.join();
      connectionsOpen.fetch_sub(1);
    }
    for (auto& [offer, types] : described_) zwlr_data_control_offer_v1_destroy(offer);
    for (auto& current : current_) {
      if (current.offer) zwlr_data_control_offer_v1_destroy(current.offer);
    }
    if (device_) zwlr_data_control_device_v1_destroy(device_);
    if (manager_) zwlr_data_control_manager_v1_destroy(manager_);
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) {
      wl_display_flush(display_);
      wl_display_disconnect(display_);
    }
    if (wake_ >= 0) ::close(wake_);
  }

  bool start(std::chrono::steady_clock::time_point deadline, std::string* why) {
    display_ = wl_display_connect(nullptr);
    if (!display_) {
      if (why) *why = "no Wayland compositor answers on WAYLAND_DISPLAY";
      return false;
    }
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &registryListener, this);
    if (!roundtripWithin(deadline)) {
      if (why) *why = "the Wayland compositor did not answer in time";
      return false;
    }
    if (!manager_ || !seat_) {
      if (why) *why = "the compositor offers no clipboard control (zwlr_data_control_manager_v1)";
      return false;
    }
    device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
    zwlr_data_control_device_v1_add_listener(device_, &deviceListener, this);
    // Both selections as they are now.
    if (!roundtripWithin(deadline)) {
      if (why) *why = "the Wayland compositor did not answer in time";
      return false;
    }
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = platform::startThread(platform::ThreadRole::window, [this] {
      while (!stopping_.load()) {
        if (!pump(-1)) break;
      }
      ended_ = true;
    });
    connectionsOpen.fetch_add(1);
    return true;
  }

  const std::string& key() const { return key_; }
  bool alive() const { return !ended_.load(); }
  std::uint32_t version() const { return managerVersion_; }

  // A round trip through the event thread: every event the compositor sent before it has been
  // handled when it answers true. `then` runs on the event thread as the answer is handled.
  bool sync(std::chrono::milliseconds timeout, std::function<void()> then = {}) {
    auto wait = std::make_shared<ClipboardSync>();
    wait->then = std::move(then);
    {
      std::lock_guard lock(requestMutex_);
      auto* callback = wl_display_sync(display_);
      wl_callback_add_listener(callback, &clipboardSyncListener, new std::shared_ptr<ClipboardSync>(wait));
      wl_display_flush(display_);
    }
    wake();
    std::unique_lock lock(wait->mutex);
    return wait->changed.wait_for(lock, timeout, [&] { return wait->done; });
  }

  void flush() {
    std::lock_guard lock(requestMutex_);
    wl_display_flush(display_);
  }

  zwlr_data_control_source_v1* createSource() { return zwlr_data_control_manager_v1_create_data_source(manager_); }

  void setSelection(DataControlTarget target, zwlr_data_control_source_v1* source) {
    if (target == DataControlTarget::primary) {
      zwlr_data_control_device_v1_set_primary_selection(device_, source);
    } else {
      zwlr_data_control_device_v1_set_selection(device_, source);
    }
  }

  bool present(DataControlTarget target) {
    std::lock_guard lock(mutex_);
    return current_[slotOf(target)].offer != nullptr;
  }

  bool currentIsOurs(DataControlTarget target) {
    std::lock_guard lock(mutex_);
    const auto& current = current_[slotOf(target)];
    return current.offer && current.ours;
  }

  std::optional<std::vector<std::string>> currentTypes(DataControlTarget target) {
    std::lock_guard lock(mutex_);
    const auto& current = current_[slotOf(target)];
    if (!current.offer) return std::nullopt;
    std::vector<std::string> types;
    for (const auto& type : current.types) {
      if (type != ownCopyType) types.push_back(type);
    }
    return types;
  }

  // Asks the current offer for `type` into `fd`; false when it does not offer it.
  bool receive(DataControlTarget target, std::string_view type, int fd) {
    std::lock_guard lock(mutex_);
    const auto& current = current_[slotOf(target)];
    const bool offered = current.offer && type != ownCopyType &&
                         std::find(current.types.begin(), current.types.end(), type) != current.types.end();
    if (offered) zwlr_data_control_offer_v1_receive(current.offer, std::string(type).c_str(), fd);
    return offered;
  }

  void join(DataControlSelection* selection) {
    std::lock_guard lock(mutex_);
    selections_.push_back(selection);
  }

  // Once this returns no event of the connection reaches the selection, and the sources it made
  // are gone (the compositor drops a selection whose source went).
  void leave(DataControlSelection* selection, const std::vector<zwlr_data_control_source_v1*>& sources);

  // Held while a selection's objects are taken apart: the event thread holds it while it hands
  // out events, so none reaches them half-way.
  std::unique_lock<std::mutex> holdEvents() {
    if (thread_.joinable() && std::this_thread::get_id() == thread_.get_id()) return {};
    return std::unique_lock(dispatchMutex_);
  }

 private:
  struct Current {
    zwlr_data_control_offer_v1* offer = nullptr;
    std::vector<std::string> types;
    bool ours = false;
  };

  void wake() {
    if (wake_ < 0) return;
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

  bool pump(int timeoutMs) {
    while (wl_display_prepare_read(display_) != 0) {
      std::lock_guard events(dispatchMutex_);
      if (wl_display_dispatch_pending(display_) < 0) return false;
    }
    {
      std::lock_guard lock(requestMutex_);
      wl_display_flush(display_);
    }
    pollfd fds[2] = {{wl_display_get_fd(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
    const int ready = ::poll(fds, wake_ >= 0 ? 2 : 1, timeoutMs);
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      if (wl_display_read_events(display_) < 0) return false;
    } else {
      wl_display_cancel_read(display_);
    }
    if (wake_ >= 0 && ready > 0 && (fds[1].revents & POLLIN)) {
      std::uint64_t count = 0;
      (void)!::read(wake_, &count, sizeof count);
    }
    std::lock_guard events(dispatchMutex_);
    return wl_display_dispatch_pending(display_) >= 0;
  }

  bool roundtripWithin(std::chrono::steady_clock::time_point deadline) {
    auto wait = std::make_shared<ClipboardSync>();
    auto* callback = wl_display_sync(display_);
    wl_callback_add_listener(callback, &clipboardSyncListener, new std::shared_ptr<ClipboardSync>(wait));
    for (;;) {
      {
        std::lock_guard lock(wait->mutex);
        if (wait->done) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - platform::steadyNow());
      if (left.count() <= 0 || !pump(static_cast<int>(left.count()))) return false;
    }
  }

  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    auto* self = static_cast<DataControlConnection*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_) {
      self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 && !self->manager_) {
      // The version that has the primary selection where the compositor offers it; an older one
      // still gives the clipboard.
      self->managerVersion_ = std::max<std::uint32_t>(1, std::min(version, versionLimit.load()));
      self->manager_ = static_cast<zwlr_data_control_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, self->managerVersion_));
    }
  }
  static void globalRemove(void*, wl_registry*, std::uint32_t) {}
  static constexpr wl_registry_listener registryListener = {global, globalRemove};

  static void offerType(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
    auto* self = static_cast<DataControlConnection*>(data);
    std::lock_guard lock(self->mutex_);
    if (auto it = self->described_.find(offer); it != self->described_.end() && type) it->second.emplace_back(type);
  }
  static constexpr zwlr_data_control_offer_v1_listener offerListener = {offerType};

  static void dataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<DataControlConnection*>(data);
    {
      std::lock_guard lock(self->mutex_);
      self->described_[offer];
    }
    zwlr_data_control_offer_v1_add_listener(offer, &offerListener, self);
  }

  static void clipboardSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    static_cast<DataControlConnection*>(data)->selectionChanged(DataControlTarget::clipboard, offer);
  }
  static void primarySelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    static_cast<DataControlConnection*>(data)->selectionChanged(DataControlTarget::primary, offer);
  }
  void selectionChanged(DataControlTarget target, zwlr_data_control_offer_v1* offer);

  static void finished(void* data, zwlr_data_control_device_v1*) {
    auto* self = static_cast<DataControlConnection*>(data);
    std::lock_guard lock(self->mutex_);
    for (auto& current : self->current_) current.ours = false;
  }
  static constexpr zwlr_data_control_device_v1_listener deviceListener = {dataOffer, clipboardSelection, finished,
                                                                          primarySelection};

  const std::string key_;
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  std::uint32_t managerVersion_ = 0;
  zwlr_data_control_manager_v1* manager_ = nullptr;
  zwlr_data_control_device_v1* device_ = nullptr;
  int wake_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> ended_{false};
  std::mutex requestMutex_;  // around flushes and sync callbacks, as the desktop's connection does
  std::mutex dispatchMutex_;

  std::mutex mutex_;
  std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> described_;  // offers not yet selected
  std::array<Current, 2> current_;                                              // clipboard, primary
  std::vector<DataControlSelection*> selections_;
};

// One of the session's selections, on the shared connection.
class DataControlSelection final : public X11Selection {
 public:
  DataControlSelection(std::shared_ptr<DataControlConnection> connection, DataControlTarget target)
      : connection_(std::move(connection)), target_(target) {}

  ~DataControlSelection() override {
    if (!joined_) return;
    auto events = connection_->holdEvents();
    connection_->leave(this, sources_);
  }

  DataControlTarget target() const { return target_; }

  // Joins the connection's events and waits for the compositor's answer to a round trip: the copy
  // there already is no change seen, only later ones count, as an X display's owner notifications
  // do (a takeover counted here would refuse every export of ours).
  bool attach(std::chrono::steady_clock::time_point deadline, std::string* why) {
    connection_->join(this);
    joined_ = true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - platform::steadyNow());
    if (left.count() <= 0 ||
        !connection_->sync(left, [counting = counting_] { counting->store(true); })) {
      if (why) *why = "the Wayland compositor did not answer in time";
      return false;
    }
    return true;
  }

  std::uint32_t owner() override {
    const bool present = connection_->present(target_);
    std::lock_guard lock(mutex_);
    return present ? token_ : 0;
  }

  bool ownedByUs() override {
    std::lock_guard lock(mutex_);
    return data_ != nullptr && connection_->currentIsOurs(target_);
  }

  std::optional<std::vector<std::string>> targets(std::chrono::milliseconds) override {
    return connection_->currentTypes(target_);
  }

  std::optional<std::vector<std::byte>> read(std::string_view target, std::chrono::milliseconds timeout,
                                             std::size_t byteLimit, ReadEnd* end) override {
    if (end) *end = ReadEnd::refused;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    if (!connection_->receive(target_, target, fds[1])) {
      ::close(fds[0]);
      ::close(fds[1]);
      return std::nullopt;
    }
    connection_->flush();
    ::close(fds[1]);
    std::vector<std::byte> bytes;
    std::optional<std::vector<std::byte>> result;
    for (;;) {
      pollfd ready{fds[0], POLLIN, 0};
      const int polled = ::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(timeout.count(), 1)));
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0) {
        if (end) *end = ReadEnd::silent;
        break;
      }
      std::byte chunk[65536];
      const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        if (end) *end = ReadEnd::whole;
        result = std::move(bytes);
        break;
      }
      if (bytes.size() + static_cast<std::size_t>(n) > byteLimit) {
        if (end) *end = ReadEnd::overLimit;
        break;
      }
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fds[0]);
    return result;
  }

  bool own(Targets targets, std::vector<std::string> deferred, Renderer render,
           std::optional<std::uint64_t> foreignTakeoversSeen) override {
    if (foreignTakeoversSeen && takeovers_.load() > *foreignTakeoversSeen) return false;
    auto data = std::make_shared<SourceData>(SourceData{std::move(targets), std::move(deferred), std::move(render)});
    {
      std::lock_guard lock(mutex_);
      auto* source = connection_->createSource();
      zwlr_data_control_source_v1_add_listener(source, &sourceListener, this);
      for (const auto& [type, bytes] : data->targets) zwlr_data_control_source_v1_offer(source, type.c_str());
      for (const auto& type : data->deferred) {
        if (data->targets.count(type) == 0) zwlr_data_control_source_v1_offer(source, type.c_str());
      }
      zwlr_data_control_source_v1_offer(source, ownCopyType);
      sources_.push_back(source);
      sourceData_[source] = data;
      data_ = data;
      connection_->setSelection(target_, source);
    }
    // Once the compositor answered a round trip after the request, its selection event for the
    // copy (or another client's newer one) has been handled.
    if (!connection_->sync(std::chrono::milliseconds(2000))) return false;
    std::lock_guard lock(mutex_);
    return data_ == data && connection_->currentIsOurs(target_);
  }

  void release() override {
    {
      std::lock_guard lock(mutex_);
      if (!data_ || !connection_->currentIsOurs(target_)) return;
      data_.reset();
      connection_->setSelection(target_, nullptr);
    }
    connection_->sync(std::chrono::milliseconds(2000));
  }

  std::uint64_t ownerChanges() override { return changes_.load(); }
  std::uint64_t foreignTakeovers() override { return takeovers_.load(); }

  void setOwnerListener(OwnerListener listener) override {
    std::lock_guard lock(listenerMutex_);
    listener_ = std::move(listener);
  }

  // On the event thread, for a selection event of this object's selection.
  void changed(bool present, bool ours) {
    std::uint32_t owner = 0;
    {
      std::lock_guard lock(mutex_);
      if (++token_ == 0) token_ = 1;
      owner = present ? token_ : 0;
    }
    if (!counting_->load()) return;
    changes_.fetch_add(1);
    if (present && !ours) takeovers_.fetch_add(1);
    OwnerListener call;
    {
      std::lock_guard lock(listenerMutex_);
      call = listener_;
    }
    if (call) call(owner, ours);
  }

 private:
  struct SourceData {
    Targets targets;
    std::vector<std::string> deferred;
    Renderer render;
  };

  static void send(void* data, zwlr_data_control_source_v1* source, const char* type, std::int32_t fd) {
    auto* self = static_cast<DataControlSelection*>(data);
    std::shared_ptr<SourceData> content;
    {
      std::lock_guard lock(self->mutex_);
      if (auto it = self->sourceData_.find(source); it != self->sourceData_.end() && it->second == self->data_)
        content = it->second;
    }
    const std::string wanted = type ? type : "";
    std::optional<std::vector<std::byte>> bytes;
    if (content && wanted != ownCopyType) {
      if (auto it = content->targets.find(wanted); it != content->targets.end()) {
        bytes = it->second;
      } else if (content->render &&
                 std::find(content->deferred.begin(), content->deferred.end(), wanted) != content->deferred.end()) {
        bytes = content->render(wanted, 0);
      }
    }
    // A type we do not have (or no longer have) is refused: the reader sees the end at once.
    if (!bytes) {
      ::close(fd);
      return;
    }
    writeToPaster(fd, std::move(*bytes));
  }
  static void cancelled(void* data, zwlr_data_control_source_v1* source) {
    auto* self = static_cast<DataControlSelection*>(data);
    {
      std::lock_guard lock(self->mutex_);
      if (auto it = self->sourceData_.find(source); it != self->sourceData_.end()) {
        if (it->second == self->data_) self->data_.reset();
        self->sourceData_.erase(it);
      }
      std::erase(self->sources_, source);
    }
    zwlr_data_control_source_v1_destroy(source);
  }
  static constexpr zwlr_data_control_source_v1_listener sourceListener = {send, cancelled};

  const std::shared_ptr<DataControlConnection> connection_;
  const DataControlTarget target_;
  bool joined_ = false;
  // Set on the event thread once the round trip of `attach` came back.
  const std::shared_ptr<std::atomic<bool>> counting_ = std::make_shared<std::atomic<bool>>(false);

  std::mutex mutex_;
  std::uint32_t token_ = 1;
  std::vector<zwlr_data_control_source_v1*> sources_;
  std::map<zwlr_data_control_source_v1*, std::shared_ptr<SourceData>> sourceData_;
  std::shared_ptr<SourceData> data_;  // the copy we offer now; null once released or replaced
  std::atomic<std::uint64_t> changes_{0};
  std::atomic<std::uint64_t> takeovers_{0};
  std::mutex listenerMutex_;
  OwnerListener listener_;
};

void DataControlConnection::leave(DataControlSelection* selection,
                                  const std::vector<zwlr_data_control_source_v1*>& sources) {
  {
    std::lock_guard lock(mutex_);
    std::erase(selections_, selection);
  }
  if (sources.empty()) return;
  for (auto* source : sources) zwlr_data_control_source_v1_destroy(source);
  flush();
}

void DataControlConnection::selectionChanged(DataControlTarget target, zwlr_data_control_offer_v1* offer) {
  bool ours = false;
  std::vector<DataControlSelection*> told;
  {
    std::lock_guard lock(mutex_);
    auto& current = current_[slotOf(target)];
    if (current.offer) zwlr_data_control_offer_v1_destroy(current.offer);
    current.offer = offer;
    current.types.clear();
    if (auto it = described_.find(offer); offer && it != described_.end()) {
      current.types = std::move(it->second);
      described_.erase(it);
    }
    ours = offer && std::find(current.types.begin(), current.types.end(), ownCopyType) != current.types.end();
    current.ours = ours;
    for (auto* selection : selections_) {
      if (selection->target() == target) told.push_back(selection);
    }
  }
  // The event thread holds the events' lock here, so none of them leaves meanwhile.
  for (auto* selection : told) selection->changed(offer != nullptr, ours);
}

// Where the connection is for: the compositor's socket and the version limit it was bound under.
std::string connectionKey() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return std::string(runtime ? runtime : "") + '\n' + (display ? display : "") + '\n' +
         std::to_string(versionLimit.load());
}

// The connection the process's selections share now, or a new one when none is open (or the
// compositor it served went away): the last selection gone ends it.
std::shared_ptr<DataControlConnection> sharedConnection(std::chrono::steady_clock::time_point deadline,
                                                        std::string* why) {
  static std::mutex sharedMutex;
  static std::weak_ptr<DataControlConnection> shared;
  std::lock_guard lock(sharedMutex);
  const auto key = connectionKey();
  if (auto connection = shared.lock(); connection && connection->alive() && connection->key() == key)
    return connection;
  auto connection = std::make_shared<DataControlConnection>(key);
  if (!connection->start(deadline, why)) return nullptr;
  shared = connection;
  return connection;
}

}  // namespace

std::shared_ptr<clipboard::X11Selection> connectDataControlSelection(std::chrono::milliseconds timeout,
                                                                     std::string* why, DataControlTarget target) {
  const auto deadline = platform::steadyNow() + timeout;
  auto connection = sharedConnection(deadline, why);
  if (!connection) return nullptr;
  if (target == DataControlTarget::primary && connection->version() < primarySelectionVersion) {
    if (why) {
      *why = "the compositor's clipboard control (zwlr_data_control_manager_v1 version " +
             std::to_string(connection->version()) + ") has no primary selection";
    }
    return nullptr;
  }
  auto selection = std::make_shared<DataControlSelection>(std::move(connection), target);
  if (!selection->attach(deadline, why)) return nullptr;
  return selection;
}

std::size_t openDataControlConnections() { return connectionsOpen.load(); }

void limitDataControlVersionForTesting(std::uint32_t version) {
  versionLimit = version == 0 ? primarySelectionVersion : std::min(version, primarySelectionVersion);
}

}  // namespace murmurquill::platform::wayland
