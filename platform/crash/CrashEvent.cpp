/*
 * Builds crash events as JSON objects and gathers what they describe: the calling thread's stack
 * addresses and the modules loaded in the process. A caller creates an event, adds exceptions and
 * images, and serializes it. Addresses travel innermost first until stacktraceFromAddresses()
 * turns them round for the JSON. The addresses are absolute, so the list of images with their
 * address ranges and build ids is what ties each one to a module.
 */
#include "platform/crash/CrashEvent.h"

#include <execinfo.h>
#include <link.h>

#include <chrono>
#include <cstring>
#include <random>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace murmurquill::platform::crash {
using Json = nlohmann::json;

std::string newUuid() {
  std::random_device device;
  std::uint8_t b[16];
  // Four draws of 32 bits fill the 16 bytes.
  for (std::size_t i = 0; i < 16; i += 4) {
    const std::uint32_t r = device();
    std::memcpy(b + i, &r, 4);
  }
  // The high half of byte 6 holds the version and the top two bits of byte 8 the variant: 0xAB
  // becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return fmt::format(
      "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", b[0],
      b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

CrashEvent::CrashEvent() : value_(std::make_unique<Json>(Json::object())) {}
CrashEvent::CrashEvent(const Json& value) : value_(std::make_unique<Json>(value)) {}
CrashEvent::~CrashEvent() = default;
CrashEvent::CrashEvent(const CrashEvent& other) : value_(std::make_unique<Json>(*other.value_)) {}
CrashEvent& CrashEvent::operator=(const CrashEvent& other) {
  if (this != &other) value_ = std::make_unique<Json>(*other.value_);
  return *this;
}
CrashEvent::CrashEvent(CrashEvent&& other) noexcept : value_(std::move(other.value_)) {}
CrashEvent& CrashEvent::operator=(CrashEvent&& other) noexcept {
  value_ = std::move(other.value_);
  return *this;
}

CrashEvent CrashEvent::create() {
  CrashEvent e;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  e.json()["event_id"] = newUuid();
  e.json()["timestamp"] = std::chrono::duration<double>(now).count();
  e.json()["platform"] = "native";
  return e;
}

// A moved-from event holds no object. Writing to it starts a new empty one, while the const
// overload reads it as empty without changing it.
Json& CrashEvent::json() {
  if (!value_) value_ = std::make_unique<nlohmann::json>(nlohmann::json::object());
  return *value_;
}
const Json& CrashEvent::json() const {
  static const nlohmann::json empty = nlohmann::json::object();
  return value_ ? *value_ : empty;
}

std::string CrashEvent::eventId() const {
  const auto& j = json();
  // The order matters: the const operator[] must not be used on a missing key, and
  // get<std::string>() throws on another type.
  if (j.is_object() && j.contains("event_id") && j["event_id"].is_string()) return j["event_id"].get<std::string>();
  return {};
}

void CrashEvent::setLevel(std::string_view level) { json()["level"] = std::string(level); }

void CrashEvent::addException(const ExceptionInfo& exception) {
  nlohmann::json value = nlohmann::json::object();
  value["type"] = exception.type;
  if (exception.value) value["value"] = *exception.value;
  if (exception.threadId) value["thread_id"] = *exception.threadId;
  value["mechanism"] = {{"type", exception.mechanismType}, {"handled", exception.handled}};
  if (!exception.frames.empty()) value["stacktrace"] = stacktraceFromAddresses(exception.frames);
  // Missing members come into being as null, and push_back turns null into an array, so the first
  // call creates the list and later calls append to it.
  json()["exception"]["values"].push_back(std::move(value));
}

void CrashEvent::attachLoadedImages() { json()["debug_meta"]["images"] = loadedImages(); }

std::string CrashEvent::serialize() const {
  // Text that is not valid UTF-8 gets replacement characters; the default handler would throw and
  // lose the whole report.
  return json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<std::uint64_t> captureCurrentStack(std::size_t maxFrames) {
  // One slot more than asked for, because entry 0 is this function's own frame and is skipped: 128
  // frames need 129 slots.
  std::vector<void*> raw(maxFrames + 1);
  const int n = ::backtrace(raw.data(), static_cast<int>(raw.size()));
  std::vector<std::uint64_t> frames;
  for (int i = 1; i < n && frames.size() < maxFrames; ++i) {
    frames.push_back(reinterpret_cast<std::uintptr_t>(raw[static_cast<std::size_t>(i)]));
  }
  return frames;
}

Json stacktraceFromAddresses(std::span<const std::uint64_t> innermostFirst) {
  Json frames = Json::array();
  for (auto it = innermostFirst.rbegin(); it != innermostFirst.rend(); ++it) {
    frames.push_back({{"instruction_addr", fmt::format("0x{:x}", *it)}});
  }
  return {{"frames", std::move(frames)}};
}

namespace {

// The GNU build id note of a loaded module, empty when it has none.
std::vector<std::uint8_t> buildIdOf(const dl_phdr_info* info) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const auto* p = reinterpret_cast<const std::uint8_t*>(info->dlpi_addr + ph.p_vaddr);
    const std::uint8_t* end = p + ph.p_memsz;
    // Each note is a header, a name and a descriptor, the last two padded to 4 bytes: a length of
    // 5 takes 8, a length of 20 stays 20. A note that would run past the segment ends the walk.
    while (p + sizeof(ElfW(Nhdr)) <= end) {
      ElfW(Nhdr) note;
      std::memcpy(&note, p, sizeof note);
      const std::uint8_t* name = p + sizeof note;
      const std::uint8_t* desc = name + ((note.n_namesz + 3) & ~3u);
      const std::uint8_t* next = desc + ((note.n_descsz + 3) & ~3u);
      if (next > end) break;
      // The name length of 4 counts the terminating zero, which memcmp compares as well.
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
        return std::vector<std::uint8_t>(desc, desc + note.n_descsz);
      }
      p = next;
    }
  }
  return {};
}

