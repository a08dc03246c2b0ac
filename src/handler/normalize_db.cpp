#include "handler/normalize_db.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "handler/dump_line.h"
#include "handler/dump_tokens.h"
#include "handler/search_replace.h"
#include "handler/sql_rewrite.h"
#include "platform/fs.h"
#include "util/debug.h"
#include "util/file.h"
#include "util/format.h"
#include "util/progress.h"
#include "util/strings.h"

namespace coralvane::handler {

namespace {

constexpr size_t kReadBufferSize = 1 << 20;
constexpr size_t kWriteBufferSize = 1 << 20;
// A line buffer that grew past this for one huge row is given back afterwards.
constexpr size_t kKeepLineCapacity = 8 << 20;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

class Normalizer {
 public:
  Normalizer(const types::Metadata& metadata, const NormalizeSettings& settings,
             std::string effectivePrefix, const Reporter& reporter)
      : replacer_(setupSearchReplaceUrl(metadata, util::TrimSpace(settings.SiteUrl),
                                        util::TrimSpace(settings.HomeUrl),
                                        settings.IsUrlForms ? UrlForms::yes : UrlForms::no)),
        tmpPrefix_(TmpPrefixToken, std::move(effectivePrefix)),
        finalPrefix_(FinalPrefixToken, metadata.DbPrefix),
        reporter_(reporter) {
    replacer_.reporter = reporter;
  }

  // The normalized form of one line without its line feed, or nothing for a
  // line that is dropped. owned, when given, holds the line and may be
  // rewritten in place. The view stays valid until the next call.
  std::optional<std::string_view> Line(std::string_view line, std::string* owned,
                                       int64_t bytesRead) {
    if (TrimDumpSpace(line).empty()) return std::nullopt;
    // A line in the read buffer is copied only when a token has to change it.
    auto editable = [&]() -> std::string& {
      if (owned) return *owned;
      line_.assign(line);
      owned = &line_;
      return line_;
    };
    if (tmpPrefix_.In(line)) {
      std::string& text = editable();
      tmpPrefix_.Replace(text, scratch_);
      line = text;
    }

    if (line.starts_with("INSERT INTO")) {
      std::string* row = &rewritten_;
      if (!replacer_.ReplaceInsertQueryInto(line, rewritten_)) {
        if (util::IsDebugEnabled() && !reporter_.quiet) {
          reporter_.Progress("");  // clears the status line for the debug line
          util::Debugf("Skipping non-standard INSERT query at position %d\n", bytesRead);
        }
        if (!finalPrefix_.In(line)) return line;
        row = &editable();
      }
      finalPrefix_.Replace(*row, scratch_);
      return *row;
    }

    std::string& statement = editable();
    RemoveSqlDefiner(statement);
    RemoveSqlSecurity(statement);
    RemoveSqlAlgorithm(statement);
    RemovePageCompression(statement);
    return statement;
  }

  const LeftoverUrls& Leftovers() const { return replacer_.leftovers; }

  // Gives back memory that one exceptionally long line made the buffers take.
  void Shrink() {
    for (std::string* s : {&line_, &rewritten_, &scratch_}) {
      if (s->capacity() > kKeepLineCapacity) {
        s->clear();
        s->shrink_to_fit();
      }
    }
  }

 private:
  SearchReplace replacer_;
  TokenReplacer tmpPrefix_;
  TokenReplacer finalPrefix_;
  const Reporter& reporter_;
  // Scratch buffers reused from line to line.
  std::string line_;       // a copy of a line from the read buffer
  std::string rewritten_;  // the rewritten row
  std::string scratch_;    // for a token replacement that grows the text
};

}  // namespace

Result<LeftoverUrls> NormalizeDbFile(const std::string& inputPath, const std::string& outputPath,
                                     const types::Metadata& metadata,
                                     const NormalizeSettings& settings, const Reporter& reporter) {
  CV_ASSIGN_WRAP(util::File in,
                 "failed to open input file: ", util::File::Open(inputPath, util::OpenMode::Read));
  // Declared before the file, so it outlives the final flush. This buffer
  // and the read buffer are left uninitialised: a small dump touches only
  // the pages it uses.
  auto writeBuffer = std::make_unique_for_overwrite<char[]>(kWriteBufferSize);
  CV_ASSIGN_WRAP(util::AtomicFile out,
                 "failed to create output file: ", util::AtomicFile::Create(outputPath));
  out.file().SetBuffer(writeBuffer.get(), kWriteBufferSize);

  std::string prefix = util::TrimSpace(settings.DbPrefix);
  if (prefix.empty()) prefix = metadata.DbPrefix;
  Normalizer normalizer(metadata, settings, std::move(prefix), reporter);

  std::error_code sizeError;
  auto size = std::filesystem::file_size(platform::FsPath(inputPath), sizeError);
  int64_t total = sizeError ? 0 : static_cast<int64_t>(size);
  util::ProgressPrinter progress(
      reporter,
      {.label = "Normalize Db File", .title = "", .decimals = 0, .interval = kProgressInterval},
      total);

  auto readBuffer = std::make_unique_for_overwrite<char[]>(kReadBufferSize);
  std::string carry;  // the start of a line that runs past the read buffer
  int64_t bytesRead = 0;

  auto handle = [&](std::string_view line, std::string* owned,
                    size_t lengthWithFeed) -> Result<void> {
    bytesRead += static_cast<int64_t>(lengthWithFeed);
    if (auto normalized = normalizer.Line(line, owned, bytesRead)) {
      auto written = out.Write(*normalized);
      if (written) written = out.Write("\n");
      if (!written) return wrap("failed to write to output file: ", written.error());
    }
    progress.Update(bytesRead);
    return {};
  };

  for (;;) {
    CV_ASSIGN_WRAP(const size_t got,
                   "error reading from input file: ", in.Read(readBuffer.get(), kReadBufferSize));
    if (got == 0) break;
    std::string_view chunk(readBuffer.get(), got);
    while (!chunk.empty()) {
      size_t feed = chunk.find('\n');
      if (feed == std::string_view::npos) {
        carry.append(chunk);
        break;
      }
      std::string_view line = chunk.substr(0, feed);
      chunk.remove_prefix(feed + 1);
      if (carry.empty()) {
        CV_TRY(handle(line, nullptr, line.size() + 1));
        continue;
      }
      carry.append(line);
      const size_t length = carry.size() + 1;
      CV_TRY(handle(carry, &carry, length));
      carry.clear();
      if (carry.capacity() > kKeepLineCapacity) carry.shrink_to_fit();
      normalizer.Shrink();
    }
  }
  // A final line without a line feed is a line like any other.
  if (!carry.empty()) {
    const size_t length = carry.size();
    CV_TRY(handle(carry, &carry, length));
  }

  // The final write shows only here; the output appears under its name
  // only when it is whole.
  CV_TRY_WRAP("failed to write to output file: ", out.Commit());
  progress.Finish();
  reporter.Status("Database normalization completed successfully");
  return normalizer.Leftovers();
}

}  // namespace coralvane::handler
