// Line-by-line reading of text files of any size with bounded memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "util/file.h"

namespace coralvane::util {

class LineReader {
 public:
  struct Line {
    std::string_view text;  // without its line feed; valid until the next call
    bool hasFeed = false;   // false only for a last line that ends the file
  };

  // Reads from file (which must outlive the reader) in blocks of blockSize
  // bytes. A line longer than maxLineLength is an error, so memory stays
  // within one block plus one line.
  LineReader(File& file, size_t blockSize, size_t maxLineLength);

  // The next line, or nothing at the end of the file. Fails with the read
  // error, or with an InvalidInput error "line N is longer than M bytes".
  Result<std::optional<Line>> Next();

  // Lines returned so far.
  int64_t LineNumber() const { return lineNumber_; }

 private:
  Result<bool> fill();

  File& file_;
  size_t maxLineLength_;
  std::vector<char> block_;
  std::string_view pending_;  // unread part of the block
  std::string carry_;         // a line that runs past the end of the block
  bool atEnd_ = false;
  int64_t lineNumber_ = 0;
};

}  // namespace coralvane::util
