#pragma once
// What the shell reads of the sign-in page's bootstrap status file ("auth-result.json", which
// the page writes whole): whether the bootstrap completed and, once it has, whether it succeeded.
// The file is another component's output and may be stale, half there or foreign, so every
// member is read strictly.

#include <optional>
#include <string_view>

namespace murmurquill {

struct AuthBootstrapStatus {
  bool completed = false;
  bool succeeded = false;  // false while not completed
};

// Nothing unless `text` is UTF-8 JSON of one object whose "bootstrapCompleted" is a boolean and,
// when that is true, whose "bootstrapSucceeded" is one too.
std::optional<AuthBootstrapStatus> parseAuthBootstrapStatus(std::string_view text);

}  // namespace murmurquill
