// What the widget's placement reads from the registry, which the user (or any program of theirs)
// may have written: the values of "AnchorsV3", each a name that should spell a monitor's device
// name in hexadecimal groups and 8 bytes of two floats. The input is a list of values, each a
// 1-byte name length, the name, a 1-byte data length and the data (binary), until it runs out.
//
// Besides memory and undefined-behaviour faults, a finding is: an anchor kept from a value that
// breaks the stored format, or a restored capsule that leaves the work area's margins.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Services/DesktopWidget/WidgetPlacementService.h"
#include "fuzz/FuzzScratch.h"
#include "platform/registry/Registry.h"

using namespace murmurquill;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path scratch = fuzz::makeScratchFolder("widget_anchors");
  std::error_code ignored;
  std::filesystem::remove_all(scratch / "hive", ignored);
  platform::registry::RegistryHive hive(scratch / "hive");
  const std::string key = "Software\\MurmurQuill\\DesktopWidget\\AnchorsV3";
  std::size_t at = 0;
  // The values go in with one write of the key, which leaves it as a write of each would: a
  // durable write per value was most of each input's time and none of what is checked.
  std::vector<platform::registry::RegistryHive::NamedValue> values;
  for (int count = 0; count < 80 && at < size; ++count) {
    const std::size_t nameLength = data[at++];
    if (at + nameLength > size) break;
    std::string name(reinterpret_cast<const char*>(data + at), nameLength);
    at += nameLength;
    if (at >= size) break;
    const std::size_t dataLength = data[at++];
    if (at + dataLength > size) break;
    std::vector<std::uint8_t> bytes(data + at, data + at + dataLength);
    at += dataLength;
    values.push_back({std::move(name), platform::registry::RegistryValue::fromBinary(std::move(bytes))});
  }
  std::vector<platform::win32Error> written;
  hive.setValues(key, values, written);
  bool anyValid = false;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (written[i] != platform::win32::success) continue;
    const std::string& name = values[i].name;
    const std::vector<std::uint8_t>& bytes = values[i].value.bytes;
    if (bytes.size() == 8) {
      float x = 0, y = 0;
      std::memcpy(&x, bytes.data(), 4);
      std::memcpy(&y, bytes.data() + 4, 4);
      if (std::isfinite(x) && std::isfinite(y) && decodeWidgetMonitorKey(name)) anyValid = true;
    }
  }
  WindowsWidgetPlacementService placement(std::u16string(widgetPlacementKeyPath), makeWindowsWidgetMonitorProvider(),
                                          hive);
  if (placement.hasSavedAnchors() && !anyValid) std::abort();
  // The default monitor: 1920 × 1040 work area at 96 DPI, margins of 8.
  const WidgetBounds b = placement.restorePlacement({153, 48}).bounds;
  if (b.x < 8 || b.y < 8 || b.x + b.width > 1920 - 8 || b.y + b.height > 1040 - 8) std::abort();
  return 0;
}
