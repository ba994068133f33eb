#pragma once
// What the flag lifecycle follows of the dictation controller: one notification per finished
// dictation attempt, from the controller's own executor.

#include <memory>

#include "Services/Foundation/Text/Identifiers.h"
#include "Services/Foundation/Threading/ObserverConnection.h"

namespace murmurquill {

class IDictationOperationObserver {
 public:
  virtual ~IDictationOperationObserver() = default;
  virtual void onDictationOperationFinished(SessionId sessionId) = 0;
};

class IDictationOperationSource {
 public:
  virtual ~IDictationOperationSource() = default;
  // An empty observer, or one already listed, yields an empty connection.
  virtual ObserverConnection addObserver(std::weak_ptr<IDictationOperationObserver> observer) = 0;
};

}  // namespace murmurquill
