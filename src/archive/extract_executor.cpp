#include "archive/extract_executor.h"

#include <fmt/printf.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "archive/dump_common.h"
#include "archive/extract_filters.h"
#include "archive/leftover_urls.h"
#include "archive/normalize_db_file.h"
#include "archive/output_dir.h"
#include "handler/identifier.h"
#include "platform/fs.h"
#include "util/console.h"
#include "util/debug.h"
#include "util/dir_entries.h"
#include "util/dirs_inside.h"
#include "util/entry_path.h"
#include "util/file.h"
#include "util/format.h"
#include "util/hash.h"
#include "util/hex.h"
#include "util/path.h"
#include "util/progress.h"
#include "util/protected_path.h"
#include "util/remove_dir.h"
#include "util/strings.h"

namespace coralvane::archive {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

constexpr size_t kChunkHeadBytes = 8;
// Chunks up to this long are inflated in one call, into a buffer as large.
constexpr int64_t kWholeChunkBytes = 4 << 20;

// The stored bytes of one entry, read front to back in bounded steps.
class StoredReader {
 public:
  // `buffer` bounds each read; it is reused from entry to entry.
  StoredReader(ExtractExecutor& executor, int64_t begin, int64_t end, std::vector<char>& buffer)
      : executor_(executor), offset_(begin), end_(end), buffer_(buffer) {}

  int64_t remaining() const { return end_ - offset_ + static_cast<int64_t>(size_ - pos_); }
  // Offset in the archive of the next byte handed out.
  int64_t position() const { return offset_ - static_cast<int64_t>(size_ - pos_); }

  // Up to `max` next bytes (at least one while any remain).
  Result<std::string_view> next(size_t max) {
    if (pos_ == size_) CV_TRY(fill());
    const size_t n = std::min(max, size_ - pos_);
    std::string_view view(buffer_.data() + pos_, n);
    pos_ += n;
    return view;
  }

  // Exactly `n` next bytes into `out`.
  Result<void> read(char* out, size_t n) {
    while (n > 0) {
      auto view = next(n);
      if (!view) return tl::unexpected(view.error());
      std::copy(view->begin(), view->end(), out);
      out += view->size();
      n -= view->size();
    }
    return {};
  }

  Result<void> skip(int64_t n) {
    while (n > 0) {
      auto view = next(static_cast<size_t>(std::min<int64_t>(n, buffer_.size())));
      if (!view) return tl::unexpected(view.error());
      n -= static_cast<int64_t>(view->size());
    }
    return {};
  }

 private:
  Result<void> fill() {
    const size_t want = static_cast<size_t>(std::min<int64_t>(end_ - offset_, buffer_.size()));
    if (want == 0) return fail("read past the entry's stored data");
    auto got = executor_.readArchive(offset_, buffer_.data(), want);
    if (!got) return wrap("failed ReadAt: ", got.error());
    if (*got < want) {
      return fail(fmt::sprintf("the archive ends at offset %d, inside the entry's data",
                               offset_ + static_cast<int64_t>(*got)));
    }
    offset_ += static_cast<int64_t>(want);
    pos_ = 0;
    size_ = want;
    return {};
  }

  ExtractExecutor& executor_;
  int64_t offset_;
  int64_t end_;
  std::vector<char>& buffer_;
  size_t pos_ = 0;
  size_t size_ = 0;
};

// Inflates the zlib stream of one chunk at a time. A chunk of up to
// kWholeChunkBytes is read whole and inflated in one call; a longer one, or
// one that inflates beyond the output buffer, is streamed through zlib, so
// memory stays bounded whatever the chunk lengths say.
class ChunkInflater {
 public:
  using Sink = std::function<Result<void>(const char*, size_t)>;

  explicit ChunkInflater(size_t step) : step_(step) {}
  ~ChunkInflater() {
    if (fast_) libdeflate_free_decompressor(fast_);
    if (zlibReady_) inflateEnd(&zs_);
  }
  ChunkInflater(const ChunkInflater&) = delete;
  ChunkInflater& operator=(const ChunkInflater&) = delete;

