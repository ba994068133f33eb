/*
 * Checks that setting a package replaces earlier content, and that failures throw without leaving
 * the clipboard open.
 */
#include "platform/clipboard/DataPackageClipboard.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/clipboard/ClipboardTestControl.h"

namespace murmurquill::platform::clipboard {
namespace {

TEST(DataPackageClipboard, TheTextReplacesWhateverWasCopiedBefore) {
  ClipboardTestControl control;
  const auto other = control.otherApplicationWindow(610);
  // A format other than text, so that only emptying, not overwriting, can remove it.
  ASSERT_TRUE(control.copy(other, {OfferedFormat{cfDib, std::vector<std::byte>(8), false, false}}));
  DataPackage package;
  package.setText(u"https://example.test/t/ABCD1234 \u00e9");
  setClipboardContent(package);
  EXPECT_EQ(control.pasteText(control.otherApplicationWindow(611)).text, u"https://example.test/t/ABCD1234 \u00e9");
  EXPECT_FALSE(isClipboardFormatAvailable(cfDib)) << "the earlier content is gone";
  EXPECT_EQ(openClipboardWindow(), 0u) << "closed again";
}

TEST(DataPackageClipboard, FailuresThrowAndLeaveTheClipboardClosed) {
  ClipboardTestControl control;
  DataPackage package;
  package.setText(u"link");
  // The allocation fails after the clipboard was opened and emptied, so this covers closing during
  // a throw.
  control.failAllocations(true);
  EXPECT_THROW(setClipboardContent(package), ClipboardContentError);
  EXPECT_EQ(openClipboardWindow(), 0u);
  control.failAllocations(false);

  const auto other = control.otherApplicationWindow(612);
  ASSERT_TRUE(control.holdOpen(other));
  // This thread holds the clipboard, so the refused attempt has to come from another one.
  std::thread([&] {
    EXPECT_THROW(setClipboardContent(package), ClipboardContentError) << "held open by another application";
  }).join();
  control.release();
  // The same package succeeds once the clipboard is released, showing that neither failure left
  // anything blocking behind.
  setClipboardContent(package);
  EXPECT_EQ(ClipboardTestControl::textOf(ClipboardTestControl::currentData(cfUnicodeText)), u"link");
}

}  // namespace
}  // namespace murmurquill::platform::clipboard
