// The text both sides of the replay write: a scenario's set-up for the real
// platform, and what a host and the started program could observe after the
// run. One item a line, "key value"; texts and bytes travel as lower-case hex
// so any byte a scenario holds survives. Shared by the simulated side (native)
// and the driver under wine, so both render an observation the same way.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "launch/inheritance_block.h"

namespace replay {

inline std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
  return out;
}

inline std::string FromHex(const std::string& hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
  };
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>((nibble(hex[i]) << 4) | nibble(hex[i + 1]));
  return out;
}

inline std::string HexNumber(std::uint64_t value) {
  static const char kDigits[] = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return "0x" + digits;
}

// The values the agent's own standard handles had, so a handle in the block a
// program received reads the same on both sides ("stdin" rather than 0x3 in
// the simulation and 0x1c under wine).
struct StdValues {
  std::uint64_t value[3] = {0, 0, 0};
  bool live[3] = {false, false, false};  // a console, file or pipe
};

// The block a program received, as "size N flags handles": each handle named
// when it is one of the agent's standard handles, -1 when all ones, else hex.
// A block of neither layout is given as its bytes.
inline std::string DescribeBlock(const std::string& block, const StdValues& std) {
  namespace layout = inheritance_block;
  if (block.size() < layout::kCountSize) return "bytes " + Hex(block);
  std::uint32_t count = 0;
  std::memcpy(&count, block.data(), layout::kCountSize);
  const bool wide = layout::IsWide(count, block.size());
  if (!wide && !layout::IsNarrow(count, block.size())) return "bytes " + Hex(block);
  const std::size_t width = wide ? layout::kWideHandleSize : layout::kNarrowHandleSize;
  std::string text = std::string(wide ? "wide " : "narrow ") + std::to_string(count) + " " +
                     Hex(block.substr(layout::FlagOffset<std::size_t>(0), count)) + " ";
  static const char* const kNames[3] = {"stdin", "stdout", "stderr"};
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint64_t handle = 0;
    std::memcpy(&handle, block.data() + layout::HandleOffset<std::size_t>(count, width, i), width);
    const std::uint64_t allOnes = wide ? ~std::uint64_t{0} : 0xFFFFFFFFULL;
    std::string name = handle == allOnes ? "-1" : HexNumber(handle);
    for (int k = 0; k < 3; ++k) {
      if (std.live[k] && (handle & 0xFFFFFFFFULL) == std.value[k]) name = kNames[k];
    }
    text += (i == 0 ? "" : ",") + name;
  }
  return text;
}

// One line "key value"; the value is written as given (the caller hexes it).
inline std::string Item(const std::string& key, const std::string& value) {
  return key + " " + value + "\n";
}

// Splits a description into its lines' keys and values.
struct Line {
  std::string key;
  std::string value;
};

inline std::vector<Line> Lines(const std::string& text) {
  std::vector<Line> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const std::size_t blank = line.find(' ');
    lines.push_back(blank == std::string::npos
                        ? Line{line, ""}
                        : Line{line.substr(0, blank), line.substr(blank + 1)});
  }
  return lines;
}

// The environment a started program has that the agent was not given:
// "+entry" for a new or changed entry, "-entry" for one gone. Names the
// replay itself adds (the probe's controls, wine's own) are left out.
inline std::vector<std::string> EnvironmentChanges(const std::vector<std::string>& given,
                                                   const std::vector<std::string>& received) {
  auto ours = [](const std::string& entry) {
    return entry.compare(0, 8, "NTPROBE_") == 0 || entry.compare(0, 4, "WINE") == 0;
  };
  auto has = [](const std::vector<std::string>& list, const std::string& entry) {
    for (const std::string& e : list)
      if (e == entry) return true;
    return false;
  };
  std::vector<std::string> changes;
  for (const std::string& entry : received)
    if (!ours(entry) && !has(given, entry)) changes.push_back("+" + entry);
  for (const std::string& entry : given)
    if (!ours(entry) && !has(received, entry)) changes.push_back("-" + entry);
  return changes;
}

}  // namespace replay