  // Sets up the decompressors once; later calls do nothing.
  Result<void> init() {
    if (zlibReady_) return {};
    if (!fast_) fast_ = libdeflate_alloc_decompressor();
    if (!fast_ || inflateInit(&zs_) != Z_OK) {
      return fail(
          fmt::sprintf("failed to create zlib reader: %s", zs_.msg ? zs_.msg : "no memory"));
    }
    zlibReady_ = true;
    return {};
  }

  // Inflates the next `length` bytes of the reader as one zlib stream;
  // bytes after the end of the stream are skipped.
  Result<void> inflateChunk(StoredReader& reader, int64_t length, const Sink& sink) {
    if (length <= kWholeChunkBytes) {
      // Buffers are allocated once and never cleared: every byte used is
      // written first.
      if (!whole_) whole_.reset(new char[kWholeChunkBytes]);
      if (!inflated_) inflated_.reset(new char[kWholeChunkBytes]);
      const size_t size = static_cast<size_t>(length);
      CV_TRY(reader.read(whole_.get(), size));
      size_t used = 0;
      size_t made = 0;
      const auto rc = libdeflate_zlib_decompress_ex(fast_, whole_.get(), size, inflated_.get(),
                                                    kWholeChunkBytes, &used, &made);
      if (rc == LIBDEFLATE_SUCCESS) return sink(inflated_.get(), made);
      if (rc != LIBDEFLATE_INSUFFICIENT_SPACE) {
        return fail("failed to read decompressed data: invalid or incomplete zlib stream");
      }
      inflateReset(&zs_);
      auto ended = feed(std::string_view(whole_.get(), size), sink);
      if (!ended) return tl::unexpected(ended.error());
      if (!*ended) return fail("failed to read decompressed data: the stream is incomplete");
      return {};
    }
    inflateReset(&zs_);
    int64_t left = length;
    bool ended = false;
    while (left > 0 && !ended) {
      auto piece = reader.next(static_cast<size_t>(std::min<int64_t>(left, step_)));
      if (!piece) return tl::unexpected(piece.error());
      left -= static_cast<int64_t>(piece->size());
      auto done = feed(*piece, sink);
      if (!done) return tl::unexpected(done.error());
      ended = *done;
    }
    if (!ended) return fail("failed to read decompressed data: the stream is incomplete");
    return reader.skip(left);
  }

 private:
  // Feeds one piece of input to zlib; true once the stream has ended.
  Result<bool> feed(std::string_view piece, const Sink& sink) {
    if (out_.empty()) out_.resize(step_);
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    zs_.avail_in = static_cast<uInt>(piece.size());
    while (true) {
      zs_.next_out = reinterpret_cast<Bytef*>(out_.data());
      zs_.avail_out = static_cast<uInt>(out_.size());
      const int rc = inflate(&zs_, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        return fail(
            fmt::sprintf("failed to read decompressed data: %s", zs_.msg ? zs_.msg : zError(rc)));
      }
      CV_TRY(sink(out_.data(), out_.size() - zs_.avail_out));
      if (rc == Z_STREAM_END) return true;
      if (rc == Z_BUF_ERROR || (zs_.avail_in == 0 && zs_.avail_out != 0)) return false;
    }
  }

