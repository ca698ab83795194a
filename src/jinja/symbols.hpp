// The names a template uses, each interned once as a Symbol: the parser
// interns every name it reads, and a render finds the Symbol of each
// variable it is given.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace zelvan_orvale::jinja {

using Symbol = std::uint32_t;

class SymbolTable {
 public:
  // `name` must outlive the table (text of the template's arena, or a literal).
  Symbol intern(std::string_view name) {
    if (names_.size() * 2 >= slots_.size()) grow();
    std::size_t slot = slot_of(name);
    if (slots_[slot] == 0) {
      names_.push_back(name);
      slots_[slot] = static_cast<Symbol>(names_.size());
    }
    return slots_[slot] - 1;
  }

  std::optional<Symbol> find(std::string_view name) const {
    if (slots_.empty()) return std::nullopt;
    Symbol entry = slots_[slot_of(name)];
    if (entry == 0) return std::nullopt;
    return entry - 1;
  }

  std::string_view operator[](Symbol symbol) const { return names_[symbol]; }
  std::size_t size() const { return names_.size(); }

 private:
  // Eight bytes a step: names are short, and a render hashes the name of
  // each variable it is given.
  static std::size_t hash(std::string_view name) {
    std::uint64_t h = name.size() * 0x9E3779B97F4A7C15;
    std::size_t i = 0;
    for (; i + 8 <= name.size(); i += 8) h = mix(h, load(name.data() + i, 8));
    return static_cast<std::size_t>(mix(h, load(name.data() + i, name.size() - i)));
  }
  static std::uint64_t load(const char* bytes, std::size_t count) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, count);
    return word;
  }
  static std::uint64_t mix(std::uint64_t h, std::uint64_t word) {
    h = (h ^ word) * 0xff51afd7ed558ccd;
    return h ^ (h >> 32);
  }

  // Open addressing: a slot holds a Symbol + 1, or 0 when empty. At most
  // half the slots are used, so the probe for a name is short.
  std::size_t slot_of(std::string_view name) const {
    std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash(name) & mask;; slot = (slot + 1) & mask) {
      if (slots_[slot] == 0 || names_[slots_[slot] - 1] == name) return slot;
    }
  }

  void grow() {
    if (slots_.empty()) names_.reserve(32);
    std::vector<Symbol> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
    for (Symbol entry : old) {
      if (entry != 0) slots_[slot_of(names_[entry - 1])] = entry;
    }
  }

  std::vector<std::string_view> names_;  // by Symbol
  std::vector<Symbol> slots_;
};

}  // namespace zelvan_orvale::jinja
