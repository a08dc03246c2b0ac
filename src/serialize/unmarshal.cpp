/*
 * Decodes PHP-serialized text into a PhpValue tree with a Reader that walks a string_view by byte
 * position. unMarshalByReader reads one type letter and dispatches; arrays call back into it for
 * every key and value, one depth level per array, and fail beyond maxDepth. Arrays whose keys run
 * 0, 1, 2, ... in order become PhpList, any others PhpMap, with later duplicates overwriting
 * earlier ones. Every failure is an error whose text starts with "UnMarshal:"; decoding stops
 * after the first complete value.
 */
#include "serialize/unmarshal.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <functional>
#include <unordered_map>

#include "serialize/number_text.h"
#include "util/utf8.h"

namespace coralvane::serialize {

namespace {

// Above the highest code point, so no decoded character can be mistaken for the end of input.
constexpr char32_t kEof = 0xFFFFFFFF;
constexpr std::string_view kEofText = "EOF";

bool equalsNoCase(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Decimal integer with an optional sign; the error text on failure.
bool parseInt(std::string_view text, int64_t& value, std::string& error) {
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  // After one "+" is dropped, a second sign is refused: "++1" and "+-1" fail, while "-1" goes on
  // to from_chars.
  if (digits.empty() || digits[0] == '+' || (digits[0] == '-' && text[0] == '+')) {
    error = "invalid syntax";
    return false;
  }
  auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A run of digits too long for 64 bits, such as "99999999999999999999", is out of range; the
  // same digits followed by other characters are a syntax error.
  if (result.ec == std::errc::result_out_of_range) {
    bool allDigits = true;
    for (const char* p = digits.data() + (digits[0] == '-'); p < digits.data() + digits.size();
         ++p) {
      allDigits = allDigits && *p >= '0' && *p <= '9';
    }
    error = allDigits ? "value out of range" : "invalid syntax";
    return false;
  }
  if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) {
    error = "invalid syntax";
    return false;
  }
  return true;
}

// Decimal floating-point text with optional fraction and exponent, or the
// spellings of infinity and not-a-number in any letter case.
bool parseFloat(std::string_view text, double& value, std::string& error) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // Matches "INF", "-Infinity", "nan" and the like; a sign in front of NaN is accepted and
  // ignored.
  if (equalsNoCase(body, "inf") || equalsNoCase(body, "infinity")) {
    value = negative ? -HUGE_VAL : HUGE_VAL;
    return true;
  }
  if (equalsNoCase(body, "nan")) {
    value = std::nan("");
    return true;
  }
  if (body.empty() || body[0] == '+' || body[0] == '-') {
    error = "invalid syntax";
    return false;
  }
  double parsed = 0;
  auto result = std::from_chars(body.data(), body.data() + body.size(), parsed);
  if (result.ptr != body.data() + body.size() ||
      (result.ec != std::errc() && result.ec != std::errc::result_out_of_range)) {
    error = "invalid syntax";
    return false;
  }
  if (result.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero (or the nearest subnormal); overflow is an error.
    std::string copy(body);
    // from_chars leaves parsed unchanged on a range error, so strtod rereads a copy of the text:
    // "1e-400" gives 0, while "1e400" gives infinity and is refused below.
    parsed = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(parsed)) {
      error = "value out of range";
      return false;
    }
  }
  value = negative ? -parsed : parsed;
  return true;
}

// Where the hash index of map keys starts to pay off over a linear search.
constexpr size_t kIndexThreshold = 8;

struct Reader {
  std::string_view data;
  size_t pos = 0;
  int maxDepth = kMaxDepth;

  bool atEnd() const { return pos >= data.size(); }

  // Reads one UTF-8 character; kEof at the end, U+FFFD for an invalid byte.
  char32_t readRune() {
    if (atEnd()) return kEof;
    auto b = static_cast<unsigned char>(data[pos]);
    // ASCII bytes are taken directly; longer sequences go through DecodeUtf8, and a byte it cannot
    // decode advances by one and reads as U+FFFD, which error messages then show.
    if (b < 0x80) {
      ++pos;
      return b;
    }
    util::Utf8Char decoded = util::DecodeUtf8(data.substr(pos));
    if (decoded.length == 0) {
      ++pos;
      return 0xFFFD;
    }
    pos += decoded.length;
    return decoded.codePoint;
  }

  Result<void> expect(char c) {
    char32_t got = readRune();
    if (got == kEof) {
      return fail(fmt::format("UnMarshal: Error while reading expected rune {}: {}",
                              FormatRune(static_cast<unsigned char>(c)), kEofText));
    }
    if (got != static_cast<unsigned char>(c)) {
      return fail(fmt::format("UnMarshal: Expected {} but got {}",
                              FormatRune(static_cast<unsigned char>(c)), FormatRune(got)));
    }
    return {};
  }

