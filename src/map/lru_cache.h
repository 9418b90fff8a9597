// A map that remembers use order and holds at most `capacity` entries: inserting past the
// capacity drops the least recently used entries, never the one just inserted. Values are owned;
// a dropped value is destroyed at once (so a value that owns a toolkit image releases it).
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <utility>

namespace wendral::map {

template <typename Key, typename Value>
class LruCache {
 public:
  explicit LruCache(std::size_t capacity) : capacity_(capacity) {}

  // The value under `key`, now the most recently used, or nullptr.
  Value* find(const Key& key) {
    const auto found = index_.find(key);
    if (found == index_.end()) return nullptr;
    order_.splice(order_.end(), order_, found->second);
    return &found->second->second;
  }

  bool contains(const Key& key) const { return index_.contains(key); }

  // Stores the value as the most recently used one (replacing an entry with the same key), then
  // drops the oldest entries beyond the capacity.
  Value& insert(const Key& key, Value value) {
    if (const auto found = index_.find(key); found != index_.end()) {
      order_.erase(found->second);
      index_.erase(found);
    }
    order_.emplace_back(key, std::move(value));
    index_.emplace(key, std::prev(order_.end()));
    while (order_.size() > capacity_ && order_.size() > 1) {
      index_.erase(order_.front().first);
      order_.pop_front();
    }
    return order_.back().second;
  }

  void clear() {
    index_.clear();
    order_.clear();
  }

  std::size_t size() const { return order_.size(); }
  std::size_t capacity() const { return capacity_; }

  // Keys from least to most recently used.
  template <typename Visit>
  void for_each_key(Visit visit) const {
    for (const auto& entry : order_) visit(entry.first);
  }

 private:
  using Order = std::list<std::pair<Key, Value>>;
  std::size_t capacity_;
  Order order_;
  std::map<Key, typename Order::iterator> index_;
};

}  // namespace wendral::map
