// Turns the program's own help for every command (the text form of
// `coralvane dump-all-help`) into the sections of its manual page, so the
// manual never drifts from --help. The hand-written parts (environment,
// files, exit status, examples) live in the template next to the markers.
//
//   man_page HELP_TEXT TEMPLATE OUTPUT VERSION DATE
//
// Markers in the template: @VERSION@, @DATE@, @DESCRIPTION@, @GLOBAL_FLAGS@,
// @COMMANDS@. Any line of the help this tool cannot place ends the build,
// so a change to the help layout is noticed at once.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

[[noreturn]] void die(const std::string& message) {
  std::cerr << "man_page: " << message << "\n";
  std::exit(1);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Lines splitLines(const std::string& text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

size_t indentOf(std::string_view line) { return line.find_first_not_of(' '); }

bool isBlank(std::string_view line) { return indentOf(line) == std::string_view::npos; }

// The closing pointer to per-command help ("Use \"coralvane ... --help\"..."):
// the manual has every command's help already.
bool isHelpPointer(std::string_view line) { return line.rfind("Use \"", 0) == 0; }

// A heading of the help: unindented, ends with a colon ("Usage:", "Env Flags:").
bool isHeading(std::string_view line) {
  return !line.empty() && line[0] != ' ' && line.back() == ':';
}

// Text for roff: backslashes escaped, hyphens as minus signs (options must
// stay copyable), and no line that troff would read as a request.
std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string trimLeft(std::string_view line) {
  size_t at = indentOf(line);
  return at == std::string_view::npos ? std::string() : std::string(line.substr(at));
}

// "  -o, --outputdir string   Directory ..." -> .TP with the flag in bold
// and its value type in italics.
void writeFlag(std::ostream& out, std::string_view line) {
  std::string text = trimLeft(line);
  size_t gap = text.find("  ");
  std::string spec = text.substr(0, gap);
  std::string description = gap == std::string::npos ? "" : trimLeft(text.substr(gap));
  std::string shown;
  std::istringstream words(spec);
  for (std::string word; words >> word;) {
    if (!shown.empty()) shown += " ";
    bool isName = word[0] == '-';
    std::string name = word;
    std::string comma;
    if (isName && name.back() == ',') {
      name.pop_back();
      comma = ",";
    }
    shown += (isName ? "\\fB" : "\\fI") + escape(name) + "\\fR" + comma;
  }
  out << ".TP\n" << shown << "\n" << escape(description) << "\n";
}

// Literal lines (usage, examples) kept as they are, in a no-fill block.
void writeLiteral(std::ostream& out, const Lines& lines) {
  out << ".PP\n.RS 4\n.nf\n";
  for (const auto& line : lines) out << escape(trimLeft(line)) << "\n";
  out << ".fi\n.RE\n";
}

void writeParagraphs(std::ostream& out, const Lines& lines) {
  bool open = false;
  for (const auto& line : lines) {
    if (isBlank(line)) {
      open = false;
      continue;
    }
    if (!open) out << ".PP\n";
    open = true;
    out << escape(trimLeft(line)) << "\n";
  }
}

// One "Heading:" and the lines under it, up to the next heading.
struct Block {
  std::string heading;
  Lines lines;
};

std::vector<Block> blocksOf(const Lines& lines, size_t from) {
  std::vector<Block> blocks;
  for (size_t i = from; i < lines.size(); ++i) {
    if (isHeading(lines[i])) {
      blocks.push_back({lines[i].substr(0, lines[i].size() - 1), {}});
    } else if (!blocks.empty()) {
      blocks.back().lines.push_back(lines[i]);
    } else if (!isBlank(lines[i])) {
      die("text before the first heading: " + lines[i]);
    }
  }
  return blocks;
}

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Flag groups: an optional explanation (indented text) and flag lines.
void writeFlags(std::ostream& out, const Block& block) {
  out << ".PP\n\\fB" << escape(block.heading) << "\\fR\n";
  for (const auto& line : block.lines) {
    if (isBlank(line)) continue;
    if (trimLeft(line)[0] == '-') {
      writeFlag(out, line);
    } else {
      out << ".PP\n" << escape(trimLeft(line)) << "\n";
    }
  }
}

void writeCommand(std::ostream& out, const Lines& section) {
  std::string name = section[0].substr(std::string_view("Command: ").size());
  out << ".SS " << escape(name) << "\n";
  size_t i = 1;
  Lines description;
  for (; i < section.size() && !isHeading(section[i]); ++i) description.push_back(section[i]);
  writeParagraphs(out, description);
  for (const Block& block : blocksOf(section, i)) {
    if (block.heading == "Usage" || block.heading == "Examples" || block.heading == "Aliases") {
      Lines kept;
      for (const auto& line : block.lines) {
        if (!isBlank(line) && !isHelpPointer(line)) kept.push_back(line);
      }
      out << ".PP\n" << escape(block.heading) << ":\n";
      writeLiteral(out, kept);
    } else if (block.heading == "Available Commands") {
      out << ".PP\nSub-commands:\n";
      for (const auto& line : block.lines) {
        if (isBlank(line) || isHelpPointer(line)) continue;
        std::string text = trimLeft(line);
        size_t gap = text.find(' ');
        out << ".TP\n\\fB" << escape(text.substr(0, gap)) << "\\fR\n"
            << escape(trimLeft(text.substr(gap))) << "\n";
      }
    } else if (endsWith(block.heading, "Flags")) {
      writeFlags(out, block);
    } else {
      die("unknown heading in the help of " + name + ": " + block.heading);
    }
  }
}

// The help is one section for the root command and one for each command,
// separated by a rule of equals signs.
std::vector<Lines> sectionsOf(const Lines& lines) {
  std::vector<Lines> sections(1);
  for (const auto& line : lines) {
    if (line.size() >= 20 && line.find_first_not_of('=') == std::string::npos) {
      sections.emplace_back();
    } else if (sections.back().empty() && isBlank(line)) {
      continue;
    } else {
      sections.back().push_back(line);
    }
  }
  return sections;
}

void replace(std::string& text, std::string_view marker, const std::string& value) {
  size_t at = text.find(marker);
  if (at == std::string::npos) die("template lacks " + std::string(marker));
  text.replace(at, marker.size(), value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) die("usage: man_page HELP_TEXT TEMPLATE OUTPUT VERSION DATE");
  Lines lines = splitLines(readFile(argv[1]));
  std::string page = readFile(argv[2]);

  std::vector<Lines> sections = sectionsOf(lines);
  std::ostringstream description, globalFlags, commands;
  // The root section starts with the name and copyright lines; its
  // command listing is replaced by the full per-command sections.
  for (const Block& block : blocksOf(sections[0], 2)) {
    if (block.heading == "Description") {
      writeParagraphs(description, block.lines);
    } else if (block.heading == "Global Flags") {
      for (const auto& line : block.lines) {
        if (!isBlank(line) && !isHelpPointer(line)) writeFlag(globalFlags, line);
      }
    }
  }
  for (size_t i = 1; i < sections.size(); ++i) {
    const Lines& section = sections[i];
    if (section.empty() || section[0].rfind("Generated on ", 0) == 0) continue;
    if (section[0].rfind("Command: ", 0) != 0) die("section without a command: " + section[0]);
    writeCommand(commands, section);
  }
  if (commands.str().empty()) die("the help lists no command");

  replace(page, "@VERSION@", argv[4]);
  replace(page, "@DATE@", argv[5]);
  replace(page, "@DESCRIPTION@\n", description.str());
  replace(page, "@GLOBAL_FLAGS@\n", globalFlags.str());
  replace(page, "@COMMANDS@\n", commands.str());
  std::ofstream out(argv[3], std::ios::binary);
  out << page;
  out.close();
  if (!out) die(std::string("cannot write ") + argv[3]);
  return 0;
}
