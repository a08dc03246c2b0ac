/*
 * Tests the archive reader from start to finish: header checks and sanitizing, the first-line
 * header read, finding and decoding the JSON metadata at the end of the file, reading the index
 * range that the metadata names, and parsing each index line into a file entry. Most tests build
 * an archive with ArchiveWriter, write it to a temporary file through the ArchiveTest fixture, and
 * open a ParseExecutor on that file. The fixture keeps the BuiltArchive, so expected offsets come
 * from the writer rather than from constants. The usual call order is ParseMetadata, then
 * ReadIndex with its result, then ParseFileEntry on each index line that ends in a line feed.
 */
#include "archive/parse_executor.h"

#include <gtest/gtest.h>

#include "support/archive_writer.h"
#include "support/testutil.h"

namespace coralvane::archive {
namespace {

using coralvane::testing::ArchiveWriter;
using coralvane::testing::BuiltArchive;
using coralvane::testing::EncodeIndexHeader;
using coralvane::testing::IndexForm;
using coralvane::testing::TempDir;
using coralvane::testing::WriteFile;

// Each test gets its own temporary directory and one shared Options object, so a test can change
// options_ before it opens a file.
class ArchiveTest : public ::testing::Test {
 protected:
  // Writes raw bytes, so tests can feed headers or truncated files that ArchiveWriter would never
  // produce.
  ParseExecutor Open(const std::string& bytes) {
    WriteFile(path(), bytes);
    return OpenExisting();
  }
  // Records the writer's layout in built_, which later assertions compare offsets against; each
  // call replaces the previous layout.
  ParseExecutor Open(const ArchiveWriter& writer) {
    built_ = writer.WriteTo(path());
    return OpenExisting();
  }
  // Uses a non-fatal EXPECT because gtest's fatal assertions cannot appear in a function that
  // returns a value. The address of options_ is passed, so options set earlier in the test apply
  // to this parser.
  ParseExecutor OpenExisting() {
    auto parser = NewParseExecutor(path().string(), &options_);
    EXPECT_TRUE(parser) << parser.error().message;
    return std::move(*parser);
  }
  // Every Open in a test writes to this same name, so a second Open replaces the bytes of the
  // first archive.
  std::filesystem::path path() const { return dir_ / "backup.crlvn"; }

