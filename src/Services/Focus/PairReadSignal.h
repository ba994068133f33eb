#pragma once
// The receiver of a bound field's change signals: implemented by whoever watches a field after a
// dictation (the pair observation), held weakly by the field reader's event handler.
//
// Contract: onFieldSignal is called on UI Automation's own event threads, never the receiver's,
// with the observation label the receiver bound the field under and whether the signal was a
// change of the text selection (else a change of the text or of the value, password state or
// control type). It must return quickly and must not call back into the reader.

#include <string>

namespace murmurquill {

class IWindowsPairReadSignal {
 public:
  virtual ~IWindowsPairReadSignal() = default;
  virtual void onFieldSignal(const std::string& observationLabel, bool selectionChanged) = 0;
};

}  // namespace murmurquill
