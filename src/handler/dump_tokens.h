// The placeholders a normalised dump carries in its table names, and the
// prefix of the tables the program makes for itself.
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace coralvane::handler {

// Prefix of every table the program makes: the imported copies before the
// swap, the tables they replace, probes and shortened names.
inline constexpr std::string_view TempTablePrefix = "crlvntmp_";

// A normalised dump names its tables with one of these in place of the
// prefix: the import's own one, or the site's final one.
inline constexpr std::string_view TmpPrefixToken = "{CRLVN_TMP_PREFIX}";
inline constexpr std::string_view FinalPrefixToken = "{CRLVN_FINAL_PREFIX}";

// Replaces one fixed token. string_view::find jumps between candidate
// first bytes with memchr, which beats a skip-table search on dump text.
class TokenReplacer {
 public:
  TokenReplacer(std::string_view token, std::string replacement)
      : token_(token), replacement_(std::move(replacement)) {}

  bool In(std::string_view text) const { return text.find(token_) != std::string_view::npos; }

  // Replaces every token in text. Without growth this needs no second copy
  // of a line that may be tens of megabytes; otherwise scratch is used.
  void Replace(std::string& text, std::string& scratch) const {
    size_t hit = text.find(token_);
    if (hit == std::string::npos) return;
    if (replacement_.size() > token_.size()) {
      scratch.clear();
      size_t from = 0;
      for (; hit != std::string::npos; hit = text.find(token_, from)) {
        scratch.append(text, from, hit - from);
        scratch.append(replacement_);
        from = hit + token_.size();
      }
      scratch.append(text, from);
      text.swap(scratch);
      return;
    }
    // Shrinking: compact left to right; write never passes what was read.
    char* data = text.data();
    size_t write = hit;
    while (hit != std::string::npos) {
      std::memcpy(data + write, replacement_.data(), replacement_.size());
      write += replacement_.size();
      size_t from = hit + token_.size();
      hit = text.find(token_, from);
      size_t end = hit == std::string::npos ? text.size() : hit;
      std::memmove(data + write, data + from, end - from);
      write += end - from;
    }
    text.resize(write);
  }

 private:
  std::string_view token_;
  std::string replacement_;
};

}  // namespace coralvane::handler
