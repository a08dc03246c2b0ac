/*
 * PhpMap keeps its entries in a vector searched linearly, so insertion order is the order of
 * encoding, and Set overwrites a key where it stands. KindName maps the variant's index to a name.
 */
#include "serialize/php_value.h"

namespace coralvane::serialize {

void PhpMap::Set(std::string key, PhpValue value) {
  if (PhpValue* existing = Find(key)) {
    *existing = std::move(value);
    return;
  }
  entries.emplace_back(std::move(key), std::move(value));
}

PhpValue* PhpMap::Find(std::string_view key) {
  for (auto& entry : entries) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

const PhpValue* PhpMap::Find(std::string_view key) const {
  return const_cast<PhpMap*>(this)->Find(key);
}

bool PhpMap::operator==(const PhpMap& other) const { return entries == other.entries; }

std::string_view KindName(const PhpValue& value) {
  // The names must stay in the order of PhpValue::Variant's alternatives.
  static constexpr std::string_view kNames[] = {"null",  "bool",   "int",  "uint", "double",
                                                "float", "string", "list", "map"};
  return kNames[value.value.index()];
}

}  // namespace coralvane::serialize
