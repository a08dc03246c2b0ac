#include "util/json.h"

namespace coralvane::util {

Result<std::string> PrettyJson(const nlohmann::json& value) {
  std::string text;
  // nlohmann::json keeps object members in a std::map, so keys come out
  // sorted by their bytes.
  try {
    text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  // Outside strings JSON has no "<", ">" or "&", so a plain replacement only
  // touches string contents.
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  out += '\n';
  return out;
}

}  // namespace coralvane::util
