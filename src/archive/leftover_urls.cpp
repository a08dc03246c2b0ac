/*
 * Turns the per-form counts of host names still left in a dump into summary sentences. It walks a
 * fixed table of forms in UrlForm order and skips each form with no values. Forms the --url-forms
 * flag can rewrite get advice appended when that flag was off.
 */
#include "archive/leftover_urls.h"

#include <fmt/format.h>

namespace coralvane::archive {

std::vector<std::string> leftoverUrlLines(const handler::LeftoverUrls& leftovers) {
  using handler::UrlForm;
  struct Form {
    UrlForm form;
    const char* text;  // after "the old host "
    bool replacedByFlag;
  };
  static constexpr Form kForms[] = {
      {UrlForm::OtherScheme, "with the other scheme", true},
      {UrlForm::SchemeLess, "without a scheme", true},
      {UrlForm::JsonEscaped, "JSON-escaped", true},
      {UrlForm::UrlEncoded, "URL-encoded", true},
      {UrlForm::SerializedObject, "inside serialized objects, which are never rewritten", false},
      {UrlForm::Other, "in other text", false},
  };
  std::vector<std::string> lines;
  for (const Form& f : kForms) {
    // The form's enum value indexes values, rows and examples, so all three arrays are read in
    // UrlForm positions.
    const auto i = static_cast<size_t>(f.form);
    const int64_t values = leftovers.values[i];
    const int64_t rows = leftovers.rows[i];
    // A form with rows but zero values is skipped as well.
    if (values == 0) continue;
    // For example, values 1 and rows 1 give "1 value in 1 row still holds the old host without a
    // scheme".
    std::string line = fmt::format(
        "{} {} in {} {} still {} the old host {}", values, values == 1 ? "value" : "values", rows,
        rows == 1 ? "row" : "rows", values == 1 ? "holds" : "hold", f.text);
    if (!leftovers.examples[i].empty()) line += fmt::format(" ({})", leftovers.examples[i]);
    if (f.replacedByFlag && !leftovers.formsReplaced) {
      line += fmt::format(": use --url-forms to replace {}", values == 1 ? "it" : "them");
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace coralvane::archive
