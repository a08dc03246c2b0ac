/*
 * Lays out a test backup archive as one byte string: the header line, then for each added file a
 * 73-byte record of hex fields and a line feed, the split path, the extra field and the stored
 * data, then the index, the metadata JSON and any trailer. The setters of ArchiveWriter only
 * collect settings and entries. Build walks the entries in the order they were added, so the
 * offsets in records, index lines and metadata all refer to the bytes it returns, and WriteTo puts
 * those same bytes in a file.
 */
#include "support/archive_writer.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace coralvane::testing {

namespace {

// The 72 hex digits of the nine fields plus one line feed fill a record exactly, so the resize in
// Build adds no padding.
constexpr size_t recordBytes = 73;

// Writes the low `bytes` bytes of value, lowest first, two lowercase digits each; any higher bytes
// are dropped. For example, 0x0102 with bytes = 2 gives "0201".
void appendLittleEndianHex(std::string& out, uint64_t value, int bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  for (int i = 0; i < bytes; ++i) {
    auto byte = static_cast<unsigned>((value >> (8 * i)) & 0xFF);
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
  }
}

void appendBigEndian32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// Moving past the inserted text keeps a replacement that itself contains `from` from being
// replaced again.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

}  // namespace

std::string DefaultArchiveHeader() { return std::string("crlvn\0\0\0", 8) + "4a1f09c2\n"; }

uint32_t Crc32(std::string_view data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  size_t pos = 0;
  while (pos < data.size()) {
    // zlib takes its length as a uInt, so longer inputs are fed in pieces of at most 1 GiB that
    // continue the same running CRC.
    auto step = static_cast<uInt>(std::min<size_t>(data.size() - pos, 1u << 30));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data() + pos), step);
    pos += step;
  }
  return static_cast<uint32_t>(crc);
}

std::string CompressChunks(std::string_view content, size_t chunkSize) {
  std::string out;
  // Each chunkSize bytes become a zlib stream of their own. With the default 524288, a
  // 1,200,000-byte content gives pieces of 524288, 524288 and 151424 bytes; empty content gives no
  // chunks at all.
  for (size_t pos = 0; pos < content.size(); pos += chunkSize) {
    std::string_view piece = content.substr(pos, chunkSize);
    uLongf bound = compressBound(piece.size());
    std::string packed(bound, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &bound,
                  reinterpret_cast<const Bytef*>(piece.data()), piece.size(),
                  Z_DEFAULT_COMPRESSION) != Z_OK) {
      throw std::runtime_error("compress2 failed");
    }
    packed.resize(bound);
    appendBigEndian32(out, static_cast<uint32_t>(piece.size()));
    appendBigEndian32(out, static_cast<uint32_t>(packed.size()));
    out += packed;
  }
  return out;
}

std::string EncodeIndexHeader(const std::array<uint64_t, 9>& fields) {
  // Byte widths of the nine fields; they add up to 36 bytes, which makes 72 digits.
  static constexpr int widths[] = {6, 4, 4, 5, 5, 2, 4, 2, 4};
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) appendLittleEndianHex(out, fields[i], widths[i]);
  return out;
}

std::string EscapeIndexPath(std::string_view path) {
  return replaceAll(replaceAll(std::string(path), "|", "{CRLVN_PIPE}"), ":", "{CRLVN_COLON}");
}

const WrittenEntry& BuiltArchive::Entry(std::string_view path) const {
  for (const auto& entry : entries) {
    if (entry.path == path) return entry;
  }
  std::fprintf(stderr, "archive has no entry %.*s\n", static_cast<int>(path.size()), path.data());
  std::abort();
}

ArchiveWriter::ArchiveWriter() : header_(DefaultArchiveHeader()) {
  blog_ = {
      {"blogId", 1},
      {"prefix", "wp_"},
      {"homeUrl", "https://old.example.test"},
      {"siteUrl", "https://old.example.test"},
      {"wpVersion", "6.4.2"},
      {"backupType", "full"},
      {"wpBakeryActive", false},
  };
}

ArchiveWriter& ArchiveWriter::Form(IndexForm form) {
  form_ = form;
  return *this;
}

ArchiveWriter& ArchiveWriter::Header(std::string line) {
  header_ = std::move(line);
  return *this;
}

ArchiveWriter& ArchiveWriter::ChunkSize(size_t bytes) {
  chunkSize_ = bytes;
  return *this;
}

ArchiveWriter& ArchiveWriter::Add(StoredFile entry) {
  items_.push_back(IndexItem{std::move(entry), {}});
  return *this;
}

ArchiveWriter& ArchiveWriter::AddFile(std::string path, std::string content, bool compressed) {
  StoredFile entry;
  entry.path = std::move(path);
  entry.content = std::move(content);
  entry.compressed = compressed;
  return Add(std::move(entry));
}

ArchiveWriter& ArchiveWriter::AddDatabase(std::string dump, bool compressed, std::string path) {
  blog_["databaseFile"] = path;
  return AddFile(std::move(path), std::move(dump), compressed);
}

ArchiveWriter& ArchiveWriter::AddIndexLine(std::string line) {
  items_.push_back(IndexItem{std::nullopt, std::move(line)});
  return *this;
}

