// Short strings in tests: to and from std::string.
#pragma once

#include <string>

#include "rtl/shortstring.h"

inline std::string ToStd(const ShortString& s) {
  return std::string(s.chars, s.len);
}

// The first 255 bytes of `s`.
inline ShortString Short(const std::string& s) {
  ShortString r;
  StrAssignBytes(r, s.data(), int(s.size()));
  return r;
}
