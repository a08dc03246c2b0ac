#include "handler/search_replace.h"

#include <fmt/printf.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "handler/quote_scan.h"
#include "serialize/is_serialized.h"
#include "serialize/marshal.h"
#include "serialize/unmarshal.h"
#include "util/debug.h"
#include "util/sql_escape.h"
#include "util/strings.h"

namespace coralvane::handler {

namespace {

using serialize::PhpList;
using serialize::PhpMap;
using serialize::PhpValue;

constexpr std::string_view kRawHtmlOpen = "[vc_raw_html]";
constexpr std::string_view kRawHtmlClose = "[/vc_raw_html]";
constexpr std::string_view kNullToken = "{CRLVN_NULL}";
constexpr std::string_view kBinaryToken = "{CRLVN_BINARY}";

// White space as the row pattern's \s matches it.
bool isPatternSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool containsLineFeed(std::string_view text, size_t from, size_t to) {
  return to > from && std::memchr(text.data() + from, '\n', to - from) != nullptr;
}

// Whether the text holds a serialized object head: O:<digits>:"<class>".
bool hasObjectInstance(std::string_view text) {
  size_t pos = 0;
  while ((pos = text.find("O:", pos)) != std::string_view::npos) {
    size_t i = pos + 2;
    while (i < text.size() && isDigit(text[i])) ++i;
    if (i > pos + 2 && i + 2 < text.size() && text[i] == ':' && text[i + 1] == '"' &&
        text[i + 2] != '"') {
      // Without a later quote no head further on can be complete either.
      return text.find('"', i + 3) != std::string_view::npos;
    }
    ++pos;
  }
  return false;
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isSchemeChar(char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return isAlpha(x) ? (x | 0x20) == (y | 0x20) : x == y;
         });
}

// A URL taken apart: "scheme:" + rest, rest being "//" + authority and
// the path; host is the authority without user, password and port.
struct UrlParts {
  std::string_view scheme;
  std::string_view rest;
  std::string_view host;
};

// The parts of a URL with a non-empty scheme and host, or nothing.
std::optional<UrlParts> splitUrl(std::string_view text) {
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return std::nullopt;
  }
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return std::nullopt;
  for (size_t i = 1; i < colon; ++i) {
    if (!isSchemeChar(text[i])) return std::nullopt;
  }
  UrlParts parts{.scheme = text.substr(0, colon), .rest = text.substr(colon + 1), .host = {}};
  if (parts.rest.substr(0, 2) != "//") return std::nullopt;
  std::string_view authority = parts.rest.substr(2);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  std::string_view port;
  if (!host.empty() && host[0] == '[') {
    size_t bracket = host.find(']');
    if (bracket == std::string_view::npos) return std::nullopt;
    port = host.substr(bracket + 1);
    if (!port.empty() && port[0] != ':') return std::nullopt;
    host = host.substr(0, bracket + 1);
  } else {
    size_t portColon = host.rfind(':');
    if (portColon != std::string_view::npos) {
      port = host.substr(portColon);
      host = host.substr(0, portColon);
    }
  }
  for (size_t i = 1; i < port.size(); ++i) {
    if (!isDigit(port[i])) return std::nullopt;
  }
  if (host.empty() || host == "[]") return std::nullopt;
  for (char c : host) {
    if (c == ' ' || c == '{' || c == '}' || c == '|' || c == '\\' || c == '^' || c == '`')
      return std::nullopt;
  }
  parts.host = host;
  return parts;
}

// The form of the old host at the position, judged by what stands before
// it in the value as the row writes it (JSON's "\/" is "\\/" there).
UrlForm classifyHost(std::string_view value, size_t at, std::string_view otherScheme) {
  std::string_view before = value.substr(0, at);
  if (before.size() >= 6 && equalsIgnoringCase(before.substr(before.size() - 6), "%2F%2F")) {
    return UrlForm::UrlEncoded;
  }
  size_t p = before.size();
  bool escaped = false;
  for (int slash = 0; slash < 2; ++slash) {
    if (p == 0 || before[p - 1] != '/') return UrlForm::Other;
    --p;
    for (; p > 0 && before[p - 1] == '\\'; --p) escaped = true;
  }
  if (escaped) return UrlForm::JsonEscaped;
  if (p == 0 || before[p - 1] != ':') return UrlForm::SchemeLess;
  size_t start = p - 1;
  while (start > 0 && isSchemeChar(before[start - 1])) --start;
  std::string_view scheme = before.substr(start, p - 1 - start);
  if (!otherScheme.empty() && equalsIgnoringCase(scheme, otherScheme)) {
    return UrlForm::OtherScheme;
  }
  return UrlForm::Other;
}

