/*
 * Finds and reads a site's wp-config.php. LocateWpConfig prefers a config one level above the site
 * unless that folder is itself an installation. ParseConfig reads the file line by line with
 * LineReader and hands each line to ParseConfigLine. ParseConfigLine extracts define() constants
 * and $variable assignments into the shared WpConfig map, where a later line overwrites an earlier
 * one with the same name. ParseWpBool turns the stored texts into booleans.
 */
#include "wpcore/wp_config.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include "util/file.h"
#include "util/line_reader.h"
#include "util/path.h"
#include "util/strings.h"

namespace coralvane::wpcore {

namespace {

// The longest line LineReader accepts.
constexpr size_t kMaxLineBytes = 65536;

const RE2& constantPattern() {
  // Quotes are optional, and the value runs up to the first quote: define('DB_NAME', 'wp'); gives
  // DB_NAME = wp.
  static const RE2 pattern(R"re(define\(\s*["']?(\w+)["']?\s*,\s*["']?([^"']*)["']?\s*\);)re");
  return pattern;
}

const RE2& variablePattern() {
  // For example, $table_prefix = 'wp_'; gives table_prefix = wp_.
  static const RE2 pattern(R"re(\s*\$(\w+)\s*=\s*["']?([^"']*)["']?;)re");
  return pattern;
}

}  // namespace

std::string LocateWpConfig(const std::string& sitePath) {
  const std::string site = util::NormalizePath(sitePath);
  const size_t slash = site.find_last_of('/');
  if (slash != std::string::npos) {
    // The parent of "/site" is "/" itself.
    const std::string parent = slash == 0 ? "/" : site.substr(0, slash);
    const std::string above = util::NormalizePath(parent + "/wp-config.php");
    // For site /srv/www/blog, /srv/www/wp-config.php is used when /srv/www has no wp-settings.php.
    if (util::IsFileExists(above) &&
        !util::IsFileExists(util::NormalizePath(parent + "/wp-settings.php"))) {
      return above;
    }
  }
  return util::NormalizePath(site + "/wp-config.php");
}

void ParseConfigLine(std::string_view line, WpConfig& config) {
  const re2::StringPiece text(line.data(), line.size());
  std::string name;
  std::string value;
  if (RE2::PartialMatch(text, constantPattern(), &name, &value)) {
    name = util::TrimSpace(name);
    value = util::TrimSpace(value);
    // "MYSQLI_CLIENT_SSL" is also a substring of the DONT_VERIFY flag, so that flag alone sets
    // both derived keys; the raw value is still stored below.
    if (name == "MYSQL_CLIENT_FLAGS") {
      if (util::Contains(value, "MYSQLI_CLIENT_SSL")) config["MYSQLI_CLIENT_SSL"] = "true";
      if (util::Contains(value, "MYSQLI_CLIENT_SSL_DONT_VERIFY_SERVER_CERT")) {
        config["MYSQLI_CLIENT_SSL_VERIFY_MODE"] = "skip-verify";
      }
    }
    config[name] = value;
  }
  // Both patterns are tried on every line.
  if (RE2::PartialMatch(text, variablePattern(), &name, &value)) {
    config[util::TrimSpace(name)] = util::TrimSpace(value);
  }
}

ParsedWpConfig ParseConfig(const std::string& path) {
  ParsedWpConfig parsed;
  auto file = util::File::Open(path, util::OpenMode::Read);
  if (!file) {
    parsed.error = file.error();
    return parsed;
  }
  util::LineReader reader(*file, 64 * 1024, kMaxLineBytes);
  while (true) {
    auto next = reader.Next();
    // A read error ends parsing but keeps the values already collected.
    if (!next) {
      parsed.error = next.error();
      return parsed;
    }
    // An empty result marks the end of the file.
    if (!*next) return parsed;
    std::string_view line = (*next)->text;
    // Lines from files with CRLF endings lose their carriage return before matching.
    if (line.ends_with('\r')) line.remove_suffix(1);
    ParseConfigLine(line, parsed.values);
  }
}

Result<bool> ParseWpBool(std::string_view text) {
  // Only these exact spellings count, so "yes" or " 1" fall through to the error.
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return fail(fmt::format("invalid boolean value \"{}\"", text), ErrorKind::InvalidInput);
}

}  // namespace coralvane::wpcore
