// Helpers of bench/extract_bench.sh:
//   extract_bench generate <archive> <MB> <stored-copy> <chunks>
//     writes an archive of about MB megabytes, one half stored entries
//     (themes), one half zlib chunks (uploads); the stored entries' bytes
//     again as one plain file for the cp comparison, and the compressed
//     entries' chunks again, back to back, for the inflate loop.
//   extract_bench inflate <chunks>
//     the plain inflate loop: reads every chunk whole and inflates it into
//     /dev/null; prints the bytes produced.
#include <fmt/format.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Size of each piece of content generated and compressed at once, and of the inflate loop's output
// buffer; at 512 KiB, an entry of kEntryBytes (64 MiB) takes 128 chunks.
constexpr size_t kChunk = 512 * 1024;
constexpr int64_t kEntryBytes = 64 << 20;

// Every failure ends the process with status 1, so callers never check for errors after calling
// it.
[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "extract_bench: %s\n", message.c_str());
  std::exit(1);
}

// Content that compresses to about half its size, like a mix of text and
// media in a site's uploads.
void fillContent(std::string& out, uint64_t& state, bool compressible) {
  // Fills out with xorshift64 output 8 bytes at a time. state carries over between calls, so each
  // call continues the sequence instead of restarting it. With compressible set, each byte keeps
  // only its low nibble, which leaves 16 values. The last word is cut short when the size is not a
  // multiple of 8.
  for (size_t i = 0; i < out.size(); i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    uint64_t v = state;
    if (compressible) v &= 0x0f0f0f0f0f0f0f0full;
    std::memcpy(&out[i], &v, std::min<size_t>(8, out.size() - i));
  }
}

// Gives the hex digits of the low bytes of value, least significant byte first: hexLE(0x1234, 2)
// gives "3412". A byte count below the value's width drops its high bytes.
std::string hexLE(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += fmt::format("{:02x}", (value >> (8 * i)) & 0xff);
  return out;
}

// offset counts every byte written, and generate reads it to record where each entry's record and
// data begin and where the index lies.
struct Writer {
  std::FILE* file;
  int64_t offset = 0;
  void write(const void* data, size_t size) {
    if (std::fwrite(data, 1, size, file) != size) die("write failed");
    offset += static_cast<int64_t>(size);
  }
  void write(const std::string& s) { write(s.data(), s.size()); }
};

