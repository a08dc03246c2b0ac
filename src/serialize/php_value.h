// A decoded PHP-serialized value: a tree of dynamically typed values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace coralvane::serialize {

struct PhpValue;

// A PHP array whose keys are exactly 0, 1, 2, ... in that order.
using PhpList = std::vector<PhpValue>;

// Any other PHP array: text keys in the order they were read or inserted.
class PhpMap {
 public:
  using Entry = std::pair<std::string, PhpValue>;

  // Sets the value under key: an existing entry is overwritten where it
  // stands, a new key is appended at the end.
  void Set(std::string key, PhpValue value);
  // The value under key, or nullptr.
  PhpValue* Find(std::string_view key);
  const PhpValue* Find(std::string_view key) const;

  // Defined below PhpValue, which they need complete.
  size_t size() const;
  bool empty() const;
  bool operator==(const PhpMap& other) const;

  // The entries in order; callers may change values in place, and append
  // only keys that are not present yet.
  std::vector<Entry> entries;
};

// One value. Null is the empty value (monostate). The decoder produces
// int64_t and double; the encoder also takes unsigned and single-precision
// numbers.
struct PhpValue {
  using Variant = std::variant<std::monostate, bool, int64_t, uint64_t, double, float, std::string,
                               PhpList, PhpMap>;

  Variant value;

  PhpValue() = default;
  PhpValue(std::nullptr_t) {}
  explicit PhpValue(bool b) : value(b) {}
  explicit PhpValue(int v) : value(static_cast<int64_t>(v)) {}
  explicit PhpValue(int64_t v) : value(v) {}
  explicit PhpValue(uint64_t v) : value(v) {}
  explicit PhpValue(double v) : value(v) {}
  explicit PhpValue(float v) : value(v) {}
  explicit PhpValue(std::string s) : value(std::move(s)) {}
  explicit PhpValue(const char* s) : value(std::string(s)) {}
  explicit PhpValue(PhpList list) : value(std::move(list)) {}
  explicit PhpValue(PhpMap map) : value(std::move(map)) {}

  bool IsNull() const { return std::holds_alternative<std::monostate>(value); }
  template <typename T>
  bool Is() const {
    return std::holds_alternative<T>(value);
  }
  template <typename T>
  T& As() {
    return std::get<T>(value);
  }
  template <typename T>
  const T& As() const {
    return std::get<T>(value);
  }

  bool operator==(const PhpValue& other) const { return value == other.value; }
};

inline size_t PhpMap::size() const { return entries.size(); }
inline bool PhpMap::empty() const { return entries.empty(); }

// The name of the value's kind, as error messages print it: "null", "bool",
// "int", "uint", "double", "float", "string", "list" or "map".
std::string_view KindName(const PhpValue& value);

}  // namespace coralvane::serialize
