// Builds backup archives for tests: header line, file records with stored
// or chunked zlib data, the index in either form and the metadata object.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace coralvane::testing {

enum class IndexForm { Current, Older };

// Bytes of uncompressed content per compressed chunk unless set otherwise.
inline constexpr size_t DefaultChunkSize = 512 * 1024;

// The default header line: "crlvn", NUL bytes, hex digits, line feed.
std::string DefaultArchiveHeader();

// One file to store.
struct StoredFile {
  std::string path;  // tagged path, unescaped ("crlvn_p_akismet/akismet.php")
  std::string content;
  bool compressed = false;
  uint32_t modifiedTime = 1700000000;
  std::optional<uint32_t> crc;         // replaces the computed CRC-32 (0 = none)
  std::optional<uint64_t> attributes;  // replaces the attribute bits
  std::string extraField;              // bytes of the record's extra field
  // The stored bytes as they stand, in place of the content compressed (or
  // not); sizes and checksum still follow the content.
  std::optional<std::string> stored;
};

// Where an entry ended up in the built archive.
struct WrittenEntry {
  std::string path;
  std::string indexLine;     // without its line feed
  int64_t recordOffset = 0;  // start of the 73-byte record
  int64_t dataOffset = 0;    // first byte of the stored data
  int64_t storedLength = 0;  // bytes of stored data (chunks included)
  uint32_t crc = 0;          // CRC-32 of the content
};

struct BuiltArchive {
  std::string bytes;
  int64_t indexStart = 0;
  int64_t indexEnd = 0;
  int64_t metadataStart = 0;
  std::vector<WrittenEntry> entries;

  // The entry with this path; aborts the test program when there is none.
  const WrittenEntry& Entry(std::string_view path) const;
};

// Collects entries and settings, then lays out the archive in one go.
class ArchiveWriter {
 public:
  ArchiveWriter();

  // Index form of every entry (default: current).
  ArchiveWriter& Form(IndexForm form);
  // The whole header line, line feed included (or left out on purpose).
  ArchiveWriter& Header(std::string line);
  // Uncompressed bytes per zlib chunk of compressed entries.
  ArchiveWriter& ChunkSize(size_t bytes);

  ArchiveWriter& Add(StoredFile entry);
  ArchiveWriter& AddFile(std::string path, std::string content, bool compressed = false);
  // Adds the database dump and names it in the metadata's databaseFile.
  ArchiveWriter& AddDatabase(std::string dump, bool compressed = true,
                             std::string path = "crlvn_a_crlvndb.sql");
  // A line written into the index as it stands, after the entries so far.
  ArchiveWriter& AddIndexLine(std::string line);

  // The blog record; headerStart and headerEnd are filled in by Build.
  nlohmann::json& Blog() { return blog_; }
  // Members of the metadata object after "networks".
  nlohmann::json& Extra() { return extra_; }
  // Marks the archive as one subsite of a network with this blog id.
  ArchiveWriter& Multisite(int blogId);
  // Runs on the finished metadata object just before it is written.
  ArchiveWriter& EditMetadata(std::function<void(nlohmann::json& root)> edit);
  // Writes this text instead of the metadata object.
  ArchiveWriter& RawMetadata(std::string text);
  // Bytes written after the metadata.
  ArchiveWriter& Trailer(std::string bytes);

  BuiltArchive Build() const;
  // Builds and writes the archive to a file.
  BuiltArchive WriteTo(const std::filesystem::path& path) const;

 private:
  struct IndexItem {
    std::optional<StoredFile> entry;
    std::string rawLine;
  };

  IndexForm form_ = IndexForm::Current;
  std::string header_;
  size_t chunkSize_ = DefaultChunkSize;
  std::vector<IndexItem> items_;
  std::string blogKey_ = "1";
  nlohmann::json blog_;
  nlohmann::json extra_ = nlohmann::json::object();
  std::function<void(nlohmann::json&)> edit_;
  std::optional<std::string> rawMetadata_;
  std::string trailer_;
};

// CRC-32 (IEEE) of the bytes.
uint32_t Crc32(std::string_view data);
// The content as a sequence of chunks: 4 bytes piece length, 4 bytes
// big-endian zlib stream length, the zlib stream.
std::string CompressChunks(std::string_view content, size_t chunkSize = DefaultChunkSize);
// The 72 hexadecimal digits of the nine index fields.
std::string EncodeIndexHeader(const std::array<uint64_t, 9>& fields);
// The path with "|" and ":" replaced by their index escapes.
std::string EscapeIndexPath(std::string_view path);

}  // namespace coralvane::testing