// The text as JSON writes it by default: every "/" as "\/".
std::string jsonEscaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

// The text as a URL query value: every byte but letters, digits and
// "-_.~" as "%" and two hexadecimal digits.
std::string urlEncoded(std::string_view text, bool upperCase) {
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (char c : text) {
    if (isAlpha(c) || isDigit(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
      continue;
    }
    auto b = static_cast<unsigned char>(c);
    out += '%';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> makeBase64Values() {
  std::array<int8_t, 256> values{};
  for (auto& v : values) v = -1;
  for (int i = 0; i < 64; ++i)
    values[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
  return values;
}
constexpr auto kBase64Values = makeBase64Values();

// Standard base64 with "=" padding; false for any other text.
bool base64Decode(std::string_view in, std::string& out) {
  if (in.empty() || in.size() % 4 != 0) return false;
  out.reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    bool last = i + 4 == in.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = in[i + k];
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return false;  // data after padding
      v[k] = kBase64Values[static_cast<unsigned char>(c)];
      if (v[k] < 0) return false;
    }
    uint32_t bits = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>(bits >> 16));
    if (pad < 2) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(bits & 0xFF));
  }
  return true;
}

void base64Encode(std::string_view in, std::string& out) {
  out.reserve(out.size() + (in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t bits = (static_cast<unsigned char>(in[i]) << 16) |
                    (static_cast<unsigned char>(in[i + 1]) << 8) |
                    static_cast<unsigned char>(in[i + 2]);
    out.push_back(kBase64Alphabet[bits >> 18]);
    out.push_back(kBase64Alphabet[(bits >> 12) & 63]);
    out.push_back(kBase64Alphabet[(bits >> 6) & 63]);
    out.push_back(kBase64Alphabet[bits & 63]);
  }
  size_t rest = in.size() - i;
  if (rest == 0) return;
  uint32_t bits = static_cast<unsigned char>(in[i]) << 16;
  if (rest == 2) bits |= static_cast<unsigned char>(in[i + 1]) << 8;
  out.push_back(kBase64Alphabet[bits >> 18]);
  out.push_back(kBase64Alphabet[(bits >> 12) & 63]);
  out.push_back(rest == 2 ? kBase64Alphabet[(bits >> 6) & 63] : '=');
  out.push_back('=');
}

// Splits a row statement: INSERT \s+ INTO \s+ `<table>` \s+ VALUES \s+ (<values>);
// over the whole text, the table name being the shortest backtick-quoted run
// that lets the rest match, no line feed in the name or the values.
bool parseInsertShape(std::string_view q, std::string_view& table, std::string_view& values) {
  auto skipSpace = [&](size_t& p) {
    size_t start = p;
    while (p < q.size() && isPatternSpace(q[p])) ++p;
    return p > start;
  };
  if (q.substr(0, 6) != "INSERT") return false;
  size_t p = 6;
  if (!skipSpace(p) || q.substr(p, 4) != "INTO") return false;
  p += 4;
  if (!skipSpace(p) || p >= q.size() || q[p] != '`') return false;
  if (q.size() < 2 || q.substr(q.size() - 2) != ");") return false;
  size_t nameStart = p + 1;
  size_t valuesEnd = q.size() - 2;
  // Found once: testing each candidate's span again would make a row full of
  // backticks take quadratic time.
  size_t firstFeed = q.find('\n', nameStart);
  size_t lastFeed = q.rfind('\n');
  for (size_t close = q.find('`', nameStart + 1); close != std::string_view::npos;
       close = q.find('`', close + 1)) {
    if (firstFeed < close) return false;  // the name would span lines
    size_t r = close + 1;
    if (!skipSpace(r) || q.substr(r, 6) != "VALUES") continue;
    r += 6;
    if (!skipSpace(r) || r >= q.size() || q[r] != '(') continue;
    size_t valuesStart = r + 1;
    if (valuesStart > valuesEnd) continue;
    if (lastFeed != std::string_view::npos && lastFeed >= valuesStart) continue;
    table = q.substr(nameStart, close - nameStart);
    values = q.substr(valuesStart, valuesEnd - valuesStart);
    return true;
  }
  return false;
}

// Position of the quote that closes a literal whose content starts at i,
// or of the first byte that ends it unclosed (a backslash before a line feed
// or the end of the text), or n. Kept out of line: it is the hottest loop of
// every row, and the callers' state should not crowd its registers.
[[gnu::noinline]] size_t closingQuote(const char* base, size_t i, size_t n) {
  while ((i = FindQuoteOrBackslash(base, i, n)) < n) {
    if (base[i] == '\'') return i;
    if (i + 1 >= n || base[i + 1] == '\n') return i;
    i += 2;
  }
  return n;
}

// Calls onLiteral(gap, content) for every match of '([^'\\]+|\\.)*' in the
// text, left to right, with the text between the previous match (or the
// start) and this one; stops early when onLiteral returns false. Returns the
// number of matches passed on; end is set to the end of the last one.
template <typename F>
size_t forEachLiteral(std::string_view text, size_t& end, F&& onLiteral) {
  const char* base = text.data();
  size_t n = text.size();
  size_t count = 0;
  size_t pos = 0;
  end = 0;
  while (pos < n) {
    const void* quote = std::memchr(base + pos, '\'', n - pos);
    if (!quote) break;
    size_t start = static_cast<const char*>(quote) - base;
    size_t i = closingQuote(base, start + 1, n);
    bool closed = i < n && base[i] == '\'';
    if (!closed) {
      // A match cannot pass this point, nor can one from any quote before
      // it, all of which were escaped.
      if (i >= n) break;
      pos = i + 1;
      continue;
    }
    ++count;
    const bool more = onLiteral(std::string_view(base + end, start - end),
                                std::string_view(base + start + 1, i - start - 1));
    pos = end = i + 1;
    if (!more) break;
  }
  return count;
}

// Whether the text between two values of a row is white space around one
// comma, or, before the first and after the last value (comma false), white
// space only.
bool isValueSeparator(std::string_view gap, bool comma) {
  // The dump writes exactly one comma: decide that without the loop.
  if (gap.size() == 1 && gap[0] == ',') return comma;
  bool seen = !comma;
  for (char c : gap) {
    if (c == ',' && !seen) {
      seen = true;
    } else if (!isPatternSpace(c)) {
      return false;
    }
  }
  return seen;
}

// The bytes of all strings in the value, keys included; iterative, so any
// depth is fine.
size_t stringBytes(const PhpValue& root) {
  size_t total = 0;
  std::vector<const PhpValue*> pending{&root};
  while (!pending.empty()) {
    const PhpValue* value = pending.back();
    pending.pop_back();
    if (value->Is<std::string>()) {
      total += value->As<std::string>().size();
    } else if (value->Is<PhpList>()) {
      for (const auto& item : value->As<PhpList>()) pending.push_back(&item);
    } else if (value->Is<PhpMap>()) {
      for (const auto& entry : value->As<PhpMap>().entries) {
        total += entry.first.size();
        pending.push_back(&entry.second);
      }
    }
  }
  return total;
}

}  // namespace

