/*
 * Implements a manual-reset event as one 32-bit integer in a named shared section, where nonzero
 * means set. Creating or opening an event obtains the section, maps it and keeps both in the
 * handle; setting, resetting and looking are then plain atomic accesses to the mapped integer.
 * Nothing wakes a waiter, so a change is noticed only when someone looks.
 */
#include "platform/sync/NamedSignalEvent.h"

#include <cstdint>
#include <string>

#include "platform/sync/SharedSection.h"

namespace murmurquill::platform::sync {
namespace {

constexpr std::size_t kStateBytes = sizeof(std::int32_t);

// Event "A" becomes section "MurmurQuill.Event|A", so a section named "A" is a different object.
std::string sectionNameOf(std::string_view name) { return "MurmurQuill.Event|" + std::string(name); }

}  // namespace

// The section keeps the name in existence, while the view only keeps the memory mapped; a handle
// needs both.
struct NamedSignalEvent::Impl {
  SharedSection section;
  MappedView view;
  std::int32_t* state() const { return static_cast<std::int32_t*>(view.data()); }
};

NamedSignalEvent::NamedSignalEvent() = default;
// Defined here because destroying the unique_ptr needs the complete Impl.
NamedSignalEvent::~NamedSignalEvent() = default;
NamedSignalEvent::NamedSignalEvent(NamedSignalEvent&&) noexcept = default;
NamedSignalEvent& NamedSignalEvent::operator=(NamedSignalEvent&&) noexcept = default;

NamedSignalEventOpen NamedSignalEvent::create(std::string_view name) {
  NamedSignalEventOpen result;
  // The prefix would turn an empty name into a valid section name, so it must be refused here.
  if (name.empty()) {
    result.error = win32::invalidParameter;
    return result;
  }
  auto opened = SharedSection::createAnonymous(sectionNameOf(name), kStateBytes);
  if (!opened.section.valid()) {
    result.error = opened.error;
    return result;
  }
  auto impl = std::make_unique<Impl>();
  win32Error error = win32::success;
  impl->view = opened.section.map(&error);
  // An existing section has the size its creator gave it, so the length is checked before the
  // integer is touched.
  if (!impl->view.valid() || impl->view.size() < kStateBytes) {
    result.error = error != win32::success ? error : win32::invalidParameter;
    return result;
  }
  impl->section = std::move(opened.section);
  result.alreadyExisted = opened.alreadyExisted;
  result.event.impl = std::move(impl);
  return result;
}

NamedSignalEventOpen NamedSignalEvent::open(std::string_view name) {
  NamedSignalEventOpen result;
  if (name.empty()) {
    result.error = win32::invalidParameter;
    return result;
  }
  auto opened = SharedSection::open(sectionNameOf(name));
  if (!opened.section.valid()) {
    result.error = opened.error;
    return result;
  }
  auto impl = std::make_unique<Impl>();
  win32Error error = win32::success;
  impl->view = opened.section.map(&error);
  if (!impl->view.valid() || impl->view.size() < kStateBytes) {
    result.error = error != win32::success ? error : win32::invalidParameter;
    return result;
  }
  impl->section = std::move(opened.section);
  result.event.impl = std::move(impl);
  return result;
}

bool NamedSignalEvent::valid() const noexcept { return impl && impl->view.valid(); }

bool NamedSignalEvent::set() const noexcept {
  if (!valid()) return false;
  // Release order pairs with the acquire load in `isSignalled`: whoever sees the 1 also sees what
  // was written before it.
  __atomic_store_n(impl->state(), 1, __ATOMIC_RELEASE);
  return true;
}

bool NamedSignalEvent::reset() const noexcept {
  if (!valid()) return false;
  __atomic_store_n(impl->state(), 0, __ATOMIC_RELEASE);
  return true;
}

// An invalid handle reads as not set; use `valid` to tell the two apart.
bool NamedSignalEvent::isSignalled() const noexcept { return valid() && atomicLoad32(impl->state()) != 0; }

void NamedSignalEvent::close() noexcept { impl.reset(); }

}  // namespace murmurquill::platform::sync