  TempDir dir_;
  types::Options options_;
  // Stays default-constructed when the test opens raw bytes instead of a writer.
  BuiltArchive built_;
};

// The magic must be lower case and followed by at least one NUL. After the NULs, an empty rest or
// "zz" is refused, while "1a2B", "f" and "abc xyz" pass. The SQL dump line needs its version
// suffix, and two binary groups are not enough where seven are.
TEST(IsValidBackupHeader, AcceptsTheThreeForms) {
  using namespace std::string_literals;
  struct Case {
    std::string line;
    bool valid;
  } cases[] = {
      {"crlvn\0\0\0"s
       "1a2B\n",
       true},
      {"crlvn\0"s
       "f",
       true},
      {"crlvn\0\0"s
       "abc xyz\n",
       true},
      {"crlvn1a2B\n", false},
      {"crlvn\0\0"s
       "\n",
       false},
      {"crlvn\0\0"s
       "zz\n",
       false},
      {"CRLVN\0"s
       "1a\n",
       false},
      {"-- Coral Vane SQL Backup Dump 1.0\n", true},
      {"-- Coral Vane SQL Backup\n", false},
      {"01101000 01110100 01110100 01110000 01110011 00111010 00101111\n", true},
      {"01101000 01110100\n", false},
      {"", false},
      {"\n", false},
  };
  // The case text is streamed on failure so the failing input can be seen, NUL bytes included.
  for (const auto& c : cases) EXPECT_EQ(IsValidBackupHeader(c.line), c.valid) << c.line;
}

// NUL bytes become the four visible characters \x00. Leading and trailing whitespace, including
// \r\n, is removed, so a line of only whitespace becomes empty.
TEST(SanitizeBackupHeader, TrimsAndShowsNulBytes) {
  using namespace std::string_literals;
  EXPECT_EQ(SanitizeBackupHeader("crlvn\0\0\0"s
                                 "1a2B\n"),
            "crlvn\\x00\\x00\\x001a2B");
  EXPECT_EQ(SanitizeBackupHeader("  -- Coral Vane SQL Backup Dump\r\n"),
            "-- Coral Vane SQL Backup Dump");
  EXPECT_EQ(SanitizeBackupHeader(" \n"), "");
}

// The returned header keeps its line feed. A blank first line gives "\n". The long case is 6 +
// 10000 + 1 = 10007 bytes and is still returned whole, while the text after it is left out.
TEST_F(ArchiveTest, ParseBackupHeaderReadsTheFirstLine) {
  std::string longHeader = std::string("crlvn\0", 6) + std::string(10000, 'a') + "\n";
  struct Case {
    std::string bytes;
    std::string header;
  } cases[] = {
      {"-- Coral Vane SQL Backup Dump\nrest\nmore", "-- Coral Vane SQL Backup Dump\n"},
      {"\nrest", "\n"},
      {longHeader + "next line\n", longHeader},
  };
  for (const auto& c : cases) {
    auto parser = Open(c.bytes);
    auto header = parser.ParseBackupHeader();
    ASSERT_TRUE(header) << header.error().message;
    EXPECT_EQ(*header, c.header);
  }
}

// Input with no line feed fails with one fixed message, whether it is empty, a 9-byte magic prefix
// or 9000 plain bytes.
TEST_F(ArchiveTest, ParseBackupHeaderWithoutLineFeedFails) {
  // The explicit length 9 is needed because the literal contains NULs; building from the bare
  // pointer would stop at the first NUL.
  for (std::string bytes : {std::string(),
                            std::string("crlvn\0\0"
                                        "1a",
                                        9),
                            std::string(9000, 'x')}) {
    auto parser = Open(bytes);
    auto header = parser.ParseBackupHeader();
    ASSERT_FALSE(header);
    EXPECT_EQ(header.error().message, "parseBackupHeader: error: Unable to locate backup header");
  }
}

// A default single-site build is reported as blog 1 with backup type "full". The index bounds
// match where the writer put the index. JsonData stays null because dump mode is off.
TEST_F(ArchiveTest, ParseMetadataFillsTheFields) {
  ArchiveWriter writer;
  writer.AddFile("crlvn_a_index.php", "<?php\n");
  writer.AddDatabase("-- dump\n");
  writer.Blog()["wpBakeryActive"] = true;
  writer.Blog()["prefix"] = "wpx_";
  writer.Blog()["homeUrl"] = "https://home.test";
  writer.Blog()["siteUrl"] = "https://site.test";
  writer.Blog()["wpVersion"] = "6.5";
  writer.Extra()["generator"] = "tests";
  auto parser = Open(writer);
  auto metadata = parser.ParseMetadata();
  ASSERT_TRUE(metadata) << metadata.error().message;
  EXPECT_EQ(metadata->HeaderStart, built_.indexStart);
  EXPECT_EQ(metadata->HeaderEnd, built_.indexEnd);
  EXPECT_TRUE(metadata->IsWpBakeryActive);
  EXPECT_EQ(metadata->DbPrefix, "wpx_");
  EXPECT_EQ(metadata->HomeUrl, "https://home.test");
  EXPECT_EQ(metadata->SiteUrl, "https://site.test");
  EXPECT_EQ(metadata->WpVersion, "6.5");
  EXPECT_EQ(metadata->BackupType, "full");
  EXPECT_EQ(metadata->BlogId, 1);
  EXPECT_EQ(metadata->DbFile, "crlvn_a_crlvndb.sql");
  EXPECT_EQ(metadata->DbFileSize, 0);
  EXPECT_TRUE(metadata->JsonData.is_null());
}

// Each member counts only when its JSON type matches. A numeric prefix is left empty, and a string
// "true" leaves the flag false. The string "4096" still becomes a database file size of 4096.
// Subsite 3 of a multisite build is reported as "network-subsite".
TEST_F(ArchiveTest, ParseMetadataReadsMembersByTheirJsonType) {
  ArchiveWriter writer;
  writer.Multisite(3);
  writer.Blog()["prefix"] = 12;              // not a string: left empty
  writer.Blog()["wpBakeryActive"] = "true";  // not a boolean: left false
  writer.Blog()["databaseFile"] = "4096";
  writer.EditMetadata([](nlohmann::json& root) {
    auto& blog = root["networks"]["1"]["blogs"]["3"];
    // Adds 0.9 so the stored start is not a whole number; the check below shows the fraction is
    // dropped, giving indexStart again.
    blog["headerStart"] = blog["headerStart"].get<double>() + 0.9;
  });
  auto parser = Open(writer);
  auto metadata = parser.ParseMetadata();
  ASSERT_TRUE(metadata) << metadata.error().message;
  EXPECT_EQ(metadata->BlogId, 3);
  EXPECT_EQ(metadata->BackupType, "network-subsite");
  EXPECT_EQ(metadata->DbPrefix, "");
  EXPECT_FALSE(metadata->IsWpBakeryActive);
  EXPECT_EQ(metadata->HeaderStart, built_.indexStart);  // truncated
  EXPECT_EQ(metadata->DbFileSize, 4096);

  // Writing blogId as a string makes it read as 0, unlike databaseFile, which accepts digits in a
  // string. Reopening rewrites the same file.
  writer.Blog()["blogId"] = "3";
  parser = Open(writer);
  metadata = parser.ParseMetadata();
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->BlogId, 0);
}

// Values far outside the integer ranges clamp to the type's limits instead of wrapping. ReadIndex
// must then refuse the negative start.
TEST_F(ArchiveTest, ParseMetadataSaturatesHugeNumbers) {
  ArchiveWriter writer;
  writer.EditMetadata([](nlohmann::json& root) {
    auto& blog = root["networks"]["1"]["blogs"]["1"];
    blog["headerEnd"] = 1e300;
    blog["headerStart"] = -1e300;
    blog["blogId"] = 1e20;
  });
  auto parser = Open(writer);
  auto metadata = parser.ParseMetadata();
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->HeaderEnd, INT64_MAX);
  EXPECT_EQ(metadata->HeaderStart, INT64_MIN);
  EXPECT_EQ(metadata->BlogId, INT32_MAX);
  EXPECT_FALSE(parser.ReadIndex(*metadata));
}

