#include "platform/wayland/DesktopShortcuts.h"

#include <chrono>
#include <future>
#include <mutex>
#include <optional>

#include "platform/core/Clock.h"
#include "platform/input/Input.h"
#include "platform/input/InputTypes.h"
#include "platform/input/KeyboardLayouts.h"
#include "platform/wayland/PortalShortcuts.h"

namespace murmurquill::platform::wayland {
namespace {

constexpr const char* recordingShortcutId = "recording";

enum class Modifier { none, ctrl, alt, shift, logo };

Modifier modifierOf(std::uint32_t vk) {
  switch (vk) {
    case input::vk::control:
    case input::vk::lControl:
    case input::vk::rControl:
      return Modifier::ctrl;
    case input::vk::menu:
    case input::vk::lMenu:
    case input::vk::rMenu:
      return Modifier::alt;
    case input::vk::shift:
    case input::vk::lShift:
    case input::vk::rShift:
      return Modifier::shift;
    case input::vk::lWin:
    case input::vk::rWin:
      return Modifier::logo;
    default:
      return Modifier::none;
  }
}

// The keysym name of a key, as both the shortcuts convention and the compositor write a main key.
std::string keysymNameOf(std::uint32_t vk) {
  if (vk >= 'A' && vk <= 'Z') return std::string(1, static_cast<char>(vk - 'A' + 'a'));
  if (vk >= '0' && vk <= '9') return std::string(1, static_cast<char>(vk));
  if (vk >= 0x70 && vk <= 0x7B) return "F" + std::to_string(vk - 0x70 + 1);
  switch (vk) {
    case input::vk::space:
      return "space";
    case input::vk::escape:
      return "Escape";
    case input::vk::tab:
      return "Tab";
    case input::vk::returnKey:
      return "Return";
    case input::vk::lControl:
      return "Control_L";
    case input::vk::rControl:
      return "Control_R";
    case input::vk::lMenu:
      return "Alt_L";
    case input::vk::rMenu:
      return "Alt_R";
    case input::vk::lShift:
      return "Shift_L";
    case input::vk::rShift:
      return "Shift_R";
    case input::vk::lWin:
      return "Super_L";
    case input::vk::rWin:
      return "Super_R";
    default:
      return "";
  }
}

// Modifier names in the key's order, then the last key as its keysym: a combination of modifiers
// alone ends in the last modifier's own keysym, as both conventions bind a lone modifier.
std::string combinationOf(std::span<const input::ShortcutKey> keys, const char* ctrl, const char* alt,
                          const char* shift, const char* logo, bool upperModifiers) {
  if (keys.empty()) return "";
  std::string text;
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    const char* name = nullptr;
    switch (modifierOf(keys[i].vk)) {
      case Modifier::ctrl:
        name = ctrl;
        break;
      case Modifier::alt:
        name = alt;
        break;
      case Modifier::shift:
        name = shift;
        break;
      case Modifier::logo:
        name = logo;
        break;
      case Modifier::none:
        return "";  // two main keys: neither convention binds that
    }
    text += name;
    text += '+';
  }
  std::string last = keysymNameOf(keys.back().vk);
  if (last.empty()) return "";
  if (upperModifiers && keys.size() == 1 && modifierOf(keys.back().vk) != Modifier::none) {
    for (auto& c : last) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return text + last;
}

}  // namespace

std::string portalTriggerOf(std::span<const input::ShortcutKey> keys) {
  return combinationOf(keys, "CTRL", "ALT", "SHIFT", "LOGO", true);
}

std::string compositorKeysOf(std::span<const input::ShortcutKey> keys) {
  return combinationOf(keys, "Ctrl", "Mod1", "Shift", "Mod4", false);
}

std::string compositorBindingLines(std::span<const std::string> command, std::span<const input::ShortcutKey> keys) {
  const std::string combination = compositorKeysOf(keys);
  if (combination.empty() || command.empty()) return "";
  // Each word in single quotes for the shell, the whole command in double quotes for the
  // compositor's parser, which passes backslashes on as they are: a word with a quote or a
  // backslash cannot be written so that both read it back, and gets no binding.
  std::string quoted;
  for (const auto& word : command) {
    if (word.find_first_of("'\"\\") != std::string::npos) return "";
    if (!quoted.empty()) quoted += ' ';
    quoted += '\'' + word + '\'';
  }
  // A held key repeats, and each repeat would run the program again: one press a hold.
  return "bindsym --no-repeat " + combination + " exec \"" + quoted + " --hotkey-event=press\"\n" +
         "bindsym --release " + combination + " exec \"" + quoted + " --hotkey-event=release\"\n";
}

std::string defaultShortcutBindingLines(std::span<const std::string> command) {
  const bool altGr = input::displayLayoutHasAltGr(input::keyboardLayout(0)).value_or(false);
  const input::ShortcutKey key =
      altGr ? input::ShortcutKey{input::vk::rControl, 0x1D, true} : input::ShortcutKey{input::vk::rMenu, 0x38, true};
  return compositorBindingLines(command, std::span(&key, 1));
}

std::optional<bool> parseHotkeyEvent(std::string_view text) {
  if (text == "press") return true;
  if (text == "release") return false;
  return std::nullopt;
}

input::ShortcutKey shortcutKeyOfScanCode(std::uint16_t scan, bool extended) {
  const std::uint32_t code = extended ? (0xE000u | scan) : scan;
  const std::uint32_t vk = input::mapVirtualKey(code, input::mapvkVscToVkEx, input::keyboardLayout(0));
  return input::ShortcutKey{vk, scan, extended};
}

struct DesktopRecordingShortcut::Keys {
  std::mutex mutex;
  std::vector<input::ShortcutKey> keys;
  // The press the desktop gave lasts until its release: that release lifts the keys it pressed,
  // even when the shortcut changed in between.
  std::vector<input::ShortcutKey> pressed;
  CompositorHotkeyOrder order;

