/*
 * Opens the archive and reads its three parts: the header line at the start, the JSON metadata
 * near the end, and the index that the metadata points to, whose lines become file entries.
 * ArchiveFile wraps a binary file buffer with positioned reads, and ParseExecutor holds one.
 * ReadIndex needs the HeaderStart and HeaderEnd that ParseMetadata produces. ParseFileEntry
 * decodes a line in the current hex-prefixed form, and falls back to the older pipe-separated form
 * whenever the hex prefix and path tag are not there.
 */
#include "archive/parse_executor.h"

#include <fmt/printf.h>
#include <re2/re2.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "handler/identifier.h"
#include "platform/fs.h"
#include "util/hex.h"
#include "util/strings.h"

namespace coralvane::archive {

namespace {

// Only the last 128 KiB of the file are searched for metadata.
constexpr int64_t metadataTailBytes = 131072;
constexpr size_t headerReadStep = 4096;
// Length of the hex prefix of a current-form index line; the path tag follows it directly.
constexpr size_t indexHexDigits = 72;
constexpr std::string_view indexHexFormat = "644552424";
// Added to the summed header fields to reach an entry's data; see ParseFileEntry.
constexpr size_t fileRecordBytes = 73;
constexpr std::string_view metadataStart = "{\"networks\":";
constexpr int metadataMaxDepth = 64;

constexpr std::string_view sqlDumpHeader = "-- Coral Vane SQL Backup Dump";
constexpr std::string_view binaryHeader = "01101000 01110100 01110100 01110000 01110011 00111010";

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// JSON numbers are read as doubles and truncated; values beyond the target
// type saturate instead of overflowing.
template <typename Int>
Int truncateNumber(const nlohmann::json& value) {
  // For example, 3.9 becomes 3, -2.7 becomes -2, and 1e30 read as int gives the int maximum.
  double d = std::trunc(value.get<double>());
  if (std::isnan(d)) return 0;
  constexpr auto low = static_cast<double>(std::numeric_limits<Int>::min());
  constexpr auto high = static_cast<double>(std::numeric_limits<Int>::max());
  // The range is checked in double before the cast, because converting an out-of-range double to
  // an integer is undefined.
  if (d <= low) return std::numeric_limits<Int>::min();
  if (d >= high) return std::numeric_limits<Int>::max();
  return static_cast<Int>(d);
}

std::string stringMember(const nlohmann::json& record, const char* key) {
  auto it = record.find(key);
  // A missing key and a non-string value both give an empty string, so optional text fields never
  // fail the parse.
  if (it == record.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// A decimal integer spanning the whole text, else 0.
int64_t decimalOrZero(std::string_view text) {
  int64_t value = 0;
  // For example, "1234" gives 1234, while "12ab", "" or a value too large for int64_t give 0.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// Unlike decimalOrZero, this tells overflow apart from other bad text, so the error names the
// cause.
Result<int64_t> parseDecimal(std::string_view digits) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) {
    return fail(fmt::sprintf("value out of range: %s", std::string(digits)));
  }
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return fail(fmt::sprintf("invalid number: %s", std::string(digits)));
  }
  return value;
}

// Whether objects and arrays in the JSON text nest deeper than limit;
// brackets inside strings do not count.
bool nestsDeeperThan(std::string_view json, int limit) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (inString) {
      // A backslash skips the next character, so an escaped quote does not end the string.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      // Returns at the first bracket that passes the limit; with limit 2, "[[[" returns true at
      // the third bracket.
      if (++depth > limit) return true;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return false;
}

bool hasCurrentFormPrefix(std::string_view line) {
  // The line must hold the whole hex prefix plus a full path tag; a shorter line is read as old
  // form.
  if (line.size() < indexHexDigits + handler::PathTagLength) return false;
  for (size_t i = 0; i < indexHexDigits; ++i) {
    if (!isHexDigit(line[i])) return false;
  }
  std::string_view tag = line.substr(indexHexDigits, handler::PathTagLength);
  // The tag must start with crlvn_, then one of the letters a, c, t, p, m, u or l, then an
  // underscore; any other tag sends the line to the old-form parser.
  return tag.starts_with("crlvn_") &&
         std::string_view("actpmul").find(tag[6]) != std::string_view::npos && tag[7] == '_';
}

}  // namespace

Result<ArchiveFile> ArchiveFile::Open(const std::string& path) {
  ArchiveFile archive;
  archive.path_ = path;
  // A directory opens fine on some systems and only fails on the first read.
  std::error_code ec;
  if (std::filesystem::is_directory(platform::FsPath(path), ec)) {
    return fail(fmt::sprintf("open %s: is a directory", path));
  }
  // errno is cleared first so a value left by an earlier call is not reported; when the open sets
  // none, a generic text is used.
  errno = 0;
  if (!archive.buffer_.open(platform::FsPath(path), std::ios::in | std::ios::binary)) {
    int code = errno;
    return fail(fmt::sprintf("open %s: %s", path, code ? std::strerror(code) : "cannot open file"));
  }
  return archive;
}

void ArchiveFile::Close() {
  // Checking is_open first lets Close run on a file that is already closed.
  if (buffer_.is_open()) buffer_.close();
}

Result<int64_t> ArchiveFile::Size() {
  if (!buffer_.is_open()) return fail(fmt::sprintf("stat %s: file is closed", path_));
  // Seeking to the end yields the size; the read position moves, but ReadAt seeks before each
  // read, so no caller depends on it.
  auto end = buffer_.pubseekoff(0, std::ios::end, std::ios::in);
  if (end == std::streampos(-1))
    return fail(fmt::sprintf("stat %s: cannot find the file size", path_));
  return static_cast<int64_t>(end);
}

Result<size_t> ArchiveFile::ReadAt(int64_t offset, char* data, size_t size) {
  if (!buffer_.is_open()) return fail(fmt::sprintf("read %s: file is closed", path_));
  if (offset < 0) return fail(fmt::sprintf("read %s: negative offset %d", path_, offset));
  if (buffer_.pubseekpos(std::streampos(offset), std::ios::in) == std::streampos(-1)) {
    return fail(fmt::sprintf("read %s: cannot seek to offset %d", path_, offset));
  }
  size_t done = 0;
  // Loops because sgetn may deliver fewer bytes than asked, and stops at the first call that
  // yields nothing, so the count is short only when reads stop, as at the end of the file.
  while (done < size) {
    // Each request is capped at the largest streamsize, because a size_t count may not fit.
    auto chunk = static_cast<std::streamsize>(std::min<size_t>(
        size - done, static_cast<size_t>(std::numeric_limits<std::streamsize>::max())));
    auto got = buffer_.sgetn(data + done, chunk);
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

Result<std::string> ArchiveFile::ReadRange(int64_t start, int64_t end) {
  if (start < 0 || end < start) {
    return fail(fmt::sprintf("invalid range %d to %d", start, end));
  }
  auto size = Size();
  if (!size) return tl::unexpected(size.error());
  // Checking against the size first gives a clear message for a range past the end; start 100 with
  // end 50 fails earlier as an invalid range.
  if (end > *size) {
    return fail(
        fmt::sprintf("range %d to %d lies past the end of the file (%d bytes)", start, end, *size));
  }
  std::string text(static_cast<size_t>(end - start), '\0');
  auto got = ReadAt(start, text.data(), text.size());
  if (!got) return tl::unexpected(got.error());
  // A short read inside the file still fails, since callers expect exactly end - start bytes.
  if (*got != text.size()) {
    return fail(fmt::sprintf("short read at offset %d: %d of %d bytes", start, *got, text.size()));
  }
  return text;
}

Result<ParseExecutor> NewParseExecutor(const std::string& path, types::Options* options) {
  auto file = ArchiveFile::Open(path);
  if (!file) return tl::unexpected(file.error());
  ParseExecutor parser;
  parser.file = std::move(*file);
  parser.options = options;
  return parser;
}

Result<std::string> ParseExecutor::ParseBackupHeader() {
  std::string line;
  // The header is the first line: 4 KiB blocks are read and joined until a newline, which is kept;
  // a file without any newline fails once a read returns nothing.
  char block[headerReadStep];
  int64_t offset = 0;
  while (true) {
    auto got = file.ReadAt(offset, block, sizeof block);
    if (!got)
      return wrap("parseBackupHeader: error: Failed to read the backup header: ", got.error());
    if (*got == 0) return fail("parseBackupHeader: error: Unable to locate backup header");
    std::string_view view(block, *got);
    size_t feed = view.find('\n');
    if (feed != std::string_view::npos) {
      line.append(view.substr(0, feed + 1));
      return line;
    }
    line.append(view);
    offset += static_cast<int64_t>(*got);
  }
}

Result<types::Metadata> ParseExecutor::ParseMetadata() {
  auto size = file.Size();
  if (!size) return wrap("parseMetadata: Error getting file size: ", size.error());
  // A file shorter than 128 KiB is read whole; otherwise the read starts at size - 131072.
  int64_t count = std::min(*size, metadataTailBytes);
  std::string tail(static_cast<size_t>(count), '\0');
  auto got = file.ReadAt(*size - count, tail.data(), tail.size());
  if (!got) return wrap("parseMetadata: Failed to read metadata: ", got.error());
  tail.resize(*got);

  // The last occurrence of the networks key and the last closing brace bound the JSON, so trailing
  // bytes without a brace after the metadata are ignored.
  size_t begin = tail.rfind(metadataStart);
  size_t end = tail.rfind('}');
  if (begin == std::string::npos || end == std::string::npos || end < begin) {
    // Carries kNoMetadataAtEnd, the same code a metadata text cut short gets below, so both cases
    // read alike to the caller.
    return fail("parseMetadata: Failed to locate metadata boundary", ErrorKind::InvalidInput,
                kNoMetadataAtEnd);
  }
  const std::string_view text = std::string_view(tail).substr(begin, end - begin + 1);
  // Metadata nests a few levels; thousands would exhaust the stack of
  // every recursive reader and printer that comes after.
  if (nestsDeeperThan(text, metadataMaxDepth)) {
    return fail("parseMetadata: Failed to unmarshal metadata: metadata nested too deeply",
                ErrorKind::InvalidInput);
  }
  nlohmann::json root;
  try {
    root = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // Metadata cut short, as by a download that stopped within it, is a
    // sound beginning that ends early.
    const bool cut = util::Contains(e.what(), "unexpected end of input");
    return fail(std::string("parseMetadata: Failed to unmarshal metadata: ") + e.what(),
                cut ? ErrorKind::InvalidInput : ErrorKind::Other, cut ? kNoMetadataAtEnd : 0);
  }

  // The blog record is found under networks, then the key "1", then blogs, then its first member;
  // each level must be an object.
  auto networks = root.find("networks");
  if (networks == root.end() || !networks->is_object()) {
    return fail("parseMetadata: Invalid metadata structure: networks object not found");
  }
  auto network = networks->find("1");
  if (network == networks->end() || !network->is_object()) {
    return fail("parseMetadata: Invalid metadata structure: network[1] not found");
  }
  auto blogs = network->find("blogs");
  if (blogs == network->end() || !blogs->is_object()) {
    return fail("parseMetadata: Invalid metadata structure: blogs object not found");
  }
  // Archives normally hold one blog record; with several the first key wins.
  if (blogs->empty() || !blogs->begin()->is_object()) {
    return fail("parseMetadata: Invalid metadata structure: blog data not found");
  }
  const nlohmann::json& blog = *blogs->begin();

  types::Metadata metadata;
  // With IsDumpMetadata the whole parsed tree is kept and no blog field is read, so HeaderStart,
  // HeaderEnd and the rest are left unset.
  if (options != nullptr && options->IsDumpMetadata) {
    metadata.JsonData = std::move(root);
    return metadata;
  }

  auto headerStart = blog.find("headerStart");
  if (headerStart == blog.end() || !headerStart->is_number()) {
    return fail("parseMetadata: Failed to get headerStart");
  }
  auto headerEnd = blog.find("headerEnd");
  if (headerEnd == blog.end() || !headerEnd->is_number()) {
    return fail("parseMetadata: Failed to get headerEnd");
  }
  metadata.HeaderStart = truncateNumber<int64_t>(*headerStart);
  metadata.HeaderEnd = truncateNumber<int64_t>(*headerEnd);
  // Only headerStart and headerEnd are required; an optional field of the wrong type is left unset
  // instead of failing the parse.
  if (auto it = blog.find("wpBakeryActive"); it != blog.end() && it->is_boolean()) {
    metadata.IsWpBakeryActive = it->get<bool>();
  }
  metadata.DbPrefix = stringMember(blog, "prefix");
  metadata.HomeUrl = stringMember(blog, "homeUrl");
  metadata.SiteUrl = stringMember(blog, "siteUrl");
  metadata.WpVersion = stringMember(blog, "wpVersion");
  metadata.BackupType = stringMember(blog, "backupType");
  if (auto it = blog.find("blogId"); it != blog.end() && it->is_number()) {
    metadata.BlogId = truncateNumber<int>(*it);
  }
  metadata.DbFile = stringMember(blog, "databaseFile");
  // DbFileSize is the databaseFile name read as a decimal number, and it is 0 when that name is
  // not all digits.
  metadata.DbFileSize = decimalOrZero(metadata.DbFile);
  return metadata;
}

Result<std::string> ParseExecutor::ReadIndex(const types::Metadata& metadata) {
  // The index is the byte range from HeaderStart up to HeaderEnd, and it must lie wholly inside
  // the file.
  auto text = file.ReadRange(metadata.HeaderStart, metadata.HeaderEnd);
  if (!text) return wrap("index: ", text.error());
  return text;
}

bool IsValidBackupHeader(std::string_view line) {
  if (line.empty()) return false;
  // Three header forms are accepted: the SQL dump header, the fixed bit-string header, or "crlvn"
  // followed by at least one NUL byte and then a hex digit.
  if (line.starts_with(sqlDumpHeader) || line.starts_with(binaryHeader)) return true;
  if (!line.starts_with("crlvn")) return false;
  size_t pos = 5;
  size_t nuls = 0;
  while (pos < line.size() && line[pos] == '\0') ++pos, ++nuls;
  // For example, "crlvn", two NUL bytes and "a" pass, while "crlvna" (no NUL) and "crlvn" with
  // only NUL bytes after it fail.
  return nuls > 0 && pos < line.size() && isHexDigit(line[pos]);
}

std::string SanitizeBackupHeader(std::string_view line) {
  constexpr std::string_view space = " \t\n\v\f\r";
  // Trims ASCII whitespace at both ends and shows the rest with non-printable bytes as hex; an
  // all-whitespace line gives an empty string.
  size_t first = line.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  size_t last = line.find_last_not_of(space);
  return util::ReplaceNonPrintableToHex(line.substr(first, last - first + 1));
}

Result<types::FileEntry> ParseFileEntry(std::string_view line) {
  // Any line without the full current-form prefix and tag goes to the old-form parser, so that
  // parser's errors are the ones reported for it.
  if (!hasCurrentFormPrefix(line)) return parseFileEntryV1(line);

  std::string_view digits = line.substr(0, indexHexDigits);
  auto fields = util::HexToIntArray(indexHexFormat, digits);
  if (!fields) return wrap("failed to convert hex to int array: ", fields.error());
  const auto& f = *fields;
  types::FileEntry entry;
  entry.Path = handler::ReplacePathTag(line.substr(indexHexDigits));
  // The data start is fields 0, 6, 7 and 8 plus the fixed record size; fields 1000, 20, 5 and 0
  // give 1000 + 20 + 5 + 0 + 73 = 1098.
  entry.StartByte = static_cast<int64_t>(f[0] + f[6] + f[7] + f[8] + fileRecordBytes);
  // Only the lowest bit of field 5 marks compression; the other bits are ignored here.
  entry.IsCompressed = (f[5] & 1) != 0;
  entry.CompressedSize = static_cast<int64_t>(f[3]);
  entry.UncompressedSize = static_cast<int64_t>(f[4]);
  // Length is the number of stored bytes: the compressed size for a compressed entry, else the
  // uncompressed size.
  entry.Length = entry.IsCompressed ? entry.CompressedSize : entry.UncompressedSize;
  entry.CRC32Checksum = static_cast<uint32_t>(f[2]);
  // The tag is taken after ReplacePathTag has rewritten the path, so it reflects the rewritten
  // prefix.
  entry.PathTag = entry.Path.substr(0, handler::PathTagLength);
  entry.IsOldFormat = false;
  entry.IndexHeader = std::string(digits);
  entry.HeaderFields = f;
  return entry;
}

Result<types::FileEntry> parseFileEntryV1(std::string_view line) {
  // Old form: a tagged path, a pipe, the start byte, a colon, the length and an optional 0 or 1
  // compression flag. The lazy path match ends at the first pipe whose rest fits, so
  // "crlvn_c_x.php|200:50:1" gives start 200, length 50, compressed.
  static const RE2 pattern(R"(^(crlvn_[actpmul]_.*?)\|(\d+):(\d+):?(0|1)?$)");
  std::string path;
  std::string start;
  std::string length;
  std::string flag;
  if (!RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), pattern, &path, &start,
                         &length, &flag)) {
    return fail(fmt::sprintf("invalid entry format: %s", std::string(line)));
  }
  auto startByte = parseDecimal(start);
  if (!startByte) return wrap("failed to parse start byte: ", startByte.error());
  auto size = parseDecimal(length);
  if (!size) return wrap("failed to parse length: ", size.error());

  types::FileEntry entry;
  entry.Path = handler::ReplacePathTag(path);
  entry.StartByte = *startByte;
  entry.Length = *size;
  // When the optional flag is absent it stays empty, so the entry counts as uncompressed.
  entry.IsCompressed = flag == "1";
  // The old form stores a single length, so both sizes take it; CRC32Checksum, IndexHeader and
  // HeaderFields are not assigned.
  entry.UncompressedSize = *size;
  entry.CompressedSize = *size;
  entry.PathTag = entry.Path.substr(0, handler::PathTagLength);
  entry.IsOldFormat = true;
  return entry;
}

}  // namespace coralvane::archive
