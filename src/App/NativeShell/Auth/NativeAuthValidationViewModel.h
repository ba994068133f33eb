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

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "App/NativeShell/Auth/NativeClerkHostObserver.h"
#include "Services/Authentication/AuthenticationService.h"
#include "Services/Foundation/Threading/ObserverList.h"

namespace murmurquill {

class ISerialExecutor;
class IStringLocalizer;

enum class NativeAuthAction : std::int32_t {
  restoreSession = 0,
  signInWithPassword = 1,
  signInWithGoogle = 2,
  signUpWithEmail = 3,
  beginEmailCodeSignIn = 4,
  beginPasswordReset = 5,
  verifyEmailCode = 6,
  resendEmailCode = 7,
  verifySecondFactor = 8,
  setNewPassword = 9,
  updateProfile = 10,
  signOut = 11,
};

inline constexpr std::size_t nativeAuthActionCount = 12;

struct NativeAuthInput {
  std::string email;
  SensitiveString password;
  SensitiveString code;
  std::string fullName;
};

struct NativeAuthValidationState {
  std::u16string headline;
  std::u16string description;
  std::u16string emailLabel;
  std::u16string passwordLabel;
  std::u16string codeLabel;
  std::u16string fullNameLabel;
  std::u16string actionListLabel;
  std::u16string runLabel;
  std::u16string cancelLabel;
  std::u16string statusText;
  std::u16string accountText;
  std::vector<std::u16string> actionLabels;
  bool busy = false;
  bool hostReady = false;
  bool clearSecretInputs = false;
  bool bootstrapCompleted = false;
  bool bootstrapSucceeded = false;
};

class INativeAuthValidationObserver {
 public:
  virtual ~INativeAuthValidationObserver() = default;
  virtual void onNativeAuthValidationChanged(const NativeAuthValidationState& state) = 0;
};

// The localization key of a failure's message; codes without a message of their own, and values
// outside the enumeration, give "Common_ErrorGeneric".
std::string_view authenticationErrorMessageKey(AuthenticationFailure code);

class NativeAuthValidationViewModel final : public INativeClerkHostObserver,
                                            public std::enable_shared_from_this<NativeAuthValidationViewModel> {
 public:
  // `service`, `uiExecutor`, `workerExecutor` and `localizer` outlive the view model.
  static std::shared_ptr<NativeAuthValidationViewModel> create(std::shared_ptr<INativeClerkHost> host,
                                                               IAuthenticationService& service,
                                                               ISerialExecutor& uiExecutor,
                                                               ISerialExecutor& workerExecutor,
                                                               const IStringLocalizer& localizer);
  ~NativeAuthValidationViewModel() override;

  void onHostStateChanged(std::int32_t state) override;
  void onAuthDiagnostic(const NativeAuthDiagnostic&) override {}
  void onBrowserAuthenticationStage(BrowserAuthenticationStage) override {}

  ObserverConnection addObserver(std::weak_ptr<INativeAuthValidationObserver> observer);
  const NativeAuthValidationState& state() const noexcept { return state_; }
  // Refused (nothing published) while closed, busy or waiting for the host, and for a value that
  // is no action (the page's -1 for nothing selected).
  void run(NativeAuthAction action, NativeAuthInput input);
  // Inputs the view could not read (text that is not well-formed UTF-16): shows the generic error
  // and runs nothing. Refused like `run` while closed, busy or waiting for the host.
  void refuseUnreadableInput();
  void cancel();
  // Once: stops the step in flight, leaves the host's observers and shuts the host down.
  void close();

  // A step's reply; the first alternative is also the default of a step that threw, the last the
  // end of a cancellation.
  using Result = std::variant<InteractiveAuthenticationResult, RestoreSessionResult, SignInResult,
                              AccountProfileUpdateResult, SignOutResult, std::monostate>;

 private:
  NativeAuthValidationViewModel(std::shared_ptr<INativeClerkHost> host, IAuthenticationService& service,
                                ISerialExecutor& uiExecutor, ISerialExecutor& workerExecutor,
                                const IStringLocalizer& localizer);
  void execute(std::uint64_t generation, NativeAuthAction action, NativeAuthInput input, EmailCodePurpose purpose,
               std::stop_token stop);
  void applyResult(std::uint64_t generation, Result result);
  void abandon(std::uint64_t generation);
  void discardStaleSession(std::string sessionId);
  void show(std::string_view key);
  void publish();

  std::shared_ptr<INativeClerkHost> host_;
  IAuthenticationService& authService_;
  ISerialExecutor& uiExecutor_;
  ISerialExecutor& workerExecutor_;
  const IStringLocalizer& localizer_;
  NativeAuthValidationState state_;
  ObserverList<INativeAuthValidationObserver> observers_;
  ObserverConnection hostConnection_;
  std::stop_source stopSource_;
  std::uint64_t generation_ = 0;
  EmailCodePurpose purpose_ = EmailCodePurpose::signIn;
  bool closed_ = false;
};

}  // namespace murmurquill