  size_t step_;
  libdeflate_decompressor* fast_ = nullptr;
  z_stream zs_{};
  bool zlibReady_ = false;
  std::unique_ptr<char[]> whole_;
  std::unique_ptr<char[]> inflated_;
  std::vector<char> out_;
};

// The directory targets are joined to; an empty one means the current
// directory, never the file system root.
std::string outputBase(const types::Options& options) {
  return options.OutputDir.empty() ? std::string(".") : options.OutputDir;
}

// The end of a byte range of the index as text, for messages. Start and
// length may each be near 2^63: their sum is taken in 64 unsigned bits,
// where two non-negative numbers always fit.
std::string rangeEnd(int64_t start, int64_t length) {
  if (start >= 0 && length >= 0) {
    return std::to_string(static_cast<uint64_t>(start) + static_cast<uint64_t>(length));
  }
  // No index line gives a negative number; shown unsummed.
  return fmt::sprintf("%d%+d", start, length);
}

std::string formatModifiedTime(uint64_t seconds) {
  using namespace std::chrono;
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const sys_seconds instant{std::chrono::seconds(static_cast<int64_t>(seconds))};
  const auto day = floor<days>(instant);
  const year_month_day ymd{day};
  const hh_mm_ss time{instant - day};
  return fmt::sprintf("%02d-%s-%04d %02d:%02d:%02d UTC", static_cast<unsigned>(ymd.day()),
                      kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
                      time.hours().count(), time.minutes().count(), time.seconds().count());
}

// The CRC-32 (IEEE) of a file's content.
Result<uint32_t> crc32OfFile(const std::string& path) {
  CV_ASSIGN(util::File file, util::File::Open(path, util::OpenMode::Read));
  std::vector<char> block(1 << 20);
  uLong crc = crc32(0L, Z_NULL, 0);
  while (true) {
    CV_ASSIGN_WRAP(const size_t n, fmt::sprintf("read %s: ", path),
                   file.Read(block.data(), block.size()));
    if (n == 0) return static_cast<uint32_t>(crc);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(n));
  }
}

// The path made absolute against the current directory, without "." and
// ".." elements; the path unchanged when that fails.
std::string absolutePath(const std::string& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(platform::FsPath(path), ec).lexically_normal();
  return ec ? path : util::NormalizePath(platform::PathString(absolute));
}

// Whether the output directory, as given or as an absolute path, is a
// protected location (so "." inside the home directory counts as home).
bool isProtectedOutputDir(const std::string& dir) {
  if (util::IsProtectedPath(dir)) return true;
  std::error_code ec;
  const fs::path absolute = fs::absolute(platform::FsPath(dir), ec).lexically_normal();
  return !ec && util::IsProtectedPath(platform::PathString(absolute));
}

}  // namespace

// Read and inflate buffers, allocated by the first entry and kept for the
// run, so archives of many small files do not pay for them per entry.
struct ExtractBuffers {
  explicit ExtractBuffers(size_t step) : read(step), inflater(step) {}
  std::vector<char> read;
  ChunkInflater inflater;
};

std::string printIndexData(std::string_view line, const types::FileEntry& entry) {
  const std::string mapped = handler::ReplacePathIdentifier(entry.Path);
  std::string out = "\n";
  out += fmt::sprintf("IndexItem        : %s\n", std::string(line));
  out += fmt::sprintf("PathIdentifier   : %s\n", entry.Path);
  out += fmt::sprintf("PartIdentifier   : %s (%s)\n", entry.PathTag,
                      std::string(handler::PathTagDirectory(entry.PathTag)));
  out += fmt::sprintf("FilePath         : %s\n", mapped);
  out += fmt::sprintf("StartByte        : %d\n", entry.StartByte);
  out +=
      fmt::sprintf("FileSize         : %d (%s)\n", entry.Length, util::FormatBytes(entry.Length));
  out += entry.IsCompressed ? "Compressed       : Yes\n" : "Compressed       : No\n";
  if (entry.IsOldFormat) return out;
  const auto& f = entry.HeaderFields;
  out += fmt::sprintf("ItemHeader       : %s\n", entry.IndexHeader);
  out += fmt::sprintf("StartOffset      : %d\n", f[0]);
  out += fmt::sprintf("ModifiedTime     : %d (%s)\n", f[1], formatModifiedTime(f[1]));
  out += fmt::sprintf("CRC32Checksum    : %d\n", f[2]);
  out += fmt::sprintf("CompressedSize   : %d (%s)\n", f[3],
                      util::FormatBytes(static_cast<int64_t>(f[3])));
  out += fmt::sprintf("UncompressedSize : %d (%s)\n", f[4],
                      util::FormatBytes(static_cast<int64_t>(f[4])));
  out += fmt::sprintf("Attributes       : %d\n", f[5]);
  out += fmt::sprintf("FilePathLength   : %d\n", f[6]);
  out += fmt::sprintf("FileNameLength   : %d\n", f[7]);
  out += fmt::sprintf("ExtraFieldLength : %d\n", f[8]);
  return out;
}

