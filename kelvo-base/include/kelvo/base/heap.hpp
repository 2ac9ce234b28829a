#pragma once
// A binary min-heap over a vector whose order among equal keys follows from
// its pushes and pops alone (std::priority_queue leaves that to the standard
// library). Callers that must repeat a run exactly depend on it: which of two
// equal entries leaves first decides which event runs first or which of
// several equally short paths a search finds.
//
// The rules: a pushed entry rises while it is strictly less than its parent;
// a pop moves the hole at the root down to the bottom along the lesser child,
// taking the right one unless the left is strictly less, then lets the last
// entry rise into the hole.

#include <cstddef>
#include <utility>
#include <vector>

namespace kelvo {

// `Less` is a strict weak order on T.
template <class T, class Less>
class MinHeap {
 public:
  using value_type = T;

  MinHeap() = default;
  explicit MinHeap(Less less) : less_(std::move(less)) {}

  bool empty() const { return data_.empty(); }
  std::size_t size() const { return data_.size(); }
  // The least entry; the heap must not be empty.
  const T& top() const { return data_.front(); }
  void reserve(std::size_t n) { data_.reserve(n); }
  void clear() { data_.clear(); }
  // Every entry, in heap order.
  const std::vector<T>& entries() const { return data_; }

  void push(const T& e) {
    data_.push_back(e);
    sift_up(data_.size() - 1);
  }

  // Removes and returns the least entry; the heap must not be empty.
  T pop() {
    T last = std::move(data_.back());
    data_.pop_back();
    if (data_.empty()) return last;
    T root = std::move(data_[0]);
    const std::size_t end = data_.size();
    std::size_t pos = 0;
    std::size_t child = 1;
    while (child + 1 < end) {
      if (!less_(data_[child], data_[child + 1])) ++child;
      data_[pos] = std::move(data_[child]);
      pos = child;
      child = 2 * pos + 1;
    }
    if (child == end - 1) {
      data_[pos] = std::move(data_[child]);
      pos = child;
    }
    data_[pos] = std::move(last);
    sift_up(pos);
    return root;
  }

 private:
  void sift_up(std::size_t pos) {
    T elem = std::move(data_[pos]);
    while (pos > 0) {
      const std::size_t parent = (pos - 1) / 2;
      if (!less_(elem, data_[parent])) break;
      data_[pos] = std::move(data_[parent]);
      pos = parent;
    }
    data_[pos] = std::move(elem);
  }

  [[no_unique_address]] Less less_{};
  std::vector<T> data_;
};

}  // namespace kelvo
