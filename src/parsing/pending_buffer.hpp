// The bytes written to a filter and not yet consumed. Bytes leave only from
// the front, so a byte keeps one stream offset (its position counted from
// the start of the output) for as long as it is pending; searches remember
// their progress in stream offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelvan_orvale::parsing {

class PendingBuffer {
 public:
  std::string_view view() const { return std::string_view(data_).substr(head_); }
  std::size_t size() const { return data_.size() - head_; }
  bool empty() const { return size() == 0; }
  // Stream offset of the first pending byte.
  std::uint64_t start() const { return start_; }
  std::uint64_t end() const { return start_ + size(); }

  void append(std::string_view bytes) { data_.append(bytes); }

  // Drops `count` bytes from the front; compacts lazily so that repeated small
  // consumptions of a long buffer stay linear.
  void consume(std::size_t count) {
    if (count > size()) count = size();
    head_ += count;
    start_ += count;
    if (head_ == data_.size()) {
      data_.clear();
      head_ = 0;
    } else if (head_ > 4096 && head_ > data_.size() / 2) {
      data_.erase(0, head_);
      head_ = 0;
    }
  }

  void clear() { consume(size()); }

  // Replaces the pending bytes by another text of any length (the stream
  // offsets of later bytes then count the new text).
  void replace_all(std::string text) {
    data_ = std::move(text);
    head_ = 0;
  }

 private:
  std::string data_;
  std::size_t head_ = 0;
  std::uint64_t start_ = 0;
};

// First occurrence of a fixed pattern in pending text from an anchor onwards,
// remembered across writes: as the text grows, only the new bytes (and the
// pattern's length before them) are searched again.
class GrowingSearch {
 public:
  explicit GrowingSearch(std::string_view pattern) : pattern_(pattern) {}

  // Offset in `text` (which starts at stream offset `start`) of the first
  // occurrence at or after offset `from`, or npos. The text must be the
  // pending bytes themselves, so that stream offsets name the same bytes.
  std::size_t find(std::string_view text, std::uint64_t start, std::size_t from) {
    if (pattern_.empty()) return from;
    move_anchor(start + from);
    std::uint64_t end = start + text.size();
    std::uint64_t tail = pattern_.size() - 1;
    if (found_ != kNone) {
      if (found_ + pattern_.size() <= end) return static_cast<std::size_t>(found_ - start);
      // Handed a shorter text than before: all that is known is the gap before found_.
      searched_end_ = found_ + tail;
      found_ = kNone;
    }
    // Nothing starts in [anchor_, searched_end_ - tail).
    std::uint64_t resume = searched_end_ > anchor_ + tail ? searched_end_ - tail : anchor_;
    if (end > searched_end_) searched_end_ = end;
    if (resume + pattern_.size() > end) return std::string_view::npos;
    std::size_t at = text.find(pattern_, static_cast<std::size_t>(resume - start));
    if (at != std::string_view::npos) found_ = start + at;
    return at;
  }

  void reset() {
    anchor_ = kNone;
    found_ = kNone;
    searched_end_ = 0;
  }

 private:
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
  void move_anchor(std::uint64_t anchor) {
    if (anchor == anchor_) return;
    bool keeps_knowledge = anchor_ != kNone && anchor > anchor_ && (found_ == kNone || found_ >= anchor);
    if (!keeps_knowledge) {
      found_ = kNone;
      searched_end_ = anchor;
    }
    anchor_ = anchor;
  }

  std::string_view pattern_;
  std::uint64_t anchor_ = kNone;
  std::uint64_t found_ = kNone;
  std::uint64_t searched_end_ = 0;
};

// Bytes [start, end) of the stream known to be whitespace, so that measuring
// the trailing whitespace of growing pending text costs only the new bytes.
class TrailingWhitespaceScan {
 public:
  // Bytes of trailing Unicode whitespace of `text` (valid UTF-8 starting at
  // stream offset `start`).
  std::size_t measure(std::string_view text, std::uint64_t start);

 private:
  std::uint64_t run_start_ = 0;
  std::uint64_t run_end_ = 0;
};

// The same for leading whitespace of text that keeps its start while it
// grows (a handler waiting for the first non-whitespace character).
class LeadingWhitespaceScan {
 public:
  std::size_t measure(std::string_view text, std::uint64_t start);

 private:
  std::uint64_t anchor_ = ~std::uint64_t{0};
  std::uint64_t known_end_ = 0;  // [anchor_, known_end_) is whitespace
};

}  // namespace zelvan_orvale::parsing
