// The parsed metadata of a backup archive and one entry of its file index.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace coralvane::types {

// An archive's metadata, taken from one blog record of its metadata object.
struct Metadata {
  int64_t HeaderStart = 0;  // archive offset where the index begins
  int64_t HeaderEnd = 0;    // archive offset where the index ends (exclusive)
  std::string BackupType;   // for example "network-subsite"
  int BlogId = 0;
  std::string HomeUrl;
  std::string SiteUrl;
  std::string DbPrefix;
  std::string DbFile;  // Path of the database dump entry, tag included
  int64_t DbFileSize = 0;
  std::string WpVersion;
  bool IsWpBakeryActive = false;
  // The whole metadata object; filled only when dumping it, and then alone.
  nlohmann::json JsonData;
};

// One entry of the archive's file index, in either index form.
struct FileEntry {
  std::string Path;       // tagged path with the escapes undone
  int64_t StartByte = 0;  // archive offset of the entry's stored data
  int64_t Length = 0;     // stored length of the data
  bool IsCompressed = false;
  int64_t UncompressedSize = 0;
  int64_t CompressedSize = 0;
  uint32_t CRC32Checksum = 0;  // 0 means none
  std::string PathTag;         // the first 8 characters of Path
  bool IsOldFormat = false;
  std::string IndexHeader;                 // the 72 hexadecimal digits, current form only
  std::array<uint64_t, 9> HeaderFields{};  // the decoded digits, current form only
};

}  // namespace coralvane::types
