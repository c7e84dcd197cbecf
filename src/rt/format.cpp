/*
 * Formats printf-style text into a caller's buffer. FormatTextV walks the format once, gathers
 * flags, width and precision into a Spec, and hands each conversion to PutNumber or PutField. Both
 * write through a Sink that drops everything past capacity - 1, and the returned length counts
 * only what was stored. Integers are handled as 32 bits, and l arguments are narrowed.
 */
#include "rt/format.h"

#include <cstdint>
#include <cstring>

namespace rt {
namespace {

struct Sink {
  char* out;
  std::size_t capacity;
  std::size_t length;

  void Put(char c) {
    // One byte is kept for the terminator; with capacity 0 nothing is stored.
    if (length + 1 < capacity) out[length++] = c;
  }
  void Repeat(char c, int count) {
    for (int i = 0; i < count; ++i) Put(c);
  }
};

struct Spec {
  bool left = false;
  bool zero = false;
  int width = 0;
  int precision = -1;
};

void PutField(Sink& sink, const Spec& spec, const char* text, std::size_t length) {
  // Text longer than the width makes pad negative, and Repeat then writes nothing.
  int pad = spec.width - static_cast<int>(length);
  if (!spec.left) sink.Repeat(spec.zero ? '0' : ' ', pad);
  for (std::size_t i = 0; i < length; ++i) sink.Put(text[i]);
  if (spec.left) sink.Repeat(' ', pad);
}

void PutNumber(Sink& sink, Spec spec, std::uint32_t magnitude, bool negative, unsigned base,
               bool upper) {
  char digits[16];
  std::size_t n = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // The do-while gives zero its single digit '0'. Digits are stored least significant first and
  // reversed into text below.
  do {
    digits[n++] = set[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  // Precision adds leading zeros, up to 16 digits in all: %.5d of 42 gives 00042.
  while (spec.precision > 0 && n < static_cast<std::size_t>(spec.precision) && n < sizeof digits)
    digits[n++] = '0';
  // Room for the sign and every digit.
  // NOLINTNEXTLINE(readability-magic-numbers)
  char text[20];
  std::size_t length = 0;
  if (negative) text[length++] = '-';
  // With '0' padding, the sign goes to the sink ahead of the zeros and the width shrinks by one.
  // For %05d of -42, '-' is written, the width becomes 4, and "42" is padded to -0042.
  if (spec.zero && !spec.left && negative) {
    // The sign goes before zero padding.
    sink.Put('-');
    --spec.width;
    length = 0;
  }
  while (n > 0) text[length++] = digits[--n];
  PutField(sink, spec, text, length);
}

#define ArgUnsigned(args, isLong) \
  ((isLong) ? static_cast<std::uint32_t>(va_arg(args, unsigned long)) : va_arg(args, unsigned))

}  // namespace

// One loop over the format, a case per conversion.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
std::size_t FormatTextV(char* out, std::size_t capacity, const char* format, va_list args) {
  Sink sink{out, capacity, 0};
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      sink.Put(*p);
      continue;
    }
    ++p;
    Spec spec;
    for (;; ++p) {
      if (*p == '-') {
        spec.left = true;
      } else if (*p == '0') {
        spec.zero = true;
      } else {
        break;
      }
    }
    if (*p == '*') {
      spec.width = va_arg(args, int);
      ++p;
    } else {
      // Decimal digits.
      // NOLINTNEXTLINE(readability-magic-numbers)
      while (*p >= '0' && *p <= '9') spec.width = spec.width * 10 + (*p++ - '0');
    }
    if (*p == '.') {
      ++p;
      spec.precision = 0;
      if (*p == '*') {
        // A negative value here acts as no precision, since numbers test for a positive one and
        // strings for a non-negative one.
        spec.precision = va_arg(args, int);
        ++p;
      } else {
        // Decimal digits.
        // NOLINTNEXTLINE(readability-magic-numbers)
        while (*p >= '0' && *p <= '9') spec.precision = spec.precision * 10 + (*p++ - '0');
      }
    }
    bool isLong = false;
    while (*p == 'l' || *p == 'h') isLong = isLong || *p++ == 'l';
    switch (*p) {
      case 'd':
      case 'i': {
        auto value = isLong ? static_cast<std::int32_t>(va_arg(args, long)) : va_arg(args, int);
        bool negative = value < 0;
        // Negating in unsigned arithmetic gives INT_MIN its magnitude 2147483648 without signed
        // overflow.
        auto magnitude =
            negative ? 0U - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
        // Decimal.
        // NOLINTNEXTLINE(readability-magic-numbers)
        PutNumber(sink, spec, magnitude, negative, 10, false);
        break;
      }
      case 'u':
        // Decimal.
        // NOLINTNEXTLINE(readability-magic-numbers)
        PutNumber(sink, spec, ArgUnsigned(args, isLong), false, 10, false);
        break;
      case 'x':
      case 'X':
        PutNumber(sink, spec, ArgUnsigned(args, isLong), false, 16, *p == 'X');
        break;
      case 'c': {
        char c = static_cast<char>(va_arg(args, int));
        PutField(sink, spec, &c, 1);
        break;
      }
      case 's': {
        const char* text = va_arg(args, const char*);
        if (text == nullptr) text = "(null)";
        std::size_t length = 0;
        while (text[length] != '\0' &&
               (spec.precision < 0 || length < static_cast<std::size_t>(spec.precision)))
          ++length;
        // Strings always pad with spaces.
        spec.zero = false;
        PutField(sink, spec, text, length);
        break;
      }
      case '%':
        sink.Put('%');
        break;
      case '\0':
        // A '%' at the end of the format steps back, so the loop's ++p lands on the terminator and
        // ends.
        --p;
        break;
      default:
        // An unknown conversion is echoed with its '%'; any flags or width already read are
        // dropped.
        sink.Put('%');
        sink.Put(*p);
        break;
    }
  }
  // Put keeps sink.length below capacity, so the terminator always fits.
  if (capacity > 0) out[sink.length] = '\0';
  return sink.length;
}

std::size_t FormatText(char* out, std::size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::size_t length = FormatTextV(out, capacity, format, args);
  va_end(args);
  return length;
}

}  // namespace rt