// In dump mode the whole parsed object is kept, extra members included. The typed fields stay at
// their defaults, and neither a bad header line nor a missing blogId fails the parse.
TEST_F(ArchiveTest, DumpModeKeepsTheWholeObjectOnly) {
  ArchiveWriter writer;
  writer.Extra()["stats"] = {{"files", 2}};
  writer.Blog().erase("blogId");
  options_.IsDumpMetadata = true;
  auto parser = Open(writer.Header("not a header\n"));
  auto metadata = parser.ParseMetadata();
  ASSERT_TRUE(metadata) << metadata.error().message;
  EXPECT_EQ(metadata->JsonData["stats"]["files"], 2);
  EXPECT_EQ(metadata->JsonData["networks"]["1"]["blogs"]["1"]["headerStart"], built_.indexStart);
  EXPECT_EQ(metadata->HeaderStart, 0);
  EXPECT_EQ(metadata->DbPrefix, "");
}

// The structure is checked in this order: a metadata boundary, networks as an object, network "1",
// blogs as an object, blog "1" as an object, then numeric headerStart and headerEnd. Each case
// breaks exactly one step. A space after the opening brace, text with no object, and an opening
// with no close all miss the boundary.
TEST_F(ArchiveTest, ParseMetadataErrors) {
  struct Case {
    std::string metadata;
    std::string error;
  } cases[] = {
      {"{ \"networks\":{}}", "parseMetadata: Failed to locate metadata boundary"},
      {"no metadata here", "parseMetadata: Failed to locate metadata boundary"},
      {"} {\"networks\":", "parseMetadata: Failed to locate metadata boundary"},
      {"{\"networks\":[]}", "parseMetadata: Invalid metadata structure: networks object not found"},
      {"{\"networks\":{\"2\":{}}}",
       "parseMetadata: Invalid metadata structure: network[1] not found"},
      {"{\"networks\":{\"1\":{\"blogs\":7}}}",
       "parseMetadata: Invalid metadata structure: blogs object not found"},
      {"{\"networks\":{\"1\":{\"blogs\":{}}}}",
       "parseMetadata: Invalid metadata structure: blog data not found"},
      {"{\"networks\":{\"1\":{\"blogs\":{\"1\":[1]}}}}",
       "parseMetadata: Invalid metadata structure: blog data not found"},
      {"{\"networks\":{\"1\":{\"blogs\":{\"1\":{\"headerEnd\":5}}}}}",
       "parseMetadata: Failed to get headerStart"},
      {"{\"networks\":{\"1\":{\"blogs\":{\"1\":{\"headerStart\":5,\"headerEnd\":\"9\"}}}}}",
       "parseMetadata: Failed to get headerEnd"},
  };
  for (const auto& c : cases) {
    // Each archive holds one small file, so the raw metadata follows a non-empty index.
    auto parser = Open(ArchiveWriter().AddFile("crlvn_a_a.txt", "a").RawMetadata(c.metadata));
    auto metadata = parser.ParseMetadata();
    ASSERT_FALSE(metadata) << c.metadata;
    EXPECT_EQ(metadata.error().message, c.error) << c.metadata;
  }
}