int generate(const char* path, int64_t megabytes, const char* storedCopy, const char* chunksPath) {
  Writer w{std::fopen(path, "wb")};
  std::FILE* copy = std::fopen(storedCopy, "wb");
  Writer chunks{std::fopen(chunksPath, "wb")};
  if (!w.file || !copy || !chunks.file) die("cannot create output files");
  // The explicit length of 8 is needed because a std::string built from a char pointer alone would
  // stop at the first NUL.
  w.write(std::string("crlvn\0\0\0", 8) + "1a2b\n");

  // Each half is counted in decimal megabytes: 100 MB gives 50,000,000 bytes for the stored part
  // and as many for the compressed part, each overshot by up to one chunk. A count of 0 writes no
  // entries and an empty index.
  const int64_t half = megabytes * 1000 * 1000 / 2;
  std::string index;
  std::string content(kChunk, '\0');
  // One generator state is shared by both parts, so the compressed half continues the stored
  // half's sequence rather than repeating it.
  uint64_t state = 88172645463325252ull;
  std::vector<unsigned char> zbuf(compressBound(kChunk));

  for (int part = 0; part < 2; ++part) {
    const bool compressed = part == 1;
    int64_t written = 0;
    // Part 0 writes stored entries under crlvn_t_bench/ and part 1 writes compressed ones under
    // crlvn_u_bench/. A new entry starts while the part's written total is below half.
    for (int n = 0; written < half; ++n) {
      const std::string name = fmt::format("file-{:03d}.bin", n);
      const std::string path = (compressed ? "crlvn_u_bench/" : "crlvn_t_bench/") + name;
      const int64_t recordAt = w.offset;
      // A zero-filled record precedes the name, and its offset goes into the entry's index line.
      w.write(std::string(73, '\0'));
      const std::string dirPart = "bench/";
      w.write(dirPart + name);
      const int64_t dataAt = w.offset;
      uLong crc = crc32(0, Z_NULL, 0);
      int64_t size = 0;
      // An entry ends at kEntryBytes of content or when the part reaches half, whichever comes
      // first. The CRC and size always cover the uncompressed content.
      while (size < kEntryBytes && written < half) {
        fillContent(content, state, compressed);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(content.data()), content.size());
        size += static_cast<int64_t>(content.size());
        if (!compressed) {
          w.write(content);
          written += static_cast<int64_t>(content.size());
          // The same bytes also go to the copy file, so it holds exactly the stored entries' data,
          // back to back.
          if (std::fwrite(content.data(), 1, content.size(), copy) != content.size())
            die("write failed");
          continue;
        }
        // zlen goes in as the buffer's capacity and comes back as the compressed length;
        // compressBound(kChunk) guarantees that one chunk fits.
        uLongf zlen = zbuf.size();
        if (compress2(zbuf.data(), &zlen, reinterpret_cast<const Bytef*>(content.data()),
                      content.size(), Z_BEST_SPEED) != Z_OK)
          die("compress failed");
        // Each chunk is framed by 8 bytes: four zeros, then its compressed length in big-endian
        // order. For example, 300000 (0x000493E0) gives 00 04 93 E0, and inflateLoop reads only
        // these last four bytes.
        unsigned char head[8] = {0,
                                 0,
                                 0,
                                 0,
                                 static_cast<unsigned char>(zlen >> 24),
                                 static_cast<unsigned char>(zlen >> 16),
                                 static_cast<unsigned char>(zlen >> 8),
                                 static_cast<unsigned char>(zlen)};
        w.write(head, 8);
        w.write(zbuf.data(), zlen);
        chunks.write(head, 8);
        chunks.write(zbuf.data(), zlen);
        // In the compressed part, written counts archive bytes including frames, so the half is
        // measured in archive size, not in content.
        written += 8 + static_cast<int64_t>(zlen);
      }
      // stored is the entry's data size in the archive. It equals size for stored entries and is
      // the framed compressed length for compressed ones; the index line gets both values.
      const int64_t stored = w.offset - dataAt;
      index += hexLE(static_cast<uint64_t>(recordAt), 6) + hexLE(1700000000, 4) + hexLE(crc, 4) +
               hexLE(compressed ? stored : size, 5) + hexLE(size, 5) +
               hexLE(compressed ? 1 : 0, 2) + hexLE(dirPart.size() + name.size(), 4) + hexLE(0, 2) +
               hexLE(0, 4) + path + "\n";
    }
  }
  // The index follows all entries. Its start and end offsets go into the closing JSON as
  // headerStart and headerEnd, where the doubled braces are fmt escapes for literal ones.
  const int64_t indexStart = w.offset;
  w.write(index);
  const int64_t indexEnd = w.offset;
  w.write(fmt::format(
      "{{\"networks\":{{\"1\":{{\"blogs\":{{\"1\":{{\"headerStart\":{},\"headerEnd\":{},"
      "\"blogId\":1,\"prefix\":\"wp_\",\"backupType\":\"full\",\"databaseFile\":\"\"}}}}}}}}}}",
      indexStart, indexEnd));
  std::fclose(w.file);
  std::fclose(copy);
  std::fclose(chunks.file);
  return 0;
}

// Reads the frames of generate's chunks file until fewer than 8 bytes remain, inflating each frame
// as its own zlib stream. One z_stream is reset per chunk instead of being set up again.
int inflateLoop(const char* path) {
  std::FILE* in = std::fopen(path, "rb");
  std::FILE* sink = std::fopen("/dev/null", "wb");
  if (!in || !sink) die("cannot open files");
  std::vector<unsigned char> chunk;
  std::vector<unsigned char> out(kChunk);
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) die("inflateInit failed");
  int64_t produced = 0;
  unsigned char head[8];
  while (std::fread(head, 1, 8, in) == 8) {
    const size_t len = (size_t(head[4]) << 24) | (size_t(head[5]) << 16) | (size_t(head[6]) << 8) |
                       size_t(head[7]);
    chunk.resize(len);
    if (std::fread(chunk.data(), 1, len, in) != len) die("short read");
    inflateReset(&zs);
    zs.next_in = chunk.data();
    zs.avail_in = static_cast<uInt>(len);
    int rc = Z_OK;
    // Output is drained in kChunk pieces until the stream ends, so a chunk that inflates past one
    // buffer still finishes. Any result other than Z_OK or Z_STREAM_END stops the process.
    while (rc != Z_STREAM_END) {
      zs.next_out = out.data();
      zs.avail_out = static_cast<uInt>(out.size());
      rc = inflate(&zs, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) die("inflate failed");
      const size_t n = out.size() - zs.avail_out;
      std::fwrite(out.data(), 1, n, sink);
      produced += static_cast<int64_t>(n);
    }
  }
  inflateEnd(&zs);
  std::printf("%lld\n", static_cast<long long>(produced));
  return 0;
}

}  // namespace

// Argument counts must match exactly; anything else prints the usage and returns 2, which differs
// from the 1 of a failure. A non-numeric MB value parses as 0.
int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "generate") {
    return generate(argv[2], std::atoll(argv[3]), argv[4], argv[5]);
  }
  if (argc == 3 && std::string(argv[1]) == "inflate") return inflateLoop(argv[2]);
  std::fprintf(stderr,
               "usage: extract_bench generate <archive> <MB> <stored-copy> <chunks>\n"
               "       extract_bench inflate <chunks>\n");
  return 2;
}
