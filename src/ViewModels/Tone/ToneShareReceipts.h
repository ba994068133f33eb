#pragma once
// What the Tone page tells the place where received share links wait: which of them it has opened
// for an account, so they are not handed to that account again.

#include <string>

namespace murmurquill {

class IToneShareReceipts {
 public:
  virtual ~IToneShareReceipts() = default;
  // `code` and `name` as the link carried them; `accountKey` the page's account key.
  virtual void markOpened(const std::string& code, const std::string& name, const std::string& accountKey) = 0;
};

}  // namespace murmurquill
