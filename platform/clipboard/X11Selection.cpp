#include "platform/clipboard/X11Selection.h"

#include <fcntl.h>
#include <unistd.h>
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "platform/x11/XcbConnection.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill::platform::clipboard {

namespace {

// How long a call waits for the event thread to take its work: a guard against a lost
// connection, never a pace.
constexpr auto eventThreadLimit = std::chrono::seconds(10);

struct Reply {
  explicit Reply(xcb_get_property_reply_t* r) : reply(r) {}
  ~Reply() { std::free(reply); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  xcb_get_property_reply_t* reply;
};

}  // namespace

struct X11Selection::Impl {
  xcb_connection_t* connection = nullptr;
  xcb_window_t window = 0;  // owns what we offer and hears owner changes
  xcb_window_t reader = 0;  // the requestor of our reads (see `abandoned`)
  xcb_window_t root = 0;
  std::uint8_t fixesEvent = 0;
  bool resources = false;   // the server has the X-Resource extension
  std::uint32_t chunk = 0;  // the largest piece sent in one property change
  xcb_atom_t selection = 0, targetsAtom = 0, incrAtom = 0, dataProperty = 0;
  xcb_atom_t multipleAtom = 0, timestampAtom = 0, atomPairAtom = 0, stampProperty = 0;
  xcb_atom_t managerAtom = 0, saveTargetsAtom = 0, saveProperty = 0;
  x11::EventThreadWake wakeEvents;
  std::thread events;

  std::mutex mutex;  // guards what callers and the event thread share below
  std::condition_variable changed;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  bool stopped = false;
  bool owned = false;
  std::uint64_t changes = 0;
  std::uint64_t foreignTakeovers = 0;  // owner changes to another client's window, under mutex
  OwnerListener listener;

  // Event thread only.
  xcb_timestamp_t acquiredAt = XCB_CURRENT_TIME;  // when we took the selection last
  Targets offered;
  std::vector<std::string> deferred;
  Renderer renderer;
  struct Transfer {
    std::shared_ptr<const std::vector<std::byte>> data;
    std::size_t offset = 0;
    xcb_atom_t type = 0;
  };
  std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> transfers;

  // Requestor windows of transfers left half-way (too large, or the owner fell silent). The owner
  // of an incremental transfer waits for each piece to be deleted before it sends the next, and
  // some serve nobody else until theirs ended (xclip does): every piece that lands on one of these
  // is deleted unread until the zero-length end. Later reads ask from another window, as an owner
  // may serve one transfer per requestor window at a time. A window whose transfer ended is kept
  // for a later reader, never destroyed: its owner may still act on it once the transfer is over
  // (xclip ends when the server refuses a window it names). An owner that never ends keeps its
  // window, the oldest of them destroyed past `drainingLimit`.
  std::deque<xcb_window_t> draining;
  std::vector<xcb_window_t> spareReaders;
  static constexpr std::size_t drainingLimit = 8;
  // Under `mutex`: the draining transfers a read waits for before it asks (an owner busy with one
  // may drop every request meanwhile), and the pieces drained so far. A read that saw no piece
  // for its time-out stops waiting for those transfers, and asks.
  std::set<xcb_window_t> awaitedDrains;
  std::uint64_t drainedPieces = 0;

  // A hand-over to the clipboard manager in progress, under `mutex`.
  struct Save {
    bool active = false;
    bool done = false;
    bool saved = false;
  } save;

  // The read in progress (one at a time, serialized by readMutex), shared under `mutex`.
  std::mutex readMutex;
  struct Read {
    bool active = false;
    bool incremental = false;
    bool done = false;
    bool ok = false;
    bool overLimit = false;
    std::size_t limit = SIZE_MAX;
    xcb_atom_t target = XCB_ATOM_NONE;
    std::uint64_t progress = 0;
    std::vector<std::byte> data;
  } read;

  ~Impl() {
    if (events.joinable()) {
      {
        std::lock_guard lock(mutex);
        stopping = true;
      }
      wake();
      events.join();
    }
    if (connection) xcb_disconnect(connection);
  }

  void wake() { wakeEvents.ring(); }

  // An unseen window whose property changes we hear.
  xcb_window_t makeReader() {
    const xcb_window_t made = xcb_generate_id(connection);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, made, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    return made;
  }

