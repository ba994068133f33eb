#pragma once
// The bootstrap status file of the authentication validation mode, for outside test drivers: a
// second observer of the validation view model beside the page.
//
// Contract
// 1. UI thread only, like the view model it observes.
// 2. The file is one compact JSON object with its keys in order:
//    {"accountRestored","bootstrapCompleted","bootstrapSucceeded","busy","schemaVersion":1}. It is
//    written through a temporary sibling and an atomic replace, so a reader never sees half of it,
//    for every published state whose file text differs from the one last written (the page
//    publishes as the user types, which changes nothing here); a file that cannot be written is
//    skipped (the next state tries again), since the page must not stop for a driver that is not
//    there.
// 3. `close` is once: later states touch nothing.

#include <filesystem>
#include <string>

#include "App/NativeShell/Auth/NativeAuthValidationViewModel.h"

namespace murmurquill {

class NativeAuthBootstrapStatusWriter final : public INativeAuthValidationObserver {
 public:
  // Removes the temp sibling a write killed in an earlier run left.
  explicit NativeAuthBootstrapStatusWriter(std::filesystem::path path);
  void onNativeAuthValidationChanged(const NativeAuthValidationState& state) override;
  void close() { closed_ = true; }

 private:
  std::filesystem::path path_;
  std::string written_;  // the text last written whole
  bool closed_ = false;
};

}  // namespace murmurquill
