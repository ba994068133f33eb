#pragma once
// Internal: one connection and one event thread per X display for what the input layer watches
// there, shared by the display's window facts (X11Windows.h: the root window's property changes)
// and its keyboard (X11Keyboard.h: raw key and button events, keymap changes).
//
// Contract:
//  1. `forDisplay` gives the object of the display `name` names while another holder keeps it
//     and its connection stands, else connects a new one; null when the server refuses. Its
//     thread runs from `forDisplay` until the last holder lets go (or the connection fails).
//  2. Replies may be read on the connection from any thread: the event thread sleeps in xcb
//     itself (platform/x11/XcbConnection.h), so events another thread's reply brought along still
//     wake it. Each reader selects the events it wants on the connection itself.
//  3. Every event is handed to every subscribed reader, on the event thread, in the order the
//     server sent them; after each batch (all that could be read without waiting) each reader's
//     `settled` runs once, before the thread sleeps again. A reader may read replies there.
//  4. `nudge` (any thread) has every reader's `settled` run once soon on the event thread, with
//     or without events: a reader that needs a first look from there asks for it so.
//  5. Dropping a subscription stops its calls: once it is dropped (on any thread but the event
//     thread) no call of that reader is running or starts.

#include <xcb/xcb.h>

#include <functional>
#include <memory>
#include <string>

namespace murmurquill::platform::input {

class X11RootEvents {
 public:
  static std::shared_ptr<X11RootEvents> forDisplay(const char* name);
  ~X11RootEvents();
  X11RootEvents(const X11RootEvents&) = delete;
  X11RootEvents& operator=(const X11RootEvents&) = delete;

  xcb_connection_t* connection() const noexcept;
  xcb_window_t root() const noexcept;
  int screenNumber() const noexcept;

  struct Reader {
    std::function<void(const xcb_generic_event_t&)> event;
    std::function<void()> settled;  // may be empty
  };
  class Subscription;
  // Calls start with the next event read.
  std::unique_ptr<Subscription> subscribe(Reader reader);
  void nudge() noexcept;

  struct Impl;
  explicit X11RootEvents(std::unique_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

class X11RootEvents::Subscription {
 public:
  ~Subscription();
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  struct Entry;
  Subscription(std::shared_ptr<Impl> impl, std::shared_ptr<Entry> entry);

 private:
  std::shared_ptr<Impl> impl_;
  std::shared_ptr<Entry> entry_;
};

}  // namespace murmurquill::platform::input
