#include "CallSites.h"

#include <algorithm>
#include <tuple>

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

// Compared with the message after its trailing white space is gone, so neither marker may end in
// white space.
constexpr std::string_view kEnter = "Enter >>>>";
constexpr std::string_view kExit = "Exit <<<<<";
// The library's namespaces, which the table leaves out of an operation's name.
constexpr std::string_view kLibraryNamespaces[] = {"zorv::", "skiv::"};
// How gcc and clang name an anonymous namespace, a lambda within a function, and template arguments.
constexpr std::string_view kAnonymousNamespaces[] = {"{anonymous}::", "(anonymous namespace)::"};
constexpr std::string_view kLambdas[] = {"::<lambda", "::(anonymous class)::", "::(lambda at "};
constexpr std::string_view kTemplateArguments[] = {" [with ", " ["};

// The colon lets a name run on through its qualifiers, and the tilde admits destructors.
bool isNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
         c == '~';
}

// In one pass, as a text of another file may hold what thousands of times.
void eraseAll(std::string& text, std::string_view what) {
  std::string kept;
  std::size_t from = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, from)) {
    kept.append(text, from, at - from);
    from = at + what.size();
  }
  if (from > 0) {
    kept.append(text, from, std::string::npos);
    text = std::move(kept);
  }
}

// Start of the name that ends at end: identifiers joined by "::", with balanced template arguments.
std::size_t nameStart(const std::string& text, std::size_t end) {
  std::size_t at = end;
  static constexpr std::string_view kCallOperator = "operator()";
  // The parentheses of a call operator are no name bytes and would stop the walk below at once, so
  // they are stepped over together with the word.
  if (at >= kCallOperator.size() &&
      text.compare(at - kCallOperator.size(), kCallOperator.size(), kCallOperator) == 0) {
    at -= kCallOperator.size();
  } else {
    // For "A::operator<<" the two symbols are stepped over, then "operator", and the walk goes on
    // from "A::". When that word is not in front of the symbols, at stays put, and a closing '>'
    // is taken as the end of template arguments.
    std::size_t symbols = at;
    while (symbols > 0 &&
           std::string_view("+-*/%^&|!=<>,[]").find(text[symbols - 1]) != std::string_view::npos) {
      --symbols;
    }
    static constexpr std::string_view kOperator = "operator";
    if (symbols < at && symbols >= kOperator.size() &&
        text.compare(symbols - kOperator.size(), kOperator.size(), kOperator) == 0) {
      at = symbols - kOperator.size();
    }
  }
  while (at > 0) {
    const char c = text[at - 1];
    // Jumps to the matching '<', so blanks and commas between the brackets do not end the name:
    // "Map<int, Set<int>>::add" stays whole. Brackets that do not balance end the walk.
    if (c == '>') {
      int depth = 0;
      std::size_t open = at;
      while (open > 0) {
        --open;
        depth += text[open] == '>' ? 1 : text[open] == '<' ? -1 : 0;
        if (depth == 0) {
          break;
        }
      }
      if (depth != 0) {
        break;
      }
      at = open;
    } else if (isNameByte(c)) {
      --at;
    } else {
      break;
    }
  }
  return at;
}

}  // namespace

std::string operationOf(std::string_view function) {
  std::string text(function);
  for (std::string_view anonymous : kAnonymousNamespaces) {
    eraseAll(text, anonymous);
  }
  for (std::string_view lambda : kLambdas) {
    // Cutting here leaves the enclosing function: "void A::f()::<lambda(int)>" becomes "void
    // A::f()", and the operation is A::f.
    const std::size_t at = text.find(lambda);
    if (at != std::string::npos) {
      text.erase(at);
    }
  }
  // Only a closing bracket at the very end marks such a list, so "int& A::operator[](int)" is not
  // cut at its own brackets.
  if (!text.empty() && text.back() == ']') {
    for (std::string_view arguments : kTemplateArguments) {
      const std::size_t at = text.find(arguments);
      if (at != std::string::npos) {
        text.erase(at);
        break;
      }
    }
  }
  // The parameter list is the last parenthesised group; what follows it are qualifiers such as const.
  const std::size_t close = text.rfind(')');
  std::size_t open = std::string::npos;
  if (close != std::string::npos) {
    int depth = 0;
    // The first index visited is close itself. Counting depth passes over inner groups: in "void
    // f(int (*)(char)) const" the match is the parenthesis right after f.
    for (std::size_t at = close + 1; at-- > 0;) {
      depth += text[at] == ')' ? 1 : text[at] == '(' ? -1 : 0;
      if (depth == 0) {
        open = at;
        break;
      }
    }
  }
  // A name without a parameter list is returned unchanged, and so is one with no name in front of
  // the list.
  if (open == std::string::npos) {
    return std::string(function);
  }
  std::size_t end = open;
  while (end > 0 && text[end - 1] == ' ') {
    --end;
  }
  std::size_t start = nameStart(text, end);
  if (start == end) {
    return std::string(function);
  }
  for (bool dropped = true; dropped;) {
    dropped = false;
    for (std::string_view space : kLibraryNamespaces) {
      // "zorv::skiv::A::run" loses six characters twice and leaves "A::run". The length test keeps
      // a prefix that is the whole name, so the result is never empty.
      if (text.compare(start, space.size(), space) == 0 && end - start > space.size()) {
        start += space.size();
        dropped = true;
      }
    }
  }
  return text.substr(start, end - start);
}

CallSite callSiteOf(const CallSiteText& entry) {
  CallSite site;
  const std::string_view file(entry.file);
  const std::size_t slash = file.find_last_of("/\\");
  site.file = std::string(slash == std::string_view::npos ? file : file.substr(slash + 1));
  site.line = entry.line;
  site.operation = operationOf(entry.operation);
  site.tag = entry.tag;
  std::string_view message(entry.message);
  while (!message.empty() && std::string_view(" \t\n\r\v\f").find(message.back()) != std::string_view::npos) {
    message.remove_suffix(1);
  }
  site.message = std::string(message);
  site.kind = message == kEnter  ? RecordKind::Enter
              : message == kExit ? RecordKind::Exit
                                 : RecordKind::Failure;
  site.formatted = message.find('%') != std::string_view::npos;
  return site;
}

void arrangeCallSites(std::vector<CallSite>& sites) {
  const auto key = [](const CallSite& site) {
    // kind and formatted are left out since both follow from the message.
    return std::tie(site.file, site.line, site.message, site.tag, site.operation);
  };
  std::sort(sites.begin(), sites.end(),
            [&](const CallSite& a, const CallSite& b) { return key(a) < key(b); });
  // std::unique drops only neighbours, so it needs the sort above with the same key.
  sites.erase(std::unique(sites.begin(), sites.end(),
                          [&](const CallSite& a, const CallSite& b) { return key(a) == key(b); }),
              sites.end());
}

const std::vector<CallSite>& builtCallSites() {
  // Built on the first call; initialization of a local static is thread-safe, and the reference
  // stays valid until the program's static objects are destroyed.
  static const std::vector<CallSite> sites = [] {
    std::vector<CallSite> built;
    for (std::size_t i = 0; i < kBuiltCallSiteTextCount; ++i) {
      built.push_back(callSiteOf(kBuiltCallSiteTexts[i]));
    }
    arrangeCallSites(built);
    return built;
  }();
  return sites;
}

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