bool LeftoverUrls::Any() const {
  for (int64_t count : values) {
    if (count > 0) return true;
  }
  return false;
}

SearchReplace::Pair::Pair(std::vector<std::pair<std::string, std::string>> pairs,
                          const std::vector<std::string>& anchorTexts) {
  // Longest first, so that of the texts found at one place the longest wins.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (auto& [searchText, replaceText] : pairs) {
    Text text{.search = std::move(searchText), .replace = std::move(replaceText)};
    std::string_view anchor = text.search;
    if (pairs.size() > 1) {
      for (const auto& candidate : anchorTexts) {
        size_t at = candidate.empty() ? std::string::npos : text.search.find(candidate);
        if (at != std::string::npos) {
          anchor = candidate;
          text.offset = at;
          break;
        }
      }
    }
    text.anchor = anchors.size();
    for (size_t i = 0; i < anchors.size(); ++i) {
      if (anchors[i].Needle() == anchor) text.anchor = i;
    }
    if (text.anchor == anchors.size()) anchors.emplace_back(std::string(anchor));
    maxOffset = std::max(maxOffset, text.offset);
    texts.push_back(std::move(text));
  }
}

size_t SearchReplace::Pair::Find(std::string_view text, size_t from, size_t& which,
                                 Cursor* cursor) const {
  which = 0;
  if (texts.size() == 1) return anchors[0].Find(text, from);
  // Every match holds its anchor, so walking the anchors' occurrences in
  // order finds them all; a match found through a later occurrence can
  // start earlier only while that occurrence lies within maxOffset.
  constexpr size_t kInline = 4;
  size_t inlineNext[kInline];
  std::vector<size_t> heapNext;
  size_t* next = inlineNext;
  if (anchors.size() > kInline) {
    heapNext.resize(anchors.size());
    next = heapNext.data();
  }
  if (cursor && cursor->next.size() != anchors.size()) {
    cursor->next.assign(anchors.size(), std::string_view::npos);
    cursor->known.assign(anchors.size(), false);
  }
  for (size_t a = 0; a < anchors.size(); ++a) {
    // An earlier call's first occurrence at or after its start is still the
    // first one at or after from, unless from has passed it; so an anchor
    // that does not occur is looked for once, not once per match.
    if (cursor && cursor->known[a] &&
        (cursor->next[a] == std::string_view::npos || cursor->next[a] >= from)) {
      next[a] = cursor->next[a];
      continue;
    }
    next[a] = anchors[a].Find(text, from);
    if (cursor) {
      cursor->next[a] = next[a];
      cursor->known[a] = true;
    }
  }
  size_t best = std::string_view::npos;
  size_t bestSize = 0;
  for (;;) {
    size_t a = 0;
    for (size_t i = 1; i < anchors.size(); ++i) {
      if (next[i] < next[a]) a = i;
    }
    const size_t at = next[a];
    if (at == std::string_view::npos) break;
    if (best != std::string_view::npos && at > best + maxOffset) break;
    for (size_t i = 0; i < texts.size(); ++i) {
      const Text& t = texts[i];
      if (t.anchor != a || t.offset > at - from) continue;
      const size_t start = at - t.offset;
      const size_t size = t.search.size();
      if (start > best || (start == best && size <= bestSize)) continue;
      if (text.size() - start < size ||
          std::memcmp(text.data() + start, t.search.data(), size) != 0)
        continue;
      best = start;
      bestSize = size;
      which = i;
    }
    // Once a match is found, only occurrences that could start one further
    // left are of interest: look no further than that.
    std::string_view scope = text;
    if (best != std::string_view::npos) {
      scope = text.substr(0, std::min(text.size(), best + maxOffset + anchors[a].Needle().size()));
    }
    next[a] = anchors[a].Find(scope, at + 1);
  }
  return best;
}

