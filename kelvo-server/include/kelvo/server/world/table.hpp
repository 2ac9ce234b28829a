#pragma once
// The lookups every record table of the World offers: records by id, walked
// in id order. Changing which records a table holds is the table's own
// business, so that its indexes stay in agreement with the records.

#include <map>

namespace server {

template <class IdT, class Record>
class RecordTable {
 public:
  using Map = std::map<IdT, Record>;

  const Record* find(IdT id) const {
    auto it = records_.find(id);
    return it == records_.end() ? nullptr : &it->second;
  }
  Record* find(IdT id) {
    auto it = records_.find(id);
    return it == records_.end() ? nullptr : &it->second;
  }
  // The record that must be there (throws std::out_of_range when it is not).
  const Record& at(IdT id) const { return records_.at(id); }
  Record& at(IdT id) { return records_.at(id); }
  bool contains(IdT id) const { return records_.contains(id); }
  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  typename Map::const_iterator begin() const { return records_.begin(); }
  typename Map::const_iterator end() const { return records_.end(); }
  typename Map::iterator begin() { return records_.begin(); }
  typename Map::iterator end() { return records_.end(); }

 protected:
  Map records_;
};

}  // namespace server