  // The text up to the next c (which is consumed); false at the end of input.
  bool readUntil(char c, std::string_view& text) {
    size_t end = data.find(c, pos);
    if (end == std::string_view::npos) {
      // On failure the position moves to the end, so any later read reports EOF.
      pos = data.size();
      return false;
    }
    text = data.substr(pos, end - pos);
    pos = end + 1;
    return true;
  }

  Result<int64_t> readLength() {
    CV_TRY(expect(':'));
    std::string_view text;
    // The length is the text between this colon and the next, so "s:5:" gives 5; any value
    // parseInt accepts passes, negative ones included, which the callers then handle.
    if (!readUntil(':', text)) {
      return fail(fmt::format("UnMarshal: Error while reading length: {}", kEofText));
    }
    int64_t length = 0;
    std::string error;
    if (!parseInt(text, length, error)) {
      return fail(fmt::format("UnMarshal: Unable to convert {} to int: {}", text, error));
    }
    return length;
  }

  Result<PhpValue> unMarshalBool() {
    CV_TRY(expect(':'));
    char32_t c = readRune();
    if (c == kEof)
      return fail(fmt::format("UnMarshal: Error while reading bool value: {}", kEofText));
    CV_TRY(expect(';'));
    // Only "1" reads as true: "b:0;" and "b:x;" both give false, and "b:10;" fails because ";"
    // must follow a single character.
    return PhpValue(c == '1');
  }

  Result<PhpValue> unMarshalNumber(bool isFloat) {
    CV_TRY(expect(':'));
    std::string_view text;
    if (!readUntil(';', text)) {
      return fail(fmt::format("UnMarshal: Error while reading number value: {}", kEofText));
    }
    std::string error;
    if (isFloat) {
      double value = 0;
      if (!parseFloat(text, value, error)) {
        return fail(fmt::format("UnMarshal: Unable to convert {} to float: {}", text, error));
      }
      return PhpValue(value);
    }
    int64_t value = 0;
    if (!parseInt(text, value, error)) {
      return fail(fmt::format("UnMarshal: Unable to convert {} to int: {}", text, error));
    }
    return PhpValue(value);
  }

  Result<PhpValue> unMarshalString() {
    auto length = readLength();
    if (!length) return tl::unexpected(length.error());
    if (*length < 0) return fail(fmt::format("UnMarshal: Negative string length {}", *length));
    CV_TRY(expect('"'));
    // With a positive length and no input left this reports EOF; a zero length goes on to the
    // closing quote, which then reports it.
    if (atEnd() && *length > 0) {
      return fail(fmt::format("UnMarshal: Error while reading string value: {}", kEofText));
    }
    // Only what the input holds is taken, whatever the length claims; a short
    // string then fails at the closing quote.
    size_t take = std::min<uint64_t>(static_cast<uint64_t>(*length), data.size() - pos);
    // The length counts bytes, so a string may hold quotes: s:3:"a"b"; reads a"b.
    std::string value(data.substr(pos, take));
    pos += take;
    CV_TRY(expect('"'));
    CV_TRY(expect(';'));
    return PhpValue(std::move(value));
  }