bool SearchReplace::Pair::In(std::string_view text) const {
  size_t which;
  return Find(text, 0, which, nullptr) != std::string_view::npos;
}

bool SearchReplace::preparePairs() {
  if (search.empty() || replace.empty()) return false;
  if (search.size() != replace.size()) {
    if (reporter.write) {
      reporter.write(fmt::sprintf(
          "searchReplace: Replace: Cannot search and replace. There are %d items to search and "
          "%d items to replace\n",
          search.size(), replace.size()));
    }
    return false;
  }
  if (search != preparedSearch_ || replace != preparedReplace_ || hosts != preparedHosts_ ||
      onePass != preparedOnePass_) {
    preparedSearch_ = search;
    preparedReplace_ = replace;
    preparedHosts_ = hosts;
    preparedOnePass_ = onePass;
    rawPairs_.clear();
    escapedPairs_.clear();
    std::vector<std::string> rawHosts;
    std::vector<std::string> escapedHosts;
    for (const auto& change : hosts) {
      rawHosts.push_back(change.oldHost);
      escapedHosts.push_back(util::EscapeSQL(change.oldHost));
    }
    std::vector<std::pair<std::string, std::string>> raw;
    std::vector<std::pair<std::string, std::string>> escaped;
    for (size_t i = 0; i < search.size(); ++i) {
      if (search[i].empty()) continue;  // an empty search text matches nothing
      raw.emplace_back(search[i], replace[i]);
      escaped.emplace_back(util::EscapeSQL(search[i]), util::EscapeSQL(replace[i]));
    }
    if (onePass && !raw.empty()) {
      rawPairs_.emplace_back(std::move(raw), rawHosts);
      escapedPairs_.emplace_back(escaped, escapedHosts);
    } else {
      for (size_t i = 0; i < raw.size(); ++i) {
        rawPairs_.push_back(Pair({std::move(raw[i])}, rawHosts));
        escapedPairs_.push_back(Pair({escaped[i]}, escapedHosts));
      }
    }
    // The gate: for each escaped search text the first old host it holds,
    // or the text itself.
    gate_.clear();
    gateCoversHosts_ = true;
    for (const auto& [text, unused] : escaped) {
      std::string_view anchor = text;
      for (const auto& host : escapedHosts) {
        if (!host.empty() && text.find(host) != std::string::npos) {
          anchor = host;
          break;
        }
      }
      if (std::none_of(gate_.begin(), gate_.end(),
                       [&](const TextFinder& f) { return f.Needle() == anchor; })) {
        gate_.emplace_back(std::string(anchor));
      }
    }
    for (const auto& host : escapedHosts) {
      gateCoversHosts_ =
          gateCoversHosts_ && std::any_of(gate_.begin(), gate_.end(),
                                          [&](const TextFinder& f) { return f.Needle() == host; });
    }
    prepareHosts();
  }
  return !rawPairs_.empty();
}

