#pragma once
// A selection of a real X display (CLIPBOARD unless told otherwise): its owner, the targets the
// owner offers (the X side of clipboard formats: UTF8_STRING, text/plain, image/png, ...), reading
// a target whole, owning the selection with data of our own, and owner changes.
//
// Contract:
//  1. One connection and one event thread per object; every request to the server is made on that
//     thread, which sleeps in poll until the server sends something or a call hands it work.
//  2. `read` converts the selection into a property of our own window and gathers it, in pieces
//     when the owner sends it incrementally (INCR), until the owner's zero-length end; an owner that
//     refuses the target, or goes silent for `timeout` between two pieces, gives nullopt; `end`
//     says which. Data over `byteLimit` is not taken (nullopt): a single property is dropped unread, an
//     incremental transfer is left as soon as its announced size or its pieces pass the limit.
//     A transfer left half-way (too large, or silent) is never left hanging: every piece that
//     still comes is deleted unread until its zero-length end, as its owner waits for each delete
//     (and some owners answer nobody else meanwhile). Later reads ask from a new window of ours,
//     so an owner that serves one incremental transfer per requestor window at a time still
//     answers them, and none of the left transfer's pieces reaches them.
//  3. `own` takes the selection, at a server timestamp of its own (never CurrentTime), with the
//     given targets and answers every request for them until another client takes it, as the
//     conventions require of an owner: TARGETS (every offered target, TARGETS, MULTIPLE and
//     TIMESTAMP), TIMESTAMP (that acquisition time, an INTEGER) and MULTIPLE (each pair of the
//     requestor's ATOM_PAIR list converted in order, a refused one's property replaced by None,
//     one notification at the end); data larger than the server's request limit is sent
//     incrementally, each piece after the requestor deleted the previous one. A request for a
//     target we do not have, or one whose property is None, is refused.
//  4. Owner changes (any client's, ours included) reach the listener on the event thread, from the
//     XFixes selection notifications, after `ownerChanges` counted them.
//  5. Targets offered as deferred are produced only when a client asks for one: the renderer runs
//     on the event thread with the target and the process of the requesting client (from the
//     X-Resource extension; 0 when the server cannot tell), and its nullopt refuses the request.
//  6. `own` answers true only once the server names our window as the owner, so every request a
//     client makes after it reaches us, and every client listening for owner changes has had the
//     notification sent before any later input event.
//  7. Given the number of times the caller saw another client take the selection, `own` leaves
//     the selection where it is (answers false) when another client took it more often than that,
//     counting the notifications the server sent before the request: a newer copy of another
//     client, whose notification is still on its way to the caller, keeps it. Window ids tell
//     nothing here, as the server gives a new client the ids of one that left.
//  9. `saveToClipboardManager` hands what we own to the desktop's clipboard manager, as the
//     freedesktop clipboard manager conventions ask of an owner about to go: where a client owns
//     CLIPBOARD_MANAGER, our window converts it to SAVE_TARGETS (no target list: the manager asks
//     TARGETS and then each target of ours, answered as any request is), and the manager's
//     notification says whether it saved the copy. `none` when nobody owns CLIPBOARD_MANAGER or we
//     own nothing; `refused` when the manager refused or did not answer within the limit.
//  8. A desktop whose clipboard the X display cannot reach for other applications (a Wayland
//     session, whose X server hands its selection over only while one of its own windows has
//     the focus) gives a selection of its own: a subclass that keeps every promise above with
//     the desktop's clipboard (platform/wayland).
// 10. `connectionLost` is true once the connection to the server has failed (the server ended, or
//     broke it off): every later call answers as to a server that is gone, and only a new
//     connection reaches the display again. A desktop's own selection answers false.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmurquill::platform::clipboard {

class X11Selection {
 public:
  using Targets = std::map<std::string, std::vector<std::byte>>;  // target name -> data
  // How a read ended.
  enum class ReadEnd : std::int32_t { whole = 0, refused = 1, silent = 2, overLimit = 3 };
  enum class ManagerSave : std::int32_t { none = 0, saved = 1, refused = 2 };
  using OwnerListener = std::function<void(std::uint32_t owner, bool ours)>;
  using Renderer =
      std::function<std::optional<std::vector<std::byte>>(std::string_view target, std::uint32_t requestorProcess)>;

  // A connection to the display named by DISPLAY; null when there is none, it refuses, or it lacks
  // the XFixes extension.
  static std::shared_ptr<X11Selection> connect(std::string_view selection = "CLIPBOARD");
  virtual ~X11Selection();
  X11Selection(const X11Selection&) = delete;
  X11Selection& operator=(const X11Selection&) = delete;

  // The window owning the selection, 0 for none.
  virtual std::uint32_t owner();
  // Whether we own it (after `own`, until another client took it).
  virtual bool ownedByUs();
  // The owner's TARGETS as names; nullopt when there is no owner or it does not answer.
  virtual std::optional<std::vector<std::string>> targets(std::chrono::milliseconds timeout);
  // The selection converted to `target` (see 2).
  virtual std::optional<std::vector<std::byte>> read(std::string_view target, std::chrono::milliseconds timeout,
                                             std::size_t byteLimit = SIZE_MAX, ReadEnd* end = nullptr);
  // Takes the selection with `targets` (see 3) and the `deferred` targets that `render` makes on
  // request (see 5); false when the server gave it to nobody.
  virtual bool own(Targets targets, std::vector<std::string> deferred = {}, Renderer render = {},
           std::optional<std::uint64_t> foreignTakeoversSeen = std::nullopt);
  // Gives the selection up when we own it: nobody owns it afterwards.
  virtual void release();
  virtual std::uint64_t ownerChanges();
  // How often another client took the selection, from the notifications handled so far.
  virtual std::uint64_t foreignTakeovers();
  virtual void setOwnerListener(OwnerListener listener);
  // See 9. A desktop's own selection has no such manager: `none`.
  virtual ManagerSave saveToClipboardManager(std::chrono::milliseconds limit);
  // See 10.
  virtual bool connectionLost();

  struct Impl;
  explicit X11Selection(std::unique_ptr<Impl> impl);

 protected:
  // A desktop's own selection (see 8), which answers every call itself.
  X11Selection();

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace murmurquill::platform::clipboard