  // From any thread, under `mutex`: the reader's transfer is left to drain (on the event thread,
  // woken for it: the owner may be waiting for a delete of a piece that landed meanwhile).
  void markAbandoned() {
    tasks.emplace_back([this, begun = read.incremental] { abandonReader(begun); });
    wake();
  }

  // Event thread: the reader's transfer drains from here on, and later reads ask from a new window;
  // `begun`: its owner is sending pieces, and later reads wait for their end.
  void abandonReader(bool begun) {
    if (begun) {
      std::lock_guard lock(mutex);
      awaitedDrains.insert(reader);
    }
    draining.push_back(reader);
    const xcb_window_t left = reader;
    if (spareReaders.empty()) {
      reader = makeReader();
    } else {
      reader = spareReaders.back();
      spareReaders.pop_back();
    }
    drainPiece(left);  // a piece that landed before the read was given up
    while (draining.size() > drainingLimit) {
      xcb_destroy_window(connection, draining.front());
      endDrain(draining.front());
      draining.pop_front();
    }
  }

  bool isDraining(xcb_window_t window) const {
    return std::find(draining.begin(), draining.end(), window) != draining.end();
  }

  // Event thread: whatever lies on a draining window is deleted unread, which asks the owner for
  // the next piece; a zero-length piece ends the transfer and the window is spare again.
  void drainPiece(xcb_window_t window) {
    Reply r(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, dataProperty, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
    if (!r.reply || r.reply->type == XCB_ATOM_NONE) return;  // nothing there (yet)
    xcb_delete_property(connection, window, dataProperty);
    // Sent before any caller hears of it: another client that asks after a read of ours returned
    // must reach the owner after the delete it waits for.
    xcb_flush(connection);
    if (r.reply->bytes_after != 0 || r.reply->type == incrAtom) {
      std::lock_guard lock(mutex);
      ++drainedPieces;
      changed.notify_all();
      return;
    }
    draining.erase(std::find(draining.begin(), draining.end(), window));
    spareReaders.push_back(window);
    endDrain(window);
  }

  void endDrain(xcb_window_t window) {
    std::lock_guard lock(mutex);
    awaitedDrains.erase(window);
    changed.notify_all();
  }

  // A caller's read, before it asks: while a transfer drains, its owner may answer nobody else.
  void awaitDrains(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    while (!awaitedDrains.empty() && !stopped) {
      const std::uint64_t seen = drainedPieces;
      if (!changed.wait_for(lock, timeout, [&] { return awaitedDrains.empty() || stopped || drainedPieces != seen; })) {
        awaitedDrains.clear();  // their owners stalled: not waited for again
        return;
      }
    }
  }

  xcb_atom_t intern(std::string_view name) {
    auto* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
  }

  std::string atomName(xcb_atom_t atom) {
    auto* reply = xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr);
    if (!reply) return {};
    std::string name(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
    std::free(reply);
    return name;
  }

  // Runs `work` on the event thread and waits for its answer; `fallback` when the thread is gone.
  template <typename T>
  T onEventThread(std::function<T()> work, T fallback) {
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(work));
    auto result = task->get_future();
    {
      std::lock_guard lock(mutex);
      if (stopped || stopping) return fallback;
      tasks.emplace_back([task] { (*task)(); });
    }
    wake();
    if (result.wait_for(eventThreadLimit) != std::future_status::ready) return fallback;
    return result.get();
  }

  void run() {
    for (;;) {
      std::deque<std::function<void()>> work;
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
        work.swap(tasks);
      }
      for (auto& task : work) task();
      xcb_flush(connection);
      // Replies waited for above may have read events off the socket: handle those first.
      while (xcb_generic_event_t* event = wakeEvents.poll()) {
        handle(event);
        std::free(event);
      }
      xcb_flush(connection);
      if (xcb_connection_has_error(connection)) break;
      wakeEvents.wait();  // rung for new tasks or the stop, both looked at above
    }
    std::lock_guard lock(mutex);
    stopped = true;
    read.done = true;
    changed.notify_all();
  }

  void finishRead(bool ok, bool overLimit = false) {
    std::lock_guard lock(mutex);
    if (!read.active) return;
    read.active = false;
    read.done = true;
    read.ok = ok;
    read.overLimit = overLimit;
    changed.notify_all();
  }

