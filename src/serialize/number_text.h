// Decimal texts of numbers as the serialized form writes them.
#pragma once

#include <cstdint>
#include <string>

#include "serialize/php_value.h"

namespace coralvane::serialize {

// Decimal text of an integer, with a leading "-" when negative.
std::string NumericalToString(int64_t value);
std::string NumericalToString(uint64_t value);
// The shortest decimal text that reads back to the same number, in plain
// positional notation (1e21 gives "1" and 21 zeros, -0.0 gives "-0"); NaN
// and the infinities give "NaN", "+Inf" and "-Inf".
std::string NumericalToString(double value);
// Like the double form, with the shortest text for single precision.
std::string NumericalToString(float value);
// The text of a numeric value; empty for any other kind.
std::string NumericalToString(const PhpValue& value);

// Appends the shortest positional text of a finite number.
void AppendShortestDecimal(std::string& out, double value);
void AppendShortestDecimal(std::string& out, float value);

}  // namespace coralvane::serialize
