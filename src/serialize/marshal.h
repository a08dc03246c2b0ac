// Encoding of PhpValue trees into PHP-serialized text.
#pragma once

#include <string>

#include "serialize/php_value.h"
#include "base/result.h"

namespace coralvane::serialize {

// Deepest nesting of arrays that the codec reads or writes; deeper input is
// refused with an error instead of exhausting the stack.
inline constexpr int kMaxDepth = 512;

// Returns the serialized text of the value, with every string length and
// element count computed afresh and map entries in their stored order. Fails
// only for trees nested deeper than kMaxDepth.
Result<std::string> Marshal(const PhpValue& value);

// Appends the serialized text of the value to out; on failure out holds a
// partial text.
Result<void> MarshalTo(std::string& out, const PhpValue& value);

// Appends "i:<n>;" or "d:<n>;" for a numeric value (int, uint, double,
// float); non-finite doubles are written as NAN, INF and -INF, the forms PHP
// reads back. Returns false for a value that is not a number.
bool MarshalNumber(std::string& out, const PhpValue& value);

// Appends "a:<n>:{...}" for a list, keys 0 to n-1.
Result<void> MarshalSlice(std::string& out, const PhpList& list);

// Appends "a:<n>:{...}" for a map, every key written as a string.
Result<void> MarshalMap(std::string& out, const PhpMap& map);

}  // namespace coralvane::serialize
