// The bundled sample archive: a tiny WordPress-like site with a theme, a
// plugin, a must-use plugin, an upload, a language file and a database dump
// whose options hold the old site URL, also inside serialized values.
#pragma once

#include <string>

#include "support/archive_writer.h"

namespace coralvane::testing {

// The site's URL as the dump and the metadata record it.
inline constexpr const char* SampleSiteUrl = "https://reef.example.com";

// A writer holding the whole sample site; the same bytes on every call.
ArchiveWriter SampleSiteArchive();

// A small valid PNG image of the given size.
std::string SamplePng(int width, int height);

}  // namespace coralvane::testing
