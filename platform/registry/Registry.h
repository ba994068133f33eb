#pragma once
// The current user's registry: keys holding typed values, read and written with the Win32 result
// codes callers branch on.
//
// Guarantees:
// 1. One small file per key under the hive's root folder. Every write replaces that file
//    atomically (temporary sibling, flush, rename, flush of the folder), so a reader in any process
//    sees the key either before or after the write, never half of it.
// 2. Read-modify-write of a key is serialised across the processes of the user by a lock file
//    next to the key, so two processes setting different values of one key both win.
// 3. Key paths use backslashes and, as on Windows, compare without regard to ASCII case; value
//    names too. A key path with an empty, "." or ".." component, or with "/" or NUL, is refused
//    with invalidParameter and never reaches the file system; so is a write whose value name or
//    text is not UTF-8.
// 4. Every read reads the key's whole file, so it sees the latest write of any process; only the
//    parse of bytes the hive last read or wrote of a key is reused, never a value the file no
//    longer holds. A read of several values at once (getValues) answers them all from one read.
// Limits: no security descriptors, no change notification, no volatile keys.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/Errors.h"

namespace murmurquill::platform::registry {

// Value types with their registry numbers (REG_SZ, REG_DWORD, ...).
enum class ValueType : std::uint32_t {
  none = 0,
  string = 1,
  expandString = 2,
  binary = 3,
  dword = 4,
  multiString = 7,
  qword = 11,
};

// Type restrictions of a read (RRF_RT_*): a value of a type outside the mask gives unsupportedType.
namespace restrictType {
inline constexpr std::uint32_t string = 0x00000002;
inline constexpr std::uint32_t expandString = 0x00000004;
inline constexpr std::uint32_t binary = 0x00000008;
inline constexpr std::uint32_t dword = 0x00000010;
inline constexpr std::uint32_t multiString = 0x00000020;
inline constexpr std::uint32_t qword = 0x00000040;
inline constexpr std::uint32_t any = 0x0000FFFF;
}  // namespace restrictType

// Largest value data a key accepts; larger writes give invalidParameter.
inline constexpr std::size_t maxValueBytes = 1024 * 1024;

// One value: `number` for dword and qword, `text` (UTF-8) for the string types, `bytes` for binary.
struct RegistryValue {
  ValueType type = ValueType::none;
  std::uint64_t number = 0;
  std::string text;
  std::vector<std::uint8_t> bytes;

  static RegistryValue fromDword(std::uint32_t v);
  static RegistryValue fromQword(std::uint64_t v);
  static RegistryValue fromString(std::string v);
  static RegistryValue fromBinary(std::vector<std::uint8_t> v);
};

// The size the system's registry reports for a value's data: UTF-16 bytes with the terminator for
// the string types (a multi-string's own final terminator included in its text), 4 and 8 for the
// numbers, the byte count for binary data.
std::size_t wideDataBytes(const RegistryValue& value);

// One entry of a key's value listing.
struct EnumeratedValue {
  std::string name;
  RegistryValue value;
  std::size_t dataBytes = 0;  // wideDataBytes(value)
};

// A hive rooted at a folder. Copies share the root and the injected faults. All methods are
// thread-safe and never throw for file-system trouble: it comes back as a Win32 result.
class RegistryHive {
 public:
  explicit RegistryHive(std::filesystem::path root);
  ~RegistryHive();
  RegistryHive(const RegistryHive&);
  RegistryHive& operator=(const RegistryHive&);

  const std::filesystem::path& root() const noexcept;

