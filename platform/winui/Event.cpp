#include "platform/winui/Event.h"

#include <utility>

#include "platform/winui/HresultError.h"

namespace murmurquill::platform::winui {

namespace {
thread_local UnhandledExceptionSink threadSink;
thread_local std::vector<std::u16string> handlerFailures;
}  // namespace

void returnHandlerFailure() {
  std::u16string message = u"unknown error";
  try {
    throw;
  } catch (const hresult_error& e) {
    message = e.message();
  } catch (const std::exception& e) {
    std::string what = e.what();
    message.assign(what.begin(), what.end());  // the kit's messages are ASCII
  } catch (...) {
    // Not a standard exception: the failure is kept, without a message to give.
  }
  handlerFailures.push_back(std::move(message));
  if (handlerFailures.size() > 64) handlerFailures.erase(handlerFailures.begin());
}

std::vector<std::u16string> takeHandlerFailures() { return std::exchange(handlerFailures, {}); }

void setThreadUnhandledExceptionSink(UnhandledExceptionSink sink) { threadSink = std::move(sink); }

void reportHandlerException() {
  auto error = std::current_exception();
  if (threadSink) {
    auto sink = threadSink;  // the sink may replace itself
    if (sink(error)) return;
  }
  std::rethrow_exception(error);
}

}  // namespace murmurquill::platform::winui
