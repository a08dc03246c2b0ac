/*
 * Builds one document with the help of every command in plain text, Markdown or HTML, and
 * registers the dump-all-help command that prints it. Writer appends to a single string in a fixed
 * order: table of contents (Markdown and HTML only), root help, each shown top-level command
 * followed by its sub-commands, the hidden commands, then a footer with the generation time. The
 * links written by the contents and the anchors written by each section are built the same way and
 * must stay matched. Only top-level commands and their direct sub-commands are walked.
 */
#include "cmd/all_help.h"

#include <cstdio>
#include <ctime>

#include "cmd/commands.h"
#include "cmd/flag_values.h"
#include "cmd/help.h"
#include "platform/system.h"
#include "util/strings.h"

namespace coralvane::cmd {
namespace {

// Separator of 80 '=' characters. Plain-text output puts it before each section and before the
// footer.
const std::string kRule(80, '=');

// Escapes the characters that would break HTML element text or a double-quoted attribute. It is
// applied to names, headings and help bodies.
std::string escapeHtml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Keeps sortByOrder's order and drops only commands named "help".
std::vector<Command*> subCommands(const Command& cmd) {
  std::vector<Command*> subs;
  for (Command* sub : sortByOrder(cmd)) {
    if (sub->Name() != "help") subs.push_back(sub);
  }
  return subs;
}

struct Listing {
  std::vector<Command*> shown;
  std::vector<Command*> hidden;
};

// The root's sub-commands without help, the shown ones by group in the
// order site, backup, dockerize, then those without a group.
Listing listCommands(const Command& root) {
  Listing listing;
  std::vector<Command*> visible;
  for (Command* cmd : subCommands(root)) {
    (cmd->Hidden ? listing.hidden : visible).push_back(cmd);
  }
  // A visible command whose GroupID is none of these four ends up in neither list, so it is left
  // out of the document. Commands without a group come last.
  for (const char* group : {"site", "backup", "dockerize", ""}) {
    for (Command* cmd : visible) {
      if (cmd->GroupID == group) listing.shown.push_back(cmd);
    }
  }
  return listing;
}

// Written only for HTML, by contents. The body it opens is closed only by the footer.
const char* kHtmlHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
    <meta charset="UTF-8">
    <meta name="viewport" content="width=device-width, initial-scale=1.0">
    <title>CORAL VANE CLI - Command Reference</title>
    <style>
        body { margin: 0; font-family: -apple-system, "Segoe UI", Helvetica, Arial, sans-serif; color: #24292f; }
        .toc { position: fixed; top: 0; left: 0; bottom: 0; width: 260px; overflow-y: auto; padding: 20px; background: #f6f8fa; border-right: 1px solid #d0d7de; box-sizing: border-box; }
        .toc h2 { font-size: 16px; margin-top: 0; }
        .toc ul { list-style: none; padding-left: 0; margin: 0; }
        .toc ul ul { padding-left: 16px; }
        .toc li { margin: 4px 0; }
        .toc a { color: #0969da; text-decoration: none; font-size: 14px; }
        .toc a:hover { text-decoration: underline; }
        .content { margin-left: 260px; padding: 20px 40px; }
        pre { background: #f6f8fa; border: 1px solid #d0d7de; border-radius: 6px; padding: 16px; overflow-x: auto; font-size: 13px; line-height: 1.45; }
        hr { border: 0; border-top: 1px solid #d0d7de; margin: 32px 0; }
        .footer { text-align: center; color: #6e7781; font-size: 12px; }
    </style>
</head>
<body>
)";

// Builds the document into out_, which is never cleared. A second Build on the same Writer appends
// a second copy.
class Writer {
 public:
  Writer(const Command& root, HelpFormat format) : root_(root), format_(format) {}

  std::string Build(const std::string& generatedAt) {
    Listing listing = listCommands(root_);
    // The contents come first so they sit at the top. For HTML this step also writes the page
    // head, the <nav> and the opening <main>.
    if (format_ != HelpFormat::Text) contents(listing);
    rootHelp();
    for (Command* cmd : listing.shown) {
      section(*cmd, nullptr, false);
      for (Command* sub : subCommands(*cmd)) section(*sub, cmd, false);
    }
    // Text output gets no heading here, only a blank line; its hidden sections look like ordinary
    // ones.
    if (!listing.hidden.empty()) {
      out_ += "\n";
      if (format_ == HelpFormat::Markdown) {
        out_ +=
            "# Hidden Commands\n\nThese commands are hidden from normal help output but "
            "available for advanced usage:\n\n";
      } else if (format_ == HelpFormat::Html) {
        out_ +=
            "        <h2>Hidden Commands</h2>\n        <p>These commands are hidden from normal "
            "help output but available for advanced usage:</p>\n";
      }
      // Hidden commands are listed without their sub-commands.
      for (Command* cmd : listing.hidden) section(*cmd, nullptr, true);
    }
    footer(generatedAt);
    return out_;
  }

 private:
  void contents(const Listing& listing) {
    if (format_ == HelpFormat::Markdown) {
      out_ += "# Table of Contents\n\n";
      for (Command* cmd : listing.shown) {
        // These links use the same ids that section writes. Example: command "a" with sub-command
        // "b" links to "#command-a" and "#command-a-b".
        out_ += "- [" + cmd->Name() + "](#command-" + cmd->Name() + ")\n";
        for (Command* sub : subCommands(*cmd)) {
          out_ += "  - [" + sub->Name() + "](#command-" + cmd->Name() + "-" + sub->Name() + ")\n";
        }
      }
      if (!listing.hidden.empty()) {
        out_ += "\n**Hidden Commands:**\n\n";
        for (Command* cmd : listing.hidden) {
          out_ += "- [" + cmd->Name() + "](#hidden-command-" + cmd->Name() + ")\n";
        }
      }
      out_ += "\n";
      return;
    }
    out_ += kHtmlHead;
    out_ += "    <nav class=\"toc\">\n        <h2>Table of Contents</h2>\n        <ul>\n";
    for (Command* cmd : listing.shown) {
      link("command-" + cmd->Name(), cmd->Name());
      std::vector<Command*> subs = subCommands(*cmd);
      // The nested list is written only when there are sub-commands, so no empty <ul> appears.
      if (!subs.empty()) {
        out_ += "            <li><ul>\n";
        for (Command* sub : subs) link("command-" + cmd->Name() + "-" + sub->Name(), sub->Name());
        out_ += "            </ul></li>\n";
      }
    }
    out_ += "        </ul>\n";
    if (!listing.hidden.empty()) {
      out_ += "        <h2>Hidden Commands:</h2>\n        <ul>\n";
      for (Command* cmd : listing.hidden) link("hidden-command-" + cmd->Name(), cmd->Name());
      out_ += "        </ul>\n";
    }
    out_ += "    </nav>\n    <main class=\"content\">\n";
    out_ += "        <h1>CORAL VANE CLI - Command Reference</h1>\n";
  }

  // Only the visible name is escaped; the anchor goes into the href as built.
  void link(const std::string& anchor, const std::string& name) {
    out_ += "            <li><a href=\"#" + anchor + "\">" + escapeHtml(name) + "</a></li>\n";
  }

  // The root's help gets no rule and no "Command:" line. In Markdown the closing fence follows the
  // help text directly.
  void rootHelp() {
    std::string help = HelpString(root_);
    switch (format_) {
      case HelpFormat::Text:
        out_ += help;
        break;
      case HelpFormat::Markdown:
        out_ += "<a id=\"root-command\"></a>\n\n# Root Command Help\n\n```\n" + help + "```\n";
        break;
      case HelpFormat::Html:
        out_ += "        <h2 id=\"root-command\">Root Command Help</h2>\n        <pre>" +
                escapeHtml(help) + "</pre>\n";
        break;
    }
  }

  void section(const Command& cmd, const Command* parent, bool hidden) {
    std::string help = HelpString(cmd);
    std::string title = parent != nullptr ? parent->Name() + " " + cmd.Name() : cmd.Name();
    // hidden is tested first, so a hidden command always gets "hidden-command-<name>", the id the
    // contents link to.
    std::string anchor = hidden              ? "hidden-command-" + cmd.Name()
                         : parent != nullptr ? "command-" + parent->Name() + "-" + cmd.Name()
                                             : "command-" + cmd.Name();
    switch (format_) {
      case HelpFormat::Text:
        out_ += kRule + "\n\n";
        out_ += "Command: " + title + "\n";
        out_ += help + "\n";
        break;
      case HelpFormat::Markdown:
        out_ += "<a id=\"" + anchor + "\"></a>\n";
        out_ += hidden ? "## Hidden Command: " + title + "\n" : "# Command: " + title + "\n";
        // A line feed goes before the closing fence so that it stands on its own line.
        out_ += "```\n" + help + "\n```\n";
        break;
      case HelpFormat::Html: {
        // In HTML a sub-command gets h3 under its parent's h2.
        const char* tag = parent != nullptr ? "h3" : "h2";
        std::string heading = hidden ? "Hidden Command: " + title : "Command: " + title;
        out_ += "        <hr>\n";
        out_ += std::string("        <") + tag + " id=\"" + anchor + "\">" + escapeHtml(heading) +
                "</" + tag + ">\n";
        out_ += "        <pre>" + escapeHtml(help) + "\n</pre>\n";
        break;
      }
    }
  }

  // In HTML this closes the main, body and html elements that contents opened. The text is
  // labelled UTC whatever generatedAt holds; nowUtc supplies UTC time.
  void footer(const std::string& generatedAt) {
    switch (format_) {
      case HelpFormat::Text:
        out_ += "\n" + kRule + "\n\nGenerated on " + generatedAt + " UTC\n";
        break;
      case HelpFormat::Markdown:
        out_ += "\n---\n\n*Generated on " + generatedAt + " UTC*\n";
        break;
      case HelpFormat::Html:
        out_ +=
            "        <hr>\n        <p style=\"text-align: center; color: #6e7781;\">Generated "
            "on " +
            generatedAt + " UTC</p>\n    </main>\n</body>\n</html>\n";
        break;
    }
  }

  const Command& root_;
  HelpFormat format_;
  std::string out_;
};

std::string nowUtc() {
  std::time_t now = std::time(nullptr);
  std::tm utc = platform::UtcCalendar(now);
  // "YYYY-MM-DD HH:MM:SS" is 19 characters plus the terminator, well within 32.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return text;
}

}  // namespace

std::string AllHelpDocument(const Command& root, HelpFormat format,
                            const std::string& generatedAt) {
  // The time is passed in, so the same command tree and time always give the same text.
  return Writer(root, format).Build(generatedAt);
}

void registerDumpAllHelpCommand(Command& root, bool showAll) {
  auto cmd = std::make_unique<Command>();
  cmd->Use = "dump-all-help";
  cmd->Short = "Display help for all commands and flags";
  cmd->Annotations["order"] = "9999";
  // Hidden unless showAll is set; while hidden, it appears in the hidden part of its own output.
  cmd->Hidden = !showAll;
  cmd->Run = [](Command& self, const std::vector<std::string>&) {
    const FlagValues& values = GetFlagValues();
    // Markdown wins when both flags are given; with neither, the output is plain text.
    HelpFormat format = values.Markdown ? HelpFormat::Markdown
                        : values.Html   ? HelpFormat::Html
                                        : HelpFormat::Text;
    // Starts from the root of the tree this command belongs to at run time.
    std::fputs(AllHelpDocument(*self.Root(), format, nowUtc()).c_str(), stdout);
  };
  Command* added = AddCommand(root, std::move(cmd));
  FlagValues& values = GetFlagValues();
  // The flags write into the shared FlagValues fields that Run reads back after parsing.
  AddBoolFlag(*added, "markdown", "", values.Markdown, "Output in Markdown format");
  AddBoolFlag(*added, "html", "", values.Html, "Output in HTML format");
}

}  // namespace coralvane::cmd
