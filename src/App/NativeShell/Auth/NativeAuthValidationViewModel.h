#pragma once
// The authentication validation page's view model: from it any single step of the sign-in service
// can be run against the live authentication host, one step at a time, with its outcome shown as
// a localized status line, the account it reported and two bootstrap flags.
//
// Contract
// 1. UI thread: `create`, `addObserver`, `state`, `run`, `cancel`, `close` and the host's state
//    notifications; every published state reaches the observers synchronously there. The worker
//    executor only makes the blocking service calls and posts their results back.
// 2. The host's first ready (1) starts a session restore by itself; any other state but reset (0)
//    counts as the host failing. A reset or a failure stops the step in flight.
// 3. Every action, cancellation and non-ready host state takes a new generation; a reply of an
//    older one is never shown, and one that signed a session in has that session discarded.
// 4. Inputs travel by move; the password and the code are wiped when their buffers go.
// 5. A state is published only when it differs from the last one published; one-shot effects
//    (empty the secret inputs) go on their own observer call and are never part of the state, so
//    rendering one state twice changes nothing.
// 6. The steps reach the sign-in service only through `INativeAuthValidationPort`, adapted from
//    the service where the page is composed.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "App/NativeShell/Auth/NativeAuthValidationPort.h"
#include "App/NativeShell/Auth/NativeClerkHostObserver.h"
#include "Services/Foundation/Threading/ObserverList.h"

namespace murmurquill {

class ISerialExecutor;
class IStringLocalizer;

struct NativeAuthValidationState {
  // Localized once, when the view model is made.
  struct Texts {
    std::u16string headline;
    std::u16string description;
    std::u16string emailLabel;
    std::u16string passwordLabel;
    std::u16string codeLabel;
    std::u16string fullNameLabel;
    std::u16string actionListLabel;
    std::u16string runLabel;
    std::u16string cancelLabel;
    std::vector<std::u16string> actionLabels;
    friend bool operator==(const Texts&, const Texts&) = default;
  };
  // What runs, whether anything can, and the status line.
  struct Progress {
    bool busy = false;
    bool hostReady = false;
    std::u16string statusText;
    friend bool operator==(const Progress&, const Progress&) = default;
  };
  struct Account {
    std::u16string email;  // empty: no account shown
    friend bool operator==(const Account&, const Account&) = default;
  };
  struct Bootstrap {
    bool completed = false;
    bool succeeded = false;
    friend bool operator==(const Bootstrap&, const Bootstrap&) = default;
  };
  // What the user has typed that the page keeps (the secrets never are): a new view shows it.
  struct Draft {
    std::u16string email;
    friend bool operator==(const Draft&, const Draft&) = default;
  };
  Texts texts;
  Draft draft;
  Progress progress;
  Account account;
  Bootstrap bootstrap;
  friend bool operator==(const NativeAuthValidationState&, const NativeAuthValidationState&) = default;
};

enum class NativeAuthValidationEffect : std::int32_t {
  clearSecretInputs = 0,  // a step, a cancellation or a host restart began: the password and code go
};

class INativeAuthValidationObserver {
 public:
  virtual ~INativeAuthValidationObserver() = default;
  virtual void onNativeAuthValidationChanged(const NativeAuthValidationState& state) = 0;
  virtual void onNativeAuthValidationEffect(NativeAuthValidationEffect) {}
};

// What the page asks of its view model (the view depends on this, tests script it).
class INativeAuthValidationViewModel {
 public:
  virtual ~INativeAuthValidationViewModel() = default;
  virtual ObserverConnection addObserver(std::weak_ptr<INativeAuthValidationObserver> observer) = 0;
  virtual const NativeAuthValidationState& state() const noexcept = 0;
  // Refused (nothing published) while closed, busy or waiting for the host, and for a value that
  // is no action (the page's -1 for nothing selected).
  virtual void run(NativeAuthAction action, NativeAuthInput input) = 0;
  // Inputs the view could not read (text that is not well-formed UTF-16): shows the generic error
  // and runs nothing. Refused like `run` while closed, busy or waiting for the host.
  virtual void refuseUnreadableInput() = 0;
  virtual void cancel() = 0;
  // The e-mail the user typed, kept in the draft; nothing after close.
  virtual void editEmail(std::u16string email) = 0;
  // Once: stops the step in flight, leaves the host's observers and shuts the host down.
  virtual void close() = 0;
};

class NativeAuthValidationViewModel final : public INativeAuthValidationViewModel,
                                            public INativeClerkHostObserver,
                                            public std::enable_shared_from_this<NativeAuthValidationViewModel> {
 public:
  // `uiExecutor`, `workerExecutor` and `localizer` outlive the view model; the port lives as long
  // as the view model or a step of it on the worker.
  static std::shared_ptr<NativeAuthValidationViewModel> create(std::shared_ptr<INativeClerkHost> host,
                                                               std::shared_ptr<INativeAuthValidationPort> port,
                                                               ISerialExecutor& uiExecutor,
                                                               ISerialExecutor& workerExecutor,
                                                               const IStringLocalizer& localizer);
  ~NativeAuthValidationViewModel() override;

  void onHostStateChanged(std::int32_t state) override;
  void onAuthDiagnostic(const NativeAuthDiagnostic&) override {}
  void onBrowserAuthenticationStage(BrowserAuthenticationStage) override {}

  ObserverConnection addObserver(std::weak_ptr<INativeAuthValidationObserver> observer) override;
  const NativeAuthValidationState& state() const noexcept override { return state_; }
  void run(NativeAuthAction action, NativeAuthInput input) override;
  void refuseUnreadableInput() override;
  void cancel() override;
  void editEmail(std::u16string email) override;
  void close() override;

  using Result = NativeAuthStepResult;

 private:
  NativeAuthValidationViewModel(std::shared_ptr<INativeClerkHost> host, std::shared_ptr<INativeAuthValidationPort> port,
                                ISerialExecutor& uiExecutor, ISerialExecutor& workerExecutor,
                                const IStringLocalizer& localizer);
  void execute(std::uint64_t generation, NativeAuthAction action, NativeAuthInput input, EmailCodePurpose purpose,
               std::stop_token stop);
  void applyResult(std::uint64_t generation, Result result);
  void abandon(std::uint64_t generation);
  void discardStaleSession(std::string sessionId);
  void show(std::string_view key);
  void publish();
  void emit(NativeAuthValidationEffect effect);

  std::shared_ptr<INativeClerkHost> host_;
  std::shared_ptr<INativeAuthValidationPort> port_;
  ISerialExecutor& uiExecutor_;
  ISerialExecutor& workerExecutor_;
  const IStringLocalizer& localizer_;
  NativeAuthValidationState state_;
  std::optional<NativeAuthValidationState> published_;
  ObserverList<INativeAuthValidationObserver> observers_;
  ObserverConnection hostConnection_;
  std::stop_source stopSource_;
  std::uint64_t generation_ = 0;
  EmailCodePurpose purpose_ = EmailCodePurpose::signIn;
  bool closed_ = false;
};

}  // namespace murmurquill
