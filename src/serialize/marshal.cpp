/*
 * Appends PHP-serialized text for a PhpValue tree to one string. marshalValue dispatches on the
 * variant's index; lists and maps recurse back into it, raising the depth by one per array, and
 * the numeric kinds go through MarshalNumber. MarshalTo starts at depth 0, so a top-level array
 * counts as depth 1, the same depth at which MarshalSlice and MarshalMap start.
 */
#include "serialize/marshal.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "serialize/number_text.h"

namespace coralvane::serialize {

namespace {

template <typename I>
void appendInt(std::string& out, I value) {
  // A 64-bit value needs at most 20 digits plus a sign, so the conversion cannot run out of room.
  char buf[24];
  auto result = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, result.ptr);
}

template <typename F>
void appendFloat(std::string& out, F value) {
  // PHP reads only these spellings of the non-finite numbers.
  if (std::isnan(value)) {
    out += "NAN";
  } else if (std::isinf(value)) {
    out += value > 0 ? "INF" : "-INF";
  } else {
    AppendShortestDecimal(out, value);
  }
}

void appendString(std::string& out, std::string_view s) {
  out += "s:";
  appendInt(out, s.size());
  out += ":\"";
  out += s;
  out += "\";";
}

Result<void> marshalValue(std::string& out, const PhpValue& value, int depth);

Result<void> marshalSlice(std::string& out, const PhpList& list, int depth) {
  // With kMaxDepth 512, an array nested 513 levels deep fails here, leaving the text written so
  // far in out.
  if (depth > kMaxDepth)
    return fail(fmt::format("Marshal: Nesting deeper than {} levels", kMaxDepth));
  out += "a:";
  appendInt(out, list.size());
  out += ":{";
  for (size_t i = 0; i < list.size(); ++i) {
    out += "i:";
    appendInt(out, i);
    out += ';';
    CV_TRY(marshalValue(out, list[i], depth));
  }
  out += '}';
  return {};
}

Result<void> marshalMap(std::string& out, const PhpMap& map, int depth) {
  if (depth > kMaxDepth)
    return fail(fmt::format("Marshal: Nesting deeper than {} levels", kMaxDepth));
  out += "a:";
  appendInt(out, map.size());
  out += ":{";
  for (const auto& [key, item] : map.entries) {
    // Keys are written as strings even when they hold digits: key "5" becomes s:1:"5";.
    appendString(out, key);
    CV_TRY(marshalValue(out, item, depth));
  }
  out += '}';
  return {};
}

Result<void> marshalValue(std::string& out, const PhpValue& value, int depth) {
  // The case numbers follow the order of PhpValue::Variant: 0 null, 1 bool, 6 string, 7 list, 8
  // map; 2 to 5 are the four numeric kinds, which MarshalNumber handles, so its result can be
  // ignored.
  switch (value.value.index()) {
    case 0:
      out += "N;";
      return {};
    case 1:
      out += value.As<bool>() ? "b:1;" : "b:0;";
      return {};
    case 6:
      appendString(out, value.As<std::string>());
      return {};
    case 7:
      return marshalSlice(out, value.As<PhpList>(), depth + 1);
    case 8:
      return marshalMap(out, value.As<PhpMap>(), depth + 1);
    default:
      MarshalNumber(out, value);
      return {};
  }
}

}  // namespace

bool MarshalNumber(std::string& out, const PhpValue& value) {
  if (value.Is<int64_t>()) {
    out += "i:";
    appendInt(out, value.As<int64_t>());
  } else if (value.Is<uint64_t>()) {
    out += "i:";
    appendInt(out, value.As<uint64_t>());
  } else if (value.Is<double>()) {
    out += "d:";
    appendFloat(out, value.As<double>());
  } else if (value.Is<float>()) {
    out += "d:";
    appendFloat(out, value.As<float>());
  } else {
    return false;
  }
  out += ';';
  return true;
}

Result<void> MarshalSlice(std::string& out, const PhpList& list) {
  return marshalSlice(out, list, 1);
}

Result<void> MarshalMap(std::string& out, const PhpMap& map) { return marshalMap(out, map, 1); }

Result<void> MarshalTo(std::string& out, const PhpValue& value) {
  return marshalValue(out, value, 0);
}

Result<std::string> Marshal(const PhpValue& value) {
  std::string out;
  CV_TRY(MarshalTo(out, value));
  return out;
}

}  // namespace coralvane::serialize