// Called once per module; returning 0 goes on to the next, any other value would end the walk. The
// image spans all loadable segments: with base 0x10000 and segments at 0x1000 (size 0x500) and
// 0x2000 (size 0x300), it starts at 0x11000 and has size 0x1300.
int collectImage(dl_phdr_info* info, std::size_t, void* data) {
  auto& images = *static_cast<Json*>(data);
  std::uintptr_t low = UINTPTR_MAX;
  std::uintptr_t high = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    low = std::min<std::uintptr_t>(low, info->dlpi_addr + ph.p_vaddr);
    high = std::max<std::uintptr_t>(high, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
  }
  // Without a loadable segment the start values remain, high below low, and the module is left
  // out.
  if (high <= low) return 0;
  Json image = {{"type", "elf"},
                {"image_addr", fmt::format("0x{:x}", low)},
                {"image_size", static_cast<std::uint64_t>(high - low)}};
  std::string file = info->dlpi_name != nullptr ? info->dlpi_name : "";
  // The main program is reported first and without a name, so its path is read from /proc. A later
  // module without a name gets no "code_file".
  if (file.empty() && images.empty()) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) file.assign(self, static_cast<std::size_t>(n));
  }
  if (!file.empty()) image["code_file"] = file;
  const auto id = buildIdOf(info);
  if (!id.empty()) {
    std::string codeId;
    for (auto b : id) codeId += fmt::format("{:02x}", b);
    image["code_id"] = codeId;
    // The debug id is the first 16 bytes of the build id read as a GUID (first three fields
    // little-endian), which is how the service matches ELF debug files.
    std::uint8_t g[16] = {};
    // A longer build id is cut to 16 bytes, a shorter one is filled up with zeros.
    std::memcpy(g, id.data(), std::min<std::size_t>(16, id.size()));
    // A build id starting 01 02 03 04 05 06 07 08 gives 04030201-0605-0807; the last eight bytes
    // keep their order.
    image["debug_id"] = fmt::format(
        "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", g[3],
        g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  }
  images.push_back(std::move(image));
  return 0;
}

}  // namespace

Json loadedImages() {
  Json images = Json::array();
  ::dl_iterate_phdr(&collectImage, &images);
  return images;
}

}  // namespace murmurquill::platform::crash
