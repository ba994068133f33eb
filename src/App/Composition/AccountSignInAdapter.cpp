#include "App/Composition/AccountSignInAdapter.h"

namespace murmurquill {

AccountSignInSnapshot toAccountSignInSnapshot(const AuthenticationSnapshot& snapshot) {
  AccountSignInSnapshot out;
  out.stateCode = static_cast<std::int32_t>(snapshot.state);
  if (snapshot.error) out.lastErrorCode = static_cast<std::int32_t>(*snapshot.error);
  out.accountId = snapshot.accountId;
  return out;
}

std::shared_ptr<AccountSignInAdapter> AccountSignInAdapter::create(IAuthenticationStateSource& source) {
  auto adapter = std::make_shared<AccountSignInAdapter>(Token{}, source);
  adapter->connection_ = source.addObserver(std::weak_ptr<IAuthenticationStateObserver>(adapter));
  return adapter;
}

AccountSignInAdapter::AccountSignInAdapter(Token, IAuthenticationStateSource& source) : source_(source) {}

AccountSignInAdapter::~AccountSignInAdapter() {
  connection_.reset();
  observers_.close();
}

AccountSignInSnapshot AccountSignInAdapter::currentSignIn() const { return toAccountSignInSnapshot(source_.snapshot()); }

ObserverConnection AccountSignInAdapter::addSignInObserver(std::weak_ptr<IAccountSignInObserver> observer) {
  return observers_.add(observer);
}

void AccountSignInAdapter::onAuthenticationStateChanged(const AuthenticationSnapshot& snapshot) {
  const AccountSignInSnapshot converted = toAccountSignInSnapshot(snapshot);
  observers_.notify(&IAccountSignInObserver::onAccountSignInChanged, converted);
}

}  // namespace murmurquill
