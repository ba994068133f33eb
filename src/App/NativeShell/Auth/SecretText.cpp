#include "App/NativeShell/Auth/SecretText.h"

#include "Services/Authentication/SecretJson.h"

namespace murmurquill {

void wipeSecret(nlohmann::json& value) noexcept { wipeJsonSecrets(value); }

}  // namespace murmurquill
