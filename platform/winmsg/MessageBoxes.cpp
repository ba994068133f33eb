#include "platform/winmsg/MessageBoxes.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/sysinfo/SystemIdentity.h"
#include "platform/winui/Application.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/Input.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Panels.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/Window.h"
#include "platform/winui/XamlControlsResources.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill::platform::winmsg {

namespace winui = platform::winui;

struct ScopedMessageBoxScript::State {
  std::vector<int> answers;
  std::size_t next = 0;
  std::vector<MessageBoxRequest> shown;
};

namespace {

struct OpenBox {
  MessageBoxRequest request;
  winui::DispatcherQueue queue;
  std::weak_ptr<winui::ContentDialog> dialog;
};

std::mutex gMutex;
std::condition_variable gOpened;
std::shared_ptr<ScopedMessageBoxScript::State> gScript;  // under gMutex
std::vector<std::shared_ptr<OpenBox>> gOpen;             // under gMutex, oldest first

enum class Buttons { ok, okCancel, retryCancel };

// The answer to a dialog's result: its first button, else what Escape gives.
int answerOf(Buttons buttons, winui::ContentDialogResult result) {
  if (result == winui::ContentDialogResult::Primary) return buttons == Buttons::retryCancel ? idRetry : idOk;
  return buttons == Buttons::ok ? idOk : idCancel;
}

std::string userLanguage() {
  const auto languages = platform::sysinfo::preferredUiLanguages();
  return languages.empty() ? std::string() : languages.front();
}

// The box's own thread: a UI-layer application whose one window holds the dialog, ended once the
// dialog is answered or the window goes.
class MessageBoxApplication final : public winui::Application {
 public:
  MessageBoxApplication(MessageBoxRequest request, Buttons buttons, std::function<bool()> abandoned, int& answer)
      : request_(std::move(request)), buttons_(buttons), abandoned_(std::move(abandoned)), answer_(answer) {}

  void onLaunched(const winui::LaunchActivatedEventArgs&) override {
    resources()->mergedDictionaries().push_back(std::make_shared<winui::XamlControlsResources>());
    const MessageBoxButtonTexts texts = messageBoxButtonTexts(userLanguage());
    window_ = winui::Window::create();
    window_->setTitle(request_.caption);
    window_->appWindow().resize({520, 260});
    window_->setContent(std::make_shared<winui::Grid>());
    window_->closed.add([this](const std::shared_ptr<winui::Object>&, winui::WindowEventArgs&) {
      finish(winui::ContentDialogResult::None);
    });
    window_->activate();

    auto text = std::make_shared<winui::TextBlock>();
    text->setText(request_.text);
    text->setValue(winui::TextBlock::TextWrappingProperty(), winui::TextWrapping::Wrap);
    auto dialog = std::make_shared<winui::ContentDialog>();
    dialog->setXamlRoot(window_->xamlRoot());
    dialog->setTitle(request_.caption);
    dialog->setContent(text);
    dialog->setPrimaryButtonText(buttons_ == Buttons::retryCancel ? texts.retry : texts.ok);
    if (buttons_ != Buttons::ok) dialog->setCloseButtonText(texts.cancel);
    dialog->setDefaultButton(winui::ContentDialogButton::Primary);
    auto operation = dialog->showAsync();
    operation->setCompleted([this](const std::shared_ptr<winui::ContentDialogShowOperation>& op, winui::AsyncStatus) {
      finish(op->getResults());
    });

    box_ = std::make_shared<OpenBox>(OpenBox{request_, dispatcherQueue(), dialog});
    std::lock_guard lock(gMutex);
    // Checked under the lock a dismissal takes: either that dismissal finds this box, or the
    // condition it follows already holds here.
    if (abandoned_ && abandoned_()) {
      (void)dispatcherQueue().tryEnqueue([weak = std::weak_ptr<winui::ContentDialog>(dialog)] {
        if (auto d = weak.lock()) d->hide();
      });
    }
    gOpen.push_back(box_);
    gOpened.notify_all();
  }

  void closeBox() {
    std::lock_guard lock(gMutex);
    gOpen.erase(std::remove(gOpen.begin(), gOpen.end(), box_), gOpen.end());
  }

 private:
  void finish(winui::ContentDialogResult result) {
    if (finished_) return;
    finished_ = true;
    answer_ = answerOf(buttons_, result);
    closeBox();
    exit();
  }

  MessageBoxRequest request_;
  Buttons buttons_;
  std::function<bool()> abandoned_;
  int& answer_;
  bool finished_ = false;
  std::shared_ptr<winui::Window> window_;
  std::shared_ptr<OpenBox> box_;
};

}  // namespace

