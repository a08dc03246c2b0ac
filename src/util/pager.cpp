/*
 * Shows long text on the console through an external pager, else a built-in one.
 * displayWithPagination prints directly unless standard output is a terminal. Otherwise it takes
 * the pager list from PagerCommands, which splits PAGER with SplitCommandWords, and tries each
 * pager with tryExternalPager until one succeeds. If none does, it falls back to builtInPagination
 * sized to the console.
 */
#include "util/pager.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <vector>

#include "platform/process.h"
#include "platform/system.h"
#include "util/debug.h"
#include "util/strings.h"

namespace coralvane::util {

namespace {

constexpr int defaultRows = 20;

// Lines are split only at '\n', so text that ends with a feed yields a last empty line, and empty
// text yields one empty line.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (true) {
    size_t feed = text.find('\n', pos);
    if (feed == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      return lines;
    }
    lines.push_back(text.substr(pos, feed - pos));
    pos = feed + 1;
  }
}

}  // namespace

void builtInPagination(const std::string& text, int rows, std::istream& in, std::ostream& out) {
  if (rows <= 0) rows = defaultRows;
  // One row is kept for the prompt: 24 rows give pages of 23 lines, and 1 row still gives 1.
  size_t pageLines = static_cast<size_t>(std::max(rows - 1, 1));
  auto lines = splitLines(text);
  size_t next = 0;
  while (next < lines.size()) {
    size_t end = std::min(lines.size(), next + pageLines);
    for (; next < end; ++next) out << lines[next] << '\n';
    // No prompt follows the last page.
    if (next >= lines.size()) break;
    out << "-- Press Enter for more, 'q' to quit --" << std::flush;
    std::string answer;
    // At end of input no answer is read, so the loop keeps printing pages with their prompts until
    // the text is done.
    if (!std::getline(in, answer)) continue;
    if (ToLower(TrimSpace(answer)) == "q") break;
  }
  out.flush();
}

Result<std::vector<std::string>> SplitCommandWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      continue;
    }
    // A word starts at any non-blank, a quote included, so '' yields one empty word.
    inWord = true;
    if (c == '\\') {
      if (++i == text.size()) return fail("a backslash ends the text");
      word += text[i];
    } else if (c == '\'') {
      const size_t close = text.find('\'', i + 1);
      if (close == std::string_view::npos) return fail("a single quote is not closed");
      word += text.substr(i + 1, close - i - 1);
      i = close;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i == text.size()) return fail("a double quote is not closed");
        if (text[i] == '"') break;
        // Any other backslash inside double quotes stays in the word, followed by the character
        // after it.
        if (text[i] == '\\' && i + 1 < text.size() &&
            std::string_view("\"\\$`").find(text[i + 1]) != std::string_view::npos) {
          ++i;
        }
        word += text[i];
      }
    } else {
      word += c;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

Result<std::vector<PagerCommand>> PagerCommands(const std::optional<std::string>& pager,
                                                const std::optional<std::string>& less) {
  std::map<std::string, std::optional<std::string>> env;
  // A LESS value that is already set is left as the user chose it.
  if (!less) env["LESS"] = "FRX";
  std::vector<PagerCommand> pagers;
  if (pager) {
    auto words = SplitCommandWords(*pager);
    if (!words) return wrap("PAGER " + Quote(*pager) + ": ", words.error());
    // Only the first word is compared, so "cat -n" also turns paging off.
    if (words->empty() || (*words)[0] == "cat") return pagers;
    pagers.push_back({std::move(*words), env});
    return pagers;
  }
  for (const char* program : {"less", "more"}) pagers.push_back({{program}, env});
  return pagers;
}

bool tryExternalPager(const PagerCommand& pager, const std::string& text) {
  if (pager.args.empty()) return false;
  const std::string& program = pager.args[0];
  // A bare name must be found by FindExecutable; a name containing a slash is passed on unchecked.
  if (program.find('/') == std::string::npos && platform::FindExecutable(program).empty()) {
    return false;
  }
  // Flushed first, so output written earlier appears before the pager's.
  std::cout.flush();
  std::fflush(stdout);
  platform::ProcessOptions options;
  options.args = pager.args;
  options.env = pager.env;
  options.input = text;
  options.stdoutMode = platform::Stream::inherit;
  options.stderrMode = platform::Stream::inherit;
  auto result = platform::RunProcess(options);
  // A pager that could not start or exited non-zero counts as failed, and the caller tries the
  // next one.
  return result && result->exitCode == 0;
}

void displayWithPagination(const std::string& text, bool usePager) {
  if (!usePager || !platform::IsTerminal(1)) {
    std::cout << text << '\n' << std::flush;
    return;
  }
  auto pagers = PagerCommands(platform::GetEnv("PAGER"), platform::GetEnv("LESS"));
  if (!pagers) {
    std::fprintf(stderr, "Warning: %s; showing the text without a pager\n",
                 pagers.error().message.c_str());
    std::cout << text << '\n' << std::flush;
    return;
  }
  // PAGER=cat (or empty) asks for no pager at all.
  if (pagers->empty()) {
    std::cout << text << '\n' << std::flush;
    return;
  }
  for (const PagerCommand& pager : *pagers) {
    if (tryExternalPager(pager, text)) return;
  }
  int rows = defaultRows;
  if (auto size = platform::GetConsoleSize(); size && size->rows > 0) rows = size->rows;
  builtInPagination(text, rows, std::cin, std::cout);
}

}  // namespace coralvane::util
