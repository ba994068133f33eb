#pragma once
// The unit of work and the executor contract every service posts to.
//
// ISerialExecutor guarantees:
//  1. post() never runs the item inline, also when called from the executor's own thread;
//  2. items run one at a time, in the order their post() calls were accepted;
//  3. an item that throws is swallowed and the executor goes on with the next one;
//  4. a null item is ignored;
//  5. an item that is refused (the executor stops or its queue shuts down) is destroyed unrun on
//     the posting thread, with nothing reported.
// It does not guarantee when an item runs, nor that an item posted during shut-down runs at all.

#include <memory>

namespace murmurquill {

class ISerialWorkItem {
 public:
  virtual ~ISerialWorkItem() = default;
  // Performs the work; called at most once. The owner destroys the item afterwards.
  virtual void run() = 0;
};

class ISerialExecutor {
 public:
  virtual ~ISerialExecutor() = default;
  // Takes ownership of the item and schedules it. Callable from any thread.
  virtual void post(std::unique_ptr<ISerialWorkItem> item) = 0;
  // True when the calling thread is the one this executor runs its items on.
  virtual bool isCurrent() const = 0;
};

}  // namespace murmurquill
