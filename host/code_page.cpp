#include "host/code_page.h"

#include <cstdint>

namespace ntagent::host {

namespace {

// Code page 1252 holds these characters at their own code points (ASCII and
// 0xA0..0xFF, as Latin-1 does) ...
constexpr std::uint32_t kLatin1First = 0xA0;
constexpr std::uint32_t kLatin1Last = 0xFF;
// ... and these at 0x80..0x9F; 0 where it has none.
constexpr std::uint16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// UTF-8's lead bytes: those with `mask` bits equal to `tag` start a
// sequence of `extra` continuation bytes and carry the `payload` bits.
struct LeadByte {
  unsigned char mask;
  unsigned char tag;
  unsigned char extra;
  std::uint32_t payload;
};
constexpr LeadByte kLeadBytes[] = {
    {0x80, 0x00, 0, 0x7FU},
    {0xE0, 0xC0, 1, 0x1FU},
    {0xF0, 0xE0, 2, 0x0FU},
    {0xF8, 0xF0, 3, 0x07U},
};
// A continuation byte: its two top bits are 10, the six below carry bits.
constexpr unsigned char kContinuationMask = 0xC0;
constexpr unsigned char kContinuationTag = 0x80;
constexpr unsigned kContinuationBits = 6;
constexpr std::uint32_t kContinuationPayload = 0x3FU;

// The next code point at `i`, moving `i` past it; false for malformed UTF-8.
bool NextCodePoint(const std::string& text, std::size_t* i, std::uint32_t* point) {
  const auto lead = static_cast<unsigned char>(text[*i]);
  const LeadByte* kind = nullptr;
  for (const LeadByte& candidate : kLeadBytes) {
    if ((lead & candidate.mask) == candidate.tag) {
      kind = &candidate;
      break;
    }
  }
  if (kind == nullptr) return false;
  const std::size_t extra = kind->extra;
  std::uint32_t value = lead & kind->payload;
  if (extra != 0 && *i + extra >= text.size()) return false;
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto c = static_cast<unsigned char>(text[*i + k]);
    if ((c & kContinuationMask) != kContinuationTag) return false;
    value = (value << kContinuationBits) | (c & kContinuationPayload);
  }
  *i += extra + 1;
  *point = value;
  return true;
}

bool ByteFor(std::uint32_t point, char* byte) {
  if (point < 0x80 || (point >= kLatin1First && point <= kLatin1Last)) {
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

// UTF-16's surrogates: a high one (D800-DBFF) and a low one (DC00-DFFF)
// together stand for a code point past U+FFFF.
constexpr char16_t kHighSurrogateFirst = 0xD800;
constexpr char16_t kLowSurrogateFirst = 0xDC00;
constexpr char16_t kSurrogateLast = 0xDFFF;
constexpr std::uint32_t kSurrogateBits = 10;
constexpr std::uint32_t kSurrogatePayload = 0x3FFU;
constexpr std::uint32_t kSupplementaryFirst = 0x10000;

// A code point as UTF-8: one to four bytes.
void AppendUtf8(std::uint32_t point, std::string* out) {
  // The lead byte's tag for a sequence of 1 to 3 continuation bytes.
  constexpr unsigned char kTwo = 0xC0;
  constexpr unsigned char kThree = 0xE0;
  constexpr unsigned char kFour = 0xF0;
  constexpr std::uint32_t kTwoFirst = 0x80;
  constexpr std::uint32_t kThreeFirst = 0x800;
  const auto continuation = [](std::uint32_t bits) {
    return static_cast<char>(kContinuationTag | (bits & kContinuationPayload));
  };
  if (point < kTwoFirst) {
    *out += static_cast<char>(point);
  } else if (point < kThreeFirst) {
    *out += static_cast<char>(kTwo | (point >> kContinuationBits));
    *out += continuation(point);
  } else if (point < kSupplementaryFirst) {
    *out += static_cast<char>(kThree | (point >> (2 * kContinuationBits)));
    *out += continuation(point >> kContinuationBits);
    *out += continuation(point);
  } else {
    *out += static_cast<char>(kFour | (point >> (3 * kContinuationBits)));
    *out += continuation(point >> (2 * kContinuationBits));
    *out += continuation(point >> kContinuationBits);
    *out += continuation(point);
  }
}

}  // namespace

bool Utf8FromUtf16(const std::u16string& utf16, std::string* out, std::size_t* bad) {
  out->clear();
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t unit = utf16[i];
    std::uint32_t point = unit;
    if (unit >= kHighSurrogateFirst && unit <= kSurrogateLast) {
      const bool paired = unit < kLowSurrogateFirst && i + 1 < utf16.size() &&
                          utf16[i + 1] >= kLowSurrogateFirst && utf16[i + 1] <= kSurrogateLast;
      if (!paired) {
        *bad = i;
        return false;
      }
      point = kSupplementaryFirst +
              (((unit - kHighSurrogateFirst) & kSurrogatePayload) << kSurrogateBits) +
              ((utf16[i + 1] - kLowSurrogateFirst) & kSurrogatePayload);
      ++i;
    }
    AppendUtf8(point, out);
  }
  return true;
}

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