nlohmann::json IndexEntryJson(std::string_view line, const types::FileEntry& entry) {
  nlohmann::json out;
  out["index_line"] = std::string(line);
  out["path"] = entry.Path;
  out["section_tag"] = entry.PathTag;
  out["section_dir"] = std::string(handler::PathTagDirectory(entry.PathTag));
  out["file_path"] = handler::ReplacePathIdentifier(entry.Path);
  out["start_byte"] = entry.StartByte;
  out["stored_size"] = entry.Length;
  out["compressed"] = entry.IsCompressed;
  out["format"] = entry.IsOldFormat ? "old" : "current";
  const char* const current[] = {"item_header",
                                 "start_offset",
                                 "modified_time",
                                 "modified_time_utc",
                                 "crc32",
                                 "compressed_size",
                                 "uncompressed_size",
                                 "attributes",
                                 "file_path_length",
                                 "file_name_length",
                                 "extra_field_length"};
  for (const char* key : current) out[key] = nullptr;
  if (entry.IsOldFormat) return out;
  const auto& f = entry.HeaderFields;
  out["item_header"] = entry.IndexHeader;
  out["start_offset"] = f[0];
  out["modified_time"] = f[1];
  // Up to the last second of year 9999; later times have no such text.
  if (f[1] <= 253402300799ULL) {
    using namespace std::chrono;
    const sys_seconds instant{seconds(static_cast<int64_t>(f[1]))};
    const auto day = floor<days>(instant);
    const year_month_day ymd{day};
    const hh_mm_ss time{instant - day};
    out["modified_time_utc"] =
        fmt::sprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count());
  }
  out["crc32"] = f[2];
  out["compressed_size"] = f[3];
  out["uncompressed_size"] = f[4];
  out["attributes"] = f[5];
  out["file_path_length"] = f[6];
  out["file_name_length"] = f[7];
  out["extra_field_length"] = f[8];
  return out;
}

void ExtractExecutor::printMsg(std::string_view text) const { reporter.Status(text); }

bool ExtractExecutor::isFilterSkipParts(const types::FileEntry& entry) const {
  return archive::isFilterSkipParts(*options, *metadata, entry);
}

bool ExtractExecutor::isFilterOnlyParts(const types::FileEntry& entry) const {
  return archive::isFilterOnlyParts(*options, *metadata, entry);
}

Result<size_t> ExtractExecutor::readArchive(int64_t offset, char* data, size_t size) {
  return parser->file.ReadAt(offset, data, size);
}

Result<std::string> ExtractExecutor::setOutputFilePath(const types::FileEntry& entry) const {
  CV_ASSIGN(std::string relative, relativeTarget(entry));
  return util::NormalizePath(outputBase(*options) + "/" + relative);
}

