// A value a template reads: the caller's own, where it lies in the records
// (which must outlive the Held), or one made for the render and held here.
#pragma once

#include <utility>

namespace zelvan_orvale::templating {

template <class T>
class Held {
 public:
  static Held borrowed(const T& lasting) {
    Held held;
    held.borrowed_ = &lasting;
    return held;
  }
  static Held made(T value) {
    Held held;
    held.made_ = std::move(value);
    return held;
  }

  const T& get() const { return borrowed_ != nullptr ? *borrowed_ : made_; }

 private:
  const T* borrowed_ = nullptr;
  T made_{};
};

}  // namespace zelvan_orvale::templating
