#pragma once
// Message boxes: one question put to the user without an owner window, answered by the button
// chosen (as MessageBoxW answers).
//
// 1. `messageBox` blocks its caller until the box is answered and returns the chosen button's id:
//    idOk, idCancel or idRetry; 0 when no box could be shown (an unsupported type included).
//    Types: the buttons mbOk, mbOkCancel or mbRetryCancel, optionally with mbIconError.
// 2. The box is a window of the UI layer on a thread of its own (the caller's thread keeps no
//    queue for it): the text in a content dialog whose title is the caption, the type's buttons
//    in the user's interface language (OK; Retry and Cancel), the first one the default. Escape
//    gives Cancel, or OK where there is no Cancel; so do `dismissMessageBoxes` (any thread: a
//    process that is asked to stop does not wait for an answer) and closing the box's window.
// 3. Under a `ScopedMessageBoxScript` (tests) no box is shown: each call is recorded and answered
//    with the script's next answer, 0 once the answers ran out.
// 4. `openMessageBoxes` and `pressMessageBoxButton` reach the boxes on screen as a person would
//    (a tap on the button), for tests of the presentation itself.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace murmurquill::platform::winmsg {

inline constexpr std::uint32_t mbOk = 0x0;
inline constexpr std::uint32_t mbOkCancel = 0x1;
inline constexpr std::uint32_t mbRetryCancel = 0x5;
inline constexpr std::uint32_t mbIconError = 0x10;

inline constexpr int idOk = 1;
inline constexpr int idCancel = 2;
inline constexpr int idRetry = 4;

struct MessageBoxRequest {
  std::u16string text;
  std::u16string caption;
  std::uint32_t type = mbOk;
  friend bool operator==(const MessageBoxRequest&, const MessageBoxRequest&) = default;
};

// `abandoned` (optional, any thread): when it holds as the box opens, the box ends at once as
// Escape ends it. A caller that sets its condition and then calls `dismissMessageBoxes` can never
// be left waiting on a box that opened in between.
int messageBox(std::u16string_view text, std::u16string_view caption, std::uint32_t type,
               std::function<bool()> abandoned = {});

void dismissMessageBoxes();

// The button texts of the boxes for an interface language tag ("en-US" for any other).
struct MessageBoxButtonTexts {
  std::u16string ok, retry, cancel;
};
MessageBoxButtonTexts messageBoxButtonTexts(std::string_view languageTag);

class ScopedMessageBoxScript {
 public:
  explicit ScopedMessageBoxScript(std::vector<int> answers);
  ~ScopedMessageBoxScript();
  ScopedMessageBoxScript(const ScopedMessageBoxScript&) = delete;
  ScopedMessageBoxScript& operator=(const ScopedMessageBoxScript&) = delete;
  // Every box asked for so far, in order.
  std::vector<MessageBoxRequest> shown() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The boxes on screen now, oldest first.
std::vector<MessageBoxRequest> openMessageBoxes();
// Waits until at least `count` boxes are on screen or the time is up; true when they are.
bool waitForOpenMessageBoxes(std::size_t count, std::chrono::milliseconds timeout);
// Taps the button with that text in the oldest open box; false when no box shows such a button.
bool pressMessageBoxButton(std::u16string_view buttonText);

}  // namespace murmurquill::platform::winmsg
