#pragma once
// TRegistry<T>: a list of objects that it does not own, in the order they were added, behind a
// lock of its own. The process-wide registries of live requests and threads are built on it.
//
// Every operation takes the registry's lock; readers walk the list under it (ForEach). The lock
// is held only for the operation, and a visitor must not call back into the same registry.

#include <algorithm>
#include <mutex>
#include <vector>

namespace zolt {

template <class T>
class TRegistry {
 public:
  // Appends item.
  void Add(T* item) {
    WithItems([item](std::vector<T*>& items) { items.push_back(item); });
  }
  // Removes the first entry for which match(const T&) holds; none matching changes nothing.
  template <class Match>
  void RemoveIf(Match match) {
    WithItems([&](std::vector<T*>& items) {
      const auto found =
          std::find_if(items.begin(), items.end(), [&](const T* item) { return match(*item); });
      if (found != items.end()) items.erase(found);
    });
  }
  // Calls visit(T&) for each item in order.
  template <class Visit>
  void ForEach(Visit visit) const {
    const std::lock_guard<std::mutex> hold(lock_);
    for (T* item : items_) visit(*item);
  }
  int Count() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(items_.size());
  }

 protected:
  // Runs change(items) under the lock.
  template <class Change>
  void WithItems(Change change) {
    const std::lock_guard<std::mutex> hold(lock_);
    change(items_);
  }

 private:
  mutable std::mutex lock_;
  std::vector<T*> items_;
};

}  // namespace zolt