  std::size_t readLimit() {
    std::lock_guard lock(mutex);
    return read.limit;
  }

  // The size and type of the property on our window, without taking it.
  std::optional<std::pair<std::size_t, xcb_atom_t>> peekProperty() {
    Reply r(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, reader, dataProperty, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
    if (!r.reply) return std::nullopt;
    return std::pair<std::size_t, xcb_atom_t>{r.reply->bytes_after, r.reply->type};
  }

  // A server timestamp: the time of the notification a zero-length change of a property of our
  // own brings back. Events met on the way are handled as they come.
  xcb_timestamp_t serverTime() {
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, stampProperty, XCB_ATOM_INTEGER, 32, 0, nullptr);
    // A round trip, after which the notification is queued here.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    while (xcb_generic_event_t* event = wakeEvents.pollQueued()) {
      const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
      if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY && notify->window == window &&
          notify->atom == stampProperty) {
        time = notify->time;
      } else {
        handle(event);
      }
      std::free(event);
    }
    return time;
  }

  // Takes the property off our window (deleting it, which asks an incremental sender for more).
  std::optional<std::vector<std::byte>> takeProperty(xcb_atom_t* type) {
    Reply r(xcb_get_property_reply(
        connection, xcb_get_property(connection, 1, reader, dataProperty, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1FFFFFFF),
        nullptr));
    if (!r.reply) return std::nullopt;
    *type = r.reply->type;
    const auto* bytes = static_cast<const std::byte*>(xcb_get_property_value(r.reply));
    return std::vector<std::byte>(bytes, bytes + xcb_get_property_value_length(r.reply));
  }

  void handle(xcb_generic_event_t* event) {
    const std::uint8_t type = event->response_type & 0x7F;
    if (type == XCB_SELECTION_NOTIFY) {
      const auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
      if (notify->selection == managerAtom && notify->requestor == window && notify->target == saveTargetsAtom) {
        std::lock_guard lock(mutex);
        if (!save.active) return;
        save = Save{false, true, notify->property != XCB_ATOM_NONE};
        changed.notify_all();
        return;
      }
      if (notify->requestor != reader || notify->selection != selection) return;
      {
        // An answer to a read given up earlier names its own target or property: not this read's.
        std::lock_guard lock(mutex);
        if (notify->target != read.target) return;
      }
      if (notify->property != XCB_ATOM_NONE && notify->property != dataProperty) return;
      if (notify->property == XCB_ATOM_NONE) return finishRead(false);
      const std::size_t limit = readLimit();
      const auto peeked = peekProperty();
      if (!peeked) return finishRead(false);
      if (peeked->second != incrAtom && peeked->first > limit) {
        // Too large to take: dropped unread, which also tells the owner we are done with it.
        xcb_delete_property(connection, reader, dataProperty);
        return finishRead(false, true);
      }
      xcb_atom_t valueType = 0;
      auto value = takeProperty(&valueType);
      if (!value) return finishRead(false);
      if (valueType == incrAtom && value->size() >= 4) {
        std::uint32_t announced = 0;
        std::memcpy(&announced, value->data(), 4);
        // The announced size is a lower bound: more than the limit already is too much.
        if (announced > limit) {
          abandonReader(true);  // the delete above began it: the rest is drained
          return finishRead(false, true);
        }
      }
      std::lock_guard lock(mutex);
      if (!read.active) return;
      if (valueType == incrAtom) {
        read.incremental = true;  // the delete above asked for the first piece
        ++read.progress;
        changed.notify_all();
        return;
      }
      read.data = std::move(*value);
      read.active = false;
      read.done = true;
      read.ok = true;
      changed.notify_all();
    } else if (type == XCB_PROPERTY_NOTIFY) {
      const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
      if (notify->atom == dataProperty && notify->state == XCB_PROPERTY_NEW_VALUE && isDraining(notify->window)) {
        return drainPiece(notify->window);
      }
      if (notify->window == reader && notify->atom == dataProperty && notify->state == XCB_PROPERTY_NEW_VALUE) {
        {
          std::lock_guard lock(mutex);
          if (!read.active || !read.incremental) return;
        }
        xcb_atom_t valueType = 0;
        auto piece = takeProperty(&valueType);
        if (!piece) return finishRead(false);
        if (piece->empty()) return finishRead(true);
        {
          std::lock_guard lock(mutex);
          if (piece->size() <= read.limit - read.data.size()) {
            read.data.insert(read.data.end(), piece->begin(), piece->end());
            ++read.progress;
            changed.notify_all();
            return;
          }
          read.data = {};
        }
        // Over the limit: nothing is kept, and the rest is drained rather than taken.
        abandonReader(true);
        finishRead(false, true);
      } else if (notify->state == XCB_PROPERTY_DELETE) {
        continueTransfer(notify->window, notify->atom);
      }
    } else if (type == XCB_SELECTION_REQUEST) {
      answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
    } else if (type == XCB_SELECTION_CLEAR) {
      // A clear handled after we took the selection again (it was queued behind our own take)
      // is stale: the server names the owner now.
      auto* reply = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
      const bool stillOurs = reply && reply->owner == window;
      std::free(reply);
      if (stillOurs) return;
      offered.clear();
      deferred.clear();
      renderer = {};
      std::lock_guard lock(mutex);
      owned = false;
    } else if (type == fixesEvent) {
      const auto* notify = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event);
      if (notify->selection != selection) return;
      OwnerListener call;
      {
        std::lock_guard lock(mutex);
        ++changes;
        if (notify->owner != 0 && notify->owner != window) ++foreignTakeovers;
        call = listener;
        changed.notify_all();
      }
      if (call) call(notify->owner, notify->owner == window);
    }
  }

  // The process of the client that made the window, from the X-Resource extension; 0 when the
  // server lacks it or cannot tell (a remote client).
  std::uint32_t processOfWindow(xcb_window_t window) {
    if (!resources) return 0;
    xcb_res_client_id_spec_t wanted{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    auto* reply = xcb_res_query_client_ids_reply(connection, xcb_res_query_client_ids(connection, 1, &wanted), nullptr);
    if (!reply) return 0;
    std::uint32_t pid = 0;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem > 0; xcb_res_client_id_value_next(&it)) {
      if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
          xcb_res_client_id_value_value_length(it.data) == 1) {
        pid = *xcb_res_client_id_value_value(it.data);
        break;
      }
    }
    std::free(reply);
    return pid;
  }

  void sendData(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type, const std::vector<std::byte>& data) {
    if (data.size() <= chunk) {
      xcb_change_property(connection, XCB_PROP_MODE_REPLACE, requestor, property, type, 8,
                          static_cast<std::uint32_t>(data.size()), data.data());
      return;
    }
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection, requestor, XCB_CW_EVENT_MASK, &events);
    const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), 0xFFFFFFFFu));
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, requestor, property, incrAtom, 32, 1, &size);
    transfers[{requestor, property}] = Transfer{std::make_shared<const std::vector<std::byte>>(data), 0, type};
  }

  // Puts `target` into `property` of `requestor`; false when we do not have it.
  bool convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property) {
    if (target == targetsAtom) {
      std::vector<xcb_atom_t> atoms{targetsAtom, multipleAtom, timestampAtom};
      for (const auto& [name, data] : offered) atoms.push_back(intern(name));
      for (const auto& name : deferred) atoms.push_back(intern(name));
      xcb_change_property(connection, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                          static_cast<std::uint32_t>(atoms.size()), atoms.data());
      return true;
    }
    if (target == timestampAtom) {
      const std::uint32_t time = acquiredAt;
      xcb_change_property(connection, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1, &time);
      return true;
    }
    const std::string name = atomName(target);
    if (auto it = offered.find(name); it != offered.end()) {
      sendData(requestor, property, target, it->second);
      return true;
    }
    if (renderer && std::find(deferred.begin(), deferred.end(), name) != deferred.end()) {
      auto render = renderer;  // a renderer may take the selection anew and replace itself
      if (const auto data = render(name, processOfWindow(requestor))) {
        sendData(requestor, property, target, *data);
        return true;
      }
    }
    return false;
  }

  // MULTIPLE: the requestor's property lists (target, property) pairs, converted in order; a
  // pair that fails gets None as its property, and the list is written back.
  bool convertMultiple(xcb_window_t requestor, xcb_atom_t property) {
    Reply r(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x10000),
        nullptr));
    if (!r.reply || r.reply->format != 32) return false;
    const auto count = static_cast<std::size_t>(xcb_get_property_value_length(r.reply)) / 4;
    std::vector<xcb_atom_t> pairs(count - count % 2);
    std::memcpy(pairs.data(), xcb_get_property_value(r.reply), pairs.size() * 4);
    for (std::size_t i = 0; i < pairs.size(); i += 2) {
      if (pairs[i + 1] == XCB_ATOM_NONE) continue;
      // A MULTIPLE inside a MULTIPLE is refused rather than followed.
      if (pairs[i] == multipleAtom || !convert(requestor, pairs[i], pairs[i + 1])) pairs[i + 1] = XCB_ATOM_NONE;
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, requestor, property, atomPairAtom, 32,
                        static_cast<std::uint32_t>(pairs.size()), pairs.data());
    return true;
  }

  void answer(const xcb_selection_request_event_t& request) {
    xcb_selection_notify_event_t reply{};
    reply.response_type = XCB_SELECTION_NOTIFY;
    reply.time = request.time;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.property = XCB_ATOM_NONE;
    // A property of None comes from clients older than the conventions; they are refused.
    if (request.selection == selection && request.property != XCB_ATOM_NONE &&
        (!offered.empty() || !deferred.empty())) {
      const bool converted = request.target == multipleAtom
                                 ? convertMultiple(request.requestor, request.property)
                                 : convert(request.requestor, request.target, request.property);
      if (converted) reply.property = request.property;
    }
    xcb_send_event(connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&reply));
  }

  // The requestor deleted the last piece: the next one, or the empty piece that ends the transfer.
  void continueTransfer(xcb_window_t requestor, xcb_atom_t property) {
    auto it = transfers.find({requestor, property});
    if (it == transfers.end()) return;
    auto& transfer = it->second;
    const std::size_t left = transfer.data->size() - transfer.offset;
    const std::size_t length = std::min<std::size_t>(left, chunk);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, requestor, property, transfer.type, 8,
                        static_cast<std::uint32_t>(length), transfer.data->data() + transfer.offset);
    transfer.offset += length;
    if (length == 0) transfers.erase(it);
  }
};

