// The "compose config" answer of the fake docker program: reads a compose
// file and prints it normalised the way Docker Compose 2.x does (sorted
// services and keys, long-form ports and named volumes, environment as a
// mapping, extra hosts as name=address). A file that is not YAML fails with
// exit status 15, like Compose.
#include <yaml-cpp/yaml.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <algorithm>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

// emit writes scalars with this tag double-quoted; str sets it on values that must print as
// strings, such as published ports, environment values and user.
const std::string kStrTag = "tag:yaml.org,2002:str";

YAML::Node str(const std::string& value) {
  YAML::Node node(value);
  node.SetTag(kStrTag);
  return node;
}

// Keys in sorted order (yaml-cpp keeps insertion order).
YAML::Node sorted(const YAML::Node& map) {
  // std::map sorts by key and keeps one entry per key, and the result is rebuilt in that order.
  std::map<std::string, YAML::Node> entries;
  for (const auto& item : map) entries[item.first.as<std::string>()] = item.second;
  YAML::Node out(YAML::NodeType::Map);
  for (const auto& [key, value] : entries) out[key] = value;
  return out;
}

YAML::Node port(const YAML::Node& entry) {
  if (!entry.IsScalar()) return entry;
  std::string text = entry.as<std::string>();
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(':', start)) != std::string::npos; start = at + 1) {
    parts.push_back(text.substr(start, at - start));
  }
  parts.push_back(text.substr(start));
  YAML::Node out;
  out["mode"] = "ingress";
  if (parts.size() == 3) out["host_ip"] = parts[0];
  out["target"] = std::stoi(parts.back());
  if (parts.size() >= 2) out["published"] = str(parts[parts.size() - 2]);
  out["protocol"] = "tcp";
  return out;
}

YAML::Node volume(const YAML::Node& entry) {
  if (!entry.IsScalar()) {
    YAML::Node copy = YAML::Clone(entry);
    // A long-form entry is cloned, so the input stays unchanged, and a named volume gets an empty
    // volume map when it has none.
    if (copy["type"].as<std::string>() == "volume" && !copy["volume"]) {
      copy["volume"] = YAML::Node(YAML::NodeType::Map);
    }
    return copy;
  }
  std::string text = entry.as<std::string>();
  size_t colon = text.find(':');
  YAML::Node out;
  // A source starting with '/' or '.' is a bind: './data:/srv' gives a bind with create_host_path,
  // while 'db:/var/lib/mysql' gives a named volume with an empty volume map.
  bool bind = text[0] == '/' || text[0] == '.';
  out["type"] = bind ? "bind" : "volume";
  out["source"] = text.substr(0, colon);
  out["target"] = text.substr(colon + 1);
  if (bind) {
    out["bind"]["create_host_path"] = true;
  } else {
    out["volume"] = YAML::Node(YAML::NodeType::Map);
  }
  return out;
}

YAML::Node service(const YAML::Node& in) {
  YAML::Node out;
  for (const auto& item : in) {
    std::string key = item.first.as<std::string>();
    const YAML::Node& value = item.second;
    // In the list form, 'A=1' becomes A: "1" and a bare 'B' becomes B: ""; the mapping form keeps
    // its keys and quotes every value.
    if (key == "environment" && value.IsSequence()) {
      YAML::Node env;
      for (const auto& entry : value) {
        std::string text = entry.as<std::string>();
        size_t eq = text.find('=');
        env[text.substr(0, eq)] = str(eq == std::string::npos ? "" : text.substr(eq + 1));
      }
      out[key] = sorted(env);
    } else if (key == "environment") {
      YAML::Node env;
      for (const auto& entry : value)
        env[entry.first.as<std::string>()] = str(entry.second.as<std::string>());
      out[key] = sorted(env);
    } else if (key == "ports") {
      for (const auto& entry : value) out[key].push_back(port(entry));
    } else if (key == "volumes") {
      for (const auto& entry : value) out[key].push_back(volume(entry));
    } else if (key == "depends_on" && value.IsSequence()) {
      for (const auto& entry : value) {
        YAML::Node dependency;
        dependency["condition"] = "service_started";
        dependency["required"] = true;
        out[key][entry.as<std::string>()] = dependency;
      }
    } else if (key == "networks" && value.IsSequence()) {
      for (const auto& entry : value) out[key][entry.as<std::string>()] = YAML::Node();
    } else if (key == "extra_hosts") {
      for (const auto& entry : value) {
        std::string text = entry.as<std::string>();
        size_t colon = text.find(':');
        if (colon != std::string::npos && text.find('=') == std::string::npos) text[colon] = '=';
        out[key].push_back(text);
      }
    } else if (key == "user") {
      out[key] = str(value.as<std::string>());
    } else {
      out[key] = value;
    }
  }
  // Sorts the service's keys; nested maps other than environment keep their order.
  return sorted(out);
}

void emit(YAML::Emitter& out, const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map:
      // An empty map prints as {} in flow style, as for named volumes with no options.
      if (node.size() == 0) {
        out << YAML::Flow << YAML::BeginMap << YAML::EndMap;
        return;
      }
      out << YAML::BeginMap;
      for (const auto& item : node) {
        out << YAML::Key << item.first.as<std::string>() << YAML::Value;
        emit(out, item.second);
      }
      out << YAML::EndMap;
      return;
    case YAML::NodeType::Sequence:
      out << YAML::BeginSeq;
      for (const auto& item : node) emit(out, item);
      out << YAML::EndSeq;
      return;
    case YAML::NodeType::Scalar:
      if (node.Tag() == kStrTag) {
        out << YAML::DoubleQuoted << node.as<std::string>();
      } else {
        out << node.as<std::string>();
      }
      return;
    // Null and undefined nodes print as null, for example the network entries set to an empty
    // node.
    default:
      out << YAML::Null;
  }
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Line ends as Compose writes them on every system.
  ::_setmode(::_fileno(stdout), _O_BINARY);
#endif
  // Exits with 2 for wrong usage, and with 15 for unreadable YAML or a missing services mapping.
  if (argc != 2) {
    std::cerr << "usage: fake_compose_config FILE\n";
    return 2;
  }
  YAML::Node in;
  try {
    in = YAML::LoadFile(argv[1]);
  } catch (const YAML::Exception& e) {
    std::cerr << "yaml: " << e.what() << "\n";
    return 15;
  }
  if (!in.IsMap() || !in["services"] || !in["services"].IsMap()) {
    std::cerr << "validating " << argv[1] << ": services must be a mapping\n";
    return 15;
  }
  YAML::Node out;
  // The top level is not sorted: name, then services, then networks and volumes copied as they
  // are, in that order.
  if (in["name"]) out["name"] = in["name"];
  YAML::Node services;
  for (const auto& item : in["services"])
    services[item.first.as<std::string>()] = service(item.second);
  out["services"] = sorted(services);
  for (const char* key : {"networks", "volumes"}) {
    if (in[key]) out[key] = in[key];
  }
  YAML::Emitter emitter;
  // Uses a two-space indent with block sequences; the extra line feed ends the output.
  emitter.SetIndent(2);
  emitter.SetSeqFormat(YAML::Block);
  emit(emitter, out);
  std::cout << emitter.c_str() << "\n";
  return 0;
}
