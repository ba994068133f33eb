#include "platform/wayland/DataControlSelection.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/Clock.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace murmurquill::platform::wayland {
namespace {

using clipboard::X11Selection;

// Offered beside every copy of ours, so that the selection event of it is known as ours.
constexpr const char* ownCopyType = "application/x-murmurquill-own-copy";
// How long an application that pastes may leave its end of the transfer unread.
constexpr int pasteWriteSilenceMs = 5000;

struct ClipboardSync {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
};

void clipboardSyncDone(void* data, wl_callback* callback, std::uint32_t) {
  auto* wait = static_cast<std::shared_ptr<ClipboardSync>*>(data);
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
  std::thread([fd, bytes = std::move(bytes)] {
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

// The protocol version whose device has the primary selection.
constexpr std::uint32_t primarySelectionVersion = 2;

class DataControlSelection final : public X11Selection {
 public:
  explicit DataControlSelection(DataControlTarget target) : target_(target) {}

  ~DataControlSelection() override {
    if (thread_.joinable()) {
      stopping_ = true;
      const std::uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
      thread_.join();
    }
    for (auto& [offer, types] : described_) zwlr_data_control_offer_v1_destroy(offer);
    if (current_) zwlr_data_control_offer_v1_destroy(current_);
    for (auto* source : sources_) zwlr_data_control_source_v1_destroy(source);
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

  bool start(std::chrono::milliseconds timeout, std::string* why) {
    const auto deadline = platform::steadyNow() + timeout;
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
    if (target_ == DataControlTarget::primary && managerVersion_ < primarySelectionVersion) {
      if (why) {
        *why = "the compositor's clipboard control (zwlr_data_control_manager_v1 version " +
               std::to_string(managerVersion_) + ") has no primary selection";
      }
      return false;
    }
    device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
    zwlr_data_control_device_v1_add_listener(device_, &deviceListener, this);
    // The clipboard as it is now.
    if (!roundtripWithin(deadline)) {
      if (why) *why = "the Wayland compositor did not answer in time";
      return false;
    }
    // The copy there already is no change seen: only later ones count, as an X display's owner
    // notifications do (a takeover counted here would refuse every export of ours).
    changes_ = 0;
    takeovers_ = 0;
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] {
      while (!stopping_.load()) {
        if (!pump(-1)) break;
      }
    });
    return true;
  }

  std::uint32_t owner() override {
    std::lock_guard lock(mutex_);
    return current_ ? token_ : 0;
  }

  bool ownedByUs() override {
    std::lock_guard lock(mutex_);
    return current_ && currentIsOurs_ && data_ != nullptr;
  }

  std::optional<std::vector<std::string>> targets(std::chrono::milliseconds) override {
    std::lock_guard lock(mutex_);
    if (!current_) return std::nullopt;
    std::vector<std::string> types;
    for (const auto& type : currentTypes_) {
      if (type != ownCopyType) types.push_back(type);
    }
    return types;
  }

  std::optional<std::vector<std::byte>> read(std::string_view target, std::chrono::milliseconds timeout,
                                             std::size_t byteLimit, ReadEnd* end) override {
    if (end) *end = ReadEnd::refused;
    int fds[2];
    {
      std::lock_guard lock(mutex_);
      const bool offered = current_ && target != ownCopyType &&
                           std::find(currentTypes_.begin(), currentTypes_.end(), target) != currentTypes_.end();
      if (!offered || ::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
      zwlr_data_control_offer_v1_receive(current_, std::string(target).c_str(), fds[1]);
    }
    {
      std::lock_guard lock(requestMutex_);
      wl_display_flush(display_);
    }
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
      auto* source = zwlr_data_control_manager_v1_create_data_source(manager_);
      zwlr_data_control_source_v1_add_listener(source, &sourceListener, this);
      for (const auto& [type, bytes] : data->targets) zwlr_data_control_source_v1_offer(source, type.c_str());
      for (const auto& type : data->deferred) {
        if (data->targets.count(type) == 0) zwlr_data_control_source_v1_offer(source, type.c_str());
      }
      zwlr_data_control_source_v1_offer(source, ownCopyType);
      sources_.push_back(source);
      sourceData_[source] = data;
      data_ = data;
      setSelection(source);
    }
    // Once the compositor answered a round trip after the request, its selection event for the
    // copy (or another client's newer one) has been handled.
    if (!sync(std::chrono::milliseconds(2000))) return false;
    std::lock_guard lock(mutex_);
    return current_ && currentIsOurs_ && data_ == data;
  }

  void release() override {
    {
      std::lock_guard lock(mutex_);
      if (!data_ || !currentIsOurs_) return;
      data_.reset();
      setSelection(nullptr);
    }
    sync(std::chrono::milliseconds(2000));
  }

  std::uint64_t ownerChanges() override { return changes_.load(); }
  std::uint64_t foreignTakeovers() override { return takeovers_.load(); }

  void setOwnerListener(OwnerListener listener) override {
    std::lock_guard lock(listenerMutex_);
    listener_ = std::move(listener);
  }

 private:
  void setSelection(zwlr_data_control_source_v1* source) {
    if (target_ == DataControlTarget::primary) {
      zwlr_data_control_device_v1_set_primary_selection(device_, source);
    } else {
      zwlr_data_control_device_v1_set_selection(device_, source);
    }
  }

  struct SourceData {
    Targets targets;
    std::vector<std::string> deferred;
    Renderer render;
  };

  bool pump(int timeoutMs) {
    while (wl_display_prepare_read(display_) != 0) {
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

  bool sync(std::chrono::milliseconds timeout) {
    auto wait = std::make_shared<ClipboardSync>();
    {
      std::lock_guard lock(requestMutex_);
      auto* callback = wl_display_sync(display_);
      wl_callback_add_listener(callback, &clipboardSyncListener, new std::shared_ptr<ClipboardSync>(wait));
      wl_display_flush(display_);
    }
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    std::unique_lock lock(wait->mutex);
    return wait->changed.wait_for(lock, timeout, [&] { return wait->done; });
  }

  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    auto* self = static_cast<DataControlSelection*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_) {
      self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 && !self->manager_) {
      // The clipboard's connection asks for version 1, whose device tells of the clipboard only;
      // the primary selection's for the version that has it, where the compositor offers it.
      self->managerVersion_ =
          self->target_ == DataControlTarget::primary ? std::min(version, primarySelectionVersion) : 1;
      self->manager_ = static_cast<zwlr_data_control_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, self->managerVersion_));
    }
  }
  static void globalRemove(void*, wl_registry*, std::uint32_t) {}
  static constexpr wl_registry_listener registryListener = {global, globalRemove};

  static void offerType(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
    auto* self = static_cast<DataControlSelection*>(data);
    std::lock_guard lock(self->mutex_);
    if (auto it = self->described_.find(offer); it != self->described_.end() && type) it->second.emplace_back(type);
  }
  static constexpr zwlr_data_control_offer_v1_listener offerListener = {offerType};

  static void dataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<DataControlSelection*>(data);
    {
      std::lock_guard lock(self->mutex_);
      self->described_[offer];
    }
    zwlr_data_control_offer_v1_add_listener(offer, &offerListener, self);
  }

