/*
 * Splits a File into lines: fill reads the next block into block_ and points pending_ at it, and
 * Next cuts lines out of pending_, gathering a line that crosses blocks in carry_. The bool in
 * Line is false only for a last line without a final line feed.
 */
#include "util/line_reader.h"

#include <fmt/format.h>

namespace coralvane::util {

namespace {

// A carry buffer that grew past this for one long line is given back.
constexpr size_t kKeepCarryCapacity = 8 << 20;

}  // namespace

LineReader::LineReader(File& file, size_t blockSize, size_t maxLineLength)
    : file_(file), maxLineLength_(maxLineLength), block_(blockSize) {}

Result<bool> LineReader::fill() {
  if (atEnd_) return false;
  CV_ASSIGN(size_t got, file_.Read(block_.data(), block_.size()));
  if (got == 0) {
    // atEnd_ stays set, so no read is tried after the end has been seen.
    atEnd_ = true;
    return false;
  }
  pending_ = std::string_view(block_.data(), got);
  return true;
}

Result<std::optional<LineReader::Line>> LineReader::Next() {
  if (carry_.capacity() > kKeepCarryCapacity) {
    carry_.clear();
    carry_.shrink_to_fit();
  }
  carry_.clear();
  for (;;) {
    if (pending_.empty()) {
      CV_ASSIGN(bool more, fill());
      if (!more) {
        if (carry_.empty()) return std::optional<Line>();
        ++lineNumber_;
        return std::optional<Line>(Line{carry_, false});
      }
    }
    size_t feed = pending_.find('\n');
    size_t length = feed == std::string_view::npos ? pending_.size() : feed;
    // Checked before appending: with a limit of 10, 8 carried bytes and "abc\n" pending, 11 > 10
    // fails.
    if (carry_.size() + length > maxLineLength_) {
      return fail(fmt::format("line {} is longer than {} bytes", lineNumber_ + 1, maxLineLength_),
                  ErrorKind::InvalidInput);
    }
    if (feed == std::string_view::npos) {
      carry_.append(pending_);
      pending_ = {};
      continue;
    }
    std::string_view text = pending_.substr(0, feed);
    pending_.remove_prefix(feed + 1);
    ++lineNumber_;
    if (carry_.empty()) return std::optional<Line>(Line{text, true});
    carry_.append(text);
    return std::optional<Line>(Line{carry_, true});
  }
}

}  // namespace coralvane::util