  void deliver(bool press) {
    std::vector<input::ShortcutKey> now;
    std::vector<bool> events;
    {
      std::lock_guard lock(mutex);
      events = order.take(press, platform::steadyNow());
      if (!events.empty() && events.front()) pressed = keys;
      now = pressed;
    }
    for (const bool event : events) input::deliverDesktopShortcut(now, event);
  }
};

std::vector<bool> CompositorHotkeyOrder::take(bool pressed, std::chrono::steady_clock::time_point at) {
  if (!pressed) {
    if (held_) {
      held_ = false;
      return {false};
    }
    releaseFirst_ = at;
    return {};
  }
  const bool tap = releaseFirst_ && at - *releaseFirst_ <= overtaken;
  releaseFirst_.reset();
  if (tap) return {true, false};
  held_ = true;
  return {true};
}

struct DesktopRecordingShortcut::Line {
  mutable std::mutex mutex;
  HotkeyNotice text;
  std::function<void()> changed;  // set before the line is shared; called outside the lock
  DiagnosticWriter write;         // the same
  // Once the desktop answered, only its answer speaks: a line about waiting for it, set after the
  // answer came in on the bus's thread, would otherwise stand for good.
  bool answered = false;
  void set(HotkeyNotice now) { put(std::move(now), false, false); }
  void answer(HotkeyNotice now) { put(std::move(now), true, false); }
  // False when the answer came first and the line stayed.
  bool setUnlessAnswered(HotkeyNotice now) { return put(std::move(now), false, true); }
  bool put(HotkeyNotice now, bool isAnswer, bool unlessAnswered) {
    {
      std::lock_guard lock(mutex);
      if (unlessAnswered && answered) return false;
      answered = answered || isAnswer;
      if (text == now) return true;
      text = std::move(now);
    }
    if (changed) changed();
    return true;
  }
  HotkeyNotice get() const {
    std::lock_guard lock(mutex);
    return text;
  }
  // The compositor's binding ran us: the line asking for it is no longer true.
  void bindingHeard() {
    {
      std::lock_guard lock(mutex);
      if (text.kind != HotkeyNoticeKind::addCompositorBinding) return;
      text = {HotkeyNoticeKind::compositorBound, {}};
    }
    if (write) write(std::string("stage=desktop_shortcut_notice kind=") + hotkeyNoticeName(HotkeyNoticeKind::compositorBound));
    if (changed) changed();
  }
};

namespace {
std::mutex liveMutex;
std::shared_ptr<DesktopRecordingShortcut::Keys> liveKeys;
std::shared_ptr<DesktopRecordingShortcut::Line> liveLine;
constexpr std::u16string_view hotkeyPrefix = u"murmurquill://hotkey/";
}  // namespace

std::u16string hotkeyActivationText(bool pressed) {
  return std::u16string(hotkeyPrefix) + (pressed ? u"press" : u"release");
}

std::optional<bool> parseHotkeyActivationText(std::u16string_view text) {
  if (text == hotkeyActivationText(true)) return true;
  if (text == hotkeyActivationText(false)) return false;
  return std::nullopt;
}

bool deliverCompositorHotkeyEvent(bool pressed) {
  std::shared_ptr<DesktopRecordingShortcut::Keys> keys;
  std::shared_ptr<DesktopRecordingShortcut::Line> line;
  {
    std::lock_guard lock(liveMutex);
    keys = liveKeys;
    line = liveLine;
  }
  if (!keys) return false;
  keys->deliver(pressed);
  if (line) line->bindingHeard();
  return true;
}


DesktopRecordingShortcut::DesktopRecordingShortcut(std::shared_ptr<Keys> keys, std::unique_ptr<PortalShortcuts> portal,
                                                   std::shared_ptr<Line> line)
    : keys_(std::move(keys)), portal_(std::move(portal)), line_(std::move(line)) {
  std::lock_guard lock(liveMutex);
  liveKeys = keys_;
  liveLine = line_;
}

bool DesktopRecordingShortcut::bound() const {
  return portal_ && portal_->bindState() == PortalShortcuts::BindState::bound;
}

HotkeyNotice DesktopRecordingShortcut::settingsNotice() const { return line_->get(); }

void DesktopRecordingShortcut::setKeys(std::vector<input::ShortcutKey> keys) {
  std::lock_guard lock(keys_->mutex);
  keys_->keys = std::move(keys);
}

DesktopRecordingShortcut::~DesktopRecordingShortcut() {
  std::lock_guard lock(liveMutex);
  if (liveKeys == keys_) liveKeys.reset();
  if (liveLine == line_) liveLine.reset();
}

namespace {

HotkeyNotice boundLine(const std::map<std::string, std::string>& triggers) {
  const auto found = triggers.find(recordingShortcutId);
  if (found == triggers.end()) return {HotkeyNoticeKind::desktopBoundWithoutKeys, {}};
  return {HotkeyNoticeKind::desktopBound, found->second};
}

HotkeyNotice unboundLine(const std::string& why) { return {HotkeyNoticeKind::desktopRefused, why}; }

std::string boundLogLine(const std::map<std::string, std::string>& triggers) {
  const auto found = triggers.find(recordingShortcutId);
  return std::string("stage=desktop_shortcut route=portal bound=1 trigger=\"") +
         (found != triggers.end() ? found->second : "") + "\"";
}

}  // namespace

std::unique_ptr<DesktopRecordingShortcut> DesktopRecordingShortcut::start(const DesktopSessionChoice& choice,
                                                                          std::vector<input::ShortcutKey> keys,
                                                                          const DiagnosticWriter& write,
                                                                          std::chrono::milliseconds wait,
                                                                          std::function<void()> lineChanged) {
  auto line = std::make_shared<Line>();
  line->set(hotkeySettingsNotice(choice));
  // From here on: the first line is the one `settingsLine` gives when `start` returns.
  line->changed = std::move(lineChanged);
  line->write = write;
  auto shared = std::make_shared<Keys>();
  shared->keys = keys;
  std::unique_ptr<PortalShortcuts> portal;
  if (choice.hotkey == HotkeyRoute::portal) {
    std::string why;
    const std::vector<PortalShortcut> shortcuts = {{recordingShortcutId, "Hold to dictate", portalTriggerOf(keys)}};
    // The desktop's answer after the wait (the user chose in its dialog) is the line from then on.
    auto answered = [line, write](PortalShortcuts::BindState state, const std::map<std::string, std::string>& triggers,
                                  const std::string& refusal) {
      // The log says what the line becomes before anyone following the line is told of it.
      if (state == PortalShortcuts::BindState::bound) {
        if (write) write(boundLogLine(triggers));
        line->answer(boundLine(triggers));
      } else {
        if (write) write("stage=desktop_shortcut route=portal bound=0 reason=\"" + refusal + "\"");
        line->answer(unboundLine(refusal));
      }
    };
    portal = PortalShortcuts::start(
        shortcuts, [shared](const std::string&, bool activated) { shared->deliver(activated); }, wait, &why, answered);
    if (!portal) {
      line->set(unboundLine(why));
      if (write) write("stage=desktop_shortcut route=portal bound=0 reason=\"" + why + "\"");
    } else if (portal->bindState() == PortalShortcuts::BindState::bound) {
      line->set(boundLine(portal->triggers()));
      if (write) write(boundLogLine(portal->triggers()));
    } else {
      if (line->setUnlessAnswered({HotkeyNoticeKind::desktopAsking, {}}) && write) {
        write("stage=desktop_shortcut route=portal bound=pending");
      }
    }
  } else if (write) {
    write(std::string("stage=desktop_shortcut route=") +
          (choice.hotkey == HotkeyRoute::compositorBinding ? "compositor_binding" : "none") + " bound=0");
  }
  return std::make_unique<DesktopRecordingShortcut>(std::move(shared), std::move(portal), std::move(line));
}

void DesktopRecordingShortcut::deliverHotkeyEvent(bool pressed) {
  keys_->deliver(pressed);
  line_->bindingHeard();
}

input::DesktopKeyHolder portalKeyHolder(std::chrono::milliseconds wait) {
  return [wait](std::uint32_t vk) -> std::shared_ptr<void> {
    const input::ShortcutKey key{vk, 0, false};
    const std::string trigger = portalTriggerOf(std::span(&key, 1));
    if (trigger.empty()) return nullptr;
    PortalShortcut shortcut;
    shortcut.id = vk == input::vk::escape ? "cancel" : "held-" + trigger;
    shortcut.description = vk == input::vk::escape ? "Cancel the dictation" : "Kept for the dictation while it records";
    shortcut.preferredTrigger = trigger;
    // The future's end waits for the session to be made (bounded by `wait`); the session it holds
    // is closed with it.
    struct Hold {
      std::future<std::unique_ptr<PortalShortcuts>> session;
    };
    auto hold = std::make_shared<Hold>();
    hold->session = std::async(std::launch::async, [shortcut, key, wait] {
      return PortalShortcuts::start(
          {shortcut},
          [key](const std::string&, bool activated) { input::deliverDesktopShortcut(std::span(&key, 1), activated); },
          wait);
    });
    return hold;
  };
}

}  // namespace murmurquill::platform::wayland
