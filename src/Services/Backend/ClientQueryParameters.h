#pragma once
// The client identity query parameters that every request to the system's own backend carries
// (application version, platform, operating system and version, device maker and model, user
// interface language and country), and the two percent-encoders of query values.
//
// Contract
// 1. Only URLs whose host is a known backend host get the parameters; every other URL comes back
//    byte for byte unchanged, so no client details reach outside services.
// 2. Incoming pairs whose decoded name is one of the reserved client names are removed; every
//    other pair keeps its exact spelling, position and encoding. The fragment stays last.
// 3. The values are read anew on every call; a value that cannot be read is left out, except the
//    device maker and model, which are then sent as "unknown".
// 4. Free functions without shared state: callable from any thread at once. Never throw except
//    on memory exhaustion.

#include "Services/Foundation/Text/PercentEncoding.h"
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murmurquill {

using ClientParameterList = std::vector<std::pair<std::string, std::string>>;

// Hosts of the production and test REST APIs (the shipped service settings), "127.0.0.1" and
// "localhost", all lower case.
std::vector<std::string> knownBackendHosts();

// The nine client parameters in sending order; those without a value are left out.
ClientParameterList currentClientParameters();

std::string addClientQueryParameters(std::string_view url);
// The same with the known hosts and the parameter source given (tests and other callers).
std::string addClientQueryParameters(std::string_view url, const std::vector<std::string>& knownHosts,
                                     const ClientParameterList& parameters);

// Spaces, tabs, CR and LF removed at both ends; "unknown" when nothing is left or no value.
std::string trimmedOrUnknown(const std::optional<std::string>& value);

}  // namespace murmurquill