Result<std::string> ExtractExecutor::relativeTarget(const types::FileEntry& entry) const {
  if (util::HasControlCharacter(entry.Path)) {
    return fail(fmt::sprintf("refusing entry %s: control character in its path",
                             util::ReplaceNonPrintableToHex(entry.Path)));
  }
  const std::string_view rest =
      std::string_view(entry.Path).substr(std::min(entry.Path.size(), handler::PathTagLength));
  if (util::IsAbsoluteLike(rest)) {
    return fail(fmt::sprintf("refusing entry %s: absolute path inside the archive", entry.Path));
  }
  // A path that is only its tag would name the section's directory, or the
  // output directory itself.
  if (auto own = util::CleanRelativePath(rest); own && own->empty()) {
    return fail(fmt::sprintf("refusing entry %s: no file name", entry.Path));
  }
  std::string mapped = handler::ReplacePathIdentifier(entry.Path);
  // Uploads of one site of a multisite network live in that site's folder.
  if (!entry.Path.ends_with(dbFileSuffix) && entry.PathTag == handler::TagUploads &&
      options->BlogId > 1 && options->BackupType == "network-subsite") {
    mapped = util::ReplaceAll(mapped, "wp-content/uploads/",
                              fmt::sprintf("wp-content/uploads/sites/%d/", options->BlogId));
  }
  auto relative = util::CleanRelativePath(mapped);
  if (!relative) {
    return fail(
        fmt::sprintf("refusing entry %s: its path %s", entry.Path, relative.error().message));
  }
  return relative;
}

