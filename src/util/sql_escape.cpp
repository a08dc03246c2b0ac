#include "util/sql_escape.h"

#include <array>

namespace coralvane::util {

namespace {

// Escape letter for each byte that needs one, 0 for the others.
constexpr std::array<char, 256> makeEscapeTable() {
  std::array<char, 256> table{};
  table[0x00] = '0';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  table[0x1A] = 'Z';
  table['\b'] = 'b';
  table['"'] = '"';
  table['\''] = '\'';
  table['\\'] = '\\';
  return table;
}

// Character for each escape letter, with a flag byte in the upper half so that
// NUL can be told from "not an escape".
constexpr std::array<int, 256> makeUnescapeTable() {
  std::array<int, 256> table{};
  for (auto& entry : table) entry = -1;
  table['0'] = 0x00;
  table['n'] = '\n';
  table['r'] = '\r';
  table['t'] = '\t';
  table['Z'] = 0x1A;
  table['b'] = '\b';
  table['"'] = '"';
  table['\''] = '\'';
  table['\\'] = '\\';
  return table;
}

constexpr auto kEscape = makeEscapeTable();
constexpr auto kUnescape = makeUnescapeTable();

}  // namespace

void AppendEscapeSQL(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + text.size() / 8 + 8);
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < text.size(); ++i) {
    char letter = kEscape[static_cast<unsigned char>(text[i])];
    if (letter == 0) continue;
    out.append(text.data() + run, i - run);
    out.push_back('\\');
    out.push_back(letter);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

std::string EscapeSQL(std::string_view text) {
  std::string out;
  AppendEscapeSQL(out, text);
  return out;
}

void AppendUndoEscapeSQL(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  size_t run = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      ++i;
      continue;
    }
    int ch = kUnescape[static_cast<unsigned char>(text[i + 1])];
    if (ch < 0) {
      i += 2;  // an unknown pair stays as it is, and its second byte is not an escape
      continue;
    }
    out.append(text.data() + run, i - run);
    out.push_back(static_cast<char>(ch));
    i += 2;
    run = i;
  }
  out.append(text.data() + run, text.size() - run);
}

std::string UndoEscapeSQL(std::string_view text) {
  std::string out;
  AppendUndoEscapeSQL(out, text);
  return out;
}

std::string QuoteIdentifier(std::string_view name) {
  std::string quoted = "`";
  for (char c : name) {
    if (c == '`') quoted += '`';
    quoted += c;
  }
  quoted += '`';
  return quoted;
}

}  // namespace coralvane::util
