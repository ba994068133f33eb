#pragma once
// The consent switch for crash and start-up reports: the DWORD "StartupReportsEnabled" under
// "Software\MurmurQuill\Diagnostics" of the current user.
//
// Read again at every decision (each event, each send, each imported record): switching reports
// off takes effect for the next one. Missing key or value: enabled. Read successfully: enabled
// unless 0. Anything else (stored as another type, access denied, unreadable): disabled.

#include <functional>
#include <string_view>

#include "platform/registry/Registry.h"

namespace murmurquill {

inline constexpr std::string_view diagnosticsKey = "Software\\MurmurQuill\\Diagnostics";
inline constexpr std::string_view startupReportsValue = "StartupReportsEnabled";

bool startupReportsEnabled(const platform::registry::RegistryHive& hive);
// The current user's hive.
bool startupReportsEnabled();

// A consent check bound to a hive, for code that runs on other threads.
using ConsentCheck = std::function<bool()>;
ConsentCheck consentCheckFor(platform::registry::RegistryHive hive);

}  // namespace murmurquill
