#include "kelvo/server/events.hpp"

namespace server {

void EventHeap::push(const ScheduledEvent& e) {
  data_.push_back(e);
  sift_up(data_.size() - 1);
}

void EventHeap::sift_up(std::size_t pos) {
  const ScheduledEvent elem = data_[pos];
  while (pos > 0) {
    const std::size_t parent = (pos - 1) / 2;
    if (!before(elem, data_[parent])) break;
    data_[pos] = data_[parent];
    pos = parent;
  }
  data_[pos] = elem;
}

ScheduledEvent EventHeap::pop() {
  ScheduledEvent last = data_.back();
  data_.pop_back();
  if (data_.empty()) return last;
  const ScheduledEvent root = data_[0];
  // The hole sinks to the bottom along the earlier child, then the moved
  // entry rises to its place.
  const std::size_t end = data_.size();
  std::size_t pos = 0, child = 1;
  while (child + 1 < end) {
    if (!before(data_[child], data_[child + 1])) ++child;
    data_[pos] = data_[child];
    pos = child;
    child = 2 * pos + 1;
  }
  if (child == end - 1) {
    data_[pos] = data_[child];
    pos = child;
  }
  data_[pos] = last;
  sift_up(pos);
  return root;
}

}  // namespace server
