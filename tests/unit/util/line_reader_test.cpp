/*
 * These tests cover LineReader, which reads a file in blocks of a set size and returns one line at
 * a time under a maximum line length. They also cover GetFileTotalLines and IsUnixSocket. The
 * helper readAll drains a reader, records each line's text and whether the last one ended with a
 * feed, and checks that the reader's line number equals the count of lines returned.
 */
#include "util/line_reader.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/testutil.h"
#include "util/line_count.h"
#include "util/unix_socket.h"

namespace coralvane::util {
namespace {

using coralvane::testing::TempDir;
using coralvane::testing::WriteFile;

struct Read {
  std::vector<std::string> lines;
  // This holds only for the final line read; it stays true when the file yields no line.
  bool lastHasFeed = true;
};

Read readAll(const std::string& path, size_t block, size_t maxLine) {
  auto file = File::Open(path, OpenMode::Read);
  EXPECT_TRUE(file);
  LineReader reader(*file, block, maxLine);
  Read read;
  for (;;) {
    // Next gives an error, an empty value at end of file, or a line. The loop stops on an error or
    // at the end.
    auto line = reader.Next();
    EXPECT_TRUE(line) << line.error().message;
    if (!line || !*line) break;
    read.lines.emplace_back((*line)->text);
    read.lastHasFeed = (*line)->hasFeed;
  }
  EXPECT_EQ(reader.LineNumber(), static_cast<int64_t>(read.lines.size()));
  return read;
}

TEST(LineReader, LinesAcrossBlocksAndALastLineWithoutFeed) {
  TempDir dir;
  const std::string text =
      "first\n\nthird line runs past the block\r\n" + std::string(50, 'x') + "\nlast";
  WriteFile(dir / "dump.sql", text);
  // Block sizes of 1, 3 and 7 force lines across block edges, while 4096 holds the whole file.
  // Only \n splits lines, so the \r stays in the text.
  for (size_t block : {1, 3, 7, 4096}) {
    Read read = readAll((dir / "dump.sql").string(), block, 1000);
    EXPECT_EQ(read.lines, (std::vector<std::string>{"first", "", "third line runs past the block\r",
                                                    std::string(50, 'x'), "last"}))
        << block;
    EXPECT_FALSE(read.lastHasFeed);
  }
  auto count = GetFileTotalLines((dir / "dump.sql").string());
  ASSERT_TRUE(count);
  // Five lines give a count of 4 because the count follows line feeds.
  EXPECT_EQ(*count, 4);  // the last line has no line feed

  WriteFile(dir / "fed.sql", "a\nb\n");
  Read fed = readAll((dir / "fed.sql").string(), 2, 10);
  EXPECT_EQ(fed.lines, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(fed.lastHasFeed);
}

TEST(LineReader, ALineLongerThanTheLimitIsAnError) {
  TempDir dir;
  WriteFile(dir / "dump.sql", "short\n" + std::string(100, 'y') + "\nnever read\n");
  auto file = File::Open((dir / "dump.sql").string(), OpenMode::Read);
  ASSERT_TRUE(file);
  // The block is 16 bytes and the limit 64. The short first line must still be returned before the
  // 100-byte second line fails, and the error names that line by its 1-based number.
  LineReader reader(*file, 16, 64);
  auto first = reader.Next();
  ASSERT_TRUE(first && *first);
  auto second = reader.Next();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "line 2 is longer than 64 bytes");
  EXPECT_TRUE(second.error().is(ErrorKind::InvalidInput));
}

TEST(GetFileTotalLines, MissingFile) {
  auto count = GetFileTotalLines("/nonexistent/dump.sql");
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().message, "open /nonexistent/dump.sql: No such file or directory");
}

TEST(IsUnixSocket, OnlySockets) {
  TempDir dir;
  const std::string socketPath = (dir / "mysqld.sock").string();
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // The address starts zeroed, and the copy leaves the last sun_path byte free, so the path stays
  // NUL-terminated.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  WriteFile(dir / "file", "x");

  // Only the bound socket passes. A regular file, a directory, a missing path and an empty path
  // all fail.
  EXPECT_TRUE(IsUnixSocket(socketPath));
  EXPECT_FALSE(IsUnixSocket((dir / "file").string()));
  EXPECT_FALSE(IsUnixSocket(dir.str()));
  EXPECT_FALSE(IsUnixSocket((dir / "missing.sock").string()));
  EXPECT_FALSE(IsUnixSocket(""));
  ::close(fd);
}

}  // namespace
}  // namespace coralvane::util