void SearchReplace::prepareHosts() {
  watches_.clear();
  for (const auto& change : hosts) {
    if (change.oldHost.empty()) continue;
    const std::string host = util::EscapeSQL(change.oldHost);
    if (std::any_of(watches_.begin(), watches_.end(),
                    [&](const HostWatch& w) { return w.host.Needle() == host; })) {
      continue;
    }
    HostWatch watch{.host = TextFinder(host), .otherScheme = "", .within = {}};
    const std::string scheme = util::ToLower(change.oldScheme);
    if (scheme == "http") watch.otherScheme = "https";
    if (scheme == "https") watch.otherScheme = "http";
    for (const auto& other : hosts) {
      const std::string newHost = util::EscapeSQL(other.newHost);
      for (size_t at = newHost.find(host); at != std::string::npos;
           at = newHost.find(host, at + 1)) {
        watch.within.emplace_back(newHost, at);
      }
    }
    watches_.push_back(std::move(watch));
  }
}

void SearchReplace::startBudget(size_t size) {
  decodeBudget_ = kDecodeBudgetPerPair * (rawPairs_.size() + 1) * size + kDecodeBudgetFloor;
  overBudget_ = false;
}

bool SearchReplace::chargeDecode(size_t bytes) {
  if (overBudget_) return false;
  if (bytes > decodeBudget_) {
    overBudget_ = true;
    util::Debug("searchReplace: serialized strings nest deeper than the value's decode limit;",
                "the value stays as it is");
    return false;
  }
  decodeBudget_ -= bytes;
  return true;
}

bool SearchReplace::strReplace(std::string_view text, const Pair& pair, std::string& out) {
  size_t which;
  Pair::Cursor cursor;
  size_t pos = pair.Find(text, 0, which, &cursor);
  if (pos == std::string_view::npos) return false;
  size_t last = 0;
  do {
    const Pair::Text& found = pair.texts[which];
    out.append(text.data() + last, pos - last);
    out += found.replace;
    last = pos + found.search.size();
    pos = pair.Find(text, last, which, &cursor);
  } while (pos != std::string_view::npos);
  out.append(text.data() + last, text.size() - last);
  return true;
}

bool SearchReplace::replaceString(std::string_view text, const Pair& pair, std::string& out,
                                  int depth) {
  if (!serialize::IsSerialized(text)) return strReplace(text, pair, out);
  // Serialized text where the search text does not occur stays byte for byte.
  if (!pair.In(text)) return false;
  if (hasObjectInstance(text)) return false;
  int budget = serialize::kMaxDepth - depth;
  if (budget <= 0 || !chargeDecode(text.size())) return false;
  auto tree = serialize::UnMarshal(text, budget);
  if (!tree || tree->IsNull()) return false;
  if (!walker(*tree, pair, depth)) return false;
  size_t mark = out.size();
  if (!serialize::MarshalTo(out, *tree)) {
    out.resize(mark);
    return false;
  }
  return true;
}

bool SearchReplace::walker(PhpValue& value, const Pair& pair, int depth) {
  if (depth > serialize::kMaxDepth) return false;
  bool changed = false;
  if (value.Is<std::string>()) {
    std::string replaced;
    if (replaceString(value.As<std::string>(), pair, replaced, depth + 1)) {
      value.As<std::string>() = std::move(replaced);
      changed = true;
    }
  } else if (value.Is<PhpList>()) {
    for (auto& item : value.As<PhpList>()) changed |= walker(item, pair, depth + 1);
  } else if (value.Is<PhpMap>()) {
    for (auto& entry : value.As<PhpMap>().entries) changed |= walker(entry.second, pair, depth + 1);
  }
  return changed;
}

bool SearchReplace::replaceAll(std::string_view text, const std::vector<Pair>& pairs,
                               std::string& out) {
  if (pairs.size() == 1) return replaceString(text, pairs[0], out, 0);
  std::string current;
  bool changed = false;
  for (const auto& pair : pairs) {
    std::string next;
    if (replaceString(changed ? std::string_view(current) : text, pair, next, 0)) {
      current = std::move(next);
      changed = true;
    }
  }
  if (changed) out += current;
  return changed;
}

