// Decoding of PHP-serialized text into PhpValue trees.
#pragma once

#include <string>
#include <string_view>

#include "serialize/marshal.h"
#include "serialize/php_value.h"
#include "base/result.h"

namespace coralvane::serialize {

// Decodes one value from the start of data; bytes after the first complete
// value are ignored. Arrays whose keys are 0..n-1 in order become lists, all
// others maps in the order read (a repeated key overwrites the earlier value
// where it stands). Fails with an "UnMarshal: ..." message on malformed or
// truncated input, on objects and other unknown tokens, and on arrays nested
// deeper than maxDepth; never yields a partial tree. Memory use follows the
// input's size, never a length or count written in it.
Result<PhpValue> UnMarshal(std::string_view data, int maxDepth = kMaxDepth);

// The "%#U" text of a character: "U+" and at least four upper-case hex
// digits, then a blank and the character in single quotes when printable.
std::string FormatRune(char32_t rune);

}  // namespace coralvane::serialize