// A missing value, text after the object, and 100000 unclosed brackets all fail with the unmarshal
// prefix; the JSON library's own detail follows it.
TEST_F(ArchiveTest, InvalidJsonIsAnUnmarshalError) {
  for (const std::string& text : std::vector<std::string>{
           std::string("{\"networks\":{\"1\":}"), "{\"networks\":{\"1\":{}} trailing }",
           "{\"networks\":" + std::string(100000, '[') + "}"}) {
    auto parser = Open(ArchiveWriter().RawMetadata(text));
    auto metadata = parser.ParseMetadata();
    ASSERT_FALSE(metadata);
    EXPECT_TRUE(
        metadata.error().message.starts_with("parseMetadata: Failed to unmarshal metadata: "))
        << metadata.error().message;
  }
}

TEST_F(ArchiveTest, DeeplyNestedMetadataIsRefused) {
  // Each printed level costs the pretty-printer a stack frame and a line.
  auto nested = [](int depth) {
    // Builds a valid blog whose extra member wraps one string in depth arrays. The string holds a
    // bracket, a brace and an escaped quote. The five closing braces end the blog, blogs, network
    // "1", networks and root objects.
    return "{\"networks\":{\"1\":{\"blogs\":{\"1\":{\"headerStart\":0,\"headerEnd\":0,"
           "\"deep\":" +
           std::string(depth, '[') + "\"[{\\\"\"" + std::string(depth, ']') + "}}}}}";
  };
  // Runs once without and once with dump mode, so the depth limit is shown to apply to both parse
  // paths.
  for (bool dump : {false, true}) {
    options_.IsDumpMetadata = dump;
    auto parser = Open(ArchiveWriter().RawMetadata(nested(5000)));
    auto metadata = parser.ParseMetadata();
    ASSERT_FALSE(metadata) << "dump " << dump;
    EXPECT_EQ(metadata.error().message,
              "parseMetadata: Failed to unmarshal metadata: metadata nested too deeply");
    // Brackets inside strings do not count, and real metadata stays far
    // below the limit.
    parser = Open(ArchiveWriter().RawMetadata(nested(40)));
    metadata = parser.ParseMetadata();
    EXPECT_TRUE(metadata) << metadata.error().message;
  }
}

// The 200000-byte stored file makes the archive larger than the 131072-byte search window, so the
// window cannot reach back over the whole file.
TEST_F(ArchiveTest, MetadataIsSearchedOnlyInTheLast128KiB) {
  ArchiveWriter writer;
  writer.AddFile("crlvn_a_a.txt", std::string(200000, 'a'));
  BuiltArchive plain = writer.Build();
  // Counts the bytes from the start of the metadata object to the end of the build without
  // padding.
  auto metadataSize = static_cast<int64_t>(plain.bytes.size()) - plain.metadataStart;
  // The object fits exactly into the last 131072 bytes, then starts one byte
  // too early.
  auto parser = Open(ArchiveWriter(writer).Trailer(std::string(131072 - metadataSize, ' ')));
  EXPECT_TRUE(parser.ParseMetadata());
  parser = Open(ArchiveWriter(writer).Trailer(std::string(131072 - metadataSize + 1, ' ')));
  auto metadata = parser.ParseMetadata();
  ASSERT_FALSE(metadata);
  EXPECT_EQ(metadata.error().message, "parseMetadata: Failed to locate metadata boundary");
}