bool SearchReplace::rawHtmlBlocks(std::string_view text, std::string& out, int depth) {
  if (text.find(kRawHtmlOpen) == std::string_view::npos) return false;
  if (serialize::IsSerialized(text)) {
    // Rewrite the blocks inside the decoded strings, so lengths stay right.
    if (hasObjectInstance(text)) return false;
    int budget = serialize::kMaxDepth - depth;
    if (budget <= 0 || !chargeDecode(text.size())) return false;
    auto tree = serialize::UnMarshal(text, budget);
    if (!tree || tree->IsNull() || !rawHtmlWalker(*tree, depth)) return false;
    size_t mark = out.size();
    if (!serialize::MarshalTo(out, *tree)) {
      out.resize(mark);
      return false;
    }
    return true;
  }
  bool changed = false;
  size_t last = 0;
  size_t pos = 0;
  size_t open;
  // The closing tag found for an earlier opening one is also the next one
  // for a later opening tag before it: searching afresh for every opening
  // tag would make a text of many opening tags take quadratic time.
  size_t close = 0;
  while ((open = text.find(kRawHtmlOpen, pos)) != std::string_view::npos) {
    size_t contentStart = open + kRawHtmlOpen.size();
    if (close < contentStart + 1) close = text.find(kRawHtmlClose, contentStart + 1);
    if (close == std::string_view::npos) break;
    if (containsLineFeed(text, contentStart, close)) {
      // No block opened before this line feed can close without crossing it.
      pos = text.find('\n', contentStart) + 1;
      continue;
    }
    pos = close + kRawHtmlClose.size();
    std::string decoded;
    if (!base64Decode(text.substr(contentStart, close - contentStart), decoded)) continue;
    std::string replaced;
    if (!replaceAll(decoded, rawPairs_, replaced)) continue;
    out.append(text.data() + last, contentStart - last);
    base64Encode(replaced, out);
    last = close;
    changed = true;
  }
  if (changed) out.append(text.data() + last, text.size() - last);
  return changed;
}

bool SearchReplace::rawHtmlWalker(PhpValue& value, int depth) {
  if (depth > serialize::kMaxDepth) return false;
  bool changed = false;
  if (value.Is<std::string>()) {
    std::string replaced;
    if (rawHtmlBlocks(value.As<std::string>(), replaced, depth + 1)) {
      value.As<std::string>() = std::move(replaced);
      changed = true;
    }
  } else if (value.Is<PhpList>()) {
    for (auto& item : value.As<PhpList>()) changed |= rawHtmlWalker(item, depth + 1);
  } else if (value.Is<PhpMap>()) {
    for (auto& entry : value.As<PhpMap>().entries)
      changed |= rawHtmlWalker(entry.second, depth + 1);
  }
  return changed;
}

bool SearchReplace::replaceExtendedInto(std::string_view text, const std::vector<Pair>& pairs,
                                        std::string& out) {
  std::string blocks;
  std::string_view current = text;
  bool changed = false;
  if (isWpBakeryActive && rawHtmlBlocks(text, blocks, 0)) {
    current = blocks;
    changed = true;
  }
  if (replaceAll(current, pairs, out)) return true;
  if (changed) out += current;
  return changed;
}

std::string SearchReplace::Replace(std::string_view text) {
  if (!preparePairs()) return std::string(text);
  startBudget(text.size());
  std::string out;
  if (!replaceAll(text, rawPairs_, out) || overBudget_) return std::string(text);
  return out;
}

PhpValue SearchReplace::Replace(PhpValue value) {
  if (!preparePairs()) return value;
  startBudget(stringBytes(value));
  PhpValue result = value;
  for (const auto& pair : rawPairs_) walker(result, pair, 0);
  return overBudget_ ? value : result;
}

std::string SearchReplace::ReplaceExtended(std::string_view text) {
  if (!preparePairs()) return std::string(text);
  startBudget(text.size());
  std::string out;
  if (!replaceExtendedInto(text, rawPairs_, out) || overBudget_) return std::string(text);
  return out;
}