Result<void> ExtractExecutor::extractFile(const types::FileEntry& entry) {
  // The dump lands where its section puts it, whatever the filters: one
  // name for it in every extraction, the one a restore looks for.
  CV_ASSIGN(const std::string relative, relativeTarget(entry));
  const std::string target = util::NormalizePath(outputBase(*options) + "/" + relative);

  if (entry.StartByte < 0 || entry.Length < 0 || entry.StartByte > archiveSize ||
      entry.Length > archiveSize - entry.StartByte) {
    return fail(fmt::sprintf(
        "truncated archive: entry %s needs bytes %d to %s, the archive has %d bytes", entry.Path,
        entry.StartByte, rangeEnd(entry.StartByte, entry.Length), archiveSize));
  }

  // Nothing is written through a symbolic link: not into a directory that
  // leads out of the output directory, and not into a file that is one.
  const std::string base = outputBase(*options);
  const std::string parent = platform::PathString(platform::FsPath(relative).parent_path());
  if (base + "/" + parent != madeDir) {
    if (auto r = util::MakeDirsInside(base, parent); !r) {
      if (r.error().is(ErrorKind::InvalidInput)) {
        return fail(fmt::sprintf("refusing entry %s: %s", entry.Path, r.error().message),
                    ErrorKind::InvalidInput);
      }
      return wrap("failed to create directory: ", r.error());
    }
    madeDir = base + "/" + parent;
  }
  const bool normalize = options->IsNormalizeDb && entry.Path == metadata->DbFile;
  const std::string written = normalize ? target + ".raw" : target;
  for (const std::string* path : {&target, &written}) {
    if (util::IsSymlink(*path)) {
      return fail(fmt::sprintf("refusing entry %s: %s is a symbolic link", entry.Path, *path),
                  ErrorKind::InvalidInput);
    }
    if (!normalize) break;  // the same path twice
  }
  // The link test above names the problem; opening without following a
  // final link keeps a link made meanwhile from being written through.
  CV_ASSIGN_WRAP(util::File out, "failed to create output file: ",
                 util::File::Open(written, util::OpenMode::Write, util::FollowLinks::no, 0666));
  // Data comes in large blocks: no second copy through a stdio buffer.
  out.SetBuffer(nullptr, 0);

  const bool showProgress = !options->IsDumpBackupIndex;
  // A current-form entry says how many bytes it inflates to; the older form
  // only gives the stored length.
  const int64_t total =
      entry.IsCompressed && !entry.IsOldFormat ? entry.UncompressedSize : entry.Length;
  const bool large = total > startChunkBytes;
  // Lines without the run's prefix: the progress block and "Extracted:".
  Reporter lines = reporter;
  lines.prefix.clear();
  lines.quiet = reporter.quiet || !showProgress;
  std::optional<util::ProgressPrinter> progress;
  if (large) {
    progress.emplace(
        lines,
        util::ProgressPrinter::Settings{.label = "Extracting", .title = entry.Path, .decimals = 2},
        total);
  }
  auto showProgressOf = [&](int64_t done, double fraction) {
    if (progress) progress->Update(done, fraction);
  };
  const size_t step = static_cast<size_t>(startChunkBytes);
  if (!buffers) buffers = std::make_shared<ExtractBuffers>(step);
  StoredReader reader(*this, entry.StartByte, entry.StartByte + entry.Length, buffers->read);
  int64_t produced = 0;
  auto entryError = [&](const std::string& what) {
    return fail(fmt::sprintf("%s: %s", entry.Path, what));
  };

  if (!entry.IsCompressed) {
    while (reader.remaining() > 0) {
      auto data = reader.next(step);
      if (!data) {
        util::Debugf("extractFile: File: %s\nbufferChunk = %d, countOffset = %d\n", target, step,
                     reader.position());
        return entryError(data.error().message);
      }
      if (auto r = out.Write(*data); !r) {
        return wrap("failed to write to output file: ", r.error());
      }
      produced += static_cast<int64_t>(data->size());
      showProgressOf(produced, total ? double(produced) / double(total) : 1.0);
    }
  } else {
    ChunkInflater& inflater = buffers->inflater;
    CV_TRY(inflater.init());
    const int64_t stored = entry.Length;
    auto sink = [&](const char* data, size_t n) -> Result<void> {
      produced += static_cast<int64_t>(n);
      if (!entry.IsOldFormat && produced > entry.UncompressedSize) {
        return fail(fmt::sprintf("inflates to more than its %d bytes", entry.UncompressedSize));
      }
      if (auto r = out.Write(std::string_view(data, n)); !r) {
        return wrap("failed to write to output file: ", r.error());
      }
      if (n > 0) {
        const double done = entry.IsOldFormat
                                ? double(reader.position() - entry.StartByte) / double(stored)
                                : double(produced) / double(total);
        showProgressOf(produced, done);
      }
      return {};
    };
    // Chunks are walked until the entry's stored bytes are used up; each
    // chunk is inflated whole, however long it is.
    while (reader.remaining() > 0) {
      const int64_t chunkAt = reader.position();
      if (reader.remaining() < static_cast<int64_t>(kChunkHeadBytes)) {
        return entryError(fmt::sprintf("incomplete chunk header at offset %d", chunkAt));
      }
      unsigned char head[kChunkHeadBytes];
      if (auto r = reader.read(reinterpret_cast<char*>(head), sizeof head); !r) {
        return entryError(r.error().message);
      }
      const int64_t length = (int64_t(head[4]) << 24) | (int64_t(head[5]) << 16) |
                             (int64_t(head[6]) << 8) | int64_t(head[7]);
      if (length > reader.remaining()) {
        return entryError(fmt::sprintf(
            "chunk at offset %d is %d bytes long, more than the %d stored bytes left of %d",
            chunkAt, length, reader.remaining(), stored));
      }
      if (auto r = inflater.inflateChunk(reader, length, sink); !r) {
        util::Debugf("extractFile: File: %s\n", target);
        if (r.error().message.starts_with("failed to write")) return tl::unexpected(r.error());
        return entryError(fmt::sprintf("chunk at offset %d: %s", chunkAt, r.error().message));
      }
    }
  }

  if (auto r = out.Close(); !r) return wrap("failed to write to output file: ", r.error());
  if (!entry.IsOldFormat && produced != entry.UncompressedSize) {
    return entryError(
        fmt::sprintf("extracted %d bytes, the index says %d", produced, entry.UncompressedSize));
  }
  // Only an older-form entry gets here with a size other than the index's.
  if (options->IsDebug && entry.IsCompressed && produced != entry.UncompressedSize) {
    lines.Notice("");
    util::Debugf(
        "extractFile: Extracted File not finish\nFile: %s\nFileSize = %d, "
        "CompressedSize = %d, UncompressedSize = %d\n",
        written, produced, entry.CompressedSize, entry.UncompressedSize);
  }

  if (progress) progress->Erase();
  lines.Status(fmt::sprintf("Extracted: %s", target));
  if (!normalize && entry.Path == metadata->DbFile) rawDumpTarget = target;

  if (options->IsVerifyExtractedFile) {
    std::error_code sizeError;
    const auto size = fs::file_size(platform::FsPath(written), sizeError);
    if (sizeError) {
      return fail(fmt::sprintf("%s: Verify failed: %s", entry.Path, sizeError.message()),
                  ErrorKind::Io);
    }
    // An older-form compressed entry does not record its inflated size.
    const bool sizeKnown = !(entry.IsOldFormat && entry.IsCompressed);
    const int64_t expected = sizeKnown ? entry.UncompressedSize : static_cast<int64_t>(size);
    if (static_cast<int64_t>(size) != expected) {
      return entryError(fmt::sprintf("Size mismatch: expected %s, got %s",
                                     util::FormatBytes(expected),
                                     util::FormatBytes(static_cast<int64_t>(size))));
    }
    std::string line = fmt::sprintf("  Size: Expected %s, Actual %s", util::FormatBytes(expected),
                                    util::FormatBytes(static_cast<int64_t>(size)));
    if (entry.CRC32Checksum != 0) {
      auto crc = crc32OfFile(written);
      if (!crc) return wrap(entry.Path + ": Checksum failed: ", crc.error());
      if (*crc != entry.CRC32Checksum) {
        return entryError(fmt::sprintf("Checksum mismatch: expected %d, got %d",
                                       int64_t{entry.CRC32Checksum}, int64_t{*crc}));
      }
      line += fmt::sprintf(" | CRC32: Expected %d, Actual %d", int64_t{entry.CRC32Checksum},
                           int64_t{*crc});
    }
    // The outcome of a check the user asked for, shown also in quiet mode.
    lines.Notice(line);
  }

  if (normalize) {
    printMsg(fmt::sprintf("Normalizing database file: %s", target));
    auto normalized = normalizeDbFile(written, target, *metadata, *options, reporter);
    if (!normalized) return wrap("failed to normalize db file: ", normalized.error());
    leftoverUrls = *normalized;
    std::error_code removeError;
    fs::remove(platform::FsPath(written), removeError);
    if (removeError) {
      util::Debugf("extractFile: failed to remove input file: %s\n", removeError.message());
    }
  }
  return {};
}