X11Selection::X11Selection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Selection::X11Selection() = default;
X11Selection::~X11Selection() = default;

std::shared_ptr<X11Selection> X11Selection::connect(std::string_view selection) {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  const auto screen = x11::connectScreen(name);
  if (!screen) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->connection = screen->connection;
  xcb_connection_t* c = impl->connection;
  const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (!fixes || !fixes->present) return nullptr;
  std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
  impl->fixesEvent = static_cast<std::uint8_t>(fixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
  const xcb_query_extension_reply_t* res = xcb_get_extension_data(c, &xcb_res_id);
  if (res && res->present) {
    auto* version = xcb_res_query_version_reply(c, xcb_res_query_version(c, 1, 2), nullptr);
    impl->resources =
        version && (version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2));
    std::free(version);
  }
  // Windows nobody sees: the owner of what we offer, and the requestor of our reads.
  impl->root = screen->root;
  impl->window = impl->makeReader();
  impl->reader = impl->makeReader();
  impl->selection = impl->intern(selection);
  impl->targetsAtom = impl->intern("TARGETS");
  impl->incrAtom = impl->intern("INCR");
  impl->dataProperty = impl->intern("MQ_SELECTION_DATA");
  impl->multipleAtom = impl->intern("MULTIPLE");
  impl->timestampAtom = impl->intern("TIMESTAMP");
  impl->atomPairAtom = impl->intern("ATOM_PAIR");
  impl->stampProperty = impl->intern("MQ_SELECTION_TIME");
  impl->managerAtom = impl->intern("CLIPBOARD_MANAGER");
  impl->saveTargetsAtom = impl->intern("SAVE_TARGETS");
  impl->saveProperty = impl->intern("MQ_SAVE_TARGETS");
  if (!impl->selection || !impl->targetsAtom || !impl->incrAtom || !impl->dataProperty || !impl->multipleAtom ||
      !impl->timestampAtom || !impl->atomPairAtom || !impl->stampProperty || !impl->managerAtom ||
      !impl->saveTargetsAtom || !impl->saveProperty) {
    return nullptr;
  }
  xcb_xfixes_select_selection_input(c, impl->window, impl->selection,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  // Requests are limited in 4-byte units; keep room for the request's own header.
  const std::uint64_t limit = std::uint64_t{xcb_get_maximum_request_length(c)} * 4;
  impl->chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(256 * 1024, limit > 1024 ? limit - 1024 : limit));
  xcb_flush(c);
  if (xcb_connection_has_error(c) || !impl->wakeEvents.attach(c, screen->root)) return nullptr;
  Impl* raw = impl.get();
  impl->events = platform::startThread(platform::ThreadRole::window, [raw] { raw->run(); });
  return std::make_shared<X11Selection>(std::move(impl));
}

