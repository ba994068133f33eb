#include "platform/http/ScopedHttpHandle.h"

#include <gtest/gtest.h>

#include <utility>

namespace murmurquill::platform::http {
namespace {

// A session with a connection on it: the connection keeps the session's object alive, so the
// session handle may still be asked about after it was closed.
struct ObservedSession {
  ObservedSession()
      : session(openSession(u"MurmurQuill handle test", accessType::noProxy)),
        connection(connect(session, u"127.0.0.1", 9)) {}
  ~ObservedSession() { closeHandle(connection); }
  // A handle the layer has closed already refuses a second close as an invalid handle.
  bool closed() const { return !closeHandle(session) && lastError() == win32::invalidHandle; }
  Handle session;
  Handle connection;
};

TEST(ScopedHttpHandle, EachHandleIsClosedOnceByItsLastOwnerAndNeverAfterRelease) {
  ObservedSession first;
  ObservedSession second;
  ObservedSession kept;
  for (const ObservedSession* s : {&first, &second, &kept}) {
    ASSERT_NE(s->session, nullptr);
    ASSERT_NE(s->connection, nullptr);
  }
  {
    ScopedHttpHandle owner(first.session);
    ScopedHttpHandle moved(std::move(owner));
    EXPECT_FALSE(owner) << "a moved-from owner holds nothing";
    EXPECT_EQ(moved.get(), first.session);
    moved.reset(second.session);
    EXPECT_TRUE(first.closed()) << "reset closes the handle it replaces";
    ScopedHttpHandle other(kept.session);
    EXPECT_EQ(other.release(), kept.session);
    EXPECT_FALSE(other);
  }
  EXPECT_TRUE(second.closed()) << "the last owner closes at the end of its scope";
  EXPECT_TRUE(closeHandle(kept.session)) << "a released handle stays open for its new owner";
}

}  // namespace
}  // namespace murmurquill::platform::http
