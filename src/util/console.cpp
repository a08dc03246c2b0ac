/*
 * Decides how text reaches standard output. The stream's mode is detected once, then WriteOut
 * either strips control sequences for a pipe or file, paints error and warning lines on a colour
 * terminal, or passes the text through unchanged. sequenceLength is shared by visibleStart and
 * PlainText, so painting and stripping step over the same bytes. Every write goes through one
 * mutex so texts from different threads stay whole.
 */
#include "util/console.h"

#include <cctype>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/system.h"
#include "util/strings.h"

namespace coralvane::util {

Result<void> EnableVirtualTerminalProcessing() { return platform::EnableVirtualTerminal(); }

bool IsQuietEnabled() {
  auto value = platform::GetEnv("CRLVNCLI_QUIET");
  return value && TrimSpace(*value) == "1";
}

ConsoleMode ConsoleModeOf(bool isTerminal, const std::optional<std::string>& term,
                          const std::optional<std::string>& noColor) {
  ConsoleMode mode;
  // A dumb terminal prints escape sequences as text, as a file would keep them.
  mode.terminal = isTerminal && term.value_or("") != "dumb";
  // Colour needs a terminal, and any non-empty NO_COLOR turns it off: NO_COLOR="" still gives
  // colour, NO_COLOR="1" does not.
  mode.colour = mode.terminal && noColor.value_or("").empty();
  return mode;
}

ConsoleMode StandardOutputMode() {
  // A function-local static, so the detection runs on the first call only; a later change of TERM
  // or NO_COLOR has no effect for the rest of the run.
  static const ConsoleMode mode = ConsoleModeOf(platform::IsTerminal(1), platform::GetEnv("TERM"),
                                                platform::GetEnv("NO_COLOR"));
  return mode;
}

std::string Painted(Tone tone, std::string_view text) {
  // Any tone other than error takes the second colour.
  std::string painted = tone == Tone::error ? "\033[31m" : "\033[33m";
  painted += text;
  painted += "\033[0m";
  return painted;
}

namespace {

// The length of the control sequence at text[at] (an ESC), at least 1.
size_t sequenceLength(std::string_view text, size_t at) {
  // For "\033[2K" at 0: i=1 is '[', then '2' is not a final byte and 'K' at 3 is, giving 4; an
  // unterminated sequence takes the rest of the text.
  size_t i = at + 1;
  // A lone ESC at the end still counts as 1 so the callers always advance.
  if (i >= text.size()) return 1;
  if (text[i] != '[') return 2;  // ESC and one character
  // CSI: parameter and intermediate bytes, then one final byte.
  for (++i; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x40 && c <= 0x7e) return i - at + 1;
  }
  return text.size() - at;
}

// Where the visible text of the line starting at `at` begins: after carriage
// returns and the cursor and erase sequences (not colours).
size_t visibleStart(std::string_view line) {
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '\r') {
      ++i;
    } else if (line[i] == '\033' && i + 1 < line.size() && line[i + 1] == '[') {
      size_t n = sequenceLength(line, i);
      // A colour sequence stops the skip, so a line that already starts with colour keeps its ESC
      // in the visible part; toneOf then finds no notice, and the line is not painted twice.
      if (line[i + n - 1] == 'm') break;
      i += n;
    } else {
      break;
    }
  }
  return i;
}

std::optional<Tone> toneOf(std::string_view line) {
  auto startsWithNotice = [](std::string_view text) -> std::optional<Tone> {
    if (text.starts_with("error: ") || text.starts_with("Error: ")) return Tone::error;
    if (text.starts_with("Warning: ")) return Tone::warning;
    return std::nullopt;
  };
  if (auto tone = startsWithNotice(line)) return tone;
  // One word and ": " before it, the prefix of the run's messages.
  size_t colon = line.find(": ");
  // An empty prefix, as in ": Error: x", is not a prefix word.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (char c : line.substr(0, colon)) {
    if (!std::isalpha(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return startsWithNotice(line.substr(colon + 2));
}

}  // namespace

std::string PaintNotices(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t begin = 0;
  // Works line by line; a last line without a line feed is still painted but gets no line feed
  // added, and empty text gives empty output.
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    const bool ended = end != std::string_view::npos;
    if (!ended) end = text.size();
    const std::string_view line = text.substr(begin, end - begin);
    const size_t visible = visibleStart(line);
    if (auto tone = toneOf(line.substr(visible))) {
      // The leading carriage returns and erase sequences stay outside the colour, so only the
      // message itself is painted.
      out += line.substr(0, visible);
      out += Painted(*tone, line.substr(visible));
    } else {
      out += line;
    }
    if (ended) out += '\n';
    // When no line feed was found, end is the size and begin passes it, ending the loop.
    begin = end + 1;
  }
  return out;
}

std::string PlainText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\033') {
      i += sequenceLength(text, i);
      continue;
    }
    // Carriage returns go too, so a redrawn progress line such as "\r\033[2Kdone\n" reaches a file
    // as "done\n".
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) {
      ++i;
      continue;
    }
    out += static_cast<char>(c);
    ++i;
  }
  return out;
}

namespace {

std::mutex& outputMutex() {
  static std::mutex mutex;
  return mutex;
}

void writeRaw(std::string_view text) {
  // The lock spans both the write and the flush, so one caller's text is fully out before
  // another's starts.
  std::lock_guard lock(outputMutex());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void WriteOut(std::string_view text) {
  const ConsoleMode mode = StandardOutputMode();
  if (!mode.terminal) {
    writeRaw(PlainText(text));
  } else if (mode.colour) {
    writeRaw(PaintNotices(text));
  } else {
    writeRaw(text);
  }
}

void PrintLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  WriteOut(line);
}

void PrintLine(std::string_view text, Tone tone) {
  // Without colour this falls back to the plain path, which still strips control sequences when
  // standard output is not a terminal.
  if (!StandardOutputMode().colour) {
    PrintLine(text);
    return;
  }
  // Written directly, not through WriteOut, so PaintNotices does not look at the already painted
  // line again.
  writeRaw(Painted(tone, text) + "\n");
}

}  // namespace coralvane::util