// The decoy is a complete, valid metadata object. Taking it would give a HeaderStart of 1 instead
// of the real index start.
TEST_F(ArchiveTest, TheLastMetadataObjectWins) {
  // An earlier object inside a stored file must not be taken for the metadata.
  std::string decoy =
      "{\"networks\":{\"1\":{\"blogs\":{\"1\":{\"headerStart\":1,\"headerEnd\":2}}}}}";
  auto parser = Open(ArchiveWriter().AddFile("crlvn_a_decoy.json", decoy));
  auto metadata = parser.ParseMetadata();
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->HeaderStart, built_.indexStart);
}

TEST(ParseFileEntry, CurrentForm) {
  // The nine values are encoded as the fixed-width hex prefix. The fourth and fifth values are the
  // compressed and uncompressed sizes, and attribute 3 has bit 0 set.
  std::string hex = EncodeIndexHeader({1000, 1700000000, 0xDEADBEEF, 300, 900, 3, 20, 5, 0});
  // {CRLVN_COLON} in the stored path comes back as a colon, while PathTag keeps the first eight
  // characters.
  auto entry = ParseFileEntry(hex + "crlvn_u_2024/a{CRLVN_COLON}b.jpg");
  ASSERT_TRUE(entry) << entry.error().message;
  EXPECT_EQ(entry->Path, "crlvn_u_2024/a:b.jpg");
  EXPECT_EQ(entry->PathTag, "crlvn_u_");
  // Both expected start bytes equal the first value plus 73 plus the seventh, eighth and ninth
  // values: 1000 + 73 + 20 + 5 + 0 = 1098 here, and 64 + 73 + 1 + 1 + 1 = 140 below.
  EXPECT_EQ(entry->StartByte, 1098);
  EXPECT_TRUE(entry->IsCompressed);
  EXPECT_EQ(entry->Length, 300);
  EXPECT_EQ(entry->CompressedSize, 300);
  EXPECT_EQ(entry->UncompressedSize, 900);
  EXPECT_EQ(entry->CRC32Checksum, 0xDEADBEEFu);
  EXPECT_FALSE(entry->IsOldFormat);
  EXPECT_EQ(entry->IndexHeader, hex);
  std::array<uint64_t, 9> fields{1000, 1700000000, 0xDEADBEEF, 300, 900, 3, 20, 5, 0};
  EXPECT_EQ(entry->HeaderFields, fields);

  // Attribute bit 0 alone decides; upper-case digits are read alike.
  std::string hex2 = EncodeIndexHeader({64, 0, 0, 300, 900, 2, 1, 1, 1});
  // Uppercasing the digits checks that hex is read without regard to case.
  for (auto& c : hex2) c = static_cast<char>(std::toupper(c));
  entry = ParseFileEntry(hex2 + "crlvn_p_x/y.php");
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->IsCompressed);
  // An entry that is not compressed takes its Length from the uncompressed size, 900, not from the
  // 300.
  EXPECT_EQ(entry->Length, 900);
  EXPECT_EQ(entry->StartByte, 64 + 73 + 3);
}