  Result<PhpValue> unMarshalArray(int depth) {
    // Checked before the count is read; UnMarshal starts at depth 0 and each "a" adds one, so the
    // outermost array is level 1.
    if (depth > maxDepth) {
      return fail(fmt::format("UnMarshal: Nesting deeper than {} levels", maxDepth));
    }
    auto count = readLength();
    if (!count) return tl::unexpected(count.error());
    CV_TRY(expect('{'));
    // A negative count reads no elements and, through the check after the loop, yields an empty
    // PhpMap: "a:-1:{}" gives a map, "a:0:{}" an empty list.
    int64_t n = *count < 0 ? 0 : *count;

    std::vector<PhpMap::Entry> entries;
    bool positional = true;  // every key so far was an integer equal to its position
    // Maps key hashes to entry positions; built on the first lookup that finds more than eight
    // entries, then kept in step on each append. Positions stay valid as the vector grows, and
    // hash collisions are settled by comparing the text.
    std::unordered_multimap<size_t, size_t> index;
    auto hashOf = [](std::string_view key) { return std::hash<std::string_view>{}(key); };
    auto findKey = [&](std::string_view key) -> PhpValue* {
      if (entries.size() <= kIndexThreshold) {
        for (auto& entry : entries) {
          if (entry.first == key) return &entry.second;
        }
        return nullptr;
      }
      if (index.empty()) {
        for (size_t i = 0; i < entries.size(); ++i) index.emplace(hashOf(entries[i].first), i);
      }
      auto [first, last] = index.equal_range(hashOf(key));
      for (auto it = first; it != last; ++it) {
        if (entries[it->second].first == key) return &entries[it->second].second;
      }
      return nullptr;
    };

    for (int64_t i = 0; i < n; ++i) {
      // Keys go through the same dispatcher, so an array used as a key is decoded in full before
      // it is refused below.
      auto key = unMarshalByReader(depth);
      if (!key) return tl::unexpected(key.error());
      std::string keyText;
      if (key->Is<std::string>()) {
        keyText = std::move(key->As<std::string>());
        positional = false;
      } else if (key->Is<int64_t>()) {
        // Integer keys become decimal text, so i:5; and s:1:"5"; name the same entry and the later
        // value replaces the earlier.
        keyText = NumericalToString(key->As<int64_t>());
        // The array stays positional only while each integer key equals its index: keys 0 then 1
        // give a list, a first key of 1 gives a map.
        positional = positional && key->As<int64_t>() == i;
      } else if (key->Is<double>()) {
        keyText = NumericalToString(key->As<double>());
        positional = false;
      } else {
        return fail(fmt::format("UnMarshal: Unexpected key type {}", KindName(*key)));
      }
      auto value = unMarshalByReader(depth);
      if (!value) return tl::unexpected(value.error());
      // While the array is positional its keys 0 to i-1 are distinct, so the search is skipped;
      // afterwards a duplicate keeps its first position, and two pairs under "x" leave one entry
      // holding the second value.
      if (!positional) {
        if (PhpValue* existing = findKey(keyText)) {
          *existing = std::move(*value);
          continue;
        }
      }
      entries.emplace_back(std::move(keyText), std::move(*value));
      if (!index.empty()) index.emplace(hashOf(entries.back().first), entries.size() - 1);
    }
    CV_TRY(expect('}'));

    if (positional && *count >= 0) {
      PhpList list;
      list.reserve(entries.size());
      for (auto& entry : entries) list.push_back(std::move(entry.second));
      return PhpValue(std::move(list));
    }
    PhpMap map;
    map.entries = std::move(entries);
    return PhpValue(std::move(map));
  }

  Result<PhpValue> unMarshalByReader(int depth) {
    char32_t token = readRune();
    // Only these letters are read; "O" and "E", which IsSerialized accepts, end as an unknown
    // token.
    switch (token) {
      case 'N':
        CV_TRY(expect(';'));
        return PhpValue();
      case 'b':
        return unMarshalBool();
      case 'i':
        return unMarshalNumber(false);
      case 'd':
        return unMarshalNumber(true);
      case 's':
        return unMarshalString();
      case 'a':
        return unMarshalArray(depth + 1);
      case kEof:
        return fail(fmt::format("UnMarshal: Error while reading token: {}", kEofText));
      default:
        return fail(fmt::format("UnMarshal: Unknown token {}", FormatRune(token)));
    }
  }
};

}  // namespace

std::string FormatRune(char32_t rune) {
  // The text starts with the code point, as in "U+007B", and a printable character follows in
  // quotes: "U+007B '{'". Control characters, DEL, the C1 range, surrogates and values past
  // U+10FFFF, such as kEof, get the code only.
  std::string out = fmt::format("U+{:04X}", static_cast<uint32_t>(rune));
  bool printable = rune >= 0x20 && rune != 0x7F && !(rune >= 0x80 && rune < 0xA0) &&
                   rune <= 0x10FFFF && !(rune >= 0xD800 && rune <= 0xDFFF);
  if (!printable) return out;
  char buf[4];
  size_t n;
  if (rune < 0x80) {
    buf[0] = static_cast<char>(rune);
    n = 1;
  } else if (rune < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (rune >> 6));
    buf[1] = static_cast<char>(0x80 | (rune & 0x3F));
    n = 2;
  } else if (rune < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (rune >> 12));
    buf[1] = static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (rune & 0x3F));
    n = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (rune >> 18));
    buf[1] = static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (rune & 0x3F));
    n = 4;
  }
  out += " '";
  out.append(buf, n);
  out += '\'';
  return out;
}

Result<PhpValue> UnMarshal(std::string_view data, int maxDepth) {
  Reader reader{data, 0, maxDepth};
  return reader.unMarshalByReader(0);
}

}  // namespace coralvane::serialize