ArchiveWriter& ArchiveWriter::Multisite(int blogId) {
  blogKey_ = std::to_string(blogId);
  blog_["blogId"] = blogId;
  blog_["backupType"] = "network-subsite";
  return *this;
}

ArchiveWriter& ArchiveWriter::EditMetadata(std::function<void(nlohmann::json& root)> edit) {
  edit_ = std::move(edit);
  return *this;
}

ArchiveWriter& ArchiveWriter::RawMetadata(std::string text) {
  rawMetadata_ = std::move(text);
  return *this;
}

ArchiveWriter& ArchiveWriter::Trailer(std::string bytes) {
  trailer_ = std::move(bytes);
  return *this;
}

BuiltArchive ArchiveWriter::Build() const {
  BuiltArchive built;
  std::string& out = built.bytes;
  out = header_;
  std::string index;

  for (const auto& item : items_) {
    // Lines from AddIndexLine go into the index as they stand, with no record and no WrittenEntry.
    if (!item.entry) {
      index += item.rawLine + "\n";
      continue;
    }
    const StoredFile& file = *item.entry;
    WrittenEntry written;
    written.path = file.path;
    // A CRC set in StoredFile is written as given, even when it does not match the content.
    written.crc = file.crc.value_or(Crc32(file.content));

    size_t slash = file.path.rfind('/');
    // Without a slash, the first 8 characters count as the directory part, so
    // "crlvn_a_wp-config.php" splits into "crlvn_a_" and "wp-config.php". With a slash, the split
    // falls after the last slash: "crlvn_t_neu/style.css" gives "crlvn_t_neu/" and "style.css".
    std::string dirPart =
        slash == std::string::npos ? file.path.substr(0, 8) : file.path.substr(0, slash + 1);
    std::string namePart = file.path.substr(dirPart.size());
    std::string data = file.stored       ? *file.stored
                       : file.compressed ? CompressChunks(file.content, chunkSize_)
                                         : file.content;

    std::array<uint64_t, 9> fields{};
    // The record's own offset is its first field; it is taken before the record is appended.
    fields[0] = out.size();
    fields[1] = file.modifiedTime;
    fields[2] = written.crc;
    // For a compressed entry or one with stored bytes, this is the size of the data that follows;
    // otherwise it is the content size.
    fields[3] = file.compressed || file.stored ? data.size() : file.content.size();
    fields[4] = file.content.size();
    // The attribute bits default to 1 for a compressed entry and to 0 otherwise.
    fields[5] = file.attributes.value_or(file.compressed ? 1 : 0);
    fields[6] = dirPart.size();
    fields[7] = namePart.size();
    fields[8] = file.extraField.size();
    std::string hex = EncodeIndexHeader(fields);

    written.recordOffset = static_cast<int64_t>(out.size());
    std::string record = hex + "\n";
    record.resize(recordBytes, '\0');
    out.append(record).append(dirPart).append(namePart).append(file.extraField);
    written.dataOffset = static_cast<int64_t>(out.size());
    written.storedLength = static_cast<int64_t>(data.size());
    out += data;

    if (form_ == IndexForm::Current) {
      written.indexLine = hex + EscapeIndexPath(file.path);
    } else {
      // Older form: escaped path, "|", data offset, ":", stored length, ":", then 1 or 0 for
      // compressed.
      written.indexLine = EscapeIndexPath(file.path) + "|" + std::to_string(written.dataOffset) +
                          ":" + std::to_string(data.size()) + ":" + (file.compressed ? "1" : "0");
    }
    index += written.indexLine + "\n";
    built.entries.push_back(std::move(written));
  }

  // The index starts right after the last entry's data. In the default metadata, its bounds become
  // headerStart and headerEnd of the blog record.
  built.indexStart = static_cast<int64_t>(out.size());
  out += index;
  built.indexEnd = static_cast<int64_t>(out.size());
  built.metadataStart = built.indexEnd;

  if (rawMetadata_) {
    out += *rawMetadata_;
  } else {
    nlohmann::json blog = blog_;
    blog["headerStart"] = built.indexStart;
    blog["headerEnd"] = built.indexEnd;
    // extra_ supplies the other top-level members. A "networks" member set there is overwritten by
    // the blog record under network 1, keyed by blogKey_.
    nlohmann::json root = extra_;
    root["networks"] = {{"1", {{"blogs", {{blogKey_, blog}}}}}};
    // The edit runs after headerStart and headerEnd are filled in, so it can change those as well.
    if (edit_) edit_(root);
    // The object must begin with its "networks" member, so it goes first
    // whatever the key order of the rest.
    std::string text = "{\"networks\":" + root["networks"].dump();
    for (auto it = root.begin(); it != root.end(); ++it) {
      if (it.key() == "networks") continue;
      text += "," + nlohmann::json(it.key()).dump() + ":" + it.value().dump();
    }
    out += text + "}";
  }
  out += trailer_;
  return built;
}

BuiltArchive ArchiveWriter::WriteTo(const std::filesystem::path& path) const {
  BuiltArchive built = Build();
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(built.bytes.data(), static_cast<std::streamsize>(built.bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
  return built;
}

}  // namespace coralvane::testing