unsigned SearchReplace::appendInsertItem(std::string_view content, std::string& out) {
  if (content == kNullToken) {
    out += "NULL";
    return 0;
  }
  if (content.substr(0, kBinaryToken.size()) == kBinaryToken) {
    out += "UNHEX('";
    out += content.substr(kBinaryToken.size());
    out += "')";
    return 0;
  }
  out += '\'';
  const size_t mark = out.size();
  startBudget(content.size());
  // The escaped value holds an escaped search text wherever the value holds
  // the search text, and every escaped search text holds one of the gate's
  // texts: a value without any of them has nothing to replace.
  const bool candidate =
      !rawPairs_.empty() &&
      (std::any_of(
           gate_.begin(), gate_.end(),
           [&](const TextFinder& f) { return f.Find(content) != std::string_view::npos; }) ||
       (isWpBakeryActive && content.find(kRawHtmlOpen) != std::string_view::npos));
  int serialized = -1;  // not looked at yet
  auto isSerialized = [&] {
    if (serialized < 0) serialized = serialize::IsSerialized(content);
    return serialized == 1;
  };
  bool changed = false;
  if (!candidate) {
    // nothing to replace
  } else if (isSerialized()) {
    std::string replaced;
    if (replaceExtendedInto(util::UndoEscapeSQL(content), rawPairs_, replaced)) {
      util::AppendEscapeSQL(out, replaced);
      changed = true;
    }
  } else {
    changed = replaceExtendedInto(content, escapedPairs_, out);
  }
  // A value that ran out of decode budget stays whole, not half replaced.
  const bool kept = !changed || overBudget_;
  if (kept) {
    out.resize(mark);
    out += content;
  }
  unsigned forms = 0;
  // Without a gate text there is no old host either, when the gate holds them all.
  if (!watches_.empty() && (candidate || !gateCoversHosts_)) {
    forms = leftoverForms(std::string_view(out).substr(mark), kept && isSerialized());
  }
  out += '\'';
  return forms;
}

unsigned SearchReplace::leftoverForms(std::string_view value, bool serialized) const {
  unsigned forms = 0;
  int hasObject = -1;  // not looked at yet
  for (const auto& watch : watches_) {
    for (size_t at = watch.host.Find(value); at != std::string_view::npos;
         at = watch.host.Find(value, at + 1)) {
      if (std::any_of(watch.within.begin(), watch.within.end(), [&](const auto& newHost) {
            return at >= newHost.second &&
                   value.substr(at - newHost.second).starts_with(newHost.first);
          })) {
        continue;
      }
      // The whole of a value with an object stays as it was, whatever form.
      if (hasObject < 0) hasObject = serialized && hasObjectInstance(util::UndoEscapeSQL(value));
      if (hasObject) return 1u << static_cast<unsigned>(UrlForm::SerializedObject);
      forms |= 1u << static_cast<unsigned>(classifyHost(value, at, watch.otherScheme));
    }
  }
  return forms;
}

bool SearchReplace::ReplaceInsertQueryInto(std::string_view query, std::string& out) {
  out.clear();
  std::string_view table;
  std::string_view values;
  if (!parseInsertShape(query, table, values)) return false;
  if (!preparePairs()) {
    rawPairs_.clear();
    escapedPairs_.clear();
    gate_.clear();
    watches_.clear();
    preparedSearch_.clear();
    preparedReplace_.clear();
    preparedHosts_.clear();
  }
  out.reserve(query.size() + query.size() / 16 + 64);
  out += "INSERT INTO `";
  out += table;
  out += "` VALUES (";
  bool oneRow = true;
  bool first = true;
  size_t end = 0;
  std::array<int64_t, kUrlFormCount> valueForms{};
  unsigned rowForms = 0;
  size_t count = forEachLiteral(values, end, [&](std::string_view gap, std::string_view content) {
    if (!isValueSeparator(gap, !first)) {
      oneRow = false;
      return false;
    }
    if (!first) out += ", ";
    first = false;
    if (const unsigned forms = appendInsertItem(content, out); forms != 0) {
      rowForms |= forms;
      for (size_t f = 0; f < kUrlFormCount; ++f) valueForms[f] += (forms >> f) & 1;
    }
    return true;
  });
  if (count == 0) {
    util::Debug("The value match in the query does not match");
    out.clear();
    return false;
  }
  // Anything else between the literals (an unquoted value, the end of one
  // row and the start of the next) would be lost or merged by the rewrite.
  if (!oneRow || !isValueSeparator(values.substr(end), false)) {
    util::Debug("ReplaceInsertQuery: the values are not one row of quoted literals;",
                "the row stays as it is");
    out.clear();
    return false;
  }
  out += ");";
  for (size_t f = 0; f < kUrlFormCount; ++f) {
    leftovers.values[f] += valueForms[f];
    leftovers.rows[f] += (rowForms >> f) & 1;
  }
  return true;
}

std::pair<std::string, bool> SearchReplace::ReplaceInsertQuery(std::string_view query) {
  std::string out;
  if (!ReplaceInsertQueryInto(query, out)) return {std::string(query), false};
  return {std::move(out), true};
}

