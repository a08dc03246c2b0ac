// A real WordPress installation for end-to-end tests: Debian's wordpress
// package copied into a folder, a plain wp-config.php pointing at a test
// database, installed headlessly with the PHP command-line interpreter.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"

namespace coralvane::testing {

struct WordPressSiteSettings {
  std::string dbName;
  std::string dbUser;
  std::string dbPassword;
  std::string dbHost;  // "127.0.0.1:PORT"
  std::string prefix;
  std::string url;  // siteurl and home
};

// Where Debian's package puts WordPress.
inline constexpr const char* kDebianWordPressDir = "/usr/share/wordpress";

// Why the WordPress tests cannot run here ("" when they can).
std::string WordPressUnavailableReason();

// The wp-config.php text for the settings.
std::string WordPressConfig(const WordPressSiteSettings& settings);

// Copies WordPress into `dir`, writes its wp-config.php and installs it
// with the URL as siteurl and home. Fails the test on any error.
void InstallWordPress(const std::filesystem::path& dir, const WordPressSiteSettings& settings);

// Runs `php -r CODE ARGS...` in `dir`; fails the test unless PHP exits 0.
std::string RunPhp(const std::filesystem::path& dir, const std::string& code,
                   const std::vector<std::string>& args = {});

}  // namespace coralvane::testing