std::uint32_t X11Selection::owner() {
  Impl* impl = impl_.get();
  return impl->onEventThread<std::uint32_t>(
      [impl]() -> std::uint32_t {
        auto* reply = xcb_get_selection_owner_reply(
            impl->connection, xcb_get_selection_owner(impl->connection, impl->selection), nullptr);
        const std::uint32_t owner = reply ? reply->owner : 0;
        std::free(reply);
        return owner;
      },
      0);
}

bool X11Selection::ownedByUs() {
  std::lock_guard lock(impl_->mutex);
  return impl_->owned;
}

std::optional<std::vector<std::byte>> X11Selection::read(std::string_view target, std::chrono::milliseconds timeout,
                                                         std::size_t byteLimit, ReadEnd* end) {
  Impl* impl = impl_.get();
  if (end) *end = ReadEnd::refused;
  std::lock_guard serial(impl->readMutex);
  impl->awaitDrains(timeout);
  const std::string name(target);
  const bool asked = impl->onEventThread<bool>(
      [impl, name, byteLimit] {
        const xcb_atom_t atom = impl->intern(name);
        if (atom == XCB_ATOM_NONE) return false;
        {
          std::lock_guard lock(impl->mutex);
          impl->read = Impl::Read{};
          impl->read.active = true;
          impl->read.limit = byteLimit;
          impl->read.target = atom;
        }
        xcb_delete_property(impl->connection, impl->reader, impl->dataProperty);
        xcb_convert_selection(impl->connection, impl->reader, impl->selection, atom, impl->dataProperty,
                              XCB_CURRENT_TIME);
        return true;
      },
      false);
  if (!asked) return std::nullopt;
  std::unique_lock lock(impl->mutex);
  for (;;) {
    const std::uint64_t seen = impl->read.progress;
    if (!impl->changed.wait_for(lock, timeout, [&] { return impl->read.done || impl->read.progress != seen; })) {
      impl->read.active = false;  // silent for too long: later pieces are ignored
      impl->markAbandoned();
      if (end) *end = ReadEnd::silent;
      return std::nullopt;
    }
    if (impl->read.done) break;
  }
  if (end) *end = impl->read.ok ? ReadEnd::whole : impl->read.overLimit ? ReadEnd::overLimit : ReadEnd::refused;
  if (impl->read.ok) return std::move(impl->read.data);
  lock.unlock();
  // A transfer refused half-way is over for its owner only once drained: until then it may answer
  // nobody, so whoever asks after this read returned would wait in vain.
  impl->awaitDrains(timeout);
  return std::nullopt;
}

