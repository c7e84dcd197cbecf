// Drive letters for a scenario built somewhere else than the machine's own
// drives (the conformance pack builds every scenario in a temporary folder
// of its own): each drive letter the scenario names stands for a free letter
// of the machine, the ones the scenario adds (and C:) mapped to empty
// folders, the others left unmapped so they reach nothing. The set-up is
// translated on the way in, and what the platform observed on the way back,
// so the observations compare with the simulated ones as they are.
//
// A letter counts as a drive where it is followed by a colon at the start of
// a text or after a byte that is no letter or digit ("C:\x", "=D:=D:\y",
// "PATH=C:\a;d:b"); "prog:s" names no drive. The free letters are chosen so
// that none of them appears that way anywhere in the scenario's texts, so
// the translation back is exact.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "observe.h"

namespace replay {

// A set of letters A-Z as bits (A = bit 0), as GetLogicalDrives gives it.
using LetterSet = std::uint32_t;

inline LetterSet LetterBit(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  return letter >= 'A' && letter <= 'Z' ? LetterSet{1} << (letter - 'A') : 0;
}

inline bool Alphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The letters that stand as drives in `text`.
inline LetterSet DriveLetters(const std::string& text) {
  LetterSet letters = 0;
  for (std::size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i + 1] == ':' && (i == 0 || !Alphanumeric(text[i - 1]))) letters |= LetterBit(text[i]);
  return letters;
}

// A translation of drive letters, each way: to[x] is the letter x becomes
// (upper case), 0 when x stays.
struct LetterMap {
  char to[26] = {};
  LetterMap Inverse() const {
    LetterMap back;
    for (int i = 0; i < 26; ++i)
      if (to[i] != 0) back.to[to[i] - 'A'] = static_cast<char>('A' + i);
    return back;
  }
};

// Rewrites the drive letters of `text`, keeping each letter's case.
inline std::string Translate(std::string text, const LetterMap& map) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i + 1] != ':' || (i != 0 && Alphanumeric(text[i - 1]))) continue;
    const LetterSet bit = LetterBit(text[i]);
    if (bit == 0) continue;
    int index = 0;
    while ((LetterSet{1} << index) != bit) ++index;
    const char to = map.to[index];
    if (to == 0) continue;
    const bool lower = text[i] >= 'a';
    text[i] = lower ? static_cast<char>(to - 'A' + 'a') : to;
  }
  return text;
}

// Gives each letter of `needed` a letter of `free` that is in neither
// `needed` nor `avoid`, the highest free letters first, in the same order
// as the letters they stand for. False when there are too few.
inline bool ChooseLetters(LetterSet needed, LetterSet free, LetterSet avoid, LetterMap* map) {
  *map = LetterMap();
  std::vector<int> from;
  std::vector<int> to;
  for (int i = 0; i < 26; ++i)
    if (needed & (LetterSet{1} << i)) from.push_back(i);
  for (int i = 25; i >= 0 && to.size() < from.size(); --i) {
    const LetterSet bit = LetterSet{1} << i;
    if ((free & bit) && !(needed & bit) && !(avoid & bit)) to.insert(to.begin(), i);
  }
  if (to.size() < from.size()) return false;
  for (std::size_t k = 0; k < from.size(); ++k) map->to[from[k]] = static_cast<char>('A' + to[k]);
  return true;
}

// The record's text fields (job_record.h), the only part of it that holds
// paths, each read on its own: a field that follows one without a
// terminator still begins a text.
inline constexpr std::size_t kRecordFields[] = {0, 11, 22, 278, 534, 790, 1046};

inline std::string TranslateRecord(std::string bytes, const LetterMap& map) {
  for (std::size_t i = 0; i + 1 < std::size(kRecordFields); ++i) {
    const std::size_t start = kRecordFields[i];
    if (start >= bytes.size()) break;
    const std::size_t length = std::min(bytes.size(), kRecordFields[i + 1]) - start;
    bytes.replace(start, length, Translate(bytes.substr(start, length), map));
  }
  return bytes;
}

