#pragma once
// A diagnostic sink for tests that keeps every line it is given, for any thread to read.

#include <mutex>
#include <string>
#include <vector>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"

namespace murmurquill::testing {

class CollectedDiagnosticLines : public IRecordingDiagnosticSink {
 public:
  void write(std::string line) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace murmurquill::testing
