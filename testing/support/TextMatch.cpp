/*
 * Keeps std::regex behind an opaque compiled pattern. Whole and partial tests share find, which
 * differs only in the std call it picks, and matchOf copies each result into owned strings, so a
 * Match stays valid after the searched text is gone.
 */
#include "support/TextMatch.h"

#include <regex>

namespace zorv {
namespace skiv {
namespace test {

struct Pattern::Compiled {
  std::regex regex;
};

namespace {

Match matchOf(const std::smatch& found) {
  Match match;
  match.position = static_cast<std::size_t>(found.position(0));
  for (const std::ssub_match& group : found) {
    match.groups.push_back(group.matched ? group.str() : std::string());
  }
  return match;
}

}  // namespace

// An invalid pattern throws std::regex_error here, before any matching.
Pattern::Pattern(const std::string& pattern) : compiled(new Compiled{std::regex(pattern)}) {}

// Defined where Compiled is complete, because unique_ptr needs the full type to delete it.
Pattern::~Pattern() = default;

bool Pattern::matchesWhole(const std::string& text, Match* match) const {
  return find(text, match, true);
}

bool Pattern::search(const std::string& text, Match* match) const {
  return find(text, match, false);
}

bool Pattern::find(const std::string& text, Match* match, bool whole) const {
  std::smatch found;
  if (!(whole ? std::regex_match(text, found, compiled->regex)
              : std::regex_search(text, found, compiled->regex))) {
    // On failure the caller's match keeps its old content.
    return false;
  }
  if (match != nullptr) {
    *match = matchOf(found);
  }
  return true;
}

// Matches do not overlap: "aa" in "aaaa" is found at positions 0 and 2.
std::vector<Match> Pattern::all(const std::string& text) const {
  std::vector<Match> matches;
  for (std::sregex_iterator it(text.begin(), text.end(), compiled->regex), end; it != end; ++it) {
    matches.push_back(matchOf(*it));
  }
  return matches;
}

bool search(const std::string& text, const std::string& pattern, Match* match) {
  return Pattern(pattern).search(text, match);
}

}  // namespace test
}  // namespace skiv
}  // namespace zorv
