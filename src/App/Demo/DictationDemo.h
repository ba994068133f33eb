#pragma once
// One dictation inside the application object, as a person would see it: the application started
// against the speech-to-text and backend services, a scripted sign-in, a scripted microphone
// playing a phrase spoken by espeak-ng, the dictation hotkey held through the scripted keyboard,
// the transcript landing in the focused field of another (scripted) application, the history row
// with its recording, and the row loaded again after signing out and in.
//
// Everything runs on the calling thread, which becomes the application's UI thread on manual
// dispatcher time; the scripted devices move on by one capture period per round of the loop.
// The settings, registry and data folders all live under `workFolder`.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace murmurquill {

struct DictationDemoSettings {
  std::filesystem::path workFolder;
  std::string phrase = "open the window";
  std::string sttHost;                         // host:port of the speech-to-text service
  std::string apiHost;                         // host:port of the backend's REST API; empty: the default
  std::filesystem::path trustedCertificates;   // PEM trusted besides the system's; empty: none
  std::chrono::milliseconds waitBound{20000};  // for each step
  // Records the desktop's sound server (its default source, the "mic_feed" sink's monitor) and
  // plays the phrase into that sink, instead of a scripted microphone.
  bool soundServer = false;
  // With the sound server: the whole desktop is real. This script's toolkit window of another
  // process (scripts/lib/desktop-fields.py) holds the focused entry, the hotkey is held through
  // XTest by another X client, the clipboard is the X selection and the field is read back over
  // the accessibility bus.
  std::filesystem::path desktopFields;
  // Each step as it happens, in words.
  std::function<void(const std::string& step)> report;
  // Once the dictation's stream has ended (its history row is written), before the transcript is
  // told; for example to show what the service received.
  std::function<void()> afterStream;
};

struct DictationDemoOutcome {
  std::string failure;                // empty when every step happened
  std::chrono::milliseconds held{0};  // what the microphone played while the key was held
  std::u16string fieldText;
  std::u16string historyText;
  std::string audioId;
  std::filesystem::path recording;
  std::optional<double> recordingMs;
  bool clipboardRestored = false;
  bool verifiedByReadBack = false;  // the insertion was confirmed by reading the field back
  bool reloadedAfterSignIn = false;
  std::string pairOutcome;  // of the closed pair the edit and the switch made
  bool pairUploaded = false;
};

DictationDemoOutcome runDictationDemo(const DictationDemoSettings& settings);

// The length of a WAV file's audio in milliseconds, from its format and data chunks.
std::optional<double> wavDurationMs(const std::filesystem::path& path);

}  // namespace murmurquill