Result<void> ExtractExecutor::runExtract() {
  if (options->IsDumpBackupIndex && !options->IsDumpDataBackupIndex && !collectIndex) {
    auto index = parser->ReadIndex(*metadata);
    if (!index) return wrap("runExtract: Failed to read file entries: ", index.error());
    pagedText = util::TrimSpace(*index);
    return {};
  }
  CV_ASSIGN(const ExtractSelection selection, selectEntries());
  return extractEntries(selection);
}

Result<ExtractSelection> ExtractExecutor::selectEntries() {
  auto size = parser->file.Size();
  if (!size) return wrap("runExtract: Failed to seek to header start: ", size.error());
  archiveSize = *size;
  auto index = parser->ReadIndex(*metadata);
  if (!index) return wrap("runExtract: Failed to read file entries: ", index.error());

  ExtractSelection selection;
  selection.index = std::move(*index);
  const std::string& text = selection.index;
  int64_t entries = 0;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + begin, end - begin);
    const size_t at = begin;
    begin = end + 1;
    if (util::TrimSpace(line).empty()) continue;

    auto entry = ParseFileEntry(line);
    if (!entry) {
      printMsg(fmt::sprintf("Failed to parse file entry: %s", entry.error().message));
      if (collectIndex) {
        indexErrors.push_back(
            {{"index_line", std::string(line)}, {"error", entry.error().message}});
      }
      continue;
    }
    ++entries;
    if (isFilterSkipParts(*entry)) continue;
    if (options->IsHasOnly && !isFilterOnlyParts(*entry)) continue;
    selection.lines.emplace_back(at, line.size());
  }
  // Misplaced index bounds make every line unreadable; that is no success.
  if (entries == 0) {
    return fail("runExtract: Failed to read file entries: no line of the index is a valid entry",
                ErrorKind::InvalidInput);
  }
  // Filters that let nothing through are a mistake of the command line, not
  // a finished run.
  if (selection.lines.empty()) {
    return fail(fmt::sprintf("runExtract: no file of the archive matches the filters (%s)",
                             DescribeFilters(*options)),
                ErrorKind::NotFound);
  }
  return selection;
}

