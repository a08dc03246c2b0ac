/*
 * Turns compose YAML text into a flat map without a YAML parser. ParseComposeChanges splits the
 * text at newlines and hands each line to a Reader, which uses indentation to track whether it is
 * inside services, inside one service, or inside that service's ports, extra_hosts or volumes
 * block. Values go under keys such as PHP_PORT, CONTAINER_IP, PHP_VERSION, EXTRA_HOST and
 * VOLUME_LOCAL, with _2, _3 added for repeats. A bind mount is built over several lines and stored
 * when the next item, block or service starts, or at Finish.
 */
#include "dockerize/compose_read.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <filesystem>

#include "dockerize/compose_names.h"
#include "dockerize/dockerize.h"
#include "dockerize/files.h"
#include "util/path.h"
#include "util/strings.h"

namespace coralvane::dockerize {
namespace {

// A line longer than 64 KiB stops parsing at once with ScanError set, and the values read before
// it are kept.
constexpr size_t kMaxLine = 64 * 1024;

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Trims blanks and the given quote characters from both ends.
std::string trimChars(std::string_view text, std::string_view chars) {
  size_t first = text.find_first_not_of(chars);
  if (first == std::string_view::npos) return "";
  size_t last = text.find_last_not_of(chars);
  return std::string(text.substr(first, last - first + 1));
}

// rest("image: php-8.2", "image:") gives "php-8.2"; the caller must already have checked the
// prefix.
std::string rest(std::string_view text, std::string_view key) {
  return util::TrimSpace(text.substr(key.size()));
}

struct Mount {
  std::string type;
  std::string source;
  std::string target;
};

class Reader {
 public:
  explicit Reader(bool withVolumes) : withVolumes_(withVolumes) {}

  void Line(std::string_view raw) {
    size_t indent = 0;
    while (indent < raw.size() && raw[indent] == ' ') ++indent;
    std::string text = util::TrimSpace(raw);
    if (text.empty() || text[0] == '#') return;

    if (startsWith(text, "services:")) {
      resetSection();
      inServices_ = true;
      servicesIndent_ = indent;
      return;
    }
    if (!inServices_) return;
    // A line at or left of the services: indent ends the section, for example a top-level volumes:
    // or networks: key, so its entries are not read as service data.
    if (indent <= servicesIndent_) {
      resetSection();
      return;
    }
    // The first key ending in ':' under services fixes the service indent. Later keys count as
    // services only at that same indent, so nested keys like ports: never start a new service.
    if (endsWith(text, ":") && (!serviceSeen_ || indent == serviceIndent_)) {
      closeBlocks();
      service_ = NormalizeComposeServiceName(text);
      serviceSeen_ = true;
      serviceIndent_ = indent;
      return;
    }
    if (service_.empty()) return;

    // For the image "coralvane/dockerize:php-8.2" the pattern captures "8.2". The image of any
    // service can set PHP_VERSION, and the last match wins.
    if (startsWith(text, "image:")) {
      static const RE2 php(R"(php-(\d+\.\d+(?:\.\d+)?))");
      std::string version;
      if (RE2::PartialMatch(rest(text, "image:"), php, &version)) values_["PHP_VERSION"] = version;
      return;
    }
    if (startsWith(text, "ports:")) {
      portsOpen_ = true;
      portsIndent_ = indent;
      return;
    }
    if (portsOpen_) {
      if (indent <= portsIndent_) {
        portsOpen_ = false;
        return;
      }
      portLine(text);
    }
    if (startsWith(text, "extra_hosts:")) {
      extraOpen_ = true;
      extraIndent_ = indent;
    } else if (extraOpen_) {
      if (indent <= extraIndent_) {
        extraOpen_ = false;
        return;
      }
      // Each "- name:ip" entry, with its quotes removed, becomes EXTRA_HOST, then EXTRA_HOST_2 and
      // so on, counted across all services.
      if (startsWith(text, "-")) {
        std::string entry = trimChars(std::string_view(text).substr(1), " \t\"'");
        if (!entry.empty()) values_[numbered("EXTRA_HOST", ++extraCount_)] = entry;
      }
    }
    if (withVolumes_) volumeLine(text, indent);
  }

  ComposeChanges Finish() {
    storeMount();
    return {std::move(values_), {}};
  }
  ComposeChanges Stop(std::string error) { return {std::move(values_), std::move(error)}; }

 private:
  static std::string numbered(const std::string& key, int n) {
    return n == 1 ? key : fmt::format("{}_{}", key, n);
  }

  void portLine(const std::string& text) {
    std::string port;
    std::vector<std::string> shortParts;
    if (startsWith(text, "published:")) {
      port = trimChars(rest(text, "published:"), " \t\"");
    } else if (startsWith(text, "-") && util::Contains(text, ":") &&
               !util::Contains(text, "target:")) {
      std::string entry = trimChars(std::string_view(text).substr(1), " \t\"'");
      if (!entry.empty() && entry[0] >= '0' && entry[0] <= '9') {
        shortParts = util::Split(entry, ":");
        if (shortParts.size() >= 2) port = shortParts[shortParts.size() - 2];
      }
    }
    if (!port.empty() && port[0] >= '0' && port[0] <= '9') {
      values_[numbered(service_ + "_PORT", ++portCounts_[service_])] = port;
    }
    // CONTAINER_IP comes from the first host_ip: line, or from the first three-part short entry
    // whose host part contains "." or "::". Any later one is ignored.
    if (values_.count("CONTAINER_IP")) return;
    std::string address;
    if (startsWith(text, "host_ip:")) {
      address = trimChars(rest(text, "host_ip:"), " \t\"");
    } else if (shortParts.size() >= 3 &&
               (util::Contains(shortParts[0], ".") || util::Contains(shortParts[0], "::"))) {
      address = shortParts[0];
    }
    if (!address.empty()) values_["CONTAINER_IP"] = address;
  }