  // RegGetValue: fileNotFound when the key or the value does not exist; unsupportedType when the
  // value's type is outside `restrictFlags`; accessDenied when the key cannot be read.
  win32Error getValue(std::string_view key, std::string_view name, std::uint32_t restrictFlags,
                      RegistryValue& out) const;
  // Several values of one key from one read of its file, for a caller that decides on them
  // together: each read's `result` and `value` are what getValue of it would have given at that
  // moment (an injected fault of its value included).
  struct ValueRead {
    std::string_view name;
    std::uint32_t restrictFlags = restrictType::any;
    win32Error result = win32::success;
    RegistryValue value;
  };
  void getValues(std::string_view key, std::span<ValueRead> reads) const;
  win32Error getDword(std::string_view key, std::string_view name, std::uint32_t& out) const;
  win32Error getQword(std::string_view key, std::string_view name, std::uint64_t& out) const;
  // moreData when the text (with its terminator) does not fit `bufferBytes`.
  win32Error getString(std::string_view key, std::string_view name, std::string& out,
                       std::size_t bufferBytes = maxValueBytes) const;

  // RegGetValue into a caller's buffer: as getValue, and moreData (`out` untouched) when the data
  // does not fit `bufferBytes` as the system counts it (wideDataBytes). `dataBytes` gets that
  // count whenever the value exists with an allowed type.
  win32Error getValueSized(std::string_view key, std::string_view name, std::uint32_t restrictFlags,
                           std::size_t bufferBytes, RegistryValue& out, std::size_t& dataBytes) const;
  // RegEnumValue: the value at `index` of the key's listing, which is ordered by name without
  // regard to ASCII case and stays stable while the key is not written. noMoreItems past the last
  // value; fileNotFound when the key does not exist; moreData (`out` untouched) when the name, in
  // UTF-16 units with its terminator, exceeds `nameBufferChars` or the data exceeds
  // `dataBufferBytes`.
  win32Error enumValue(std::string_view key, std::uint32_t index, std::size_t nameBufferChars,
                       std::size_t dataBufferBytes, EnumeratedValue& out) const;

  // RegSetKeyValue: creates the key (and its parents) when missing.
  win32Error setValue(std::string_view key, std::string_view name, const RegistryValue& value);
  // Several values of one key in one read-modify-write and one durable write, leaving the key as
  // setValue of each in order would (a later value of a name wins). `results` gets one answer a
  // value: what setValue would refuse it with (it is left out; the others are written), else the
  // write's. Returns the write's answer; success without touching the key when no value is left.
  struct NamedValue {
    std::string name;
    RegistryValue value;
  };
  win32Error setValues(std::string_view key, const std::vector<NamedValue>& values, std::vector<win32Error>& results);
  win32Error setDword(std::string_view key, std::string_view name, std::uint32_t value);
  win32Error setString(std::string_view key, std::string_view name, std::string_view value);

  // fileNotFound when the key or value is absent.
  win32Error deleteValue(std::string_view key, std::string_view name);
  // RegDeleteTree: the key, its values and every subkey.
  win32Error deleteTree(std::string_view key);
  bool keyExists(std::string_view key) const;

  // Test control: every later read or write of the value (or, with an empty name, of any value of
  // the key) returns `error` without touching the file. Stays until cleared.
  void injectFault(std::string_view key, std::string_view name, win32Error error);
  // Test control: runs `afterWrite` once, right after the next successful write of the value and
  // before that write returns, as another process changing the value between a write and its
  // read-back would. The key's lock is released by then, so `afterWrite` may write the key.
  void interceptNextWrite(std::string_view key, std::string_view name, std::function<void()> afterWrite);
  void clearFaults();

 private:
  struct State;
  // setValues over views of the names and values; `results` has one slot a value.
  using ValueView = std::pair<std::string_view, const RegistryValue*>;
  win32Error writeValues(std::string_view key, std::span<const ValueView> values, std::span<win32Error> results);
  std::shared_ptr<State> state_;
};

// The root of the current user's hive: $MURMURQUILL_REGISTRY_ROOT when set (tests and child
// processes share a hive that way), else "MurmurQuill/registry/HKCU" under the user's config folder.
std::filesystem::path currentUserHiveRoot();
RegistryHive currentUserHive();

// The machine's hive, which the application only reads (installers fill it):
// $MURMURQUILL_MACHINE_REGISTRY_ROOT when set (tests), else "HKLM" beside the current user's root.
std::filesystem::path localMachineHiveRoot();
RegistryHive localMachineHive();

}  // namespace murmurquill::platform::registry
