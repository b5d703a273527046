// Test support: regular expressions (ECMAScript, as std::regex) over text. Compiled in this file alone:
// each file that instantiates std::regex costs seconds of build time, which a test file then adds to
// every rebuild after an edit of a header it includes.
#ifndef ZORV_SKIV_TESTING_SUPPORT_TEXTMATCH_H
#define ZORV_SKIV_TESTING_SUPPORT_TEXTMATCH_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace zorv {
namespace skiv {
namespace test {

// One match: where it starts in the text, and its groups, the whole match first; a group that took
// no part in the match is empty.
struct Match {
  std::size_t position = 0;
  std::vector<std::string> groups;
  const std::string& operator[](std::size_t group) const { return groups[group]; }
};

class Pattern {
 public:
  explicit Pattern(const std::string& pattern);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // Whether the whole of text matches, with its groups in match when given.
  bool matchesWhole(const std::string& text, Match* match = nullptr) const;
  // Whether a part of text matches, with the first such part in match when given.
  bool search(const std::string& text, Match* match = nullptr) const;
  // Every match in text, one after the other.
  std::vector<Match> all(const std::string& text) const;

 private:
  bool find(const std::string& text, Match* match, bool whole) const;

  struct Compiled;
  std::unique_ptr<Compiled> compiled;
};

// Pattern(pattern).search(text, match), for a pattern used once.
bool search(const std::string& text, const std::string& pattern, Match* match = nullptr);

}  // namespace test
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TESTING_SUPPORT_TEXTMATCH_H
