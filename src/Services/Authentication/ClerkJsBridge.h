#pragma once
// The call channel into the authentication page.
//
// `call` runs one named authentication operation on the page and blocks the calling thread until
// the page answers. No value means the operation produced no result: it was not sent, failed,
// timed out, or was cancelled through the stop token. Calling it on the UI thread is refused with
// std::logic_error "Clerk operations require a worker".

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <stop_token>
#include <string_view>

namespace murmurquill {

class IClerkJsBridge {
 public:
  virtual ~IClerkJsBridge() = default;
  // `params` is an object, or null for an operation without parameters.
  virtual std::optional<nlohmann::json> call(std::string_view method, const nlohmann::json& params,
                                             std::stop_token stopToken) = 0;
  // The "getToken" reply the bridge can give at once without the page, from any thread, without
  // waiting and without starting a renewal; nothing otherwise. Never throws.
  virtual std::optional<nlohmann::json> readyToken() { return std::nullopt; }
};

}  // namespace murmurquill
