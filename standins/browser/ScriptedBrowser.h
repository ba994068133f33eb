#pragma once
// The user's web browser, played for local runs: the application opens an address, and this
// browser does what the user would do there, so the sign-in buttons really sign in against the
// stand-ins.
//
//   the provider's page "/oauth/google/authorize"  it is asked for without following redirects;
//                                                  a redirect to the application's callback
//                                                  ("murmurquill://auth/...") is handed to a second
//                                                  start of the application (the program and the
//                                                  arguments it is given, then the callback), as
//                                                  the desktop starts the registered handler of
//                                                  that scheme
//   the backend's page "/auth/desktop/sign-in"     it is shown, then the user continues there as
//                                                  the account the browser is signed in to (POST)
//   anything else                                  it is shown
//
// The answer is the opener's exit code: 0 when the page was reached and the user's step taken, 1
// otherwise. `log` gets one line per step, never the callback's query (it holds the provider's
// one-time code). Addresses are https; the HTTP layer's overrides of the run (remap, trusted
// authority) apply.

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace murmurquill::standins {

struct ScriptedBrowserOptions {
  std::filesystem::path application;   // absolute; empty: callbacks are only logged
  std::vector<std::string> arguments;  // before the callback address
};

int runScriptedBrowser(const std::string& url, const ScriptedBrowserOptions& options, std::ostream& log);

}  // namespace murmurquill::standins
