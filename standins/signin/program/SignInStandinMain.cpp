// Serves the sign-in service stand-in on loopback until SIGINT or SIGTERM.
// Usage: mq_signin_standin --state-dir <folder> [--tls] [--account <e-mail>=<password>]...
// With --tls it answers https for the loopback names and the service hosts the application dials
// (the sign-in frontend hosts among them) and writes the test authority's certificate to "ca.pem"
// in the state folder. Each account's user id is printed as "account <e-mail> <user id>". The
// public key its business tokens are signed with goes to "business-token-key.pem" in the state
// folder (before "port", so a reader that sees the port finds the key).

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

int main(int argc, char** argv) {
  using namespace murmurquill::standins;
  blockTerminationSignals();
  const auto arguments = parseStandinArguments(argc, argv);
  if (!arguments) return 2;
  bool tls = false;
  std::vector<std::pair<std::string, std::string>> accounts;
  for (std::size_t i = 0; i < arguments->rest.size(); ++i) {
    const std::string& flag = arguments->rest[i];
    if (flag == "--tls") {
      tls = true;
    } else if (flag == "--account" && i + 1 < arguments->rest.size()) {
      const std::string& value = arguments->rest[++i];
      const auto equals = value.find('=');
      if (equals == std::string::npos || equals == 0 || equals + 1 == value.size()) {
        std::cerr << "--account expects <e-mail>=<password>\n";
        return 2;
      }
      accounts.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    } else {
      std::cerr << "unknown option " << flag << "\n";
      return 2;
    }
  }
  try {
    SignInServiceStandin::Options options;
    const std::unique_ptr<TestCertificateAuthority> authority = makeStandinTls(tls, options);
    SignInServiceStandin standin(options);
    for (const auto& [email, password] : accounts) {
      std::cout << "account " << email << " " << standin.addAccount(email, password, "Local", "Developer") << std::endl;
    }
    {
      std::ofstream key(arguments->stateDir / "business-token-key.pem", std::ios::binary | std::ios::trunc);
      key << standin.businessTokenPublicKeyPem();
      if (!key.flush()) throw std::runtime_error("cannot write business-token-key.pem");
    }
    publishStandin(arguments->stateDir, standin.server(), authority.get());
    waitForTermination();
  } catch (const std::exception& error) {
    std::cerr << "sign-in stand-in failed: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
