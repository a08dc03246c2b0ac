// Checks the cross-built Windows libraries: links every one of them into a
// console program and calls each once. Prints one line per library and
// exits non-zero when any check fails. No network, no server.
#include <curl/curl.h>
#include <fmt/format.h>
#include <libdeflate.h>
#include <mysql.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/rand.h>
#include <re2/re2.h>
#include <yaml-cpp/yaml.h>
#include <zlib.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <tl/expected.hpp>
#include <vector>

namespace {

int passed = 0;
int failed = 0;

// Runs one library probe and turns its result into a printed line and a count. A probe reports
// failure by returning text that starts with "FAILED", or by throwing a std::exception, which is
// caught and given that prefix. Any other thrown type is not caught here and ends the program.
void check(const char* name, const std::function<std::string()>& body) {
  std::string detail;
  try {
    detail = body();
  } catch (const std::exception& e) {
    detail = std::string("FAILED: ") + e.what();
  }
  // rfind with position 0 can only match at the start, so this is a prefix test. "FAILED: no TLS"
  // gives 0 and counts as a failure, while an empty string or "sha256 ok" gives npos and counts as
  // a pass.
  bool ok = detail.rfind("FAILED", 0) != 0;
  (ok ? passed : failed)++;
  std::printf("%s %-14s %s\n", ok ? "ok  " : "FAIL", name, detail.c_str());
}

// The prefix must stay "FAILED", because check tells a failure from a pass by looking for it.
std::string failure(const std::string& why) { return "FAILED: " + why; }

std::string checkCurl() {
  // The global init has to come before curl_easy_init and is matched by the curl_global_cleanup
  // below. The setopt results are read only after both cleanups have run.
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return failure("curl_global_init");
  CURL* handle = curl_easy_init();
  if (!handle) return failure("curl_easy_init");
  // Windows has no CA bundle path: certificates come from the system store.
  CURLcode native =
      curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  // No transfer is ever performed, so setting the URL only exercises option handling and needs no
  // network.
  curl_easy_setopt(handle, CURLOPT_URL, "https://localhost/");
  curl_easy_cleanup(handle);
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  curl_global_cleanup();
  if (native != CURLE_OK) return failure("CURLSSLOPT_NATIVE_CA refused");
  // The TLS feature bit has to be set, so a build without an SSL backend fails here even if the
  // native CA option was accepted.
  if (!(info->features & CURL_VERSION_SSL)) return failure("no TLS");
  return fmt::format("{} {} zlib {}", info->version, info->ssl_version,
                     info->libz_version ? info->libz_version : "none");
}

std::string checkOpenSsl() {
  const char text[] = "abc";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest returns 1 on success and writes the digest length to length, which is 32 bytes for
  // SHA-256. Each byte then becomes two hex characters, 64 in all, for the comparison below.
  if (EVP_Digest(text, 3, digest, &length, EVP_sha256(), nullptr) != 1)
    return failure("EVP_Digest");
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  if (hex != "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")
    return failure("sha256(abc) = " + hex);
  unsigned char random[16];
  if (RAND_bytes(random, sizeof random) != 1) return failure("RAND_bytes");
  // A P-256 key reports 256 from EVP_PKEY_get_bits. The key is freed before the result is
  // formatted, so only the bit count survives.
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (!key) return failure("EC key generation");
  int bits = EVP_PKEY_get_bits(key);
  EVP_PKEY_free(key);
  return fmt::format("{}, sha256 ok, P-256 key of {} bits", OPENSSL_VERSION_TEXT, bits);
}

std::string checkMariaDb() {
  MYSQL* connection = mysql_init(nullptr);
  if (!connection) return failure("mysql_init");
  const char* tls = nullptr;
  // tls stays nullptr if the client sets nothing for this query, and the message then shows
  // "none".
  mariadb_get_infov(connection, MARIADB_TLS_LIBRARY, &tls);
  mysql_close(connection);
  return fmt::format("client {}, TLS {}", mysql_get_client_info(), tls ? tls : "none");
}

std::string checkRe2() {
  std::string table;
  int number = 0;
  if (!RE2::FullMatch("wp_options:42", R"((\w+):(\d+))", &table, &number))
    return failure("no match");
  if (table != "wp_options" || number != 42) return failure("wrong groups");
  // Both need the tables the build generates from the Unicode data.
  if (!RE2::PartialMatch("Grüße", R"(\p{L}+e)")) return failure("no Unicode class match");
  if (!RE2::FullMatch("GRÜSSE", "(?i)grüsse")) return failure("no case-folded match");
  return "groups, Unicode classes and case folding match";
}

std::string checkDeflateAndZlib() {
  std::string input;
  // Row numbers cycle every 37 rows, so the 2000 rows repeat a short pattern and compress well.
  // This keeps the size line meaningful.
  for (int i = 0; i < 2000; ++i) input += fmt::format("row {} of the table;", i % 37);
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
  // The bound is the worst-case output size. libdeflate returns 0 when the output does not fit,
  // which the next check catches.
  std::vector<unsigned char> packed(libdeflate_zlib_compress_bound(compressor, input.size()));
  size_t packedSize = libdeflate_zlib_compress(compressor, input.data(), input.size(),
                                               packed.data(), packed.size());
  libdeflate_free_compressor(compressor);
  if (packedSize == 0) return failure("libdeflate_zlib_compress");
  // zlib reads what libdeflate wrote, and the other way round.
  std::string unpacked(input.size(), '\0');
  // uncompress treats this as the buffer capacity on entry and as the bytes written on return. The
  // string compare that follows catches any difference in either length or content.
  uLongf unpackedSize = unpacked.size();
  if (uncompress(reinterpret_cast<Bytef*>(unpacked.data()), &unpackedSize, packed.data(),
                 packedSize) != Z_OK ||
      unpacked != input)
    return failure("zlib could not read libdeflate's stream");
  std::vector<unsigned char> zpacked(compressBound(input.size()));
  uLongf zpackedSize = zpacked.size();
  if (compress(zpacked.data(), &zpackedSize, reinterpret_cast<const Bytef*>(input.data()),
               input.size()) != Z_OK)
    return failure("zlib compress");
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  std::string back(input.size(), '\0');
  size_t backSize = 0;
  // backSize receives the real output length, but the check relies on back matching input byte for
  // byte.
  libdeflate_result result = libdeflate_zlib_decompress(decompressor, zpacked.data(), zpackedSize,
                                                        back.data(), back.size(), &backSize);
  libdeflate_free_decompressor(decompressor);
  if (result != LIBDEFLATE_SUCCESS || back != input)
    return failure("libdeflate could not read zlib's stream");
  return fmt::format("{} bytes -> {} (libdeflate), {} (zlib {})", input.size(), packedSize,
                     zpackedSize, zlibVersion());
}

std::string checkFmt() {
  // "ab" is right-aligned to width 6 (four spaces), 3.14159 rounds to 3.142 at three decimals, and
  // the vector size is 2.
  std::string text = fmt::format("{:>6}|{:.3f}|{}", "ab", 3.14159, std::vector<int>{1, 2}.size());
  if (text != "    ab|3.142|2") return failure(text);
  return fmt::format("fmt {}", FMT_VERSION);
}

std::string checkYaml() {
  YAML::Node node =
      YAML::Load("site:\n  url: https://example.test\n  tables: [wp_posts, wp_options]\n");
  if (node["site"]["url"].as<std::string>() != "https://example.test") return failure("url");
  if (node["site"]["tables"].size() != 2) return failure("tables");
  return "mapping and sequence read";
}

std::string checkCli11() {
  CLI::App app{"smoke"};
  std::string output;
  bool yes = false;
  app.add_option("--outputdir", output);
  app.add_flag("--yes", yes);
  std::vector<std::string> args{"--yes", "--outputdir", "C:\\sites\\out"};
  std::reverse(args.begin(), args.end());  // CLI11 takes them last first
  // parse throws on an unknown or malformed option, and check then reports the exception as a
  // failure.
  app.parse(args);
  if (!yes || output != "C:\\sites\\out") return failure("parsed values");
  return "options parsed";
}

std::string checkJson() {
  nlohmann::json value = nlohmann::json::parse(R"({"name":"Grüße","size":3,"parts":[1,2,3]})");
  // value["size"] != 3 compares the JSON number with an int. Operator[] on a non-const json would
  // add a key that is missing rather than throw.
  if (value["size"] != 3 || value["parts"].size() != 3) return failure("values");
  std::string dumped = value.dump();
  if (nlohmann::json::parse(dumped) != value) return failure("round trip");
  return "parse and dump round trip";
}

tl::expected<int, std::string> half(int n) {
  // Any nonzero remainder counts as odd, including -1 for negative odd numbers, so half(-3) also
  // yields the "odd" error.
  if (n % 2) return tl::make_unexpected("odd");
  return n / 2;
}

std::string checkExpected() {
  // half(8) gives 4, and and_then passes that to half, which gives 2. half(3) carries the error
  // "odd" with no value.
  auto good = half(8).and_then(half);
  auto bad = half(3);
  if (!good || *good != 2 || bad || bad.error() != "odd") return failure("values");
  return "value and error paths";
}

std::string checkThreads() {
  std::vector<int> results(4);
  std::vector<std::thread> threads;
  // results is sized before any thread starts, so it never reallocates. Each thread writes only
  // its own slot, with i captured by value. The joins finish before the vector is read.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&results, i] { results[i] = i * i; });
  for (auto& t : threads) t.join();
  if (results != std::vector<int>{0, 1, 4, 9}) return failure("results");
  return "4 std::thread joined";
}

}  // namespace

int main() {
  check("curl", checkCurl);
  check("openssl", checkOpenSsl);
  check("mariadb", checkMariaDb);
  check("re2", checkRe2);
  check("deflate+zlib", checkDeflateAndZlib);
  check("fmt", checkFmt);
  check("yaml-cpp", checkYaml);
  check("cli11", checkCli11);
  check("json", checkJson);
  check("expected", checkExpected);
  check("std::thread", checkThreads);
  std::printf("%d passed, %d failed\n", passed, failed);
  // The exit code is 0 only when every check passed.
  return failed == 0 ? 0 : 1;
}
