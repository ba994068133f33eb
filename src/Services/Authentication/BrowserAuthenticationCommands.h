#pragma once
// What the native authentication host lets the authentication controller do while a
// desktop-browser sign-in waits. The host implements it; the controller holds it weakly, so the
// authentication area does not depend on the host.

namespace murmurquill {

class IBrowserAuthenticationCommands {
 public:
  virtual ~IBrowserAuthenticationCommands() = default;
  virtual void reopenBrowserSignIn() = 0;
};

}  // namespace murmurquill