inline LetterSet RecordLetters(const std::string& bytes) {
  LetterSet letters = 0;
  for (std::size_t i = 0; i + 1 < std::size(kRecordFields); ++i) {
    const std::size_t start = kRecordFields[i];
    if (start >= bytes.size()) break;
    letters |=
        DriveLetters(bytes.substr(start, std::min(bytes.size(), kRecordFields[i + 1]) - start));
  }
  return letters;
}

// Where the word at `index` (0 first) of an item's value begins and ends,
// when it is hex ("none" and "dir" in place of a record are not).
inline bool HexWord(const std::string& value, std::size_t index, std::size_t* start,
                    std::size_t* end) {
  std::size_t at = 0;
  for (std::size_t k = 0; k < index; ++k) {
    at = value.find(' ', at);
    if (at == std::string::npos) return false;
    ++at;
  }
  std::size_t stop = value.find(' ', at);
  if (stop == std::string::npos) stop = value.size();
  if ((stop - at) % 2 != 0) return false;
  for (std::size_t i = at; i < stop; ++i) {
    const char c = value[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  *start = at;
  *end = stop;
  return true;
}

// The item's value with the hex text at `word` (0 first) translated.
inline std::string TranslateWord(const std::string& value, std::size_t word, const LetterMap& map,
                                 bool record = false) {
  std::size_t start = 0;
  std::size_t end = 0;
  if (!HexWord(value, word, &start, &end)) return value;
  const std::string bytes = FromHex(value.substr(start, end - start));
  const std::string moved = record ? TranslateRecord(bytes, map) : Translate(bytes, map);
  return value.substr(0, start) + Hex(moved) + value.substr(end);
}

// Which hex text of an item holds paths or texts that may name drives:
// the word's index, or -1 for none.
inline int TextWord(const std::string& key, bool setup) {
  if (setup) {
    for (const char* k : {"dir", "prog", "prog64", "file", "rofile", "startdir", "env", "cmdline",
                          "watch", "looked"})
      if (key == k) return 0;
    for (const char* k : {"record", "act", "hold"})
      if (key == k) return 1;
    return -1;
  }
  for (const char* k :
       {"module", "cmdline", "cwd", "envchange", "stdout", "stderr", "setupfail", "path", "record"})
    if (key == k) return 0;
  return -1;
}

// A set-up (setup = true) or an observation with its drive letters
// translated; "drive X" lines name the translated letter.
inline std::string TranslateItems(const std::string& text, const LetterMap& map, bool setup) {
  std::string out;
  for (const Line& line : Lines(text)) {
    std::string value = line.value;
    if (setup && line.key == "drive" && !value.empty()) {
      value = Translate(value.substr(0, 1) + ":", map).substr(0, 1);
    } else {
      const int word = TextWord(line.key, setup);
      if (word >= 0)
        value = TranslateWord(value, static_cast<std::size_t>(word), map, line.key == "record");
    }
    out += Item(line.key, value);
  }
  return out;
}

// Every drive letter that appears in the texts of a set-up or an
// observation (its hex texts decoded; the record's texts only).
inline LetterSet LettersOfItems(const std::string& text, bool setup) {
  LetterSet letters = 0;
  for (const Line& line : Lines(text)) {
    if (setup && line.key == "drive") letters |= LetterBit(line.value.empty() ? 0 : line.value[0]);
    const int word = TextWord(line.key, setup);
    if (word < 0) continue;
    std::size_t start = 0;
    std::size_t end = 0;
    if (!HexWord(line.value, static_cast<std::size_t>(word), &start, &end)) continue;
    const std::string bytes = FromHex(line.value.substr(start, end - start));
    letters |= line.key == "record" ? RecordLetters(bytes) : DriveLetters(bytes);
  }
  return letters;
}

}  // namespace replay
