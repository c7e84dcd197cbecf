#include "host/code_page.h"

#include <cstdint>

namespace ntagent::host {

namespace {

// The characters code page 1252 puts at 0x80..0x9F; 0 where it has none.
constexpr std::uint16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The next code point at `i`, moving `i` past it; false for malformed UTF-8.
bool NextCodePoint(const std::string& text, std::size_t* i, std::uint32_t* point) {
  const auto lead = static_cast<unsigned char>(text[*i]);
  std::size_t extra = 0;
  std::uint32_t value = 0;
  if (lead < 0x80) {
    value = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    value = lead & 0x1FU;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    value = lead & 0x0FU;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    value = lead & 0x07U;
  } else {
    return false;
  }
  if (extra != 0 && *i + extra >= text.size()) return false;
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto c = static_cast<unsigned char>(text[*i + k]);
    if ((c & 0xC0) != 0x80) return false;
    value = (value << 6) | (c & 0x3FU);
  }
  *i += extra + 1;
  *point = value;
  return true;
}

bool ByteFor(std::uint32_t point, char* byte) {
  if (point < 0x80 || (point >= 0xA0 && point <= 0xFF)) {
    *byte = static_cast<char>(point);
    return true;
  }
  for (std::size_t k = 0; k < 32; ++k) {
    if (kHigh[k] != 0 && kHigh[k] == point) {
      *byte = static_cast<char>(0x80 + k);
      return true;
    }
  }
  return false;
}

}  // namespace

bool Cp1252FromUtf8(const std::string& utf8, std::string* out, std::size_t* bad) {
  out->clear();
  std::size_t i = 0;
  while (i < utf8.size()) {
    const std::size_t at = i;
    std::uint32_t point = 0;
    char byte = 0;
    if (!NextCodePoint(utf8, &i, &point) || !ByteFor(point, &byte)) {
      *bad = at;
      return false;
    }
    *out += byte;
  }
  return true;
}

}  // namespace ntagent::host