Result<void> ExtractExecutor::extractEntries(const ExtractSelection& selection) {
  // The output directory may have been emptied since the last run.
  madeDir.clear();
  std::string blocks;
  for (size_t i = 0; i < selection.lines.size(); ++i) {
    const std::string_view line = selection.line(i);
    // Parsed once already by selectEntries.
    CV_ASSIGN_WRAP(const types::FileEntry entry,
                   "runExtract: Failed to read file entries: ", ParseFileEntry(line));
    if (collectIndex) {
      indexEntries.push_back(IndexEntryJson(line, entry));
      continue;
    }
    if (options->IsDumpDataBackupIndex) {
      blocks += printIndexData(line, entry);
      continue;
    }
    CV_TRY_WRAP("runExtract: Failed to extract file: ", extractFile(entry));
  }
  if (options->IsDumpDataBackupIndex) pagedText = util::TrimSpace(blocks);
  return {};
}

Result<void> ExtractExecutor::Execute() {
  types::Options& o = *options;
  const bool extracting = !(o.IsDumpBackupHeader || o.IsDumpBackupIndex || o.IsDumpMetadata ||
                            o.IsDumpOptions || o.IsSKipExtraction);
  OpenSteps steps{.lock = lock};
  if (extracting) steps.check = [&o] { return CheckOutputDirRemovable(o); };
  CV_ASSIGN(OpenedArchive archive, OpenArchive(o, steps));
  // The archive and metadata of this run are borrowed until it returns.
  parser = &archive.parser;
  metadata = &archive.metadata;
  struct Release {
    ExtractExecutor& executor;
    ~Release() {
      executor.parser = nullptr;
      executor.metadata = nullptr;
    }
  } release{*this};

  ApplyMetadataDefaults(o, archive.metadata);

  if (o.IsSKipExtraction) return {};
  // The archive is read and the filters select something before the user
  // is asked or anything is removed.
  CV_ASSIGN(const ExtractSelection selection, selectEntries());
  if (extracting) CV_TRY(ConfirmOutputDir(o, reporter, confirm));
  reporter.Progress(reporter.prefix + ": Extracting..");
  reporter.Progress("");

  // Nothing to clean when the directory does not exist yet.
  if (o.IsOverwrite && util::IsFileExists(o.OutputDir) && !isProtectedOutputDir(o.OutputDir)) {
    reporter.WithSpinner("Cleanup output directory..", [&] {
      // A failure to clean up is not fatal: extraction overwrites.
      // An archive kept in the output directory survives the clean-up.
      (void)util::RemoveDir(absolutePath(o.OutputDir),
                            {util::WithRemoveDirExclude({absolutePath(o.BackupFile)})});
    });
  }
  const auto start = Clock::now();
  rawDumpTarget.clear();
  CV_TRY(extractEntries(selection));
  reporter.Progress("");
  if (!rawDumpTarget.empty()) {
    printMsg(fmt::sprintf(
        "The database dump %s is in the archive's own format; --normalizedb writes plain SQL.",
        rawDumpTarget));
  }
  reporter.Outcome(fmt::sprintf("Extraction completed successfully - Elapsed time: %s",
                                util::ElapsedTime(start)));
  for (const auto& line : leftoverUrlLines(leftoverUrls)) reporter.Notice(line);
  return {};
}

}  // namespace coralvane::archive
