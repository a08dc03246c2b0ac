/*
 * Helpers for debug output. IsDebugEnabled reads the environment on every call, WriteDebugLine
 * adds the prefix and writes to standard error with a flush, and Quote escapes text for these
 * lines, stepping through it one UTF-8 sequence at a time.
 */
#include "util/debug.h"

#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>

#include <fmt/format.h>

#include "util/utf8.h"

namespace coralvane::util {

bool IsDebugEnabled() {
  const char* value = std::getenv("CRLVNCLI_DEBUG");
  if (!value) return false;
  // Surrounding whitespace is trimmed, so " 1\n" turns debug on, while "true" or "01" do not.
  std::string_view v(value);
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
  return v == "1";
}

void WriteDebugLine(std::string_view text) {
  std::string line = "[DEBUG] ";
  line += text;
  // The prefix means line is never empty, so back() always has a character to read.
  if (line.back() != '\n') line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    auto [n, cp] = DecodeUtf8(text.substr(i));
    // A decode length of 0 is treated as an invalid byte: it is escaped alone and decoding resumes
    // at the next byte.
    if (n == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    if (n > 1) {
      // Non-printable code points beyond ASCII are rare in paths and
      // messages; the C1 controls and separators are escaped, the rest kept.
      if (cp < 0xA0 || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) {
        out += cp > 0xFFFF ? fmt::format("\\U{:08x}", static_cast<uint32_t>(cp))
                           : fmt::format("\\u{:04x}", static_cast<uint32_t>(cp));
      } else {
        out.append(text.substr(i, n));
      }
      i += n;
      continue;
    }
    char c = text[i++];
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        // DEL and the remaining C0 controls use the hex form, for example ESC prints as "\x1b".
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace coralvane::util
