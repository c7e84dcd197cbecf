// Reads the shared argument table (tests/args/arg_cases.jsonl): one JSON
// object per line with "peer", "name", "args", "batch" and "ansi". Only the
// JSON those rows use is read: strings (with \uXXXX escapes, kept as UTF-8),
// arrays of strings and true/false. Header-only, so the native tests and the
// e2e tests under wine share it.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ntagent::host::testing {

// One row of the table. A key the row leaves out keeps the default shown here.
struct ArgCase {
  std::string peer;
  std::string name;
  std::vector<std::string> args;  // UTF-8
  bool batchOk = true;            // "batch": "ok" (false: "refuse")
  bool ansi = true;
  // The 1-based file line. The reader sets it even for a row that fails to parse, so the failure
  // can be reported.
  int line = 0;
};

// A one-pass reader over a single line. `at_` only moves forward, and each helper returns false at
// the first character it does not accept. A false result therefore means the row is rejected, not
// resumed.
class JsonLine {
 public:
  explicit JsonLine(const std::string& text) : text_(text) {}

  bool ReadCase(ArgCase* out) {
    if (!Expect('{')) return false;
    // An empty object is refused, so every accepted row has at least one key.
    if (Peek() == '}') return false;
    for (;;) {
      std::string key;
      if (!String(&key) || !Expect(':')) return false;
      if (key == "args") {
        // "args" and "ansi" have their own value types. Every other key must have a string value,
        // whether or not it is one of the known keys.
        if (!StringArray(&out->args)) return false;
      } else if (key == "ansi") {
        if (!Bool(&out->ansi)) return false;
      } else {
        // An unknown key's string is read and dropped. If a key appears twice, the later value
        // wins.
        std::string value;
        if (!String(&value)) return false;
        if (key == "peer") out->peer = value;
        if (key == "name") out->name = value;
        if (key == "batch") {
          // Only "ok" and "refuse" are accepted. Any other value fails the whole row instead of
          // defaulting.
          if (value != "ok" && value != "refuse") return false;
          out->batchOk = value == "ok";
        }
      }
      if (Peek() == ',') {
        ++at_;
        continue;
      }
      // With no comma, the object must close here. Text after the closing brace is not checked.
      return Expect('}');
    }
  }

 private:
  // Skips blanks, tabs and carriage returns, and returns '\0' at the end of the text. Callers use
  // it both to look ahead and to skip white space.
  char Peek() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r')) {
      ++at_;
    }
    return at_ < text_.size() ? text_[at_] : '\0';
  }
  bool Expect(char c) {
    if (Peek() != c) return false;
    ++at_;
    return true;
  }
  // Matches by prefix, so "truex" consumes "true". The following Expect then fails on the 'x'.
  bool Bool(bool* value) {
    Peek();
    for (const auto& [word, meaning] :
         {std::pair<const char*, bool>{"true", true}, {"false", false}}) {
      const std::string w = word;
      if (text_.compare(at_, w.size(), w) == 0) {
        at_ += w.size();
        *value = meaning;
        return true;
      }
    }
    return false;
  }
  // Standard UTF-8 encoding. For example, U+00E9 becomes 0xC3 0xA9 and U+1F600 becomes four bytes.
  static void Utf8(std::uint32_t point, std::string* out) {
    if (point < 0x80) {
      *out += static_cast<char>(point);
    } else if (point < 0x800) {
      *out += static_cast<char>(0xC0 | (point >> 6));
      *out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
      *out += static_cast<char>(0xE0 | (point >> 12));
      *out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (point >> 18));
      *out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (point & 0x3F));
    }
  }
  // Needs four hex digits of either case. It fails when fewer than four characters remain.
  bool Hex4(std::uint32_t* value) {
    if (at_ + 4 > text_.size()) return false;
    *value = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text_[at_++];
      std::uint32_t digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
      *value = *value * 16 + digit;
    }
    return true;
  }
  bool String(std::string* out) {
    if (!Expect('"')) return false;
    out->clear();
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          *out += e;
          break;
        case 'b':
          *out += '\b';
          break;
        case 'f':
          *out += '\f';
          break;
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        case 't':
          *out += '\t';
          break;
        case 'u': {
          std::uint32_t point = 0;
          if (!Hex4(&point)) return false;
          if (point >= 0xD800 && point < 0xDC00) {
            std::uint32_t low = 0;
            if (text_.compare(at_, 2, "\\u") != 0) return false;
            at_ += 2;
            if (!Hex4(&low) || low < 0xDC00 || low >= 0xE000) return false;
            point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
          }
          Utf8(point, out);
          break;
        }
        default:
          return false;
      }
    }
    // The line ended before the closing quote.
    return false;
  }
  bool StringArray(std::vector<std::string>* out) {
    if (!Expect('[')) return false;
    out->clear();
    // "[]" gives an empty list. A trailing comma, as in ["a",], fails because String then expects
    // a quote.
    if (Peek() == ']') return Expect(']');
    for (;;) {
      std::string item;
      if (!String(&item)) return false;
      out->push_back(item);
      if (Peek() == ',') {
        ++at_;
        continue;
      }
      return Expect(']');
    }
  }

  std::string text_;
  std::size_t at_ = 0;
};

// Every row of the table at `path`; a line that does not parse is returned
// with an empty name and its line number, for the test to fail on.
inline std::vector<ArgCase> ReadArgCases(const std::string& path, bool* opened) {
  std::vector<ArgCase> cases;
  std::ifstream in(path, std::ios::binary);
  *opened = static_cast<bool>(in);
  std::string text;
  int number = 0;
  while (std::getline(in, text)) {
    ++number;
    // Strips the carriage return of a CRLF line, so the table reads the same on either line
    // ending.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    std::size_t start = text.find_first_not_of(" \t");
    // Blank lines and lines whose first non-blank character is '#' are not rows and do not become
    // cases. They still count towards the line numbers.
    if (start == std::string::npos || text[start] == '#') continue;
    ArgCase row;
    row.line = number;
    JsonLine reader(text.substr(start));
    // Any fields read before the failure are discarded. The empty name is what the test checks for
    // to report the line.
    if (!reader.ReadCase(&row)) row = ArgCase{"", "", {}, true, true, number};
    cases.push_back(row);
  }
  return cases;
}

}  // namespace ntagent::host::testing
