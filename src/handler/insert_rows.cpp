#include "handler/insert_rows.h"

#include "handler/quote_scan.h"

namespace coralvane::handler {

namespace {

constexpr std::string_view kNull = "NULL";
constexpr std::string_view kUnhexOpen = "UNHEX('";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skipBlanks(std::string_view text, size_t& i) {
  while (i < text.size() && isBlank(text[i])) ++i;
}

// The byte a backslash escape stands for: a control byte for the usual
// letters, the escaped byte itself for any other.
char escapedByte(char c) {
  switch (c) {
    case '0':
      return '\0';
    case 'b':
      return '\b';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'Z':
      return '\x1a';
    default:
      return c;
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void InsertRows::Clear() {
  bytes_.clear();
  values_.clear();
  kinds_.clear();
  columns_ = 0;
  rows_ = 0;
}

InsertRows::Kind InsertRows::ColumnKind(size_t column) const {
  return kinds_[column] == Kind::Null ? Kind::Text : kinds_[column];
}

bool InsertRows::setKind(size_t column, Kind kind) {
  if (column >= kinds_.size()) kinds_.push_back(Kind::Null);
  if (kind == Kind::Null) return true;
  if (kinds_[column] == Kind::Null) kinds_[column] = kind;
  return kinds_[column] == kind;
}

// A single-quoted literal as the server reads it without
// NO_BACKSLASH_ESCAPES: a doubled quote is one quote, a backslash drops
// before any byte but % and _, and the usual letters name control bytes.
bool InsertRows::readLiteral(std::string_view row, size_t& i) {
  const size_t n = row.size();
  const size_t start = bytes_.size();
  ++i;
  for (;;) {
    const size_t j = FindQuoteOrBackslash(row.data(), i, n);
    if (j + 1 >= n) return false;  // unclosed, or a row without ")"
    bytes_.append(row.data() + i, j - i);
    i = j + 2;
    const char next = row[j + 1];
    if (row[j] == '\'') {
      if (next == '\'') {
        bytes_ += '\'';
        continue;
      }
      i = j + 1;
      break;
    }
    // The server keeps the backslash of \% and \_, for LIKE patterns.
    if (next == '%' || next == '_') bytes_ += '\\';
    bytes_ += escapedByte(next);
  }
  values_.push_back({start, bytes_.size() - start, Kind::Text});
  return true;
}

// UNHEX('<pairs of hex digits>'); anything UNHEX would read otherwise (an
// odd count, other characters) is left to the server.
bool InsertRows::readHex(std::string_view row, size_t& i) {
  const size_t start = bytes_.size();
  i += kUnhexOpen.size();
  const size_t close = row.find('\'', i);
  if (close == std::string_view::npos || (close - i) % 2 != 0) return false;
  if (close + 1 >= row.size() || row[close + 1] != ')') return false;
  for (; i < close; i += 2) {
    const int high = hexDigit(row[i]);
    const int low = hexDigit(row[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes_ += static_cast<char>(high << 4 | low);
  }
  i = close + 2;
  values_.push_back({start, bytes_.size() - start, Kind::Binary});
  return true;
}

bool InsertRows::Append(std::string_view row) {
  size_t i = 0;
  skipBlanks(row, i);
  if (i >= row.size() || row[i] != '(') return false;
  ++i;
  size_t column = 0;
  for (;;) {
    if (columns_ != 0 && column >= columns_) return false;
    skipBlanks(row, i);
    const std::string_view rest = row.substr(i);
    if (rest.starts_with('\'')) {
      if (!readLiteral(row, i)) return false;
    } else if (rest.starts_with(kUnhexOpen)) {
      if (!readHex(row, i)) return false;
    } else if (rest.starts_with(kNull)) {
      values_.push_back({bytes_.size(), 0, Kind::Null});
      i += kNull.size();
    } else {
      return false;
    }
    if (!setKind(column, values_.back().kind)) return false;
    ++column;
    skipBlanks(row, i);
    if (i < row.size() && row[i] == ',') {
      ++i;
      continue;
    }
    if (i < row.size() && row[i] == ')') {
      ++i;
      break;
    }
    return false;
  }
  skipBlanks(row, i);
  if (i != row.size()) return false;
  if (columns_ == 0) columns_ = column;
  if (column != columns_) return false;
  ++rows_;
  return true;
}

}  // namespace coralvane::handler
