// One entry of the window's log, and the log list. Entries are values; the
// list shares them, so that its copies (one for each reader of the window's
// observable list) cost pointers, not the messages, which may hold a pass's
// whole output.
#pragma once

#include <cstddef>
#include <ctime>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace logs {

// The kind's text reaches the user: the log list picks the icon by comparing it
// with "error", and the bug report prints it unchanged.
using UILogType = std::string;
inline const UILogType UILogTypeInfo = "info";
inline const UILogType UILogTypeError = "error";

struct UILog {
  UILogType Type;
  std::string Message;    // the detail; may span lines; may be empty
  std::string Title;      // a one-line summary
  std::string Timestamp;  // local time of creation, "DD.MM HH:MM:SS"

  friend bool operator==(const UILog&, const UILog&) = default;
};

// A new entry stamped with the local time `local`. Note the argument order:
// kind, title, then message (the entry's fields are in another order).
// The message is taken by value: a pass's output may be many megabytes, and
// a caller that is done with it moves it in.
UILog NewUILog(const UILogType& type, const std::string& title, std::string message,
               const std::tm& local);

// The log list, newest first: a value whose copies share their entries, each
// never changed once added. Reads as a vector of entries.
class UILogList {
 public:
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = UILog;
    using difference_type = std::ptrdiff_t;
    using pointer = const UILog*;
    using reference = const UILog&;

    const_iterator() = default;
    reference operator*() const { return **at_; }
    pointer operator->() const { return at_->get(); }
    reference operator[](difference_type n) const { return *at_[n]; }
    const_iterator& operator++() { return ++at_, *this; }
    const_iterator operator++(int) { return const_iterator(at_++); }
    const_iterator& operator--() { return --at_, *this; }
    const_iterator operator--(int) { return const_iterator(at_--); }
    const_iterator& operator+=(difference_type n) { return at_ += n, *this; }
    const_iterator& operator-=(difference_type n) { return at_ -= n, *this; }
    friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
    friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
    friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return a.at_ - b.at_;
    }
    friend auto operator<=>(const const_iterator&, const const_iterator&) = default;

   private:
    friend class UILogList;
    using Base = std::vector<std::shared_ptr<const UILog>>::const_iterator;
    explicit const_iterator(Base at) : at_(at) {}
    Base at_{};
  };

  // Plain copies of the entries, for a reader that keeps values (the bug
  // report); every message is copied.
  operator std::vector<UILog>() const;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const UILog& operator[](std::size_t i) const { return *entries_[i]; }
  const UILog& at(std::size_t i) const { return *entries_.at(i); }
  const UILog& front() const { return *entries_.front(); }
  const_iterator begin() const { return const_iterator(entries_.begin()); }
  const_iterator end() const { return const_iterator(entries_.end()); }
  // Entry `i` itself, shared with every copy of the list.
  const std::shared_ptr<const UILog>& shared(std::size_t i) const { return entries_.at(i); }

  // Keeps the first `n` entries (all when there are fewer).
  void Truncate(std::size_t n);
  // Puts `entry` first.
  void Prepend(UILog entry);

  // Equal entries in the same order, shared or not.
  friend bool operator==(const UILogList& a, const UILogList& b);

 private:
  std::vector<std::shared_ptr<const UILog>> entries_;
};

// The timestamp form of entries: two-digit day and month, then the 24-hour time
// with seconds (9 October, 14:03:27 gives "09.10 14:03:27").
std::string FormatTimestamp(const std::tm& local);

}  // namespace logs
