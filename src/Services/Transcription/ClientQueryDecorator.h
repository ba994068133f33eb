#pragma once
// How the speech-to-text connection adds the client's identification to the service URL, without
// depending on the backend REST client that supplies it.

#include <functional>
#include <string>
#include <string_view>

namespace murmurquill {

// Appends the client's identification query parameters to a backend URL (unchanged for hosts
// that are not the backend's). Supplied by the backend REST client.
using ClientQueryDecorator = std::function<std::string(std::string_view url)>;

}  // namespace murmurquill
