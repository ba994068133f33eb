#pragma once
// The work item nearly every service posts: a member function of the service's shared
// implementation object, called only if that object still lives when the item runs.
//
//  1. The target is held weakly; `run` upgrades it atomically on the executor's thread, and the
//     strong reference keeps the target alive for the whole call even if its owner lets go
//     meanwhile. The target may therefore be destroyed on the executor's thread at the end of
//     the call (ThreadSerialExecutor tolerates that destroying its own owner).
//  2. Arguments are stored by value and moved into the call; a target that is gone means the
//     member is not called and the stored arguments (an owned callback among them) are
//     destroyed uncalled with the item.
//  3. No exception handling of its own: the executor swallows what the member throws.

#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "Services/Foundation/Threading/SerialExecutor.h"

namespace murmurquill {

template <class Target, class... Args>
class WeakMemberWorkItem final : public ISerialWorkItem {
 public:
  using Member = void (Target::*)(Args...);

  // The arguments come already converted (see makeWeakMemberWorkItem) and are moved straight into
  // place: taken by value here, every argument was moved twice, and an item carries whole events.
  template <class... Given>
  requires(sizeof...(Given) == sizeof...(Args))
      WeakMemberWorkItem(std::weak_ptr<Target> target, Member member, Given&&... args)
      : target_(std::move(target)), member_(member), args_(std::forward<Given>(args)...) {}

  void run() override {
    const std::shared_ptr<Target> target = target_.lock();
    if (!target) return;
    Target& object = *target;
    const Member member = member_;
    std::apply([&](Args&... args) { std::invoke(member, object, std::move(args)...); }, args_);
  }

 private:
  std::weak_ptr<Target> target_;
  Member member_;
  std::tuple<Args...> args_;
};

// Builds the item; arguments convert to the member's parameter types here, on the caller.
template <class Target, class... Params, class... Given>
std::unique_ptr<ISerialWorkItem> makeWeakMemberWorkItem(std::type_identity_t<std::weak_ptr<Target>> target,
                                                        void (Target::*member)(Params...), Given&&... args) {
  static_assert(sizeof...(Params) == sizeof...(Given), "one argument per parameter of the member");
  return std::make_unique<WeakMemberWorkItem<Target, Params...>>(std::move(target), member,
                                                                 Params(std::forward<Given>(args))...);
}

// Builds the item and posts it: `postWeakMember(executor_, weak_from_this(), &Impl::apply, x)`.
template <class Target, class... Params, class... Given>
void postWeakMember(ISerialExecutor& executor, std::type_identity_t<std::weak_ptr<Target>> target,
                    void (Target::*member)(Params...), Given&&... args) {
  executor.post(makeWeakMemberWorkItem<Target>(std::move(target), member, std::forward<Given>(args)...));
}

}  // namespace murmurquill
