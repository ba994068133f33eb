#include "App/NativeShell/Auth/NativeAuthBootstrapStatus.h"

#include <nlohmann/json.hpp>

#include "platform/fs/FileReplace.h"

namespace murmurquill {

NativeAuthBootstrapStatusWriter::NativeAuthBootstrapStatusWriter(std::filesystem::path path) : path_(std::move(path)) {
  platform::fs::removeAbandonedReplaceTemporaries(path_);
}

void NativeAuthBootstrapStatusWriter::onNativeAuthValidationChanged(const NativeAuthValidationState& state) {
  if (closed_) return;
  const nlohmann::json status = {{"accountRestored", !state.account.email.empty()},
                                 {"bootstrapCompleted", state.bootstrap.completed},
                                 {"bootstrapSucceeded", state.bootstrap.succeeded},
                                 {"busy", state.progress.busy},
                                 {"schemaVersion", 1}};
  // Readers outside the process may open it at any moment: replaced whole, never rewritten in place.
  std::string text = status.dump();
  if (text == written_) return;
  if (platform::fs::replaceFileDurably(path_, text) == platform::win32::success) written_ = std::move(text);
}

}  // namespace murmurquill
