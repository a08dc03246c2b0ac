// The committed sample archive must stay readable and match its generator.
#include <gtest/gtest.h>
#include <zlib.h>

#include "archive/parse_executor.h"
#include "support/sample_site.h"

namespace coralvane::archive {
namespace {

// Reads four bytes with the most significant first, so the bytes 00 00 10 00 give 4096.
uint32_t bigEndian32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Inflates the chunk sequence of a compressed entry.
std::string inflateChunks(const std::string& stored) {
  std::string out;
  size_t pos = 0;
  // Each chunk is a big-endian uncompressed length, a big-endian packed length, then that many
  // zlib bytes. pos moves forward by 8 plus the packed length.
  while (pos < stored.size()) {
    EXPECT_LE(pos + 8, stored.size());
    uint32_t pieceSize = bigEndian32(stored, pos);
    uint32_t packedSize = bigEndian32(stored, pos + 4);
    std::string piece(pieceSize, '\0');
    uLongf size = pieceSize;
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(piece.data()), &size,
                         reinterpret_cast<const Bytef*>(stored.data() + pos + 8), packedSize),
              Z_OK);
    // uncompress sets size to the bytes it actually wrote, so only those are kept.
    out += piece.substr(0, size);
    pos += 8 + packedSize;
  }
  return out;
}

// Reads the committed sample through header, metadata and index. Every entry must decode to its
// recorded uncompressed size and CRC-32, and must equal the bytes SampleSiteArchive builds now.
TEST(SampleArchive, ParsesAndHoldsTheGeneratedSite) {
  auto parser = NewParseExecutor(CORALVANE_SOURCE_DIR "/examples/sample.crlvn", nullptr);
  ASSERT_TRUE(parser) << parser.error().message;
  auto header = parser->ParseBackupHeader();
  ASSERT_TRUE(header);
  EXPECT_TRUE(IsValidBackupHeader(*header));
  auto metadata = parser->ParseMetadata();
  ASSERT_TRUE(metadata) << metadata.error().message;
  EXPECT_EQ(metadata->SiteUrl, coralvane::testing::SampleSiteUrl);
  EXPECT_EQ(metadata->DbFile, "crlvn_a_crlvndb.sql");
  auto index = parser->ReadIndex(*metadata);
  ASSERT_TRUE(index) << index.error().message;

  auto expected = coralvane::testing::SampleSiteArchive().Build();
  std::vector<types::FileEntry> entries;
  size_t pos = 0;
  while (pos < index->size()) {
    size_t feed = index->find('\n', pos);
    ASSERT_NE(feed, std::string::npos);
    auto entry = ParseFileEntry(std::string_view(*index).substr(pos, feed - pos));
    ASSERT_TRUE(entry) << entry.error().message;
    entries.push_back(*entry);
    pos = feed + 1;
  }
  ASSERT_EQ(entries.size(), expected.entries.size());

  bool sawChunkedEntry = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    EXPECT_EQ(entry.Path, expected.entries[i].path);
    // The range is given as start and end offsets, as for the index.
    auto stored = parser->file.ReadRange(entry.StartByte, entry.StartByte + entry.Length);
    ASSERT_TRUE(stored) << entry.Path;
    std::string content = entry.IsCompressed ? inflateChunks(*stored) : *stored;
    EXPECT_EQ(content.size(), static_cast<size_t>(entry.UncompressedSize)) << entry.Path;
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(content.data()), content.size()),
              entry.CRC32Checksum)
        << entry.Path;
    // Compare with what the generator produces now.
    const auto& written = expected.entries[i];
    std::string fresh = expected.bytes.substr(written.dataOffset, written.storedLength);
    EXPECT_EQ(content, entry.IsCompressed ? inflateChunks(fresh) : fresh) << entry.Path;
    // An entry over 512 KiB is required so that a compressed entry made of several chunks is
    // always covered.
    sawChunkedEntry |= entry.UncompressedSize > 512 * 1024;
  }
  EXPECT_TRUE(sawChunkedEntry);
}

}  // namespace
}  // namespace coralvane::archive
