// The values of a multi-row INSERT in the form the server's binary protocol
// carries them, read from the rows' text exactly as the server reads the
// literals, so a prepared statement stores what the text would have stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace coralvane::handler {

class InsertRows {
 public:
  enum class Kind : uint8_t {
    Null,    // NULL
    Text,    // a quoted literal: characters of the connection's character set
    Binary,  // UNHEX('...'): bytes without a character set
  };
  struct Value {
    size_t offset = 0;  // into Bytes()
    size_t length = 0;
    Kind kind = Kind::Null;
  };

  // Appends one row, "(v, v, ...)", whose values are single-quoted literals
  // with backslash escapes, NULL or UNHEX('<hex digits>'). False for any
  // other text, for a row with another number of values than the first, and
  // for a column that would hold both text and binary values; the rows are
  // then unusable until Clear.
  bool Append(std::string_view row);
  void Clear();

  size_t Rows() const { return rows_; }
  size_t Columns() const { return columns_; }
  // Text for a column of NULLs only.
  Kind ColumnKind(size_t column) const;
  const Value& At(size_t row, size_t column) const { return values_[row * columns_ + column]; }
  const char* Bytes() const { return bytes_.data(); }

 private:
  bool readLiteral(std::string_view row, size_t& i);
  bool readHex(std::string_view row, size_t& i);
  bool setKind(size_t column, Kind kind);

  std::string bytes_;
  std::vector<Value> values_;
  std::vector<Kind> kinds_;  // per column; Null until a value decides
  size_t columns_ = 0;
  size_t rows_ = 0;
};

}  // namespace coralvane::handler
