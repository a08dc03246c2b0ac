/*
 * Turns numbers into decimal text. Floating values are written by to_chars in scientific form,
 * which yields the shortest digits that read back to the same value, and appendPositional then
 * moves the decimal point so no exponent remains. NumericalToString adds the names of NaN and the
 * infinities; AppendShortestDecimal expects a finite value.
 */
#include "serialize/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace coralvane::serialize {

namespace {

// Rewrites the scientific text of to_chars ("-1.2345e+21") in positional
// notation; the digits stay exactly the shortest round-trip digits.
void appendPositional(std::string& out, std::string_view sci) {
  size_t pos = 0;
  // The sign is copied apart from the digits, so -0.0, written "-0e+00", comes out as "-0".
  if (!sci.empty() && sci[0] == '-') {
    out.push_back('-');
    pos = 1;
  }
  size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(pos, e == std::string_view::npos ? sci.npos : e - pos);
  int exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view exp = sci.substr(e + 1);
    // from_chars takes no leading "+", so it is dropped; a "-" is read as part of the exponent.
    if (!exp.empty() && exp[0] == '+') exp.remove_prefix(1);
    std::from_chars(exp.data(), exp.data() + exp.size(), exponent);
  }
  std::string digits;
  digits.reserve(mantissa.size());
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  // The value is 0.d1d2d3... * 10^(exponent + 1).
  int point = exponent + 1;
  int count = static_cast<int>(digits.size());
  // Examples: "5e-03" gives digits "5" and point -2, so "0.005"; "1.2345e+21" gives point 22 past
  // 5 digits, so "12345" and 17 zeros; "1.5e+00" gives point 1 inside 2 digits, so "1.5".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<size_t>(point - count), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(point), std::string::npos);
  }
}

template <typename F>
void appendShortest(std::string& out, F value) {
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  appendPositional(out, std::string_view(buf, static_cast<size_t>(result.ptr - buf)));
}

template <typename F>
std::string floatText(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  std::string out;
  appendShortest(out, value);
  return out;
}

template <typename I>
std::string intText(I value) {
  char buf[24];
  auto result = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, result.ptr);
}

}  // namespace

void AppendShortestDecimal(std::string& out, double value) { appendShortest(out, value); }
void AppendShortestDecimal(std::string& out, float value) { appendShortest(out, value); }

std::string NumericalToString(int64_t value) { return intText(value); }
std::string NumericalToString(uint64_t value) { return intText(value); }
std::string NumericalToString(double value) { return floatText(value); }
std::string NumericalToString(float value) { return floatText(value); }

std::string NumericalToString(const PhpValue& value) {
  if (value.Is<int64_t>()) return NumericalToString(value.As<int64_t>());
  if (value.Is<uint64_t>()) return NumericalToString(value.As<uint64_t>());
  if (value.Is<double>()) return NumericalToString(value.As<double>());
  if (value.Is<float>()) return NumericalToString(value.As<float>());
  // Null, bool, string, list and map values give the empty string.
  return {};
}

}  // namespace coralvane::serialize
