// The sign-in page's bootstrap status file as the authentication-only run reads it on each poll.
//
// Besides memory and undefined-behaviour faults, a finding is: any exception (a bad file ends a
// poll quietly, so the reader must not throw); a status read from text that is not one JSON
// object with a boolean "bootstrapCompleted"; a completed status without a boolean
// "bootstrapSucceeded" behind it; or an unfinished one that claims success.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "App/NativeShell/SignInCallbacks/AuthBootstrapStatus.h"

namespace {

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "auth_bootstrap_status: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<murmurquill::AuthBootstrapStatus> status;
  try {
    status = murmurquill::parseAuthBootstrapStatus(text);
  } catch (...) {
    finding("the reader threw");
  }
  if (!status) return 0;
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object()) finding("a status from text that is not an object");
  const auto completed = document.find("bootstrapCompleted");
  if (completed == document.end() || !completed->is_boolean() || completed->get<bool>() != status->completed) {
    finding("a status without its completion flag");
  }
  if (status->completed) {
    const auto succeeded = document.find("bootstrapSucceeded");
    if (succeeded == document.end() || !succeeded->is_boolean() || succeeded->get<bool>() != status->succeeded) {
      finding("a completed status without its verdict");
    }
  } else if (status->succeeded) {
    finding("an unfinished bootstrap that claims success");
  }
  return 0;
}
