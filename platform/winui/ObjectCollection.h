/*
 * Keeps shared pointers to items of one kind in a vector and guards what goes in, so that no
 * stored item is null. Markup hands over untyped objects, which are cast to the item type and then
 * take the same path as typed appends. Bad items and indexes throw before the vector is touched,
 * leaving the collection as it was. The macros at the end give a concrete collection its own type
 * description.
 */
#pragma once
// An ordered collection of objects of one kind, as markup fills it (row definitions, inlines,
// visual-state groups, storyboard children).

#include <memory>
#include <vector>

#include "platform/winui/DependencyObject.h"
#include "platform/winui/HresultError.h"

namespace murmurquill::platform::winui {

template <class T>
class ObjectCollection : public DependencyObject {
 public:
  const TypeInfo* contentItemType() const noexcept override { return &T::staticType(); }
  void addContentItem(const std::shared_ptr<Object>& item) override {
    // The cast gives null both for a null item and for one of another kind, so both end in the
    // same error.
    auto typed = as<T>(item);
    if (!typed) throw hresult_invalid_argument(u"The item is not a " + std::u16string(T::staticType().name()));
    append(std::move(typed));
  }

  void append(std::shared_ptr<T> item) {
    if (!item) throw hresult_invalid_argument(u"A collection item is required");
    items_.push_back(std::move(item));
  }
  void insertAt(std::size_t index, std::shared_ptr<T> item) {
    // An index equal to the size is allowed and appends: with 3 items, 0 to 3 are valid here, but
    // only 0 to 2 in removeAt and at.
    if (!item || index > items_.size()) throw hresult_invalid_argument(u"Collection index out of range");
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
  }
  void removeAt(std::size_t index) {
    if (index >= items_.size()) throw hresult_invalid_argument(u"Collection index out of range");
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  }
  void clear() { items_.clear(); }
  std::size_t size() const noexcept { return items_.size(); }
  // The reference points into the vector, so copy the pointer before adding or removing items.
  const std::shared_ptr<T>& at(std::size_t index) const {
    if (index >= items_.size()) throw hresult_invalid_argument(u"Collection index out of range");
    return items_[index];
  }
  auto begin() const noexcept { return items_.begin(); }
  auto end() const noexcept { return items_.end(); }

 private:
  std::vector<std::shared_ptr<T>> items_;
};

}  // namespace murmurquill::platform::winui

// Declares a named collection type of T (for markup and kind checks).
#define MQ_WINUI_COLLECTION(Name, Item)                                        \
  class Name : public ::murmurquill::platform::winui::ObjectCollection<Item> { \
   public:                                                                     \
    MQ_WINUI_TYPE()                                                            \
  };
// Expand once per collection, in a source file. The name is stringized as written, so a qualified
// name would put its qualifiers into the type name.
#define MQ_WINUI_COLLECTION_TYPE(Name)                                              \
  const ::murmurquill::platform::winui::TypeInfo& Name::staticType() noexcept {     \
    static const ::murmurquill::platform::winui::TypeInfo t(                        \
        u## #Name, &::murmurquill::platform::winui::DependencyObject::staticType(), \
        &::murmurquill::platform::winui::makeObject<Name>, {});                     \
    return t;                                                                       \
  }