// The older form is the path, a pipe, then start:length with an optional flag. Only "1" marks the
// entry as compressed; a missing, empty or "0" flag does not. The last pipe separates the fields,
// and {CRLVN_PIPE} becomes a pipe. There is no CRC, no hex header, and all three sizes equal
// Length.
TEST(ParseFileEntry, OlderForm) {
  struct Case {
    std::string line;
    std::string path;
    int64_t start;
    int64_t length;
    bool compressed;
  } cases[] = {
      {"crlvn_p_akismet/akismet.php|100:2000:1", "crlvn_p_akismet/akismet.php", 100, 2000, true},
      {"crlvn_p_akismet/akismet.php|100:2000", "crlvn_p_akismet/akismet.php", 100, 2000, false},
      {"crlvn_p_akismet/akismet.php|100:2000:", "crlvn_p_akismet/akismet.php", 100, 2000, false},
      {"crlvn_p_akismet/akismet.php|100:2000:0", "crlvn_p_akismet/akismet.php", 100, 2000, false},
      {"crlvn_u_a|b{CRLVN_PIPE}c|7:8:1", "crlvn_u_a|b|c", 7, 8, true},
      {"crlvn_a_|0:0", "crlvn_a_", 0, 0, false},
  };
  for (const auto& c : cases) {
    auto entry = ParseFileEntry(c.line);
    ASSERT_TRUE(entry) << c.line << ": " << entry.error().message;
    EXPECT_EQ(entry->Path, c.path) << c.line;
    EXPECT_EQ(entry->StartByte, c.start) << c.line;
    EXPECT_EQ(entry->Length, c.length) << c.line;
    EXPECT_EQ(entry->UncompressedSize, c.length) << c.line;
    EXPECT_EQ(entry->CompressedSize, c.length) << c.line;
    EXPECT_EQ(entry->IsCompressed, c.compressed) << c.line;
    EXPECT_TRUE(entry->IsOldFormat);
    EXPECT_EQ(entry->PathTag, c.path.substr(0, 8));
    EXPECT_EQ(entry->IndexHeader, "");
    EXPECT_EQ(entry->CRC32Checksum, 0u);
  }
}

TEST(ParseFileEntry, RefusesGarbage) {
  // Cutting the last digit leaves a prefix one character shorter than the 72 that the current form
  // needs.
  std::string hex71 = EncodeIndexHeader({1, 2, 3, 4, 5, 0, 1, 1, 0}).substr(0, 71);
  std::string hex72 = EncodeIndexHeader({1, 2, 3, 4, 5, 0, 1, 1, 0});
  struct Case {
    std::string line;
    std::string error;
  } cases[] = {
      {hex71 + "crlvn_a_x.php", "invalid entry format: " + hex71 + "crlvn_a_x.php"},
      {hex72 + "crlvn_x_x.php", "invalid entry format: " + hex72 + "crlvn_x_x.php"},
      {"garbage", "invalid entry format: garbage"},
      {"crlvn_q_a|1:2", "invalid entry format: crlvn_q_a|1:2"},
      {"crlvn_a_a|1:2:3", "invalid entry format: crlvn_a_a|1:2:3"},
      {"crlvn_a_a|-1:2", "invalid entry format: crlvn_a_a|-1:2"},
      {"crlvn_a_a|1:2:1 ", "invalid entry format: crlvn_a_a|1:2:1 "},
      {"crlvn_a_a|99999999999999999999:2",
       "failed to parse start byte: value out of range: 99999999999999999999"},
      {"crlvn_a_a|1:99999999999999999999",
       "failed to parse length: value out of range: 99999999999999999999"},
  };
  for (const auto& c : cases) {
    auto entry = ParseFileEntry(c.line);
    ASSERT_FALSE(entry) << c.line;
    EXPECT_EQ(entry.error().message, c.error);
  }
}

// The 5000-byte compressed file is larger than the 1000-byte chunk size. Its path holds both a
// colon and a pipe, which exercises both escapes. Each index line must parse back to the writer's
// path, offset and stored length, in writing order.
TEST_F(ArchiveTest, IndexOfBothFormsDescribesTheStoredData) {
  for (IndexForm form : {IndexForm::Current, IndexForm::Older}) {
    ArchiveWriter writer;
    writer.Form(form).ChunkSize(1000);
    writer.AddFile("crlvn_a_index.php", "<?php // root\n");
    writer.AddFile("crlvn_p_plug/a:b|c.php", std::string(5000, 'p'), true);
    writer.AddFile("crlvn_u_empty.txt", "");
    testing::StoredFile theme;
    theme.path = "crlvn_t_theme/style.css";
    theme.content = "body{}";
    theme.extraField = "xyz";
    writer.Add(theme);
    writer.AddDatabase("-- dump\n");
    auto parser = Open(writer);
    auto metadata = parser.ParseMetadata();
    ASSERT_TRUE(metadata);
    auto index = parser.ReadIndex(*metadata);
    ASSERT_TRUE(index) << index.error().message;

    size_t pos = 0;
    for (const auto& written : built_.entries) {
      size_t feed = index->find('\n', pos);
      ASSERT_NE(feed, std::string::npos);
      auto entry = ParseFileEntry(std::string_view(*index).substr(pos, feed - pos));
      pos = feed + 1;
      ASSERT_TRUE(entry) << entry.error().message;
      EXPECT_EQ(entry->Path, written.path);
      EXPECT_EQ(entry->StartByte, written.dataOffset) << written.path;
      EXPECT_EQ(entry->Length, written.storedLength) << written.path;
      EXPECT_EQ(entry->IsOldFormat, form == IndexForm::Older);
      if (form == IndexForm::Current) {
        EXPECT_EQ(entry->CRC32Checksum, written.crc);
      }
    }
    // Reaching exactly the index size shows that every line ends in a line feed and that there are
    // no lines beyond the written entries.
    EXPECT_EQ(pos, index->size());
  }
}

