/*
 * OrderedObjectBuilder gathers an object's members in a vector, adds a hash index once the object
 * is large, and moves the members into the nlohmann object's storage in one pass at take.
 * parse_ordered_json drives nlohmann's SAX parser into LinearBuilder, which keeps a stack of
 * Frames: arrays grow in place inside their parent, and objects collect through a builder and are
 * made when they close. Depth and duplicate-key checks throw ParseFailure, which becomes a Json
 * error whose path is written by append_member_path and append_item_path.
 */
#include "templating/json_build.hpp"

#include "text/json_escape.hpp"

#include <algorithm>
#include <vector>

namespace zelvan_orvale::templating {

using json = nlohmann::ordered_json;

std::optional<std::size_t> OrderedObjectBuilder::find(const std::string& key) {
  // Below kIndexFrom a linear scan is used. The index is built lazily on the first lookup at or
  // past that size, and from then on append keeps it current.
  if (members_.size() < kIndexFrom) {
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (members_[i].first == key) return i;
    }
    return std::nullopt;
  }
  if (index_.empty()) {
    for (std::size_t i = 0; i < members_.size(); ++i) index_.emplace(members_[i].first, i);
  }
  auto found = index_.find(key);
  return found == index_.end() ? std::nullopt : std::optional<std::size_t>(found->second);
}

json& OrderedObjectBuilder::append(std::string key, json value) {
  // An empty index means it is not built yet; find's full rebuild will pick this member up later.
  if (!index_.empty()) index_.emplace(key, members_.size());
  return members_.emplace_back(std::move(key), std::move(value)).second;
}

void OrderedObjectBuilder::set(std::string key, json value) {
  if (auto position = find(key)) members_[*position].second = std::move(value);
  else append(std::move(key), std::move(value));
}

json OrderedObjectBuilder::take() {
  json object(json::value_t::object);
  // The cast reaches the vector beneath nlohmann's ordered map so members are emplaced directly,
  // with no per-insert key search; this relies on the builder's keys being distinct.
  auto& storage = static_cast<json::object_t::Container&>(object.get_ref<json::object_t&>());
  storage.reserve(members_.size());
  for (auto& [key, value] : members_) storage.emplace_back(std::move(key), std::move(value));
  members_.clear();
  index_.clear();
  return object;
}

namespace {

bool is_plain_name(std::string_view key) {
  if (key.empty()) return false;
  for (char ch : key) {
    // Bytes at or above 0x80 count as plain so that UTF-8 names print bare.
    bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                 ch == '-' || static_cast<unsigned char>(ch) >= 0x80;
    if (!plain) return false;
  }
  return true;
}

}  // namespace

void append_member_path(std::string& path, std::string_view key) {
  if (is_plain_name(key)) {
    // For example, path "messages[2]" with key "content" gives "messages[2].content", while key "a
    // b" gives messages[2]["a b"] with no dot.
    if (!path.empty()) path += '.';
    path += key;
    return;
  }
  path += "[\"";
  text::append_json_escaped(path, key);
  path += "\"]";
}

void append_item_path(std::string& path, std::size_t index) { path += "[" + std::to_string(index) + "]"; }

namespace {

struct ParseFailure {
  std::string message;
};

// nlohmann's SAX interface, building the value with an index per open object.
class LinearBuilder {
 public:
  explicit LinearBuilder(const JsonParseLimits& limits) : limits_(limits) {}

  bool null() { return add(nullptr); }
  bool boolean(bool value) { return add(value); }
  bool number_integer(json::number_integer_t value) { return add(value); }
  bool number_unsigned(json::number_unsigned_t value) { return add(value); }
  bool number_float(json::number_float_t value, const std::string&) { return add(value); }
  bool string(std::string& value) { return add(std::move(value)); }
  bool binary(json::binary_t& value) { return add(json::binary(std::move(value))); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& key) {
    Frame& frame = frames_.back();
    frame.key = std::move(key);
    // The path stops at the object that holds the duplicate, and the message names the key. With
    // LastWins the key is only stored, and add_slot overwrites the earlier value in its place.
    if (limits_.duplicate_keys == DuplicateKeys::Reject && frame.object->find(frame.key)) {
      throw ParseFailure{located("duplicate field '" + frame.key + "'", frames_.size() - 1)};
    }
    return true;
  }

  // Thrown so it unwinds out of sax_parse to parse_ordered_json, which keeps nlohmann's own
  // message.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    throw ParseFailure{error.what()};
  }

  json take() { return std::move(root_); }

 private:
  // An open array is built in place; an open object collects its members
  // and is made when it closes.
  struct Frame {
    json* container;
    std::optional<OrderedObjectBuilder> object;  // for objects
    std::string key;                             // objects: the member being read
    std::size_t index = 0;                       // arrays: the item being read
  };

  // Where the next value goes.
  json* add_slot(json value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame& frame = frames_.back();
    if (!frame.object) {
      auto& items = frame.container->get_ref<json::array_t&>();
      items.push_back(std::move(value));
      ++frame.index;
      return &items.back();
    }
    if (auto position = frame.object->find(frame.key)) {
      json& member = frame.object->value_at(*position);
      member = std::move(value);
      return &member;
    }
    return &frame.object->append(frame.key, std::move(value));
  }

  bool add(json value) {
    add_slot(std::move(value));
    return true;
  }

  bool open(json container) {
    // A max_nesting of 0 rejects every array and object. With 2, for example, "[[[" fails on the
    // third open, located at depth 2.
    if (frames_.size() + 1 > limits_.max_nesting) {
      throw ParseFailure{located("nested deeper than " + std::to_string(limits_.max_nesting) + " levels", frames_.size())};
    }
    bool is_object = container.is_object();
    // The container's place stays put while it is open: its parent takes
    // no other member until it is closed.
    json* slot = add_slot(std::move(container));
    // add_slot has already counted this item, but while the item is open index must keep naming it
    // so located points at it. In "[1,[" the index goes to 2 and back to 1, giving the path "[1]",
    // and close counts it again.
    if (!frames_.empty() && !frames_.back().object) --frames_.back().index;  // counted when closed
    Frame& frame = frames_.emplace_back(Frame{slot, std::nullopt, {}, 0});
    if (is_object) frame.object.emplace();
    return true;
  }

  bool close() {
    Frame& frame = frames_.back();
    // An object's members only become its value here, so its slot holds an empty object while it
    // is open.
    if (frame.object) *frame.container = frame.object->take();
    frames_.pop_back();
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
    return true;
  }

  // "messages[2].content: message", the path through the first `depth`
  // frames (its first few steps when it is long).
  std::string located(const std::string& message, std::size_t depth) const {
    constexpr std::size_t kMaxSteps = 6;
    std::string path;
    for (std::size_t i = 0; i < std::min(depth, kMaxSteps); ++i) {
      const Frame& frame = frames_[i];
      if (!frame.object) append_item_path(path, frame.index);
      else append_member_path(path, frame.key);
    }
    if (depth > kMaxSteps) path += "...";
    // At depth 0, for example a duplicate key in the top-level object, the message carries no path
    // prefix.
    return path.empty() ? message : path + ": " + message;
  }

  JsonParseLimits limits_;
  json root_;
  std::vector<Frame> frames_;
};

}  // namespace

Result<json> parse_ordered_json(std::string_view text, const JsonParseLimits& limits) {
  LinearBuilder builder(limits);
  try {
    json::sax_parse(text, &builder);
    return builder.take();
  } catch (const ParseFailure& failure) {
    return OrvaleError::json(failure.message);
  }
}

}  // namespace zelvan_orvale::templating
