// End-to-end tests of dump-header and dump-metadata on archives built by the
// test archive writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/archive_writer.h"
#include "support/sample_site.h"
#include "support/testutil.h"

namespace coralvane::testing {
namespace {

using namespace std::string_literals;

// Fixture for each test: one CliSandbox whose work directory holds the archives that the helpers
// write and that the commands run against.
class ArchiveDumpTest : public ::testing::Test {
 protected:
  // Builds the writer's archive into the sandbox work directory and returns the path as a string,
  // ready to pass as a command argument. Repeated calls with the default name overwrite the same
  // file.
  std::string Write(const ArchiveWriter& writer, const std::string& name = "backup.crlvn") {
    auto path = sandbox_.workDir() / name;
    writer.WriteTo(path);
    return path.string();
  }
  // Writes raw bytes instead of a writer archive. This is for malformed or truncated files that
  // the writer cannot produce.
  std::string WriteBytes(const std::string& bytes, const std::string& name = "backup.crlvn") {
    auto path = sandbox_.workDir() / name;
    WriteFile(path, bytes);
    return path.string();
  }

  CliSandbox sandbox_;
};

// Each case pairs raw header bytes with the single line dump-header must print. NUL and other
// control bytes come out as literal \xNN escapes. Trailing tab, space and carriage return before
// the line feed are dropped, while a space before an escaped control byte is kept.
TEST_F(ArchiveDumpTest, DumpHeaderPrintsTheSanitisedLine) {
  struct Case {
    std::string header;
    std::string out;
  } cases[] = {
      {"crlvn\0\0\0"s
       "1a2B\n",
       "crlvn\\x00\\x00\\x001a2B\n"},
      {"-- Coral Vane SQL Backup Dump v2\t \r\n", "-- Coral Vane SQL Backup Dump v2\n"},
      {"01101000 01110100 01110100 01110000 01110011 00111010 \x01\n",
       "01101000 01110100 01110100 01110000 01110011 00111010 \\x01\n"},
  };
  for (const auto& c : cases) {
    // Every case adds one stored file so that only the header differs between runs.
    std::string path = Write(ArchiveWriter().Header(c.header).AddFile("crlvn_a_a.txt", "a"));
    // The long command name and its alias must give identical output.
    for (const char* command : {"dump-header", "dh"}) {
      auto result = sandbox_.Run({command, path});
      EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
      EXPECT_EQ(result.out, c.out);
      EXPECT_EQ(result.err, "");
    }
  }
}

// In the plain form, every failure exits 1 and prints one error line on standard output, leaving
// standard error empty.
TEST_F(ArchiveDumpTest, DumpHeaderFailures) {
  // No line feed at all, so no header line can be found; an empty file gives the same message.
  std::string noFeed = WriteBytes(
      "crlvn\0\0"s
      "1a",
      "nofeed.crlvn");
  // This header ends in a line feed but lacks the expected form, so it is found and then rejected
  // with a different message.
  std::string invalid = Write(ArchiveWriter().Header("crlvn1a2B\n"), "invalid.crlvn");
  std::string empty = WriteBytes("", "empty.crlvn");
  struct Case {
    std::string path;
    std::string out;
  } cases[] = {
      {noFeed,
       "error: Parsing backup header: parseBackupHeader: error: Unable to locate backup header\n"},
      {empty,
       "error: Parsing backup header: parseBackupHeader: error: Unable to locate backup header\n"},
      {invalid, "error: Invalid backup header\n"},
      {(sandbox_.workDir() / "missing.crlvn").string(),
       "error: Backup file does not exist: " + (sandbox_.workDir() / "missing.crlvn").string() +
           "\n"},
      {sandbox_.workDir().string(), "error: Failed to open the backup file: open " +
                                        sandbox_.workDir().string() + ": is a directory\n"},
  };
  // The last two cases are a path that does not exist and the work directory itself, which opens
  // as a directory rather than a file.
  for (const auto& c : cases) {
    auto result = sandbox_.Run({"dump-header", c.path});
    EXPECT_EQ(result.exitCode, 1) << c.path;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(ArchiveDumpTest, DumpMetadataPrintsTheWholeObjectSorted) {
  // The header is read but its form does not matter here.
  std::string path = WriteBytes(
      "not a valid header\nstored data\n"
      "{\"networks\":{\"1\":{\"blogs\":{\"3\":{\"siteUrl\":\"https://a.test/?x=1&y=<b>\","
      "\"blogId\":3,\"headerStart\":30,\"headerEnd\":31}}}},\"zeta\":[1,2],\"alpha\":null}\n");
  for (const char* command : {"dump-metadata", "dm"}) {
    auto result = sandbox_.Run({command, path});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(result.out,
              "{\n"
              "  \"alpha\": null,\n"
              "  \"networks\": {\n"
              "    \"1\": {\n"
              "      \"blogs\": {\n"
              "        \"3\": {\n"
              "          \"blogId\": 3,\n"
              "          \"headerEnd\": 31,\n"
              "          \"headerStart\": 30,\n"
              "          \"siteUrl\": \"https://a.test/?x=1\\u0026y=\\u003cb\\u003e\"\n"
              "        }\n"
              "      }\n"
              "    }\n"
              "  },\n"
              "  \"zeta\": [\n"
              "    1,\n"
              "    2\n"
              "  ]\n"
              "}\n");
  }
}

// The writer's blog entry loses headerStart through Blog() and headerEnd through EditMetadata;
// dump-metadata must still succeed without that range.
TEST_F(ArchiveDumpTest, DumpMetadataOfAWriterArchiveNeedsNoHeaderRange) {
  ArchiveWriter writer;
  writer.Multisite(4).AddFile("crlvn_u_2024/a.jpg", "jpg", true).AddDatabase("-- dump\n");
  writer.Blog().erase("headerStart");
  writer.EditMetadata(
      [](nlohmann::json& root) { root["networks"]["1"]["blogs"]["4"].erase("headerEnd"); });
  auto result = sandbox_.Run({"dump-metadata", Write(writer)});
  EXPECT_EQ(result.exitCode, 0) << result.out;
  // The output is parsed rather than compared as text, so only the fields the writer sets are
  // checked.
  auto printed = nlohmann::json::parse(result.out);
  EXPECT_EQ(printed["networks"]["1"]["blogs"]["4"]["backupType"], "network-subsite");
  EXPECT_EQ(printed["networks"]["1"]["blogs"]["4"]["databaseFile"], "crlvn_a_crlvndb.sql");
  EXPECT_FALSE(printed["networks"]["1"]["blogs"]["4"].contains("headerEnd"));
}

// Only a prefix is compared because the unmarshal error text varies. Every failure must still be
// exactly one line.
TEST_F(ArchiveDumpTest, DumpMetadataFailures) {
  struct Case {
    std::string bytes;
    std::string outStart;
  } cases[] = {
      {"no line feed {\"networks\":{}}",
       "error: Parsing backup header: parseBackupHeader: error: Unable to locate backup header\n"},
      {"header\n{ \"networks\":{}}", "error: The backup file " +
                                         (sandbox_.workDir() / "backup.crlvn").string() +
                                         " looks incomplete: there is no metadata at its end."},
      {"header\n{\"networks\":{\"1\":{\"blogs\":{\"1\":{,}}}}}",
       "error: Parsing metadata: parseMetadata: Failed to unmarshal metadata: "},
      {"header\n{\"networks\":{\"1\":{\"blogs\":{}}}}",
       "error: Parsing metadata: parseMetadata: Invalid metadata structure: blog data not found\n"},
  };
  for (const auto& c : cases) {
    // WriteBytes always uses backup.crlvn, which is why the expected message in the second case
    // names that path.
    auto result = sandbox_.Run({"dump-metadata", WriteBytes(c.bytes)});
    EXPECT_EQ(result.exitCode, 1) << c.bytes;
    EXPECT_TRUE(result.out.starts_with(c.outStart)) << result.out;
    // Exactly one line feed means the whole error, including any nested parser message, stays on
    // one line.
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
  }
  // Checked apart from the table because WriteBytes always creates the file it names.
  auto result = sandbox_.Run({"dump-metadata", (sandbox_.workDir() / "missing.crlvn").string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "error: Backup file does not exist: " +
                            (sandbox_.workDir() / "missing.crlvn").string() + "\n");
}

// A missing file is named; a file cut short, as by a download that did
// not finish, is said to look incomplete by every command that opens it,
// dump-header included.
TEST_F(ArchiveDumpTest, MissingAndIncompleteArchivesAreNamed) {
  // The same sample archive is written whole and then cut at two points. The header line is
  // captured from the whole file so it can be compared with what dump-header prints for the cut
  // ones.
  const BuiltArchive built = SampleSiteArchive().Build();
  // The header line as dump-header shows it for the whole file.
  const std::string header =
      sandbox_.Run({"dump-header", WriteBytes(built.bytes, "full.crlvn")}).out;
  // Required because the expected output below is this header followed directly by the error line.
  ASSERT_TRUE(header.ends_with("\n"));
  const std::string missing = (sandbox_.workDir() / "missing.crlvn").string();
  struct Case {
    std::string name;
    std::string path;
    std::string message;
  } cases[] = {
      {"missing", missing, "error: Backup file does not exist: " + missing},
      // Half of the file: its end is in the middle of the stored files.
      {"cut in its files", WriteBytes(built.bytes.substr(0, built.bytes.size() / 2), "half.crlvn"),
       ""},
      // The last bytes of the metadata are gone.
      {"cut in its metadata",
       WriteBytes(built.bytes.substr(0, built.bytes.size() - 10), "short.crlvn"), ""},
  };
  // The table is taken by mutable reference so the long incomplete-file message, which embeds each
  // case's path, can be filled in here.
  for (Case& c : cases) {
    if (c.message.empty()) {
      c.message = "error: The backup file " + c.path +
                  " looks incomplete: there is no metadata at its end. Did its download "
                  "finish? Download it again, or compare its size with the original.";
    }
    // All four commands must fail the same way on each case.
    for (const char* command : {"dump-header", "dump-metadata", "dump-index", "extract"}) {
      SCOPED_TRACE(c.name + " / " + command);
      std::vector<std::string> args = {command, c.path};
      // extract is also given --yes, and the checks below show that it still fails.
      if (std::string(command) == "extract") args.push_back("--yes");
      auto result = sandbox_.Run(args);
      EXPECT_EQ(result.exitCode, 1);
      // On a cut file the header line is intact, so dump-header prints it before the error; a
      // missing file has nothing to show.
      const bool headerShown = std::string(command) == "dump-header" && c.name != "missing";
      const std::string last = c.message + "\n";
      EXPECT_TRUE(result.out.ends_with(last)) << result.out;
      if (headerShown) {
        EXPECT_EQ(result.out, header + last);
      }
      // No command, extract included, may leave an output directory behind after failing.
      EXPECT_FALSE(fs::exists(sandbox_.workDir() / "coralvane-output"));
    }
  }
}

// The captured output is one JSON document: it parses (which also proves
// it is valid UTF-8) and holds no control byte but line feeds.
nlohmann::json ParseJsonOutput(const RunResult& result, const std::string& label) {
  // Any byte below 0x20 other than a line feed counts as a failure, so control bytes in the
  // archive must reach the JSON escaped.
  for (unsigned char c : result.out) {
    EXPECT_TRUE(c >= 0x20 || c == '\n') << label << ": byte " << int(c);
  }
  // A parse failure is recorded and null is returned, so the caller's later expectations fail
  // instead of the test throwing.
  try {
    return nlohmann::json::parse(result.out);
  } catch (const std::exception& e) {
    ADD_FAILURE() << label << ": " << e.what() << "\n" << result.out;
    return nullptr;
  }
}

TEST_F(ArchiveDumpTest, JsonOutputsParseWhateverBytesTheArchiveHolds) {
  // Latin-1 bytes, not UTF-8, in the header and in a path.
  const std::string latin1Path = "crlvn_u_caf\xe9.jpg";
  StoredFile php;
  php.path = "crlvn_a_index.php";
  php.content = "<?php\n";
  // A fixed modification time makes both the numeric and UTC fields comparable.
  php.modifiedTime = 1700000000;
  ArchiveWriter current;
  current.Header("-- Coral Vane SQL Backup Dump \xe9\x01 \n")
      .Add(php)
      .AddFile(latin1Path, "jpeg", true)
      .AddIndexLine("not an entry");
  // The built offsets are compared with what the commands report for the file Write produces from
  // the same writer.
  BuiltArchive built = current.Build();
  std::string path = Write(current);
  std::string older =
      Write(ArchiveWriter().Form(IndexForm::Older).AddFile("crlvn_p_a/a.php", "a"), "old.crlvn");

  auto header = ParseJsonOutput(sandbox_.Run({"dump-header", "--json", path}), "dump-header");
  EXPECT_EQ(header, nlohmann::json({{"file", path},
                                    {"header", "-- Coral Vane SQL Backup Dump \xEF\xBF\xBD\x01"}}));

  auto metadata = ParseJsonOutput(sandbox_.Run({"dm", path, "--json"}), "dump-metadata");
  EXPECT_EQ(metadata["file"], path);
  // The header range in the metadata starts where the writer placed the index.
  EXPECT_EQ(metadata["metadata"]["networks"]["1"]["blogs"]["1"]["headerStart"], built.indexStart);

  // --data changes nothing: the JSON form always lists the parsed entries.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"dump-index", "--json", path},
        std::vector<std::string>{"di", "--data", "--json", path}}) {
    RunResult r = sandbox_.Run(args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    auto index = ParseJsonOutput(r, args[0]);
    // Two entries, the PHP file and the JPEG; the bad line goes to errors instead.
    ASSERT_EQ(index["entries"].size(), 2u) << index.dump();
    const auto& php = index["entries"][0];
    EXPECT_EQ(php["path"], "crlvn_a_index.php");
    // file_path is the stored path with its section tag, reported separately, replaced by a
    // leading slash.
    EXPECT_EQ(php["file_path"], "/index.php");
    EXPECT_EQ(php["section_tag"], "crlvn_a_");
    EXPECT_EQ(php["format"], "current");
    EXPECT_EQ(php["compressed"], false);
    // Six bytes: five characters of "<?php" plus the line feed.
    EXPECT_EQ(php["uncompressed_size"], 6);
    EXPECT_EQ(php["crc32"], Crc32("<?php\n"));
    EXPECT_EQ(php["modified_time"], 1700000000);
    EXPECT_EQ(php["modified_time_utc"], "2023-11-14T22:13:20Z");
    EXPECT_EQ(php["start_byte"], built.Entry("crlvn_a_index.php").dataOffset);
    EXPECT_EQ(php["index_line"], built.Entry("crlvn_a_index.php").indexLine);
    const auto& jpg = index["entries"][1];
    // The Latin-1 byte in the path gets the same replacement as in the header.
    EXPECT_EQ(jpg["path"], "crlvn_u_caf\xEF\xBF\xBD.jpg");
    EXPECT_EQ(jpg["compressed"], true);
    ASSERT_EQ(index["errors"].size(), 1u);
    EXPECT_EQ(index["errors"][0]["index_line"], "not an entry");
    EXPECT_NE(index["errors"][0]["error"].get<std::string>().find("invalid entry format"),
              std::string::npos);
  }

  // The older index form is read by the same command and marked "old".
  auto old = ParseJsonOutput(sandbox_.Run({"dump-index", "--json", older}), "older form");
  ASSERT_EQ(old["entries"].size(), 1u);
  EXPECT_EQ(old["entries"][0]["format"], "old");
  EXPECT_EQ(old["entries"][0]["file_path"], "wp-content/plugins/a/a.php");
  // Every name is there in both forms; the older form has no values for
  // the fields of the current one.
  for (const char* key : {"item_header", "crc32", "modified_time", "uncompressed_size"}) {
    // The keys are present but null, so consumers can rely on the same set of names in both forms.
    ASSERT_TRUE(old["entries"][0].contains(key)) << key;
    EXPECT_TRUE(old["entries"][0][key].is_null()) << key;
  }
}

// With --json, errors go to standard error so standard output stays empty, unlike the plain form
// above.
TEST_F(ArchiveDumpTest, JsonFailuresLeaveStandardOutputEmpty) {
  std::string invalid = Write(ArchiveWriter().Header("crlvn1a2B\n"), "invalid.crlvn");
  // A valid-looking header followed by a line that is not metadata, which is reported as
  // incomplete.
  std::string noMetadata = WriteBytes("crlvn\0\0\0001a2B\nno metadata here\n"s, "cut.crlvn");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"dump-header", "--json", "missing.crlvn"}, "error: Backup file does not exist"},
      {{"dump-header", "--json", invalid}, "error: Invalid backup header"},
      {{"dump-metadata", "--json", noMetadata}, "looks incomplete"},
      {{"dump-index", "--json", noMetadata}, "looks incomplete"},
  };
  for (const Case& c : cases) {
    RunResult r = sandbox_.Run(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.args[0] << ": " << r.err;
  }
}

}  // namespace
}  // namespace coralvane::testing
