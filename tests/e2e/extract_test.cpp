// End-to-end tests of extract and dump-index on archives built by the test
// archive writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cache/cache.h"
#include "platform/file_lock.h"
#include "support/archive_writer.h"
#include "support/terminal_run.h"
#include "support/testutil.h"
#include "util/console.h"
#include "util/strings.h"

namespace coralvane::testing {
namespace {

namespace fs = std::filesystem;

// Text that compresses well, with a line number so chunks differ.
std::string text(size_t size) {
  // Appends numbered PHP comment lines until at least size bytes exist, then cuts to exactly size,
  // so the last line may be partial; a size of 0 gives an empty string. The repetition compresses
  // well, and the numbers keep chunks of the same file from being identical.
  std::string out;
  for (int i = 0; out.size() < size; ++i) {
    out += "<?php // line " + std::to_string(i) + " of a WordPress-like file\n";
  }
  out.resize(size);
  return out;
}

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// One stored chunk holding `piece`, its zlib stream cut to `keep` bytes (or
// whole) and followed by `after` (bytes that belong to the chunk but not to
// the stream).
std::string zlibChunk(std::string_view piece, size_t keep = std::string::npos,
                      const std::string& after = "") {
  // CompressChunks with a chunk size equal to the piece gives a single chunk: 8 header bytes, then
  // the zlib stream. The stream is cut to keep bytes, and after is appended.
  std::string stream = CompressChunks(piece, piece.size()).substr(8);
  stream = stream.substr(0, keep) + after;
  // The first four header bytes are kept. The next four are rewritten as the new stream length,
  // big-endian: a 300-byte stream gives 00 00 01 2C. The chunk therefore claims exactly the cut
  // stream plus the extra bytes.
  std::string out = CompressChunks(piece, piece.size()).substr(0, 4);
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((stream.size() >> shift) & 0xFF));
  }
  return out + stream;
}

// A number as the index header writes it: little-endian, two hex digits a byte.
std::string littleEndianHex(uint64_t value, int bytes) {
  // Lowest byte first, each byte as two lowercase hex digits, high digit first:
  // littleEndianHex(0x1234, 3) gives "341200". Bytes beyond the requested count are dropped.
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < bytes; ++i, value >>= 8) {
    out.push_back(digits[(value >> 4) & 0xF]);
    out.push_back(digits[value & 0xF]);
  }
  return out;
}

// The files of a small site: every entry kind the copier distinguishes.
struct SiteFile {
  std::string path;    // tagged archive path
  std::string target;  // path below the output directory
  std::string content;
  // Whether the writer stores the content zlib-compressed or as is.
  bool compressed;
};

// The letter after "crlvn_" picks the target folder, as the pairs show: a for the root, p for
// plugins, t for themes, u for uploads, m for mu-plugins, l for languages, c for wp-content
// itself. Empty files come both stored and compressed. The last path holds "|" and ":", which also
// separate the fields of an index line, plus braces.
std::vector<SiteFile> siteFiles() {
  return {
      {"crlvn_a_wp-config.php", "wp-config.php", "<?php define('DB_NAME', 'wp');\n", false},
      {"crlvn_a_empty.txt", "empty.txt", "", false},
      {"crlvn_a_empty-z.txt", "empty-z.txt", "", true},
      {"crlvn_p_akismet/akismet.php", "wp-content/plugins/akismet/akismet.php", text(3000), true},
      // 600 KiB stored: two read steps.
      {"crlvn_t_theme/big.bin", "wp-content/themes/theme/big.bin", Noise(600 * 1024, 1), false},
      // Exactly one read step: no progress block.
      {"crlvn_t_theme/step.bin", "wp-content/themes/theme/step.bin", Noise(512 * 1024, 4), false},
      // Several chunks of well compressed text.
      {"crlvn_u_2024/01/log.txt", "wp-content/uploads/2024/01/log.txt", text(1300 * 1024), true},
      // Compression makes these larger than their content.
      {"crlvn_u_2024/01/photo.jpg", "wp-content/uploads/2024/01/photo.jpg", Noise(700 * 1024, 2),
       true},
      {"crlvn_m_tiny.php", "wp-content/mu-plugins/tiny.php", Noise(10, 3), true},
      {"crlvn_l_de_DE.mo", "wp-content/languages/de_DE.mo", "mo", false},
      {"crlvn_c_object-cache.php", "wp-content/object-cache.php", "<?php // cache", false},
      {"crlvn_p_a|b:c/x{y}.php", "wp-content/plugins/a|b:c/x{y}.php", "escaped", false},
  };
}

// Where the dump of writeSite lands, whatever the filters.
const std::string kDumpTarget = "wp-content/crlvn-backups/crlvndb.sql";

// The placeholders stand in for table prefixes. With --db-prefix site_, a later test expects
// `{CRLVN_TMP_PREFIX}posts` to become `site_posts`.
const std::string kDump =
    "DROP TABLE IF EXISTS `{CRLVN_TMP_PREFIX}posts`;\n"
    "INSERT INTO `{CRLVN_TMP_PREFIX}usermeta` VALUES ('{CRLVN_FINAL_PREFIX}capabilities');\n";

// Each test gets a fresh sandbox. Commands run in its work directory, so the relative "out" given
// to the program is the out() that the checks read.
class Extract : public ::testing::Test {
 protected:
  fs::path archivePath() const { return sandbox_.workDir() / "site.crlvn"; }
  fs::path out() const { return sandbox_.workDir() / "out"; }

  // Writes every site file plus the dump, tagged crlvn_c_ so it lands at kDumpTarget. The returned
  // BuiltArchive carries the entry offsets, CRCs and index position that the damage tests patch.
  BuiltArchive writeSite(IndexForm form = IndexForm::Current) {
    ArchiveWriter writer;
    writer.Form(form);
    for (const auto& f : siteFiles()) writer.AddFile(f.path, f.content, f.compressed);
    writer.AddDatabase(kDump, true, "crlvn_c_crlvn-backups/crlvndb.sql");
    return writer.WriteTo(archivePath());
  }

  // --yes always comes first, so an existing output directory is cleared without a question. The
  // extra flags go before the archive name, which stays last.
  RunResult extract(std::vector<std::string> flags) const {
    std::vector<std::string> args = {"--yes", "extract", "--outputdir", "out"};
    args.insert(args.end(), flags.begin(), flags.end());
    args.push_back("site.crlvn");
    return sandbox_.Run(args);
  }

