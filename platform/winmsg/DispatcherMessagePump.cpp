#include "platform/winmsg/DispatcherMessagePump.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include "platform/core/Clock.h"

namespace murmurquill::platform::winmsg {

struct DispatcherMessagePump::State : std::enable_shared_from_this<DispatcherMessagePump::State> {
  State(std::shared_ptr<MessageQueue> m, const winui::DispatcherQueue& d)
      : messages(std::move(m)), dispatcher(d), timer(d.createTimer()) {
    // The timer only brings window messages' timers due; what their handlers change in a
    // window is drawn through the change itself, so a message timer at rest draws nothing.
    timer.setTicksDrawNothing(true);
  }

  const std::shared_ptr<MessageQueue> messages;
  const winui::DispatcherQueue dispatcher;
  // Owner thread only, like everything below.
  winui::DispatcherQueueTimer timer;
  std::optional<std::chrono::steady_clock::time_point> armedFor;
  // Set by any thread that asked for a pump; one queued handler serves every request before it.
  std::atomic<bool> pumpQueued{false};
  bool detached = false;

  void requestPump() {
    if (pumpQueued.exchange(true)) return;
    std::weak_ptr<State> weak = weak_from_this();
    if (!dispatcher.tryEnqueue([weak] {
          if (auto s = weak.lock()) s->pump();
        })) {
      pumpQueued.store(false);
    }
  }

  void pump() {
    pumpQueued.store(false);
    if (detached) return;
    messages->dispatchPending();
    rearm();
  }

  void rearm() {
    if (detached) return;
    const auto due = messages->nextTimerDue();
    if (!due) {
      if (armedFor) timer.stop();
      armedFor.reset();
      return;
    }
    if (armedFor == due && timer.isRunning()) return;
    // Rounded up, and one unit more because the dispatcher's own clock reads its start time
    // rounded down: its deadline is then never before the message timer's, so the thread does
    // not wake a moment early only to wait again.
    const auto left = std::chrono::ceil<winui::TimeSpan>(*due - steadyNow()) + winui::TimeSpan{1};
    timer.setInterval(std::max(left, winui::TimeSpan{0}));
    timer.start();
    armedFor = due;
  }
};

DispatcherMessagePump::DispatcherMessagePump(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<DispatcherMessagePump> DispatcherMessagePump::attach(std::shared_ptr<MessageQueue> messages,
                                                                     const winui::DispatcherQueue& dispatcher) {
  auto state = std::make_shared<State>(std::move(messages), dispatcher);
  state->timer.setIsRepeating(false);
  std::weak_ptr<State> weak = state;
  state->timer.tick([weak] {
    if (auto s = weak.lock()) {
      s->armedFor.reset();
      s->pump();
    }
  });
  state->messages->setWakeHandler([weak] {
    if (auto s = weak.lock()) s->requestPump();
  });
  // Messages and timers that were there before the pump.
  state->requestPump();
  return std::unique_ptr<DispatcherMessagePump>(new DispatcherMessagePump(std::move(state)));
}

DispatcherMessagePump::~DispatcherMessagePump() {
  state_->detached = true;
  state_->messages->setWakeHandler({});
  try {
    state_->timer.stop();
  } catch (...) {
    // A queue that is gone has no timer left to stop.
  }
}

}  // namespace murmurquill::platform::winmsg