// ReadIndex accepts a range only when 0 <= start <= end <= file size. An empty range at the end is
// allowed, and the result holds exactly end minus start bytes.
TEST_F(ArchiveTest, ReadIndexRefusesRangesOutsideTheFile) {
  auto parser = Open(ArchiveWriter().AddFile("crlvn_a_a.txt", "abc"));
  auto size = parser.file.Size();
  ASSERT_TRUE(size);
  struct Case {
    int64_t start;
    int64_t end;
    bool ok;
  } cases[] = {
      {0, *size, true}, {*size, *size, true},  {10, 9, false},
      {-1, 5, false},   {0, *size + 1, false}, {5, INT64_MAX, false},
  };
  for (const auto& c : cases) {
    types::Metadata metadata;
    metadata.HeaderStart = c.start;
    metadata.HeaderEnd = c.end;
    auto index = parser.ReadIndex(metadata);
    EXPECT_EQ(static_cast<bool>(index), c.ok) << c.start << " " << c.end;
    if (index) {
      EXPECT_EQ(index->size(), static_cast<size_t>(c.end - c.start));
    }
  }
}

// Cuts the file at every length from one byte past the index start up to one byte short. Each cut
// must either fail ParseMetadata with its prefix, or leave metadata whose index range ReadIndex
// refuses.
TEST_F(ArchiveTest, TruncatedArchivesFailWithAMessage) {
  ArchiveWriter writer;
  writer.AddFile("crlvn_a_index.php", "<?php\n").AddFile("crlvn_p_p/p.php", "plugin", true);
  BuiltArchive full = writer.Build();
  // Every cut from inside the index to just before the end of the metadata.
  for (int64_t cut = full.indexStart + 1; cut < static_cast<int64_t>(full.bytes.size()); ++cut) {
    auto parser = Open(full.bytes.substr(0, static_cast<size_t>(cut)));
    auto metadata = parser.ParseMetadata();
    if (!metadata) {
      EXPECT_TRUE(metadata.error().message.starts_with("parseMetadata: ")) << cut;
      continue;
    }
    // A metadata object that still parses describes an index past the end.
    EXPECT_FALSE(parser.ReadIndex(*metadata)) << cut;
  }
}

// A short read returns the byte count, a read past the end returns zero bytes, and both a negative
// offset and a closed file fail.
TEST_F(ArchiveTest, ReadAtStopsAtTheEndOfTheFile) {
  auto parser = Open(std::string("0123456789"));
  char buffer[8];
  auto got = parser.file.ReadAt(6, buffer, sizeof buffer);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(buffer, *got), "6789");
  got = parser.file.ReadAt(100, buffer, sizeof buffer);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 0u);
  EXPECT_FALSE(parser.file.ReadAt(-1, buffer, sizeof buffer));
  parser.file.Close();
  EXPECT_FALSE(parser.file.ReadAt(0, buffer, sizeof buffer));
}

// Passing null options is accepted at this point; the failure comes from the missing file, and its
// path appears in the message.
TEST(NewParseExecutor, MissingFileFails) {
  TempDir dir;
  auto parser = NewParseExecutor((dir / "none.crlvn").string(), nullptr);
  ASSERT_FALSE(parser);
  EXPECT_NE(parser.error().message.find("none.crlvn"), std::string::npos);
}

}  // namespace
}  // namespace coralvane::archive