  // Every file below the output directory, relative, sorted.
  std::vector<std::string> listOut() const {
    // Returns an empty list when the directory does not exist, and skips directories, so empty
    // folders never count. The list is sorted for comparison with the hand-written lists:
    // "empty-z.txt" sorts before "empty.txt" because '-' comes before '.'.
    std::vector<std::string> files;
    if (!fs::exists(out())) return files;
    for (const auto& e : fs::recursive_directory_iterator(out())) {
      if (e.is_regular_file()) files.push_back(fs::relative(e.path(), out()).string());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  // ASSERT_TRUE inside this helper ends only the helper, not the calling test. Contents are
  // compared with EXPECT_TRUE(==) rather than EXPECT_EQ, so a mismatch in a multi-megabyte file is
  // not printed whole.
  void expectWholeSite() const {
    for (const auto& f : siteFiles()) {
      ASSERT_TRUE(fs::exists(out() / f.target)) << f.target;
      EXPECT_TRUE(ReadFile(out() / f.target) == f.content) << f.target << " differs";
    }
    EXPECT_EQ(ReadFile(out() / "wp-content/crlvn-backups/crlvndb.sql"), kDump);
  }

  // Overwrites bytes of the archive file in place.
  void patch(int64_t offset, const std::string& bytes) const {
    // Reads the whole archive, overwrites bytes.size() bytes at offset and writes it back, so the
    // file keeps its length and every other offset stays valid.
    std::string data = ReadFile(archivePath());
    data.replace(static_cast<size_t>(offset), bytes.size(), bytes);
    WriteFile(archivePath(), data);
  }

  CliSandbox sandbox_;
};

// A whole extraction: every entry byte for byte, one "Extracted:" line per file, the dump notice,
// and a closing result line.
TEST_F(Extract, WritesEveryEntryByteForByte) {
  writeSite();
  auto r = extract({});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  expectWholeSite();
  EXPECT_TRUE(contains(r.out, "Extracted: out/wp-content/plugins/akismet/akismet.php\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "Extracted: out/empty.txt\n")) << r.out;
  // The leading newline requires step.bin's line to start a line of its own. An entry of exactly
  // one read step draws no progress block in front of it.
  EXPECT_TRUE(contains(r.out, "\nExtracted: out/wp-content/themes/theme/step.bin\n")) << r.out;
  // The dump, as the archive holds it, and the way to plain SQL; the result
  // line last.
  EXPECT_TRUE(r.out.ends_with("Extract: The database dump out/" + kDumpTarget +
                              " is in the archive's own format; --normalizedb writes plain SQL.\n"
                              "Extract: Extraction completed successfully - Elapsed time: 00:00:0" +
                              r.out.substr(r.out.size() - 2)))
      << r.out;
  // In a pipe: one line per file, no progress block, no control bytes.
  EXPECT_FALSE(contains(r.out, "Extracting: ")) << r.out;
  // The elapsed time is matched only as far as "00:00:0"; its last two characters are copied from
  // the output itself, so the run must take under ten seconds.
  EXPECT_TRUE(PlainLines(r.out)) << r.out;

  // Normalised, the dump is plain SQL: nothing to say about it.
  r = extract({"-b", "-n"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(contains(r.out, "archive's own format")) << r.out;
}

// Where the output goes decides its form: a terminal gets progress redrawn
// in place and errors in colour, unless NO_COLOR or TERM=dumb say
// otherwise; a pipe gets plain lines.
TEST_F(Extract, OutputFollowsWhereItGoes) {
  writeSite();
  struct Case {
    const char* name;
    bool terminal;
    // An empty optional stands for a variable that is left unset. The empty string for NO_COLOR is
    // a set but empty value, which the cases expect to count as unset, so colour stays on.
    std::map<std::string, std::optional<std::string>> env;
    bool redrawn;
    bool coloured;
  };
  const std::optional<std::string> unset;
  const std::vector<Case> cases = {
      {"pipe", false, {{"TERM", "xterm"}, {"NO_COLOR", unset}}, false, false},
      {"terminal", true, {{"TERM", "xterm"}, {"NO_COLOR", unset}}, true, true},
      {"terminal, NO_COLOR", true, {{"TERM", "xterm"}, {"NO_COLOR", "1"}}, true, false},
      {"terminal, empty NO_COLOR", true, {{"TERM", "xterm"}, {"NO_COLOR", ""}}, true, true},
      {"terminal, TERM=dumb", true, {{"TERM", "dumb"}, {"NO_COLOR", unset}}, false, false},
  };
  const std::vector<std::string> good = {"--yes", "extract", "-o", "out", "site.crlvn"};
  // An archive that does not exist, so each failed run carries the error line, in red or plain.
  const std::vector<std::string> bad = {"extract", "-o", "out", "missing.crlvn"};
  for (const auto& c : cases) {
    // Terminal cases run the command under RunInTerminal; the others run as pipes with no input.
    auto run = [&](const std::vector<std::string>& args) {
      return c.terminal ? RunInTerminal(sandbox_.Command(args, c.env))
                        : sandbox_.Run(args, std::nullopt, c.env);
    };
    RunResult done = run(good);
    ASSERT_EQ(done.exitCode, 0) << c.name << "\n" << done.out;
    expectWholeSite();
    RunResult failed = run(bad);
    EXPECT_EQ(failed.exitCode, 1) << c.name << "\n" << failed.out;
    // The 600 KiB entry's progress block, drawn and erased again.
    EXPECT_EQ(contains(done.out, "\033[2KExtracting: crlvn_t_theme/big.bin\nExtracting: 614400 "),
              c.redrawn)
        << c.name << "\n"
        << done.out;
    // "\033[F\033[2K" moves the cursor up a line and clears it: the block being erased again.
    EXPECT_EQ(contains(done.out, "\033[F\033[2K"), c.redrawn) << c.name;
    EXPECT_EQ(contains(failed.out, "\033[31merror: Backup file does not exist"), c.coloured)
        << c.name << "\n"
        << failed.out;
    EXPECT_TRUE(contains(failed.out, "error: Backup file does not exist")) << c.name;
    // Only runs without redrawing must be free of control bytes; redrawn output contains escapes
    // on purpose.
    if (!c.redrawn) {
      EXPECT_TRUE(PlainLines(done.out)) << c.name << "\n" << done.out;
      EXPECT_TRUE(PlainLines(failed.out)) << c.name << "\n" << failed.out;
    }
    if (!c.coloured) {
      // "\033[3" is the start of every foreground colour sequence (30 to 37), so this rules out
      // any colour, not only red.
      EXPECT_FALSE(contains(done.out + failed.out, "\033[3")) << c.name;
    }
  }
}

// A question nobody can answer ends the run at once with what to do; an
// answer that arrives is taken, from a terminal or a pipe; on a terminal
// an empty answer takes the default that [y/N] shows.
TEST_F(Extract, TheOutputDirectoryQuestion) {
  // keep.txt makes the output directory non-empty, so every run without --yes must ask before
  // clearing it.
  writeSite();
  WriteFile(out() / "keep.txt", "mine");
  const std::string question = "Do you want to continue? (auto-cancel in 3m) [y/N]: ";
  struct Case {
    const char* name;
    bool terminal;
    std::optional<std::string> typed;  // nullopt: standard input is /dev/null
    int exitCode;
    std::string ending;
  };
  const std::string needs = "this needs confirmation: re-run with --yes\n";
  const std::vector<Case> cases = {
      {"pipe at its end", false, std::nullopt, 1, question + "\n" + needs},
      {"pipe with an empty line", false, "\n", 1, question + "\n" + needs},
      {"pipe with a no", false, "n\n", 1, question + "\nCancelled.\n"},
      {"terminal, Ctrl-D", true, "\x04", 1, question + "\n" + needs},
      {"terminal, Enter", true, "\n", 1, question + "\nCancelled.\n"},
      {"terminal, no", true, "no\n", 1, question + "no\nCancelled.\n"},
      {"terminal, yes", true, "y\n", 0, "Extract: Extraction completed successfully"},
      {"pipe with a yes", false, "y\n", 0, "Extract: Extraction completed successfully"},
  };
  const std::vector<std::string> args = {"extract", "-o", "out", "site.crlvn"};
  for (const auto& c : cases) {
    // Each case starts from the same single keep.txt, so a run that cleared the directory is
    // visible.
    fs::remove_all(out());
    WriteFile(out() / "keep.txt", "mine");
    const auto started = std::chrono::steady_clock::now();
    // Every terminal case sets typed, because it is dereferenced here. The text is sent only after
    // the question has appeared.
    RunResult r = c.terminal ? RunInTerminal(sandbox_.Command(args, {{"TERM", "xterm"}}),
                                             {.text = *c.typed, .after = question})
                             : sandbox_.Run(args, c.typed);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.name << "\n" << r.out;
    // What the terminal shows, without its control and colour sequences.
    const std::string shown = util::PlainText(r.out);
    // On success the result line is followed by the elapsed time, so containment suffices. A
    // refusal must end exactly with the expected tail.
    EXPECT_TRUE(c.exitCode == 0 ? contains(shown, c.ending) : shown.ends_with(c.ending))
        << c.name << "\n"
        << r.out;
    // Asked once, never again, and never waiting out the time limit.
    size_t asked = 0;
    // Counts every place the question occurs in the raw output; a second prompt would raise the
    // count above 1.
    for (size_t at = r.out.find(question); at != std::string::npos;
         at = r.out.find(question, at + 1)) {
      ++asked;
    }
    EXPECT_EQ(asked, 1u) << c.name << "\n" << r.out;
    // 30 seconds is far below the 3-minute auto-cancel, so no case may have ended by waiting for
    // it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << c.name;
    if (c.exitCode != 0) {
      // Any refusal leaves keep.txt as the only file: nothing cleared, nothing written.
      EXPECT_EQ(listOut(), std::vector<std::string>{"keep.txt"}) << c.name;
    } else {
      expectWholeSite();
    }
  }
}

// The same site written with the older index form must extract identically.
TEST_F(Extract, OlderIndexFormInflatesEveryChunk) {
  writeSite(IndexForm::Older);
  auto r = extract({});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  expectWholeSite();
}

TEST_F(Extract, ChunksLongerThanTheReadStepAreInflatedWhole) {
  // Chunks of 6 MiB: one that inflates from a short stream, one whose
  // stream itself is longer than any read buffer.
  const std::string textual = text(13 << 20);
  const std::string random = Noise(5 << 20, 9);
  // Each pass overwrites the same archive. Because extract() passes --yes, the earlier output is
  // cleared without a question.
  for (IndexForm form : {IndexForm::Current, IndexForm::Older}) {
    ArchiveWriter writer;
    // 6 MiB chunks split the 13 MiB text into 6, 6 and 1 MiB. Noise barely compresses, so the 5
    // MiB random file's one stream is about 5 MiB.
    writer.Form(form).ChunkSize(6 << 20);
    writer.AddFile("crlvn_u_text.txt", textual, true);
    writer.AddFile("crlvn_u_random.bin", random, true);
    writer.WriteTo(archivePath());
    // --verify adds the size and checksum checks to the byte comparison below.
    auto r = extract({"--verify"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(ReadFile(out() / "wp-content/uploads/text.txt") == textual);
    EXPECT_TRUE(ReadFile(out() / "wp-content/uploads/random.bin") == random);
  }
}

TEST_F(Extract, QuietModePrintsOnlyTheResultLine) {
  writeSite();
  for (bool terminal : {false, true}) {
    const std::vector<std::string> args = {"--yes", "extract", "--quiet",
                                           "-o",    "out",     "site.crlvn"};
    auto r =
        terminal ? RunInTerminal(sandbox_.Command(args, {{"TERM", "xterm"}})) : sandbox_.Run(args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // On a terminal the run may emit "\r\033[2K" line clears; removed, exactly one line must
    // remain.
    const std::string shown = util::ReplaceAll(r.out, "\r\033[2K", "");
    EXPECT_TRUE(shown.starts_with("Extract: Extraction completed successfully - Elapsed time: "))
        << terminal << "\n"
        << r.out;
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1) << terminal << "\n" << r.out;
    expectWholeSite();
  }
}

// Each case gives flags and the sorted list of files they must leave.
TEST_F(Extract, FiltersSelectEntries) {
  writeSite();
  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {{"--only-plugins"},
       {"wp-content/plugins/akismet/akismet.php", "wp-content/plugins/a|b:c/x{y}.php"}},
      {{"-u"}, {"wp-content/uploads/2024/01/log.txt", "wp-content/uploads/2024/01/photo.jpg"}},
      {{"--only-file", "akismet", "--only-plugins"}, {"wp-content/plugins/akismet/akismet.php"}},
      {{"--only-dropins"}, {"wp-content/object-cache.php"}},
      // The dump alone, under the same name as in a whole extraction.
      {{"-b"}, {"wp-content/crlvn-backups/crlvndb.sql"}},
      // The dump lies in wp-content, but is a section of its own.
      {{"-U", "-W", "-I", "-T", "-M", "-G"},
       {"empty-z.txt", "empty.txt", "wp-config.php", "wp-content/crlvn-backups/crlvndb.sql"}},
      // Several sections add up.
      {{"--only-plugins", "--only-themes"},
       {"wp-content/plugins/akismet/akismet.php", "wp-content/plugins/a|b:c/x{y}.php",
        "wp-content/themes/theme/big.bin", "wp-content/themes/theme/step.bin"}},
      {{"-m", "-g", "-e"},
       {"wp-content/languages/de_DE.mo", "wp-content/mu-plugins/tiny.php",
        "wp-content/object-cache.php"}},
      // Name filters may be repeated; each use adds a text.
      {{"--only-file", "akismet", "-f", "de_DE", "--only-file="},
       {"wp-content/languages/de_DE.mo", "wp-content/plugins/akismet/akismet.php"}},
      {{"--only-themes", "--only-uploads", "-f", "step", "-f", "photo"},
       {"wp-content/themes/theme/step.bin", "wp-content/uploads/2024/01/photo.jpg"}},
      {{"--skip-file", "wp-content", "--skip-file", "empty"},
       {"wp-config.php", "wp-content/crlvn-backups/crlvndb.sql"}},
      {{"-F", "wp-content/plugins", "-F=theme", "-U", "-F", "languages", "-W"},
       {"empty-z.txt", "empty.txt", "wp-config.php", "wp-content/crlvn-backups/crlvndb.sql",
        "wp-content/mu-plugins/tiny.php"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(out());
    // extract() passes --yes, and the directory is removed first, so each case lists only its own
    // output.
    auto r = extract(c.flags);
    ASSERT_EQ(r.exitCode, 0) << util::Join(c.flags, " ") << "\n" << r.out << r.err;
    EXPECT_EQ(listOut(), c.files) << util::Join(c.flags, " ");
  }
}

// A filter set that matches nothing must fail before anything is created or cleared.
TEST_F(Extract, FiltersThatSelectNothingEndWithAnErrorAndChangeNothing) {
  writeSite();
  struct Case {
    std::vector<std::string> flags;
    std::string filters;  // as the message names them
  };
  const std::vector<Case> cases = {
      {{"--only-file", "nomatch"}, "--only-file=nomatch"},
      {{"-f", "nomatch", "-f", "Akismet"}, "--only-file=nomatch --only-file=Akismet"},
      {{"--only-uploads", "--skip-uploads"}, "--only-uploads --skip-uploads"},
      {{"-R", "-W", "-I", "-T", "-M", "-U", "-G", "-B", "-E"},
       "--skip-wproot --skip-wpcontent --skip-plugins --skip-themes --skip-muplugins "
       "--skip-uploads --skip-languages --skip-dbfile --skip-dropins"},
  };
  for (const auto& c : cases) {
    for (const bool existing : {false, true}) {
      const std::string label = util::Join(c.flags, " ") + (existing ? ", existing output" : "");
      fs::remove_all(out());
      if (existing) WriteFile(out() / "keep.txt", "mine");
      auto r = extract(c.flags);
      EXPECT_EQ(r.exitCode, 1) << label << "\n" << r.out << r.err;
      EXPECT_TRUE(contains(
          r.out, "runExtract: no file of the archive matches the filters (" + c.filters + ")\n"))
          << label << "\n"
          << r.out;
      EXPECT_FALSE(contains(r.out, "Extracted:")) << label;
      EXPECT_EQ(listOut(),
                existing ? std::vector<std::string>{"keep.txt"} : std::vector<std::string>{})
          << label;
      // A directory that did not exist is not created, and an existing one keeps its content.
      EXPECT_EQ(fs::exists(out()), existing) << label;
    }
  }
}

// Here the dump is written at the archive root. It still follows only the dbfile filters: root
// filters and name filters never select or drop it.
TEST_F(Extract, TheDatabaseDumpFollowsOnlyTheDatabaseFilters) {
  // The dump listed among the root files, as archives usually have it.
  ArchiveWriter writer;
  writer.AddFile("crlvn_a_wp-config.php", "config");
  writer.AddFile("crlvn_p_akismet/akismet.php", "plugin");
  writer.AddDatabase(kDump);
  writer.WriteTo(archivePath());
  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {{"--only-wproot"}, {"wp-config.php"}},
      {{"--skip-wproot"}, {"crlvndb.sql", "wp-content/plugins/akismet/akismet.php"}},
      {{"-R", "-I"}, {"crlvndb.sql"}},
      {{"--only-file", "crlvndb"}, {}},
      {{"--skip-file", "crlvndb"},
       {"crlvndb.sql", "wp-config.php", "wp-content/plugins/akismet/akismet.php"}},
      {{"--only-plugins", "--skip-dbfile"}, {"wp-content/plugins/akismet/akismet.php"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(out());
    auto r = extract(c.flags);
    const std::string label = util::Join(c.flags, " ");
    EXPECT_EQ(r.exitCode, c.files.empty() ? 1 : 0) << label << "\n" << r.out << r.err;
    EXPECT_EQ(listOut(), c.files) << label;
    // When the dump is written, it is written as stored, since no normalisation was asked for.
    if (fs::exists(out() / "crlvndb.sql")) {
      EXPECT_EQ(ReadFile(out() / "crlvndb.sql"), kDump) << label;
    }
  }
}

// --overwrite is case-insensitive. "No" replaces wp-config.php but keeps unrelated files; "YES"
// clears the directory first, so keep.txt disappears.
TEST_F(Extract, OverwriteNoKeepsOtherFiles) {
  writeSite();
  WriteFile(out() / "keep.txt", "mine");
  WriteFile(out() / "wp-config.php", "old");
  auto r = sandbox_.Run({"--yes", "extract", "-o", "out", "--overwrite", "No", "site.crlvn"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(out() / "keep.txt"), "mine");
  expectWholeSite();

  r = sandbox_.Run({"--yes", "extract", "-o", "out", "--overwrite", "YES", "site.crlvn"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(fs::exists(out() / "keep.txt"));
  expectWholeSite();
}

TEST_F(Extract, CurrentDirectoryAsOutputDirectory) {
  writeSite();
  // With "." as output, paths in the "Extracted:" lines carry no directory prefix.
  auto r = sandbox_.Run({"--yes", "extract", "-o", ".", "--overwrite", "no", "site.crlvn"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(sandbox_.workDir() / "wp-config.php"), siteFiles()[0].content);
  EXPECT_TRUE(contains(r.out, "Extracted: wp-config.php\n")) << r.out;
}

// The output directory may not be cleared when it is the current directory, holds it, or holds the
// archive itself. This holds even with a "y" on standard input, because the refusal comes before
// any question.
TEST_F(Extract, TheUsersOwnFoldersAreNeverClearedAsOutputDirectory) {
  // The user's folder: files of their own and the archive, and the archive
  // of a second run kept in a folder below it.
  writeSite();
  const fs::path work = sandbox_.workDir();
  fs::create_directories(work / "backups");
  fs::copy_file(archivePath(), work / "backups/old.crlvn");
  WriteFile(work / "notes.txt", "mine");
  WriteFile(work / "docs/letter.txt", "mine too");
  // Lists every file under the sandbox's parent together with its content, so any move, removal or
  // rewrite shows up as a difference.
  auto everything = [&] {
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(sandbox_.workDir().parent_path())) {
      if (e.is_regular_file()) files.push_back(e.path().string() + " " + ReadFile(e.path()));
    }
    std::sort(files.begin(), files.end());
    return files;
  };
  const auto before = everything();
  struct Case {
    std::vector<std::string> args;
    std::string dir;  // as the message shows it
    std::string reason;
  };
  const std::string current = " (" + work.string() + "): it is the current directory. ";
  // A relative argument is followed by its resolved path in parentheses. An absolute argument that
  // already names the current directory is shown without it.
  const std::vector<Case> cases = {
      {{"-o", ".", "site.crlvn"}, ".", current},
      {{"-o", work.string(), "site.crlvn"}, work.string(), ": it is the current directory. "},
      {{"--outputdir=docs/..", "site.crlvn"}, "docs/..", current},
      {{"-o", "..", "site.crlvn"},
       "..",
       " (" + work.parent_path().string() + "): it holds the current directory. "},
      {{"-o", "backups", "backups/old.crlvn"},
       "backups",
       " (" + (work / "backups").string() + "): it holds the backup archive. "},
  };
  for (const auto& c : cases) {
    const std::string label = util::Join(c.args, " ");
    // Neither --yes nor an answer: nothing may be asked.
    std::vector<std::string> args = {"extract"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = sandbox_.Run(args, std::string("y\n"));
    EXPECT_EQ(r.exitCode, 1) << label << "\n" << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "error: refusing to clear the output directory " + c.dir +
                                    c.reason +
                                    "Choose another folder with --outputdir, or keep its "
                                    "content with --overwrite=no\n"))
        << label << "\n"
        << r.out;
    EXPECT_FALSE(contains(r.out, "Do you want to continue?")) << label << "\n" << r.out;
    EXPECT_EQ(everything(), before) << label;
  }

  // Keeping the content, the current directory is fine.
  auto r = sandbox_.Run({"extract", "-o", ".", "--overwrite=no", "site.crlvn"}, std::string("y\n"));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(work / "notes.txt"), "mine");
  EXPECT_EQ(ReadFile(work / "wp-config.php"), siteFiles()[0].content);
}

// HOME points at a folder inside the output directory. Clearing the output directory must remove
// the stale folder but skip the protected home folder.
TEST_F(Extract, CleanUpLeavesProtectedFoldersAlone) {
  // The home directory is protected; here it is a folder of the sandbox,
  // placed inside the output directory.
  writeSite();
  const fs::path home = out() / "home";
  const std::map<std::string, std::optional<std::string>> env = {{"HOME", home.string()}};
  WriteFile(home / "notes.txt", "mine");
  WriteFile(out() / "stale" / "old.txt", "old");
  auto r = sandbox_.Run({"--yes", "extract", "-o", "out", "site.crlvn"}, std::nullopt, env);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(home / "notes.txt"), "mine");
  EXPECT_FALSE(fs::exists(out() / "stale"));
  expectWholeSite();

  // Extracting into the home directory itself does not clean it first.
  r = sandbox_.Run({"--yes", "extract", "-o", home.string(), "site.crlvn"}, std::nullopt, env);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(home / "notes.txt"), "mine");
  EXPECT_EQ(ReadFile(home / "wp-config.php"), siteFiles()[0].content);
}

TEST_F(Extract, TheProgramUnderTestChangesNothingOutsideItsSandbox) {
  // The build of the program that these tests run refuses, loudly, any move
  // or removal outside its sandbox: here the clean-up of a folder made for
  // this test beside the sandbox.
  writeSite();
  TempDir beside;
  WriteFile(beside / "keep.txt", "k");
  auto r = sandbox_.Run({"--yes", "extract", "-o", beside.str(), "site.crlvn"});
  // The run must fail with a code other than 1, set apart from the program's ordinary errors, and
  // report the refused change on standard error.
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.exitCode, 1);
  EXPECT_TRUE(contains(r.err, "change guard: refusing to change " + beside.str())) << r.err;
  EXPECT_EQ(ReadFile(beside / "keep.txt"), "k");
}

TEST_F(Extract, DeclinedConfirmationLeavesTheOutputDirectory) {
  writeSite();
  WriteFile(out() / "keep.txt", "mine");
  // A "n" answer on standard input cancels; keep.txt stays the only file.
  auto r = sandbox_.Run({"extract", "-o", "out", "site.crlvn"}, std::string("n\n"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.out.ends_with("Cancelled.\n")) << r.out;
  EXPECT_EQ(listOut(), std::vector<std::string>{"keep.txt"});
}

TEST_F(Extract, VerifyChecksSizeAndChecksum) {
  auto built = writeSite();
  auto r = extract({"--verify"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // 614400 bytes over 1024 gives "600.00 KB". The CRC values follow the sizes on the same line.
  EXPECT_TRUE(contains(r.out, "  Size: Expected 600.00 KB, Actual 600.00 KB | CRC32: Expected "))
      << r.out;

  // A flipped byte in stored data is only caught by the checksum.
  const auto& big = built.Entry("crlvn_t_theme/big.bin");
  std::string original = ReadFile(archivePath());
  // Flipping bit 0x40 of one byte of the stored (uncompressed) big.bin keeps the size right, so
  // only the checksum can notice.
  std::string flipped(1, static_cast<char>(original[big.dataOffset + 1000] ^ 0x40));
  patch(big.dataOffset + 1000, flipped);
  r = extract({"--verify"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(r.out, "Checksum mismatch: expected " + std::to_string(big.crc) + ", got "))
      << r.out;

  // Without --verify the same archive extracts without complaint.
  r = extract({});
  EXPECT_EQ(r.exitCode, 0) << r.out;

  // A checksum of 0 means none: only the size is checked.
  StoredFile unchecked;
  unchecked.path = "crlvn_a_readme.txt";
  unchecked.content = "hello";
  unchecked.crc = 0;
  ArchiveWriter().Add(unchecked).WriteTo(archivePath());
  r = extract({"--verify"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Extracted: out/readme.txt\n  Size: Expected 5 B, Actual 5 B\n"))
      << r.out;
}

TEST_F(Extract, CorruptOrTruncatedDataEndsWithAnErrorNamingTheEntry) {
  struct Case {
    std::string name;
    std::function<void(const BuiltArchive&)> damage;
    std::string entry;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"corrupt zlib stream",
       [&](const BuiltArchive& b) {
         patch(b.Entry("crlvn_u_2024/01/log.txt").dataOffset + 20, std::string(8, '\x55'));
       },
       "crlvn_u_2024/01/log.txt", "failed to read decompressed data"},
      {"chunk length past the entry",
       [&](const BuiltArchive& b) {
         // Bytes 4 to 7 of a chunk hold its big-endian stream length (see zlibChunk); 0x7fffffff
         // claims far more than the entry stores.
         patch(b.Entry("crlvn_p_akismet/akismet.php").dataOffset + 4, "\x7f\xff\xff\xff");
       },
       "crlvn_p_akismet/akismet.php", "stored bytes left"},
  };
  for (const auto& c : cases) {
    auto built = writeSite();
    c.damage(built);
    auto r = extract({});
    EXPECT_EQ(r.exitCode, 1) << c.name;
    // Every failure names the entry, with its tag, before giving the reason.
    EXPECT_TRUE(contains(r.out, "runExtract: Failed to extract file: " + c.entry + ": "))
        << c.name << "\n"
        << r.out;
    EXPECT_TRUE(contains(r.out, c.message)) << c.name << "\n" << r.out;
  }
}

TEST_F(Extract, IndexRangesPastTheEndOfTheArchiveAreRefused) {
  ArchiveWriter writer;
  writer.AddFile("crlvn_a_ok.txt", "fine");
  // One entry starts far past the end of the archive and one claims far more bytes than exist. The
  // error names x.php, and ok.txt, which comes before both, is still written.
  writer.AddIndexLine("crlvn_p_gone/x.php|999999999:100:1");
  writer.AddIndexLine("crlvn_p_gone/y.php|10:999999999999");
  writer.WriteTo(archivePath());
  auto r = extract({});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_TRUE(contains(r.out,
                       "runExtract: Failed to extract file: truncated archive: entry "
                       "crlvn_p_gone/x.php"))
      << r.out;
  EXPECT_EQ(ReadFile(out() / "ok.txt"), "fine");
}

TEST_F(Extract, AnEntryEndingOneBytePastTheArchiveIsRefusedBeforeItsFileIsMade) {
  // An older-form line for the archive's last ten bytes, and `over` more.
  auto withEdgeEntry = [](int64_t over) {
    std::string line = "crlvn_a_edge.txt|0:0:0";
    ArchiveWriter writer;
    for (int i = 0; i < 10; ++i) {
      writer = ArchiveWriter();
      writer.AddFile("crlvn_a_ok.txt", "fine");
      writer.AddIndexLine(line);
      const int64_t size = static_cast<int64_t>(writer.Build().bytes.size());
      const std::string next =
          "crlvn_a_edge.txt|" + std::to_string(size - 10) + ":" + std::to_string(10 + over) + ":0";
      if (next == line) break;
      line = next;
    }
    return writer;
  };
  // over = 0: the entry ends exactly at the archive's end and extracts to its last 10 bytes.
  auto built = withEdgeEntry(0).WriteTo(archivePath());
  auto r = extract({});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(ReadFile(out() / "edge.txt"), built.bytes.substr(built.bytes.size() - 10));

  // over = 1: one byte past the end must be refused before edge.txt is created, and the message
  // gives the archive's size.
  built = withEdgeEntry(1).WriteTo(archivePath());
  const std::string size = std::to_string(built.bytes.size());
  r = extract({});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_TRUE(contains(r.out, "truncated archive: entry crlvn_a_edge.txt needs bytes ")) << r.out;
  EXPECT_TRUE(contains(r.out, " the archive has " + size + " bytes")) << r.out;
  EXPECT_FALSE(fs::exists(out() / "edge.txt"));
}

TEST_F(Extract, CurrentFormEntryMustYieldItsUncompressedSize) {
  // The index claims more, or less, content than the chunks hold; three
  // chunks of 512 KiB.
  const std::string content = text(1300 * 1024);
  struct Case {
    uint64_t recorded;
    std::string message;
  };
  const std::vector<Case> cases = {
      {content.size() + 1, "extracted 1331200 bytes, the index says 1331201"},
      {content.size() - 1, "inflates to more than its 1331199 bytes"},
      {600000, "inflates to more than its 600000 bytes"},
  };
  for (const auto& c : cases) {
    ArchiveWriter writer;
    writer.AddFile("crlvn_a_short.txt", content, true);
    auto built = writer.WriteTo(archivePath());
    const auto& e = built.Entry("crlvn_a_short.txt");
    // UncompressedSize is field 5: hex digits 38 to 47 of the only index line.
    ASSERT_EQ(e.indexLine.substr(38, 10), littleEndianHex(content.size(), 5));
    // The archive has a single index line, so its field offset within the line is also its offset
    // from indexStart.
    patch(built.indexStart + 38, littleEndianHex(c.recorded, 5));
    auto r = extract({});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "Failed to extract file: crlvn_a_short.txt: ")) << r.out;
    EXPECT_TRUE(contains(r.out, c.message)) << r.out;
    // Refused before more than the recorded size reached the disk.
    const fs::path written = out() / "short.txt";
    if (fs::exists(written)) {
      EXPECT_LE(fs::file_size(written), c.recorded) << c.message;
    }
  }
}

TEST_F(Extract, ChunksCutShortOrFollowedByOtherBytes) {
  // Inflated whole by the fast path; inflating to more than the 4 MiB the
  // fast path holds; stored in more than 4 MiB, so streamed.
  const std::string small = text(100 * 1024);
  const std::string wide = text(12 << 20);
  const std::string random = Noise(10 << 20, 7);
  const std::string tail = text(1000);
  struct Case {
    std::string name;
    std::string content;
    std::string stored;
    std::string message;  // empty: extracts to the content
  };
  // One chunk of the whole content: its stream length is the total minus the 8 header bytes.
  const size_t wideStream = CompressChunks(wide, wide.size()).size() - 8;
  // Each case pairs the expected content with hand-built stored bytes. Cut streams must fail with
  // "incomplete". Extra bytes after a stream must be skipped by the chunk's stored length, so the
  // following tail chunk still extracts.
  const std::vector<Case> cases = {
      {"small chunk cut short", small, zlibChunk(small, 2000), "incomplete"},
      {"wide chunk cut short", wide, zlibChunk(wide, wideStream * 3 / 4), "incomplete"},
      {"long chunk cut short", random, zlibChunk(random, 6 << 20), "incomplete"},
      {"small chunk with bytes after its stream", small + tail,
       zlibChunk(small, std::string::npos, Noise(100, 1)) + zlibChunk(tail), ""},
      // More bytes after the stream than one read step takes.
      {"long chunk with bytes after its stream", random + tail,
       zlibChunk(random, std::string::npos, Noise(700 * 1024, 2)) + zlibChunk(tail), ""},
  };
  for (IndexForm form : {IndexForm::Older, IndexForm::Current}) {
    for (const auto& c : cases) {
      StoredFile file;
      file.path = "crlvn_u_data.bin";
      file.content = c.content;
      file.compressed = true;
      // The stored bytes are given directly, in place of what the writer would compress from
      // content.
      file.stored = c.stored;
      ArchiveWriter writer;
      writer.Form(form).Add(file).WriteTo(archivePath());
      const std::string label = c.name + (form == IndexForm::Older ? ", older form" : "");
      auto r = extract({});
      if (c.message.empty()) {
        ASSERT_EQ(r.exitCode, 0) << label << "\n" << r.out;
        EXPECT_TRUE(ReadFile(out() / "wp-content/uploads/data.bin") == c.content) << label;
      } else {
        EXPECT_EQ(r.exitCode, 1) << label << "\n" << r.out;
        EXPECT_TRUE(contains(r.out,
                             "runExtract: Failed to extract file: crlvn_u_data.bin: chunk "
                             "at offset "))
            << label << "\n"
            << r.out;
        EXPECT_TRUE(contains(r.out, c.message)) << label << "\n" << r.out;
      }
    }
  }
}

// Each bad path climbs above the output directory, is absolute, uses backslashes or names a drive.
// Every one must fail, even after first.txt extracted fine, and leave no file named escaped.txt or
// C: anywhere under the sandbox's parent.
TEST_F(Extract, PathsClimbingOutOfTheOutputDirectoryAreRefused) {
  for (const std::string bad :
       {"crlvn_a_../escaped.txt", "crlvn_p_x/../../../../escaped.txt", "crlvn_a_/escaped.txt",
        "crlvn_a_\\escaped.txt", "crlvn_u_..\\..\\..\\escaped.txt", "crlvn_a_C:\\escaped.txt",
        "crlvn_a_C:"}) {
    ArchiveWriter writer;
    writer.AddFile("crlvn_a_first.txt", "1");
    writer.AddFile(bad, "evil");
    writer.WriteTo(archivePath());
    auto r = extract({});
    EXPECT_EQ(r.exitCode, 1) << bad << "\n" << r.out;
    EXPECT_TRUE(contains(r.out, "refusing entry " + bad)) << r.out;
    for (const auto& e : fs::recursive_directory_iterator(sandbox_.workDir().parent_path())) {
      EXPECT_NE(e.path().filename(), "escaped.txt") << bad << " wrote " << e.path();
      EXPECT_NE(e.path().filename(), "C:") << bad << " wrote " << e.path();
    }
  }
  // Climbing inside the output directory, or a colon in a name, is fine.
  ArchiveWriter writer;
  // "a/../b.php" resolves within plugins to plugins/b.php, and a colon inside a name is allowed.
  writer.AddFile("crlvn_p_a/../b.php", "b");
  writer.AddFile("crlvn_u_c:d.jpg", "c");
  writer.WriteTo(archivePath());
  auto r = extract({});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(ReadFile(out() / "wp-content/plugins/b.php"), "b");
  EXPECT_EQ(ReadFile(out() / "wp-content/uploads/c:d.jpg"), "c");
}

TEST_F(Extract, MultisiteUploadsGoToTheSiteFolder) {
  // The network's main site keeps its uploads where a single site has them.
  for (const auto& [blogId, uploads] :
       std::vector<std::pair<int, std::string>>{{3, "wp-content/uploads/sites/3/"},
                                                {2, "wp-content/uploads/sites/2/"},
                                                {1, "wp-content/uploads/"}}) {
    fs::remove_all(out());
    ArchiveWriter writer;
    writer.Multisite(blogId);
    writer.AddFile("crlvn_u_2024/pic.png", "png", true);
    writer.AddFile("crlvn_p_x/x.php", "x");
    writer.AddDatabase(kDump, true, "crlvn_u_crlvndb.sql");
    writer.WriteTo(archivePath());
    auto r = extract({});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<std::string> expected = {
        "wp-content/plugins/x/x.php", "wp-content/uploads/crlvndb.sql", uploads + "2024/pic.png"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listOut(), expected) << "blog " << blogId;
  }
}

TEST_F(Extract, NormalizeDbRewritesTheDump) {
  writeSite();
  // Normalising with the prefix site_ turns `{CRLVN_TMP_PREFIX}posts` into `site_posts`;
  // --only-dbfile leaves the dump as the only file.
  auto r = extract({"--only-dbfile", "--normalizedb", "--db-prefix", "site_"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(listOut(), std::vector<std::string>{kDumpTarget});
  const std::string dump = ReadFile(out() / kDumpTarget);
  EXPECT_TRUE(contains(dump, "DROP TABLE IF EXISTS `site_posts`;")) << dump;
  EXPECT_TRUE(contains(r.out, "Extract: Normalizing database file: out/" + kDumpTarget)) << r.out;
}

TEST_F(Extract, NormalizeDbSaysWhatIsLeftOfTheOldHostAndUrlFormsReplacesIt) {
  ArchiveWriter writer;
  // The archive's site is https://old.example.test.
  writer.AddDatabase(
      "INSERT INTO `{CRLVN_TMP_PREFIX}postmeta` VALUES ('1','_builder',"
      R"('{\"u\":\"https:\\/\\/old.example.test\\/a\",\"v\":\"https:\\/\\/old.example.test\"}');)"
      "\n"
      "INSERT INTO `{CRLVN_TMP_PREFIX}posts` VALUES ('2','<img "
      "src=\\\"//old.example.test/i.png\\\">',"
      "'<a href=\\\"http://old.example.test/\\\">old</a> https://old.example.test/ok');\n",
      true, "crlvn_c_crlvn-backups/crlvndb.sql");
  writer.WriteTo(archivePath());
  const std::vector<std::string> flags = {"--only-dbfile", "--normalizedb", "--site-url",
                                          "https://new.example.test"};

  auto r = extract(flags);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // After the closing line, one line per form.
  const size_t done = r.out.find("Extract: Extraction completed successfully");
  ASSERT_NE(done, std::string::npos) << r.out;
  // Without --url-forms only the plain https form is replaced. Each other form is reported after
  // the result line, one line per form, in this order: other scheme, no scheme, JSON-escaped.
  EXPECT_EQ(r.out.substr(r.out.find('\n', done) + 1),
            "Extract: 1 value in 1 row still holds the old host with the other scheme "
            "(http://old.example.test): use --url-forms to replace it\n"
            "Extract: 1 value in 1 row still holds the old host without a scheme "
            "(//old.example.test): use --url-forms to replace it\n"
            R"(Extract: 1 value in 1 row still holds the old host JSON-escaped )"
            R"((https:\/\/old.example.test): use --url-forms to replace it)"
            "\n");
  EXPECT_TRUE(contains(ReadFile(out() / kDumpTarget), "https://new.example.test/ok"));

  std::vector<std::string> withForms = flags;
  withForms.push_back("--url-forms");
  r = extract(withForms);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(contains(r.out, "still hold")) << r.out;
  const std::string dump = ReadFile(out() / kDumpTarget);
  EXPECT_FALSE(contains(dump, "old.example.test")) << dump;
  // The replacement keeps the doubled backslashes of the escaped form in the dump.
  EXPECT_TRUE(contains(dump, R"(https:\\/\\/new.example.test\\/a)")) << dump;
  EXPECT_TRUE(contains(dump, "//new.example.test/i.png")) << dump;
}

TEST_F(Extract, LockRefusesASecondIdenticalRun) {
  writeSite();
  const std::vector<std::string> args = {"extract", "--outputdir", "out", "site.crlvn"};
  std::vector<std::string> argv = {CoralvaneBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  // The lock name is the archive name followed by the whole command line, program path included,
  // joined by spaces.
  const std::string name = "site.crlvn" + util::Join(argv, " ");

  // The lock file's place depends on CRLVNCLI_WORKING_PATH. It is pointed at the sandbox's app
  // folder only long enough to get the path the program will use, then restored, or removed if it
  // was unset.
  const auto saved = std::getenv("CRLVNCLI_WORKING_PATH");
  ::setenv("CRLVNCLI_WORKING_PATH", sandbox_.appDir().string().c_str(), 1);
  cache::Options lockOptions;
  lockOptions.Group = "flock";
  auto lockFile = cache::GetOptions(name, lockOptions);
  if (saved)
    ::setenv("CRLVNCLI_WORKING_PATH", saved, 1);
  else
    ::unsetenv("CRLVNCLI_WORKING_PATH");
  ASSERT_TRUE(lockFile) << lockFile.error().message;

  {
    // Holding the lock makes the run fail before creating the output directory. Once the scope
    // releases it, the same run succeeds. Without --yes this works only because out does not
    // exist, so no question comes up.
    platform::FileLock held;
    ASSERT_TRUE(held.Acquire(lockFile->CacheFile));
    auto r = sandbox_.Run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.substr(r.out.find("error")),
              "error: Lock: another instance is already running\n");
    EXPECT_FALSE(fs::exists(out()));
  }
  auto r = sandbox_.Run(args);
  EXPECT_EQ(r.exitCode, 0) << r.out;
}

TEST_F(Extract, BadArchivesEndWithAClearMessage) {
  auto r = sandbox_.Run({"extract", "nothing.crlvn"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(r.out, "error: Backup file does not exist: nothing.crlvn\n")) << r.out;

  struct Case {
    std::string name;
    std::function<void(ArchiveWriter&)> spoil;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"header", [](ArchiveWriter& w) { w.Header("not an archive\n"); },
       "error: Invalid backup header\n"},
      {"metadata JSON", [](ArchiveWriter& w) { w.RawMetadata("{\"networks\": {\"1\": nope}}"); },
       "Execute: parseMetadata: Failed to unmarshal metadata: "},
      {"index range",
       [](ArchiveWriter& w) {
         w.EditMetadata(
             [](nlohmann::json& root) { root["networks"]["1"]["blogs"]["1"]["headerEnd"] = 1e12; });
       },
       "runExtract: Failed to read file entries: "},
  };
  for (const auto& c : cases) {
    ArchiveWriter writer;
    writer.AddFile("crlvn_a_index.php", "x");
    c.spoil(writer);
    writer.WriteTo(archivePath());
    r = extract({});
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_TRUE(contains(r.out, c.message)) << c.name << "\n" << r.out;
    EXPECT_FALSE(fs::exists(out() / "index.php")) << c.name;
  }
}

TEST_F(Extract, DumpIndexRawAndDecoded) {
  ArchiveWriter writer;
  writer.AddFile("crlvn_p_akismet/akismet.php", "<?php", true);
  writer.AddIndexLine("this is not an entry");
  writer.AddFile("crlvn_a_index.php", "x");
  auto built = writer.WriteTo(archivePath());

  // Without --data, the raw index is printed trimmed, bad line included.
  auto r = sandbox_.Run({"dump-index", "site.crlvn"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, util::TrimSpace(
                       built.bytes.substr(built.indexStart, built.indexEnd - built.indexStart)) +
                       "\n");

  // With --data, each entry becomes a block of labels padded to 17 characters, with a blank line
  // between blocks. The line that cannot be parsed is reported first and the listing goes on.
  r = sandbox_.Run({"dump-index", "--data", "site.crlvn"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto& e = built.Entry("crlvn_p_akismet/akismet.php");
  const std::string firstBlock = "IndexItem        : " + e.indexLine + "\n" +
                                 "PathIdentifier   : crlvn_p_akismet/akismet.php\n"
                                 "PartIdentifier   : crlvn_p_ (wp-content/plugins/)\n"
                                 "FilePath         : wp-content/plugins/akismet/akismet.php\n"
                                 "StartByte        : " +
                                 std::to_string(e.dataOffset) + "\n";
  EXPECT_TRUE(contains(r.out, firstBlock)) << r.out;
  EXPECT_TRUE(contains(r.out, "Compressed       : Yes\nItemHeader       : ")) << r.out;
  // The time is shown as seconds followed by a readable UTC form.
  EXPECT_TRUE(contains(r.out, "ModifiedTime     : 1700000000 (14-Nov-2023 22:13:20 UTC)\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "CRC32Checksum    : " + std::to_string(e.crc) + "\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "\n\nIndexItem        : ")) << "blocks are separated";
  // The unparsable line is reported first and the listing goes on.
  EXPECT_TRUE(
      r.out.starts_with("Extract: Failed to parse file entry: invalid entry format: this "
                        "is not an entry\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "PathIdentifier   : crlvn_a_index.php\n")) << r.out;
  // dump-index only reads; no output directory appears.
  EXPECT_FALSE(fs::exists(out()));
}

}  // namespace
}  // namespace coralvane::testing
