/*
 * Checks the consent reading against prepared registry hives and the event filter against a
 * hand-written event. The consent tests give their hive a temporary folder, change it through the
 * hive's own setters or an injected fault, and compare the answer. The filter tests replace the
 * registry with small lambdas, so their outcome depends on the event and the given answer alone.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Services/Foundation/CrashReporting/CrashConsent.h"
#include "Services/Foundation/CrashReporting/CrashEventFilter.h"
#include "platform/crash/CrashTestSupport.h"

namespace murmurquill {
namespace {
namespace registry = platform::registry;
namespace win32 = platform::win32;
using nlohmann::json;

TEST(CrashConsent, RegistryStatesMapToConsent) {
  struct Case {
    std::string_view name;
    void (*prepare)(registry::RegistryHive&);
    bool expected;
  };
  // The value 7 case shows that non-zero counts as on, not just 1; the string "1" case shows that
  // the stored type decides before the content does.
  const Case cases[] = {
      {"key missing", [](registry::RegistryHive&) {}, true},
      {"value missing", [](registry::RegistryHive& h) { h.setDword(diagnosticsKey, "Other", 0); }, true},
      {"value 1", [](registry::RegistryHive& h) { h.setDword(diagnosticsKey, startupReportsValue, 1); }, true},
      {"value 7", [](registry::RegistryHive& h) { h.setDword(diagnosticsKey, startupReportsValue, 7); }, true},
      {"value 0", [](registry::RegistryHive& h) { h.setDword(diagnosticsKey, startupReportsValue, 0); }, false},
      {"stored as a string", [](registry::RegistryHive& h) { h.setString(diagnosticsKey, startupReportsValue, "1"); },
       false},
      {"access denied",
       [](registry::RegistryHive& h) { h.injectFault(diagnosticsKey, startupReportsValue, win32::accessDenied); },
       false},
      {"path not found counts as missing",
       [](registry::RegistryHive& h) { h.injectFault(diagnosticsKey, startupReportsValue, win32::pathNotFound); },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew in the loop body, so a value or fault set by one case cannot reach the next.
    platform::crash::testing::TempFolder folder("consent");
    registry::RegistryHive hive(folder.path());
    c.prepare(hive);
    EXPECT_EQ(startupReportsEnabled(hive), c.expected);
  }
}

TEST(CrashConsent, CheckReadsTheRegistryEveryTime) {
  platform::crash::testing::TempFolder folder("consent");
  registry::RegistryHive hive(folder.path());
  // The check holds its own hive object, so the later writes through `hive` show up in it because
  // both objects reach the same stored values.
  const auto check = consentCheckFor(hive);
  EXPECT_TRUE(check());
  hive.setDword(diagnosticsKey, startupReportsValue, 0);
  EXPECT_FALSE(check());
  hive.setDword(diagnosticsKey, startupReportsValue, 1);
  EXPECT_TRUE(check());
}

TEST(CrashEventFilter, KeepsOnlyTheAllowedMembers) {
  // In this raw string a double backslash is a JSON escape, so the parsed code_file holds single
  // backslashes, while debug_file uses forward slashes; both separators must be cut.
  const json incoming = json::parse(R"({
    "event_id": "e", "timestamp": 1.5, "platform": "native", "level": "error", "release": "1.0",
    "environment": "production", "message": {"formatted": "private text"}, "user": {"id": "u"},
    "breadcrumbs": [{"message": "b"}], "contexts": {"os": {}}, "threads": {"values": []},
    "tags": {"process_role": "native_app", "secret": "s"},
    "extra": {"app_run_id": "job", "path": "/home/someone"},
    "exception": {"values": [
      {"type": "T", "value": "private", "thread_id": 3, "mechanism": {"type": "m", "handled": true},
       "stacktrace": {"instruction_addr_adjustment": "all", "registers": {"rip": "0x1"},
                      "frames": [{"instruction_addr": "0x10", "function": "f", "filename": "/src/a.cpp"}]}},
      {"type": "Second"}]},
    "debug_meta": {"images": [
      {"type": "elf", "image_addr": "0x1000", "image_size": 10, "code_id": "c", "debug_id": "d",
       "code_file": "C:\\Users\\someone\\app\\MurmurQuill.exe", "debug_file": "/build/x.pdb", "arch": "x86_64"},
      {"type": "elf", "image_addr": "0x2000", "code_file": ""}]}
  })");
  const auto filtered = filterCrashEvent(platform::crash::CrashEvent(incoming), [] { return true; });
  ASSERT_TRUE(filtered);
  const json expected = json::parse(R"({
    "event_id": "e", "timestamp": 1.5, "platform": "native", "level": "error", "release": "1.0",
    "environment": "production",
    "tags": {"process_role": "native_app"},
    "extra": {"app_run_id": "job"},
    "exception": {"values": [
      {"type": "T", "thread_id": 3, "mechanism": {"type": "m", "handled": true},
       "stacktrace": {"instruction_addr_adjustment": "all", "frames": [{"instruction_addr": "0x10"}]}}]},
    "debug_meta": {"images": [
      {"type": "elf", "image_addr": "0x1000", "image_size": 10, "code_id": "c", "debug_id": "d",
       "code_file": "MurmurQuill.exe", "debug_file": "x.pdb"},
      {"type": "elf", "image_addr": "0x2000"}]}
  })");
  // Comparing the whole document makes an additional member fail as surely as a missing one; the
  // second exception and the empty code_file must be gone.
  EXPECT_EQ(filtered->json(), expected);
}

TEST(CrashEventFilter, DiscardsEverythingWithoutConsent) {
  auto event = platform::crash::CrashEvent::create();
  EXPECT_FALSE(filterCrashEvent(event, [] { return false; }));
  // An empty function counts as a no; the filter tests for it before the call, since calling an
  // empty std::function throws.
  EXPECT_FALSE(filterCrashEvent(event, ConsentCheck{}));
}

}  // namespace
}  // namespace murmurquill