  // The selection this connection does not serve: its offer is let go at once (see 4).
  static void otherSelection(void* data, zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<DataControlSelection*>(data);
    if (!offer) return;
    {
      std::lock_guard lock(self->mutex_);
      self->described_.erase(offer);
    }
    zwlr_data_control_offer_v1_destroy(offer);
  }
  static void clipboardSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<DataControlSelection*>(data);
    if (self->target_ == DataControlTarget::clipboard) {
      selectionChanged(self, offer);
    } else {
      otherSelection(self, offer);
    }
  }
  static void primarySelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<DataControlSelection*>(data);
    if (self->target_ == DataControlTarget::primary) {
      selectionChanged(self, offer);
    } else {
      otherSelection(self, offer);
    }
  }
  static void selectionChanged(DataControlSelection* self, zwlr_data_control_offer_v1* offer) {
    std::uint32_t owner = 0;
    bool ours = false;
    {
      std::lock_guard lock(self->mutex_);
      if (self->current_) zwlr_data_control_offer_v1_destroy(self->current_);
      self->current_ = offer;
      self->currentTypes_.clear();
      if (auto it = self->described_.find(offer); offer && it != self->described_.end()) {
        self->currentTypes_ = std::move(it->second);
        self->described_.erase(it);
      }
      ours = offer && std::find(self->currentTypes_.begin(), self->currentTypes_.end(), ownCopyType) !=
                          self->currentTypes_.end();
      self->currentIsOurs_ = ours;
      if (++self->token_ == 0) self->token_ = 1;
      owner = offer ? self->token_ : 0;
      self->changes_.fetch_add(1);
      if (offer && !ours) self->takeovers_.fetch_add(1);
    }
    OwnerListener call;
    {
      std::lock_guard lock(self->listenerMutex_);
      call = self->listener_;
    }
    if (call) call(owner, ours);
  }
  static void finished(void* data, zwlr_data_control_device_v1*) {
    auto* self = static_cast<DataControlSelection*>(data);
    std::lock_guard lock(self->mutex_);
    self->currentIsOurs_ = false;
  }
  static constexpr zwlr_data_control_device_v1_listener deviceListener = {dataOffer, clipboardSelection, finished,
                                                                          primarySelection};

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

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  const DataControlTarget target_;
  std::uint32_t managerVersion_ = 0;
  zwlr_data_control_manager_v1* manager_ = nullptr;
  zwlr_data_control_device_v1* device_ = nullptr;
  int wake_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex requestMutex_;  // around flushes and sync callbacks, as the desktop's connection does

  std::mutex mutex_;
  std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> described_;  // offers not yet selected
  zwlr_data_control_offer_v1* current_ = nullptr;
  std::vector<std::string> currentTypes_;
  bool currentIsOurs_ = false;
  std::uint32_t token_ = 0;
  std::vector<zwlr_data_control_source_v1*> sources_;
  std::map<zwlr_data_control_source_v1*, std::shared_ptr<SourceData>> sourceData_;
  std::shared_ptr<SourceData> data_;  // the copy we offer now; null once released or replaced
  std::atomic<std::uint64_t> changes_{0};
  std::atomic<std::uint64_t> takeovers_{0};
  std::mutex listenerMutex_;
  OwnerListener listener_;
};

}  // namespace

std::shared_ptr<clipboard::X11Selection> connectDataControlSelection(std::chrono::milliseconds timeout,
                                                                     std::string* why, DataControlTarget target) {
  auto selection = std::make_shared<DataControlSelection>(target);
  if (!selection->start(timeout, why)) return nullptr;
  return selection;
}

}  // namespace murmurquill::platform::wayland
