#include "platform/winui/Event.h"

namespace murmurquill::platform::winui {

namespace {
thread_local UnhandledExceptionSink threadSink;
}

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
