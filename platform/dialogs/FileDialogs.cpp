#include "platform/dialogs/FileDialogs.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/core/Environment.h"
#include "platform/core/Utf.h"
#include "platform/core/ThreadStart.h"

extern char** environ;

namespace murmurquill::platform::dialogs {

struct FileDialogScriptState {
  std::function<FileDialogAnswer(const FileDialogRequest&)> person;
  std::vector<FileDialogRequest> requests;
};

namespace {

constexpr char installedChooser[] = "/usr/bin/zenity";

std::mutex dialogMutex;
std::shared_ptr<FileDialogScriptState> activeDialogScript;
bool dialogShowing = false;
bool closeRequested = false;
// The showing dialog's ticket, and the last one given.
FileDialogTicket showingTicket = 0;
FileDialogTicket lastTicket = 0;
pid_t chooserChild = 0;

bool isExecutableFile(const std::string& path) {
  const std::filesystem::path program(path);
  std::error_code error;
  return program.is_absolute() && std::filesystem::is_regular_file(program, error) &&
         ::access(program.c_str(), X_OK) == 0;
}

// Marks the one dialog as showing for its lifetime; false when another already is.
class ShowingDialog {
 public:
  ShowingDialog() {
    std::lock_guard lock(dialogMutex);
    if (dialogShowing) return;
    dialogShowing = true;
    closeRequested = false;
    owns_ = true;
    ticket_ = showingTicket = ++lastTicket;
  }
  ~ShowingDialog() {
    if (!owns_) return;
    std::lock_guard lock(dialogMutex);
    dialogShowing = false;
    showingTicket = 0;
    chooserChild = 0;
  }
  ShowingDialog(const ShowingDialog&) = delete;
  ShowingDialog& operator=(const ShowingDialog&) = delete;
  bool owns() const noexcept { return owns_; }
  FileDialogTicket ticket() const noexcept { return ticket_; }