  // A short entry such as "./site:/var/www" is a bind when its source looks like a path and holds
  // no ${...}; a named volume like "mysql-socket:/var/run/mysqld" is skipped. A long entry starts
  // with "- type: bind" and takes source: and target: from the lines that follow.
  void volumeLine(const std::string& text, size_t indent) {
    if (startsWith(text, "volumes:")) {
      storeMount();
      volumesOpen_ = true;
      volumesIndent_ = indent;
      return;
    }
    if (!volumesOpen_) return;
    if (indent <= volumesIndent_) {
      storeMount();
      volumesOpen_ = false;
      return;
    }
    if (startsWith(text, "-")) {
      // A long-form mount has no end marker of its own, so each new item stores the previous one
      // first.
      storeMount();
      std::string item = trimChars(std::string_view(text).substr(1), " \t\"'");
      if (util::Contains(item, ":") && !startsWith(item, "type:") && !startsWith(item, "source:") &&
          !startsWith(item, "target:")) {
        size_t colon = item.find(':');
        std::string source = item.substr(0, colon);
        std::string target = item.substr(colon + 1);
        bool bind = startsWith(source, "./") || startsWith(source, "/") ||
                    startsWith(source, "~/") ||
                    (util::Contains(source, "/") && !util::Contains(source, "${") &&
                     !util::Contains(source, "}"));
        if (bind) pending_ = {"bind", source, target};
      } else if (startsWith(item, "type:")) {
        pending_.type = rest(item, "type:");
      } else {
        pending_.type.clear();
      }
      return;
    }
    if (startsWith(text, "source:"))
      pending_.source = rest(text, "source:");
    else if (startsWith(text, "target:"))
      pending_.target = rest(text, "target:");
  }

  // Only binds that have both a source and a target are stored, as VOLUME_LOCAL/VOLUME_DOCKER,
  // then VOLUME_2_LOCAL and so on. The pending mount is cleared either way.
  void storeMount() {
    if (pending_.type == "bind" && !pending_.source.empty() && !pending_.target.empty()) {
      ++mountCount_;
      std::string prefix = mountCount_ == 1 ? "VOLUME" : fmt::format("VOLUME_{}", mountCount_);
      values_[prefix + "_LOCAL"] = pending_.source;
      values_[prefix + "_DOCKER"] = pending_.target;
    }
    pending_ = {};
  }

  void closeBlocks() {
    portsOpen_ = false;
    extraOpen_ = false;
    if (volumesOpen_) storeMount();
    volumesOpen_ = false;
  }

  void resetSection() {
    closeBlocks();
    inServices_ = false;
    service_.clear();
    serviceSeen_ = false;
  }

  bool withVolumes_;
  std::map<std::string, std::string> values_;
  bool inServices_ = false;
  size_t servicesIndent_ = 0;
  std::string service_;
  bool serviceSeen_ = false;
  size_t serviceIndent_ = 0;
  bool portsOpen_ = false;
  size_t portsIndent_ = 0;
  bool extraOpen_ = false;
  size_t extraIndent_ = 0;
  bool volumesOpen_ = false;
  size_t volumesIndent_ = 0;
  Mount pending_;
  std::map<std::string, int> portCounts_;
  int extraCount_ = 0;
  int mountCount_ = 0;
};

}  // namespace

// For "crlvn-site-php:" the prefix is removed, "site-php" ends in "-php" and becomes "php", and
// the result is "PHP". "my-app:" gives "MY_APP".
std::string NormalizeComposeServiceName(std::string_view key) {
  std::string name(key);
  if (endsWith(name, ":")) name.pop_back();
  if (startsWith(name, "crlvn-")) name = name.substr(6);
  for (const char* service : {"nginx", "php", "mariadb", "mailpit"}) {
    if (endsWith(name, std::string("-") + service)) {
      name = service;
      break;
    }
  }
  name = util::ReplaceAll(util::ToUpper(name), "-", "_");
  return trimChars(name, "_");
}

ComposeChanges ParseComposeChanges(std::string_view text, bool withVolumes) {
  Reader reader(withVolumes);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end - start > kMaxLine) return reader.Stop("bufio.Scanner: token too long");
    reader.Line(text.substr(start, end - start));
    start = end + 1;
  }
  return reader.Finish();
}

std::map<std::string, std::string> Dockerize::GetChangesDataFromComposeFile(
    bool withVolumes, std::string* scanError) const {
  // If neither the live file nor the disabled file can be read, the result is an empty map and
  // scanError is left untouched.
  auto text = ReadWholeFile(ComposeFilePath);
  if (!text) {
    text = ReadWholeFile(DisabledComposeFile(ComposeFilePath));
    if (!text) return {};
  }
  ComposeChanges changes = ParseComposeChanges(*text, withVolumes);
  if (scanError) *scanError = changes.ScanError;
  return std::move(changes.Values);
}

}  // namespace coralvane::dockerize
