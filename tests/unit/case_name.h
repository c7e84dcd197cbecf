// Case names for parameterised tests from a row's `name`, so a row is its
// own test and --gtest_filter picks it: "lone carriage return kept" becomes
// LoneCarriageReturnKept.
#pragma once

#include <cctype>
#include <ostream>
#include <string>

namespace unit_test {

inline std::string CamelCase(const std::string& text) {
  std::string name;
  bool startWord = true;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\'') continue;  // "agent's" stays one word: AgentsDirectory
    if (std::isalnum(u) == 0) {
      startWord = true;
      continue;
    }
    name.push_back(startWord ? static_cast<char>(std::toupper(u)) : c);
    startWord = false;
  }
  return name;
}

struct CaseName {
  template <class ParamInfo>
  std::string operator()(const ParamInfo& info) const {
    return CamelCase(info.param.name);
  }
};

// Shows a row by its name in GoogleTest's messages; a test file brings it in
// with `using unit_test::operator<<;` where its rows are declared.
template <class Row>
auto operator<<(std::ostream& out, const Row& row) -> decltype(row.name, out) {
  return out << row.name;
}

}  // namespace unit_test