 private:
  bool owns_ = false;
  FileDialogTicket ticket_ = 0;
};

// With the dialog mutex held.
void closeShowingLocked() {
  closeRequested = true;
  if (chooserChild > 0) ::kill(chooserChild, SIGTERM);
}

bool wasClosedFromCode() {
  std::lock_guard lock(dialogMutex);
  return closeRequested;
}

// "*.png;*.jpg" as the chooser writes a filter: "PNG, JPEG | *.png *.jpg".
std::string chooserFilter(const FileType& type) {
  std::string patterns = utf16ToUtf8(type.pattern).value_or("");
  for (char& c : patterns) {
    if (c == ';') c = ' ';
  }
  std::string name = utf16ToUtf8(type.name).value_or("");
  for (char& c : name) {
    if (c == '|') c = '/';
  }
  return name + " | " + patterns;
}

std::vector<std::string> chooserArguments(const FileDialogRequest& request) {
  // The callers set no title of their own, so the dialog bears the system's own ("Open", "Save As")
  // rather than the chooser program's name.
  std::vector<std::string> arguments = {"--file-selection", "--modal",
                                        request.kind == FileDialogKind::save ? "--title=Save As" : "--title=Open"};
  if (request.kind == FileDialogKind::save) {
    arguments.emplace_back("--save");
    arguments.emplace_back("--confirm-overwrite");
    if (!request.proposedName.empty()) {
      arguments.push_back("--filename=" + utf16ToUtf8(request.proposedName).value_or(""));
    }
  }
  for (const FileType& type : request.types) arguments.push_back("--file-filter=" + chooserFilter(type));
  return arguments;
}

struct ChooserOutcome {
  int exitCode = -1;
  std::string output;
};

ChooserOutcome runChooser(const std::string& program, const std::vector<std::string>& arguments) {
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw FileDialogError(fileDialogFailed);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  std::vector<char*> argv;
  std::string argv0 = program;
  argv.push_back(argv0.data());
  std::vector<std::string> owned = arguments;
  for (std::string& argument : owned) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  if (spawned != 0) {
    ::close(pipeEnds[0]);
    throw FileDialogError(fileDialogFailed);
  }
  {
    std::lock_guard lock(dialogMutex);
    chooserChild = child;
    if (closeRequested) ::kill(child, SIGTERM);
  }
  ChooserOutcome outcome;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
    if (got > 0) {
      // A path is short; a chooser that writes without end is not waited for.
      if (outcome.output.size() < 65536) outcome.output.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;
  }
  ::close(pipeEnds[0]);
  // Its end is awaited without reaping it, and its number is forgotten before it is reaped: a close
  // request between the two would otherwise signal a number that may already name another process.
  siginfo_t ended{};
  while (::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(dialogMutex);
    chooserChild = 0;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

std::optional<std::filesystem::path> withDefaultExtension(const FileDialogRequest& request,
                                                          std::filesystem::path path) {
  if (request.kind == FileDialogKind::save && !request.defaultExtension.empty() && !path.has_extension()) {
    path += "." + utf16ToUtf8(request.defaultExtension).value_or("");
  }
  return path;
}

std::optional<std::filesystem::path> askChooser(const FileDialogRequest& request) {
  const std::string program = fileChooserProgram();
  if (program.empty()) throw FileDialogError(fileDialogUnavailable);
  ChooserOutcome outcome = runChooser(program, chooserArguments(request));
  if (wasClosedFromCode() || outcome.exitCode == 1) return std::nullopt;
  if (outcome.exitCode != 0) throw FileDialogError(fileDialogFailed);
  while (!outcome.output.empty() && (outcome.output.back() == '\n' || outcome.output.back() == '\r')) {
    outcome.output.pop_back();
  }
  const std::filesystem::path chosen(outcome.output);
  if (outcome.output.empty() || !chosen.is_absolute() || outcome.output.find('\n') != std::string::npos) {
    throw FileDialogError(fileDialogFailed);
  }
  return withDefaultExtension(request, chosen);
}

}  // namespace

FileDialogError::FileDialogError(std::int32_t hresult) : std::runtime_error("file dialog failed"), hresult_(hresult) {}

std::string fileChooserProgram() {
  // A chooser named for this run is the only one: one that cannot be run means none, so a run can
  // be without a chooser even where the desktop has one.
  if (const auto named = environmentVariable("MURMURQUILL_FILE_CHOOSER_PROGRAM"); named && !named->empty()) {
    return isExecutableFile(*named) ? *named : std::string();
  }
  return isExecutableFile(installedChooser) ? std::string(installedChooser) : std::string();
}

namespace {

std::optional<std::filesystem::path> scriptedAnswer(const FileDialogRequest& request, FileDialogScriptState& script) {
  const FileDialogAnswer answer = script.person ? script.person(request) : FileDialogAnswer::cancelled();
  if (wasClosedFromCode() || answer.hresult == fileDialogCancelled) return std::nullopt;
  if (answer.hresult < 0) throw FileDialogError(answer.hresult);
  if (answer.path.empty()) throw FileDialogError(fileDialogFailed);
  return withDefaultExtension(request, answer.path);
}

template <class Ask>
FileDialogOutcome outcomeOf(Ask&& ask) {
  FileDialogOutcome outcome;
  try {
    outcome.path = std::forward<Ask>(ask)();
  } catch (const FileDialogError& error) {
    outcome.hresult = error.hresult();
  } catch (...) {  // anything else (no memory, no thread) is the chooser failing
    outcome.hresult = fileDialogFailed;
  }
  return outcome;
}

}  // namespace

std::optional<std::filesystem::path> showFileDialog(const FileDialogRequest& request) {
  ShowingDialog showing;
  if (!showing.owns()) return std::nullopt;
  std::shared_ptr<FileDialogScriptState> script;
  {
    std::lock_guard lock(dialogMutex);
    script = activeDialogScript;
    if (script) script->requests.push_back(request);
  }
  if (!script) return askChooser(request);
  return scriptedAnswer(request, *script);
}

FileDialogTicket startFileDialog(const FileDialogRequest& request, FileDialogPost post,
                                 std::function<void(const FileDialogOutcome&)> done) {
  auto answered = [post, done](FileDialogOutcome outcome) {
    post([done, outcome = std::move(outcome)] { done(outcome); });
  };
  auto showing = std::make_shared<ShowingDialog>();
  if (!showing->owns()) {
    answered({});
    return 0;
  }
  const FileDialogTicket ticket = showing->ticket();
  std::shared_ptr<FileDialogScriptState> script;
  {
    std::lock_guard lock(dialogMutex);
    script = activeDialogScript;
    if (script) script->requests.push_back(request);
  }
  if (script) {
    auto outcome = outcomeOf([&] { return scriptedAnswer(request, *script); });
    showing.reset();
    answered(std::move(outcome));
    return ticket;
  }
  // Waiting for the chooser blocks: it happens here, never on the caller's thread. The thread
  // ends when the chooser exits, which `closeShowingFileDialog` brings about.
  try {
    platform::startThread(platform::ThreadRole::window, [request, showing = std::move(showing), answered]() mutable {
      auto outcome = outcomeOf([&] { return askChooser(request); });
      showing.reset();
      answered(std::move(outcome));
    }).detach();
  } catch (const std::system_error&) {
    answered({std::nullopt, fileDialogFailed});
  }
  return ticket;
}

void closeShowingFileDialog() {
  std::lock_guard lock(dialogMutex);
  if (dialogShowing) closeShowingLocked();
}

void closeFileDialog(FileDialogTicket ticket) {
  std::lock_guard lock(dialogMutex);
  if (dialogShowing && ticket != 0 && ticket == showingTicket) closeShowingLocked();
}

ScopedFileDialogScript::ScopedFileDialogScript(std::function<FileDialogAnswer(const FileDialogRequest&)> person)
    : state_(std::make_shared<FileDialogScriptState>()) {
  state_->person = std::move(person);
  std::lock_guard lock(dialogMutex);
  activeDialogScript = state_;
}

ScopedFileDialogScript::~ScopedFileDialogScript() {
  std::lock_guard lock(dialogMutex);
  if (activeDialogScript == state_) activeDialogScript.reset();
}

std::vector<FileDialogRequest> ScopedFileDialogScript::requests() const {
  std::lock_guard lock(dialogMutex);
  return state_->requests;
}

}  // namespace murmurquill::platform::dialogs
