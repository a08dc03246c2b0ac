/*
 * Finds files built into the program by name and fills their "{{KEY}}" placeholders.
 */
#include "dockerize/embedded_files.h"

#include "util/strings.h"

namespace coralvane::dockerize {

Result<std::string> ReadEmbeddedFile(std::string_view name) {
  for (const EmbeddedFile& file : EmbeddedFiles()) {
    // Linear search; the first entry with the name wins, and its data is copied.
    if (file.name == name) return std::string(file.data);
  }
  return fail("no such embedded file", ErrorKind::NotFound);
}

Result<std::string> RenderTemplate(std::string_view name,
                                   const std::vector<std::pair<std::string, std::string>>& values) {
  CV_ASSIGN(std::string text, ReadEmbeddedFile(name));
  // Keys apply in list order to the already replaced text, so a value holding a later key's
  // placeholder is filled as well; unknown placeholders stay as they are.
  for (const auto& [key, value] : values) text = util::ReplaceAll(text, "{{" + key + "}}", value);
  return text;
}

}  // namespace coralvane::dockerize
