// The closing summary of what a restore or a normalised extraction left of
// the backup's host names.
#pragma once

#include <string>
#include <vector>

#include "handler/search_replace.h"

namespace coralvane::archive {

// One line per form that occurs, in the order of handler::UrlForm, such as
// "12 values in 9 rows still hold the old host JSON-escaped
// (https:\/\/old.example): use --url-forms to replace them"; the advice
// only for the forms the flag replaces and only when it was off. None when
// nothing is left.
std::vector<std::string> leftoverUrlLines(const handler::LeftoverUrls& leftovers);

}  // namespace coralvane::archive
