#include "util/pager.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <vector>

#include "platform/process.h"
#include "platform/system.h"
#include "util/strings.h"

namespace coralvane::util {

namespace {

constexpr int defaultRows = 20;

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
  size_t pageLines = static_cast<size_t>(std::max(rows - 1, 1));
  auto lines = splitLines(text);
  size_t next = 0;
  while (next < lines.size()) {
    size_t end = std::min(lines.size(), next + pageLines);
    for (; next < end; ++next) out << lines[next] << '\n';
    if (next >= lines.size()) break;
    out << "-- Press Enter for more, 'q' to quit --" << std::flush;
    std::string answer;
    if (!std::getline(in, answer)) continue;
    if (ToLower(TrimSpace(answer)) == "q") break;
  }
  out.flush();
}

bool tryExternalPager(const std::string& program, const std::string& text) {
  if (platform::FindExecutable(program).empty()) return false;
  std::cout.flush();
  std::fflush(stdout);
  platform::ProcessOptions options;
  options.args = {program};
  options.input = text;
  options.stdoutMode = platform::Stream::inherit;
  options.stderrMode = platform::Stream::inherit;
  auto result = platform::RunProcess(options);
  return result && result->exitCode == 0;
}

void displayWithPagination(const std::string& text) {
  if (!platform::IsTerminal(1)) {
    std::cout << text << '\n' << std::flush;
    return;
  }
  for (const char* program : {"less", "more"}) {
    if (tryExternalPager(program, text)) return;
  }
  int rows = defaultRows;
  if (auto size = platform::GetConsoleSize(); size && size->rows > 0) rows = size->rows;
  builtInPagination(text, rows, std::cin, std::cout);
}

}  // namespace coralvane::util
