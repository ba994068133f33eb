#pragma once
// The shell's record of start options. The process entry fills it before the XAML loop starts;
// afterwards only `pendingToneShareLinks` and `exitCode` change, both on the UI thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "App/NativeShell/Activation/ToneShareLink.h"

namespace murmurquill {

struct NativeShellOptions {
  std::filesystem::path stateRoot;
  std::filesystem::path stringsFile;
  bool smoke = false;
  bool launchAtLogin = false;
  std::filesystem::path launcherExecutable;
  bool missingRuntime = false;
  bool systemRuntime = false;
  std::filesystem::path authAssets;
  std::filesystem::path credentialProfile;
  std::string environment = "production";
  std::optional<std::u16string> uiLanguage;
  std::u16string authCallback;
  std::u16string toneShareLink;
  std::vector<ToneShareLink> pendingToneShareLinks;
  std::filesystem::path protocolGuard;
  std::filesystem::path widgetAssets;
  std::filesystem::path dataDirectory;
  std::filesystem::path instanceProfile;
  bool activationLaunch = false;
  // A compositor's key binding ran the program for the recording shortcut: "press" or "release",
  // handed to the running instance and nothing else started (empty: a normal start).
  std::u16string hotkeyEvent;
  // Print the compositor's key-binding lines of the recording shortcut for this program and end.
  bool printCompositorBindings = false;
  std::int32_t exitCode = 0;
};

}  // namespace murmurquill