MessageBoxButtonTexts messageBoxButtonTexts(std::string_view languageTag) {
  if (languageTag == "pt-BR") return {u"OK", u"Tentar novamente", u"Cancelar"};
  if (languageTag == "zh-Hans" || languageTag == "zh-CN" || languageTag == "zh-Hans-CN") {
    return {u"\u786E\u5B9A", u"\u91CD\u8BD5", u"\u53D6\u6D88"};
  }
  return {u"OK", u"Retry", u"Cancel"};
}

int messageBox(std::u16string_view text, std::u16string_view caption, std::uint32_t type,
               std::function<bool()> abandoned) {
  MessageBoxRequest request{std::u16string(text), std::u16string(caption), type};
  {
    std::lock_guard lock(gMutex);
    if (gScript) {
      gScript->shown.push_back(request);
      return gScript->next < gScript->answers.size() ? gScript->answers[gScript->next++] : 0;
    }
  }
  Buttons buttons;
  switch (type & ~mbIconError) {
    case mbOk:
      buttons = Buttons::ok;
      break;
    case mbOkCancel:
      buttons = Buttons::okCancel;
      break;
    case mbRetryCancel:
      buttons = Buttons::retryCancel;
      break;
    default:
      return 0;
  }
  int answer = 0;
  std::shared_ptr<MessageBoxApplication> application;
  std::thread presenter = platform::startThread(platform::ThreadRole::window, [&] {
    try {
      winui::Application::start([&] {
        application = std::make_shared<MessageBoxApplication>(request, buttons, abandoned, answer);
        return application;
      });
    } catch (const std::exception&) {
      answer = 0;
    }
    if (application) application->closeBox();
  });
  presenter.join();
  return answer;
}

void dismissMessageBoxes() {
  std::lock_guard lock(gMutex);
  for (const auto& box : gOpen) {
    (void)box->queue.tryEnqueue([dialog = box->dialog] {
      if (auto d = dialog.lock()) d->hide();
    });
  }
}

ScopedMessageBoxScript::ScopedMessageBoxScript(std::vector<int> answers) : state_(std::make_shared<State>()) {
  state_->answers = std::move(answers);
  std::lock_guard lock(gMutex);
  gScript = state_;
}

ScopedMessageBoxScript::~ScopedMessageBoxScript() {
  std::lock_guard lock(gMutex);
  if (gScript == state_) gScript.reset();
}

std::vector<MessageBoxRequest> ScopedMessageBoxScript::shown() const {
  std::lock_guard lock(gMutex);
  return state_->shown;
}

std::vector<MessageBoxRequest> openMessageBoxes() {
  std::lock_guard lock(gMutex);
  std::vector<MessageBoxRequest> out;
  for (const auto& box : gOpen) out.push_back(box->request);
  return out;
}

bool waitForOpenMessageBoxes(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(gMutex);
  return gOpened.wait_for(lock, timeout, [&] { return gOpen.size() >= count; });
}

bool pressMessageBoxButton(std::u16string_view buttonText) {
  std::shared_ptr<OpenBox> box;
  {
    std::lock_guard lock(gMutex);
    if (gOpen.empty()) return false;
    box = gOpen.front();
  }
  std::mutex doneMutex;
  std::condition_variable doneChanged;
  bool done = false, pressed = false;
  const bool queued = box->queue.tryEnqueue([&, dialog = box->dialog, text = std::u16string(buttonText)] {
    if (auto d = dialog.lock(); d && d->xamlRoot()) {
      auto& root = *d->xamlRoot();
      winui::updateLayout(root);
      const std::pair<const char16_t*, std::u16string> parts[] = {{u"PrimaryButton", d->primaryButtonText()},
                                                                  {u"SecondaryButton", d->secondaryButtonText()},
                                                                  {u"CloseButton", d->closeButtonText()}};
      for (const auto& [part, label] : parts) {
        if (label.empty() || label != text) continue;
        auto button = winui::as<winui::Button>(d->getTemplateChild(part));
        if (!button) continue;
        const auto at = winui::transformPoint(*button, nullptr, {});
        winui::tap(root, {at.x + button->actualWidth() / 2, at.y + button->actualHeight() / 2});
        pressed = true;
        break;
      }
    }
    std::lock_guard lock(doneMutex);
    done = true;
    doneChanged.notify_all();
  });
  if (!queued) return false;
  std::unique_lock lock(doneMutex);
  doneChanged.wait(lock, [&] { return done; });
  return pressed;
}

}  // namespace murmurquill::platform::winmsg
