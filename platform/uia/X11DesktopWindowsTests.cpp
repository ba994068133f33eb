// The window facts of a real X display, in a private desktop session: two toolkit windows of two
// other processes take turns in front, and the foreground hooks, the owner queries and the
// window queries follow them with the right processes, classes, titles and executables.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <fstream>
#include <string>
#include <vector>

#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/core/Thread.h"
#include "platform/input/Input.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/clipboard/ClipboardTestControl.h"
#include "platform/clipboard/X11ClipboardBridge.h"
#include "platform/clipboard/X11Selection.h"
#include "platform/input/X11Keyboard.h"
#include "platform/input/X11Windows.h"
#include "platform/uia/DesktopWindows.h"
#include "platform/winmsg/MessageQueue.h"

// Passed to posix_spawn, so the toolkit processes inherit this process's environment as it stands
// when they are started.
extern char** environ;

namespace murmurquill::platform::uia {
namespace {

using namespace std::chrono_literals;
using platform::testing::ScopedDesktopSession;

// A hang guard for waits on the real server, never what a test checks.
constexpr auto serverHungLimit = 30s;
constexpr std::uint64_t ownKeys = 0x4D51494Eu;  // the extra information of this application's keys

// The script speaks a small line protocol on its standard output: first the window's id in
// decimal, then one "text ..." line per change of the field. Each print flushes, because Python
// block-buffers output that goes to a pipe and the reader would otherwise wait for lines that were
// already printed. sys.argv[1] is the title and sys.argv[2] the window class.
constexpr const char* toolkitWindowScript = R"(
import sys
import gi
gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
gi.require_version('GdkX11', '3.0')
from gi.repository import Gtk, Gdk, GdkX11, GLib
GLib.set_prgname(sys.argv[2].lower())
Gdk.set_program_class(sys.argv[2])
window = Gtk.Window(title=sys.argv[1])
entry = Gtk.Entry()
entry.connect('changed', lambda e: print('text', e.get_text(), flush=True))
window.add(entry)
window.connect('destroy', Gtk.main_quit)
# The window's id is told once the server has mapped it: before that, an activation can reach a
# window that is not viewable yet.
told = []
def mapped(widget, event):
    if not told:
        told.append(True)
        print(widget.get_window().get_xid(), flush=True)
    return False
window.connect('map-event', mapped)
window.show_all()
entry.grab_focus()
Gtk.main()
)";

// A window of another application: a small toolkit window in a process of its own.
class ToolkitWindow {
 public:
  // Returns once the script has told its window id, so a constructed window is already mapped.
  // When the pipe, the spawn or the wait for the id fails, window_ stays 0, which is why the tests
  // assert on window() before they use it.
  ToolkitWindow(const std::filesystem::path& script, const std::string& title, const std::string& className) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the pipe's write end, and the read end, which belongs
    // to the parent, is closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string scriptPath = script.string();
    // posix_spawn takes an array of non-const pointers, hence the casts; the strings only have to
    // live until the call returns. Python drops its own name from the list, so the script sees its
    // path as argv[0], the title as argv[1] and the class as argv[2].
    std::vector<char*> argv{const_cast<char*>("python3"), const_cast<char*>(scriptPath.c_str()),
                            const_cast<char*>(title.c_str()), const_cast<char*>(className.c_str()), nullptr};
    // Debian's interpreter, where the toolkit's bindings are installed.
    if (posix_spawn(&pid_, "/usr/bin/python3", &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    // The parent's copy of the write end is closed right after this. While it stayed open, a read
    // in readLine could not see end of file when the child exits, and a crashed script would cost
    // the full hang guard.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    output_ = out[0];
    // Takes the first line of the protocol, so later calls of readLine see text changes. A line
    // that is not a number gives 0, the same as no window.
    if (const auto line = readLine()) window_ = std::strtoul(line->c_str(), nullptr, 10);
  }
  ~ToolkitWindow() { close(); }
  ToolkitWindow(const ToolkitWindow&) = delete;
  ToolkitWindow& operator=(const ToolkitWindow&) = delete;

  // The next line the window printed (its field's text after each change: "text ..."); nothing
  // when it printed none within the hang guard.
  std::optional<std::string> readLine() {
    std::string line;
    const auto limit = std::chrono::steady_clock::now() + serverHungLimit;
    while (std::chrono::steady_clock::now() < limit) {
      // Polls in slices of 100 ms so the deadline is checked again even when the child stays
      // silent. A timeout and an interrupted poll both just go round the loop.
      pollfd fd{output_, POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      char c = 0;
      // Reads one byte at a time, so nothing after the newline is taken from the pipe and lost to
      // the next call. End of file means the child has gone; an unfinished line is dropped.
      if (::read(output_, &c, 1) != 1) return std::nullopt;
      if (c == '\n') return line;
      line += c;
    }
    return std::nullopt;
  }

  // Can be called more than once: the first call resets both members, so the destructor does
  // nothing after a test has closed the window itself. The wait reaps the child, so its process
  // has ended when this returns.
  void close() {
    if (output_ >= 0) ::close(output_);
    output_ = -1;
    // Without this check kill would be called with 0, which signals the caller's whole process
    // group, the test itself included.
    if (pid_ == 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  pid_t pid() const { return pid_; }
  WindowHandle window() const { return window_; }

 private:
  pid_t pid_ = 0;
  int output_ = -1;
  WindowHandle window_ = 0;
};

// Dispatches this thread's queue until `done` holds or the hang guard runs out.
template <typename Done>
bool pumpUntil(winmsg::MessageQueue& queue, Done done) {
  const auto limit = std::chrono::steady_clock::now() + serverHungLimit;
  // The condition is tested before the first wait, so one that already holds returns at once. It
  // is tested again after each wait of the queue, which also suits conditions that ask for current
  // state instead of being set by a callback.
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    queue.waitAndDispatch(50ms);
  }
  return true;
}

TEST(X11DesktopWindows, ForegroundFollowsTheActiveWindowAcrossTwoApplications) {
  ScopedDesktopSession session;
  ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
  const auto script = session.folder() / "toolkit_window.py";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // script before Python is started on it.
  std::ofstream(script) << toolkitWindowScript;

  ToolkitWindow notes(script, "Notes - draft", "MqNotes");
  ToolkitWindow sketch(script, "Sketch \u00e9bauche", "MqSketch");
  ASSERT_NE(notes.window(), 0u);
  ASSERT_NE(sketch.window(), 0u);

  auto display = input::X11Display::connect();
  ASSERT_TRUE(display);
  input::ScopedX11Display scoped(display);
  EXPECT_EQ(input::foregroundWindow(), 0u) << "nothing is active before a window is activated";

  auto queue = winmsg::MessageQueue::forCurrentThread();
  std::vector<std::pair<WindowHandle, std::uint32_t>> reported;  // window, hook thread
  // The callback writes to `reported` by reference, so `reported` is declared before the hook and
  // outlives it, also when an assertion leaves the test early.
  auto hook = input::installForegroundEventHook(
      [&](WindowHandle window) { reported.emplace_back(window, platform::currentThreadId()); });
  ASSERT_TRUE(hook);

  struct Turn {
    const ToolkitWindow* window;
    std::u16string className;
    std::u16string title;
  };
  // The third turn goes back to the first window: it shows that a window seen before is reported
  // again, and it leaves `notes` in front for the closing steps below.
  const Turn turns[] = {{&notes, u"MqNotes", u"Notes - draft"},
                        {&sketch, u"MqSketch", u"Sketch \u00e9bauche"},
                        {&notes, u"MqNotes", u"Notes - draft"}};
  for (const auto& turn : turns) {
    SCOPED_TRACE(std::string(turn.className.begin(), turn.className.end()));
    const WindowHandle window = turn.window->window();
    // Counted before the activation, so the report it causes cannot be missed. In the third turn
    // this is 2, and exactly 3 reports are expected afterwards.
    const std::size_t before = reported.size();
    display->activate(window);
    ASSERT_TRUE(pumpUntil(*queue, [&] { return reported.size() > before; }));
    ASSERT_EQ(reported.size(), before + 1) << "one change, one report";
    EXPECT_EQ(reported.back().first, window);
    // The report must arrive on the thread that installed the hook and dispatches its queue here.
    EXPECT_EQ(reported.back().second, platform::currentThreadId());
    EXPECT_EQ(input::foregroundWindow(), window);

    const auto owner = input::windowThreadProcessId(window);
    ASSERT_TRUE(owner);
    // The interpreter is spawned directly, with no shell between, so the pid from posix_spawn is
    // that of the process that owns the window.
    EXPECT_EQ(owner->processId, static_cast<std::uint32_t>(turn.window->pid()));
    EXPECT_TRUE(input::isWindowVisible(window));
    EXPECT_FALSE(input::isIconic(window));
    EXPECT_TRUE(isWindow(window));
    EXPECT_EQ(windowClassName(window), turn.className);
    // A limit of 4 leaves three units beside the terminator: "MqNotes" becomes "MqN" and
    // "MqSketch" becomes "MqS".
    EXPECT_EQ(windowClassName(window, 4), turn.className.substr(0, 3)) << "cut to the buffer, terminator included";
    EXPECT_EQ(getWindowTextTimeout(window, 256, 1s), turn.title);
    const std::u16string image = processImagePath(owner->processId);
    const auto slash = image.rfind(u'/');
    ASSERT_NE(slash, std::u16string::npos) << "the owner's executable is an absolute path";
    // Compared as a prefix, because python3 is commonly a link to an executable whose name carries
    // a version suffix.
    EXPECT_TRUE(image.substr(slash + 1).starts_with(u"python3"));
  }

  // The front window's application ends: its window is gone, and so is the foreground.
  const WindowHandle gone = notes.window();
  notes.close();
  // The process has ended by now, but the server removes its window when it handles the lost
  // connection, which can be later. Hence the wait before the queries.
  ASSERT_TRUE(pumpUntil(*queue, [&] { return !display->exists(gone); }));
  EXPECT_EQ(input::foregroundWindow(), 0u);
  EXPECT_FALSE(input::windowThreadProcessId(gone));
  EXPECT_FALSE(isWindow(gone));
  EXPECT_EQ(windowClassName(gone), u"");
  // A missing window gives no title at all, which differs from an empty title; the class name
  // query above answers with an empty string instead.
  EXPECT_FALSE(getWindowTextTimeout(gone, 256, 1s));
  // The other window still answers, so the failures above come from the closed window and not from
  // a lost connection.
  EXPECT_TRUE(input::windowThreadProcessId(sketch.window()));
  hook->unhook();
}

TEST(X11DesktopWindows, APasteThroughTheDisplayReachesTheToolkitFieldAndTheUsersCopyComesBack) {
  ScopedDesktopSession session;
  ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
  const auto script = session.folder() / "toolkit_window.py";
  std::ofstream(script) << toolkitWindowScript;
  ToolkitWindow editor(script, "Editor", "MqEditor");
  ASSERT_NE(editor.window(), 0u);

  auto display = input::X11Display::connect();
  auto keyboard = input::X11Keyboard::connect();
  auto selection = clipboard::X11Selection::connect();
  ASSERT_TRUE(display && keyboard && selection);
  input::ScopedX11Display realWindows(display);
  input::ScopedX11Keyboard realKeyboard(keyboard);
  clipboard::ScopedX11Clipboard realClipboard(selection);
  auto queue = winmsg::MessageQueue::forCurrentThread();

  // The user copied in another application.
  const auto copied = session.folder() / "copied.txt";
  std::ofstream(copied) << "the user's words";
  // xclip stays in the background to serve the selection, and the redirection keeps it from
  // holding the caller's output streams open.
  ASSERT_TRUE(ScopedDesktopSession::run("xclip -selection clipboard -t UTF8_STRING -i " +
                                        platform::testing::shellQuoted(copied.string()) + " >/dev/null 2>&1"));
  // The user's copy has to be imported before it can be saved below.
  ASSERT_TRUE(pumpUntil(*queue, [&] { return realClipboard.imports() == 1; }));
  display->activate(editor.window());
  // The keys sent later go to whichever window has the focus, so the editor must be in front
  // first.
  ASSERT_TRUE(pumpUntil(*queue, [&] { return input::foregroundWindow() == editor.window(); }));

  // The paste as the application makes it: the user's copy saved, our words on the clipboard,
  // Ctrl+V to the focused field, the copy put back.
  auto owner = clipboard::createOwnerWindow(
      u"PasteOwner", u"", [](clipboard::WindowId, std::uint32_t, std::uint64_t) { return std::intptr_t{0}; });
  ASSERT_TRUE(clipboard::openClipboard(owner->id()));
  // Duplicated before emptyClipboard discards the contents; `saved` is what the last step puts
  // back.
  const auto saved = clipboard::duplicateClipboardData(clipboard::cfUnicodeText,
                                                       clipboard::getClipboardData(clipboard::cfUnicodeText));
  ASSERT_TRUE(saved);
  ASSERT_TRUE(clipboard::emptyClipboard());
  auto words = clipboard::allocateClipboardData(0);
  words->bytes = clipboard::ClipboardTestControl::unicodeTextBytes(u"dictated words");
  ASSERT_TRUE(clipboard::setClipboardData(clipboard::cfUnicodeText, words));
  ASSERT_TRUE(clipboard::closeClipboard());
  // Ctrl+V makes the field ask the selection's current owner. Sent before the ownership has
  // changed, it could paste the user's words.
  ASSERT_TRUE(pumpUntil(*queue, [&] { return selection->ownedByUs(); })) << "our words are on the selection";

  // V goes down and up while Ctrl is held, so the field sees the shortcut and not a plain letter.
  // Ctrl is released last, which leaves no key pressed.
  const input::KeyboardInput paste[] = {{input::vk::lControl, 0, 0, 0, ownKeys},
                                        {'V', 0, 0, 0, ownKeys},
                                        {'V', 0, input::keyeventfKeyUp, 0, ownKeys},
                                        {input::vk::lControl, 0, input::keyeventfKeyUp, 0, ownKeys}};
  ASSERT_EQ(input::sendKeyboardInput(paste), 4u);
  // The id line was consumed by the constructor, so this is the field's first change. Waiting for
  // it also orders the steps: putting the user's copy back before the field has fetched the text
  // could make it paste the wrong words.
  EXPECT_EQ(editor.readLine(), "text dictated words") << "the field pasted the selection";

  // The selection is already ours, so ownedByUs could not tell the restored copy from the dictated
  // words. The count taken here makes the next change of owner visible.
  const auto changes = selection->ownerChanges();
  ASSERT_TRUE(clipboard::openClipboard(owner->id()));
  ASSERT_TRUE(clipboard::emptyClipboard());
  ASSERT_TRUE(clipboard::setClipboardData(clipboard::cfUnicodeText, saved));
  ASSERT_TRUE(clipboard::closeClipboard());
  ASSERT_TRUE(pumpUntil(*queue, [&] { return selection->ownerChanges() > changes; }));
  // Read by a separate process, so the restored text has to travel through the X selection. xclip
  // adds no newline, and the comparison is exact.
  EXPECT_EQ(ScopedDesktopSession::run("xclip -selection clipboard -t UTF8_STRING -o 2>/dev/null"),
            std::optional<std::string>("the user's words"));
}

}  // namespace
}  // namespace murmurquill::platform::uia
