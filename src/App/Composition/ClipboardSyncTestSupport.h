#pragma once
// The backend client's side of a repeated clipboard poll, for tests that answer the polls
// themselves: each poll begun lands in a queue of callbacks, and the next one of a repetition is
// begun when the test says so (a client polls again only after an answer the runtime kept).

#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "Services/Backend/ClipboardHistory.h"

namespace murmurquill::testing {

class ScriptedPollRepeats {
 public:
  // Begins a poll of `repeat`; its answer's callback joins `polls`. False: the runtime refused.
  bool begin(std::shared_ptr<IClipboardPollRepeat> repeat) {
    if (!repeat->beginning()) return false;
    polls.push_back(std::make_unique<Answer>(*this, std::move(repeat)));
    return true;
  }
  // Begins the next poll of the oldest repetition whose answer was kept.
  bool beginNext() {
    if (kept.empty()) return false;
    auto repeat = std::move(kept.front());
    kept.pop_front();
    return begin(std::move(repeat));
  }

  // Whether the client polls again by itself (the real one does; a client that cannot, each poll once).
  bool repeats = false;
  std::deque<std::unique_ptr<ClipboardSnapshotCallback>> polls;
  std::deque<std::shared_ptr<IClipboardPollRepeat>> kept;

 private:
  class Answer final : public ClipboardSnapshotCallback {
   public:
    Answer(ScriptedPollRepeats& owner, std::shared_ptr<IClipboardPollRepeat> repeat)
        : owner_(owner), repeat_(std::move(repeat)) {}
    ~Answer() override {
      if (!answered_) repeat_->ended();
    }
    void onResult(std::optional<ClipboardHistorySnapshot> result) override {
      answered_ = true;
      if (repeat_->answered(std::move(result), owner_.repeats)) owner_.kept.push_back(repeat_);
    }

   private:
    ScriptedPollRepeats& owner_;
    std::shared_ptr<IClipboardPollRepeat> repeat_;
    bool answered_ = false;
  };
};

}  // namespace murmurquill::testing