std::optional<std::vector<std::string>> X11Selection::targets(std::chrono::milliseconds timeout) {
  const auto bytes = read("TARGETS", timeout);
  if (!bytes || bytes->size() % sizeof(xcb_atom_t) != 0) return std::nullopt;
  std::vector<xcb_atom_t> atoms(bytes->size() / sizeof(xcb_atom_t));
  std::memcpy(atoms.data(), bytes->data(), bytes->size());
  Impl* impl = impl_.get();
  return impl->onEventThread<std::optional<std::vector<std::string>>>(
      [impl, atoms] {
        std::vector<std::string> names;
        for (xcb_atom_t atom : atoms) names.push_back(impl->atomName(atom));
        return std::optional(names);
      },
      std::nullopt);
}

bool X11Selection::own(Targets targets, std::vector<std::string> deferred, Renderer render,
                       std::optional<std::uint64_t> foreignTakeoversSeen) {
  Impl* impl = impl_.get();
  auto shared = std::make_shared<Targets>(std::move(targets));
  auto later = std::make_shared<std::vector<std::string>>(std::move(deferred));
  auto renderer = std::make_shared<Renderer>(std::move(render));
  return impl->onEventThread<bool>(
      [impl, shared, later, renderer, foreignTakeoversSeen] {
        if (foreignTakeoversSeen) {
          // A round trip, after which every notification the server sent before it is queued here.
          std::free(xcb_get_selection_owner_reply(impl->connection,
                                                  xcb_get_selection_owner(impl->connection, impl->selection), nullptr));
          while (xcb_generic_event_t* event = impl->wakeEvents.pollQueued()) {
            impl->handle(event);
            std::free(event);
          }
          std::lock_guard lock(impl->mutex);
          if (impl->foreignTakeovers > *foreignTakeoversSeen) return false;
        }
        // Taken at a real time, which TIMESTAMP answers and the server orders owners by.
        const xcb_timestamp_t time = impl->serverTime();
        xcb_set_selection_owner(impl->connection, impl->window, impl->selection, time);
        auto* reply = xcb_get_selection_owner_reply(
            impl->connection, xcb_get_selection_owner(impl->connection, impl->selection), nullptr);
        const bool ours = reply && reply->owner == impl->window;
        std::free(reply);
        if (ours) {
          impl->acquiredAt = time;
          impl->offered = std::move(*shared);
          impl->deferred = std::move(*later);
          impl->renderer = std::move(*renderer);
        }
        std::lock_guard lock(impl->mutex);
        impl->owned = ours;
        return ours;
      },
      false);
}

