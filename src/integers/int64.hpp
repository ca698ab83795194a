// 64-bit integers in and out of GMP. GMP's own conversions go through
// `long`, which is 32 bits on some platforms (WebAssembly among them); both
// template engines compute with 64-bit integers (Python's and Ruby's on the
// platforms they model) whatever the width of `long`.
#pragma once

#include <gmpxx.h>

#include <cstdint>

namespace zelvan_orvale::integers {

inline mpz_class mpz_from_uint64(std::uint64_t value) {
  if constexpr (sizeof(unsigned long) >= sizeof(std::uint64_t)) {
    return mpz_class(static_cast<unsigned long>(value));
  } else {
    mpz_class result;
    mpz_import(result.get_mpz_t(), 1, 1, sizeof value, 0, 0, &value);
    return result;
  }
}

inline mpz_class mpz_from_int64(std::int64_t value) {
  if constexpr (sizeof(long) >= sizeof(std::int64_t)) {
    return mpz_class(static_cast<long>(value));
  } else {
    auto magnitude = static_cast<std::uint64_t>(value);
    if (value < 0) magnitude = 0 - magnitude;
    mpz_class result = mpz_from_uint64(magnitude);
    if (value < 0) mpz_neg(result.get_mpz_t(), result.get_mpz_t());
    return result;
  }
}

inline bool fits_uint64(const mpz_class& value) { return sgn(value) >= 0 && mpz_sizeinbase(value.get_mpz_t(), 2) <= 64; }

inline bool fits_int64(const mpz_class& value) {
  std::size_t bits = mpz_sizeinbase(value.get_mpz_t(), 2);
  // -2^63 takes 64 bits of magnitude.
  return bits <= 63 || (bits == 64 && sgn(value) < 0 && mpz_scan1(value.get_mpz_t(), 0) == 63);
}

// The low 64 bits of the magnitude (the whole of it when it fits).
inline std::uint64_t magnitude_uint64(const mpz_class& value) {
  if constexpr (sizeof(unsigned long) >= sizeof(std::uint64_t)) {
    return mpz_get_ui(value.get_mpz_t());
  } else {
    mpz_class low;  // the low bits with the value's sign: mpz_export writes the magnitude
    mpz_tdiv_r_2exp(low.get_mpz_t(), value.get_mpz_t(), 64);
    std::uint64_t result = 0;
    mpz_export(&result, nullptr, 1, sizeof result, 0, 0, low.get_mpz_t());
    return result;
  }
}

// `value`, which fits_int64.
inline std::int64_t int64_of(const mpz_class& value) {
  if constexpr (sizeof(long) >= sizeof(std::int64_t)) {
    return mpz_get_si(value.get_mpz_t());
  } else {
    std::uint64_t magnitude = magnitude_uint64(value);
    return static_cast<std::int64_t>(sgn(value) < 0 ? 0 - magnitude : magnitude);
  }
}

}  // namespace zelvan_orvale::integers
