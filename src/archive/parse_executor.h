// The parser of one open backup archive: header line, metadata, index text
// and index entries.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "base/result.h"
#include "types/metadata.h"
#include "types/options.h"

namespace coralvane::archive {

// A backup archive opened read-only; the file closes when the object goes.
class ArchiveFile {
 public:
  ArchiveFile() = default;
  ArchiveFile(ArchiveFile&&) = default;
  ArchiveFile& operator=(ArchiveFile&&) = default;

  // Opens the file for reading; fails when it cannot be opened.
  static Result<ArchiveFile> Open(const std::string& path);

  const std::string& Path() const { return path_; }
  bool IsOpen() const { return buffer_.is_open(); }
  // Closes the file; later reads fail.
  void Close();

  // The current size of the file in bytes.
  Result<int64_t> Size();

  // Reads up to `size` bytes at `offset` into `data` and returns how many
  // were read: fewer only at the end of the file. Fails on a negative offset
  // or a read error.
  Result<size_t> ReadAt(int64_t offset, char* data, size_t size);

  // Reads exactly the bytes from `start` (inclusive) to `end` (exclusive).
  // Fails when the range is reversed or reaches past the end of the file, so
  // no buffer is ever sized beyond what the file holds.
  Result<std::string> ReadRange(int64_t start, int64_t end);

 private:
  std::string path_;
  std::filebuf buffer_;
};

// The code of ParseMetadata's error (kind InvalidInput) when the end of the
// archive holds no metadata object, as when a download stopped early.
inline constexpr int kNoMetadataAtEnd = 1;

// The parser over one open archive.
struct ParseExecutor {
  ArchiveFile file;                   // the archive, read-only
  types::Options* options = nullptr;  // IsDumpMetadata is read

  // The header line, line feed included. Fails when the file ends before a
  // line feed or cannot be read.
  Result<std::string> ParseBackupHeader();

  // The metadata found in the last 128 KiB of the archive. With
  // IsDumpMetadata only JsonData is filled. Fails when the metadata object
  // cannot be found (code kNoMetadataAtEnd), is not valid JSON, lacks a
  // blog record or (normal mode) lacks a numeric headerStart or headerEnd.
  Result<types::Metadata> ParseMetadata();

  // The index text between HeaderStart and HeaderEnd. Fails when the range
  // is reversed or lies outside the archive.
  Result<std::string> ReadIndex(const types::Metadata& metadata);
};

// Opens the archive at `path` and returns a parser over it.
Result<ParseExecutor> NewParseExecutor(const std::string& path, types::Options* options);

// Whether the line is one of the accepted header forms.
bool IsValidBackupHeader(std::string_view line);

// The header trimmed, with non-printable characters written as "\xNN".
std::string SanitizeBackupHeader(std::string_view line);

// One index line (without its line feed) in the current form, else in the
// older form. Fails with "invalid entry format: <line>" when it is neither.
Result<types::FileEntry> ParseFileEntry(std::string_view line);

// One index line in the older "path|start:length[:flag]" form.
Result<types::FileEntry> parseFileEntryV1(std::string_view line);

}  // namespace coralvane::archive