std::uint64_t X11Selection::foreignTakeovers() {
  std::lock_guard lock(impl_->mutex);
  return impl_->foreignTakeovers;
}

void X11Selection::release() {
  Impl* impl = impl_.get();
  impl->onEventThread<bool>(
      [impl] {
        auto* reply = xcb_get_selection_owner_reply(
            impl->connection, xcb_get_selection_owner(impl->connection, impl->selection), nullptr);
        const bool ours = reply && reply->owner == impl->window;
        std::free(reply);
        if (ours) xcb_set_selection_owner(impl->connection, XCB_NONE, impl->selection, XCB_CURRENT_TIME);
        xcb_flush(impl->connection);
        impl->offered.clear();
        impl->deferred.clear();
        impl->renderer = {};
        std::lock_guard lock(impl->mutex);
        impl->owned = false;
        return true;
      },
      false);
}

std::uint64_t X11Selection::ownerChanges() {
  std::lock_guard lock(impl_->mutex);
  return impl_->changes;
}

X11Selection::ManagerSave X11Selection::saveToClipboardManager(std::chrono::milliseconds limit) {
  Impl* impl = impl_.get();
  if (!impl) return ManagerSave::none;
  const bool asked = impl->onEventThread<bool>(
      [impl] {
        auto* reply = xcb_get_selection_owner_reply(
            impl->connection, xcb_get_selection_owner(impl->connection, impl->managerAtom), nullptr);
        const bool manager = reply && reply->owner != XCB_NONE;
        std::free(reply);
        {
          std::lock_guard lock(impl->mutex);
          if (!manager || !impl->owned) return false;
          impl->save = Impl::Save{true, false, false};
        }
        // No list of targets in the property: the manager saves every target we offer.
        xcb_delete_property(impl->connection, impl->window, impl->saveProperty);
        xcb_convert_selection(impl->connection, impl->window, impl->managerAtom, impl->saveTargetsAtom,
                              impl->saveProperty, impl->serverTime());
        return true;
      },
      false);
  if (!asked) return ManagerSave::none;
  std::unique_lock lock(impl->mutex);
  const bool answered = impl->changed.wait_for(lock, limit, [impl] { return impl->save.done || impl->stopped; });
  const bool saved = answered && impl->save.saved;
  impl->save = Impl::Save{};
  return saved ? ManagerSave::saved : ManagerSave::refused;
}

bool X11Selection::connectionLost() {
  if (!impl_) return false;
  std::lock_guard lock(impl_->mutex);
  // The event thread stops on the connection's error; the error itself may be newer than that
  // thread's last look, found by a caller's request.
  return (impl_->stopped && !impl_->stopping) || xcb_connection_has_error(impl_->connection) != 0;
}

void X11Selection::setOwnerListener(OwnerListener listener) {
  std::lock_guard lock(impl_->mutex);
  impl_->listener = std::move(listener);
}

}  // namespace murmurquill::platform::clipboard
