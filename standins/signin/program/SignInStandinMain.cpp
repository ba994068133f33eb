// Serves the sign-in service stand-in on loopback until SIGINT or SIGTERM.
// Usage: mq_signin_standin --state-dir <folder> [--tls] [--account <e-mail>=<password>]...
//        [--google-account <e-mail>]
// With --tls it answers https for the loopback names and the service hosts the application dials
// (the sign-in frontend hosts among them) and writes the test authority's certificate to "ca.pem"
// in the state folder. Each account's user id is printed as "account <e-mail> <user id>". The
// public key its business tokens are signed with goes to "business-token-key.pem" in the state
// folder, and the key its sign-in tickets are checked with to "desktop-ticket-key" (readable by
// its owner only; the backend stand-in signs the desktop sign-in tickets with it), both before
// "port", so a reader that sees the port finds them. With --google-account the Google provider
// page signs that account in (it must be one of the --account ones).

#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "standins/common/StandinProgram.h"
#include "standins/common/TestCertificateAuthority.h"
#include "standins/signin/SignInServiceStandin.h"
#include "standins/signin/SignInTicket.h"

int main(int argc, char** argv) {
  using namespace murmurquill::standins;
  blockTerminationSignals();
  const auto arguments =
      parseStandinArguments(argc, argv, "mq_signin_standin",
                            "usage: mq_signin_standin --state-dir <folder> [--tls] [--account <e-mail>=<password>]...\n"
                            "         [--google-account <e-mail>]\n",
                            {{"--tls"}, {"--account", true}, {"--google-account", true}});
  if (arguments.exitCode) return *arguments.exitCode;
  const bool tls = arguments.has("--tls");
  const std::string googleAccount = arguments.value("--google-account").value_or("");
  std::vector<std::pair<std::string, std::string>> accounts;
  for (const std::string& value : arguments.values("--account")) {
    const auto equals = value.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == value.size()) {
      std::cerr << "--account expects <e-mail>=<password>\n";
      return 2;
    }
    accounts.emplace_back(value.substr(0, equals), value.substr(equals + 1));
  }
  const std::filesystem::path stateDir = *arguments.value("--state-dir");
  try {
    SignInServiceStandin::Options options;
    // Codes "e-mailed" by the stand-in are told here, for whoever runs it.
    options.log = [](const std::string& line) { std::cout << line << std::endl; };
    const std::unique_ptr<TestCertificateAuthority> authority = makeStandinTls(tls, options);
    SignInServiceStandin standin(options);
    for (const auto& [email, password] : accounts) {
      std::cout << "account " << email << " " << standin.addAccount(email, password, "Local", "Developer") << std::endl;
    }
    {
      std::ofstream key(stateDir / "business-token-key.pem", std::ios::binary | std::ios::trunc);
      key << standin.businessTokenPublicKeyPem();
      if (!key.flush()) throw std::runtime_error("cannot write business-token-key.pem");
    }
    writeSignInTicketKey(stateDir / "desktop-ticket-key", standin.signInTicketKey());
    standin.setGoogleAccount(googleAccount);
    publishStandin(stateDir, standin.server(), authority.get());
    waitForTermination();
  } catch (const std::exception& error) {
    std::cerr << "sign-in stand-in failed: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