namespace {

// Adds the pair unless its search text is already there: the earlier pair
// has replaced every occurrence.
void addPair(SearchReplace& sr, std::string search, std::string replace) {
  if (std::find(sr.search.begin(), sr.search.end(), search) != sr.search.end()) return;
  sr.search.push_back(std::move(search));
  sr.replace.push_back(std::move(replace));
}

// The pairs from the other forms of the old URL to the same forms of the new one.
void addFormPairs(SearchReplace& sr, const UrlParts& old, const UrlParts& now,
                  std::string_view oldUrl, std::string_view newUrl) {
  std::vector<std::pair<std::string, std::string>> plain = {
      {std::string(oldUrl), std::string(newUrl)}};
  const std::string scheme = util::ToLower(old.scheme);
  if (scheme == "http" || scheme == "https") {
    // Both schemes of the old site lead to the new site as it is served.
    plain.emplace_back((scheme == "http" ? "https:" : "http:") + std::string(old.rest), newUrl);
  }
  plain.emplace_back(old.rest, now.rest);
  // A form that stays the same (only the scheme changes) needs no pair.
  auto add = [&](std::string from, std::string to) {
    if (from != to) addPair(sr, std::move(from), std::move(to));
  };
  for (const auto& [from, to] : plain) add(from, to);
  for (const auto& [from, to] : plain) add(jsonEscaped(from), jsonEscaped(to));
  for (bool upper : {true, false}) {
    for (const auto& [from, to] : plain) add(urlEncoded(from, upper), urlEncoded(to, upper));
  }
}

}  // namespace

SearchReplace setupSearchReplaceUrl(std::string_view oldSiteUrl, std::string_view oldHomeUrl,
                                    bool isWpBakeryActive, std::string_view siteUrl,
                                    std::string_view homeUrl, UrlForms forms) {
  SearchReplace sr;
  sr.isWpBakeryActive = isWpBakeryActive;
  sr.onePass = forms == UrlForms::yes;
  sr.leftovers.formsReplaced = sr.onePass;
  std::vector<std::pair<std::string_view, std::string_view>> changes;
  if (!siteUrl.empty() && IsValidURL(siteUrl)) changes.emplace_back(oldSiteUrl, siteUrl);
  if (!homeUrl.empty() && IsValidURL(homeUrl)) changes.emplace_back(oldHomeUrl, homeUrl);
  for (const auto& [oldUrl, newUrl] : changes)
    addPair(sr, std::string(oldUrl), std::string(newUrl));
  for (const auto& [oldUrl, newUrl] : changes) {
    auto old = splitUrl(oldUrl);
    auto now = splitUrl(newUrl);
    if (!old || !now) continue;
    if (sr.onePass) addFormPairs(sr, *old, *now, oldUrl, newUrl);
    if (old->host == now->host) continue;
    SearchReplace::HostChange change{std::string(old->host), std::string(old->scheme),
                                     std::string(now->host)};
    if (std::find(sr.hosts.begin(), sr.hosts.end(), change) != sr.hosts.end()) continue;
    if (sr.hosts.empty()) {
      // The summary shows the forms of the first URL whose host changes.
      auto& examples = sr.leftovers.examples;
      const std::string scheme = util::ToLower(old->scheme);
      if (scheme == "http" || scheme == "https") {
        examples[static_cast<size_t>(UrlForm::OtherScheme)] =
            (scheme == "http" ? "https:" : "http:") + std::string(old->rest);
      }
      examples[static_cast<size_t>(UrlForm::SchemeLess)] = old->rest;
      examples[static_cast<size_t>(UrlForm::JsonEscaped)] = jsonEscaped(oldUrl);
      examples[static_cast<size_t>(UrlForm::UrlEncoded)] = urlEncoded(oldUrl, true);
      examples[static_cast<size_t>(UrlForm::Other)] = old->host;
    }
    sr.hosts.push_back(std::move(change));
  }
  return sr;
}

SearchReplace setupSearchReplaceUrl(const types::Metadata& metadata, std::string_view siteUrl,
                                    std::string_view homeUrl, UrlForms forms) {
  return setupSearchReplaceUrl(metadata.SiteUrl, metadata.HomeUrl, metadata.IsWpBakeryActive,
                               siteUrl, homeUrl, forms);
}

std::vector<std::string_view> FindAllMatches(const re2::RE2& expression, std::string_view text) {
  std::vector<std::string_view> matches;
  size_t pos = 0;
  re2::StringPiece match;
  while (pos <= text.size() && expression.Match(re2::StringPiece(text.data(), text.size()), pos,
                                                text.size(), re2::RE2::UNANCHORED, &match, 1)) {
    size_t start = static_cast<size_t>(match.data() - text.data());
    matches.emplace_back(text.data() + start, match.size());
    pos = start + match.size() + (match.empty() ? 1 : 0);
  }
  return matches;
}

bool IsValidURL(std::string_view text) { return splitUrl(text).has_value(); }

}  // namespace coralvane::handler
