// The Docker and site commands: registration, flag bundles and the move of
// the flag slots into DockerizeOptions.
#include <algorithm>
#include <set>

#include "cmd/args_rules.h"
#include "cmd/commands.h"
#include "cmd/exit.h"
#include "cmd/flag_values.h"
#include "cmd/global_flags.h"
#include "cmd/json_output.h"
#include "cmd/options_file.h"
#include "cmd/runs.h"
#include "cmd/state.h"
#include "dockerize/dockerize.h"
#include "util/debug.h"
#include "util/strings.h"

namespace coralvane::cmd {
namespace {

namespace defaults = types::dockerize_defaults;

// The host name in every example line; twoLineExample pads both of its lines to a column derived
// from this name's length.
const char* kSampleHost = "mysite.local";

// Adds flags to one command, hiding the names of its hidden list unless
// --show-all was among the arguments.
struct FlagAdder {
  // Held by reference, so the command must outlive the adder; in addBundles it is the command that
  // AddCommand returned.
  Command& cmd;
  // A copy of the row's set; a name whose bundle the command lacks matches no flag and hides
  // nothing.
  std::set<std::string> hidden;
  // True when --show-all was among the arguments; mark then hides nothing.
  bool showAll;

  // Hides a flag only when its exact name is in the set, so aliases are hidden by listing their
  // own names, as the rows below do.
  void mark(Flag* flag) const {
    if (!showAll && hidden.count(flag->Name) > 0) flag->Hidden = true;
  }
  // Returns the flag so a caller can attach a value check and fixed values, as the php flags do;
  // number and boolean return nothing.
  Flag* text(const std::string& name, std::string& slot, const std::string& defText,
             const std::string& usage) const {
    Flag* flag = AddStringFlag(cmd, name, "", slot, defText, usage);
    mark(flag);
    return flag;
  }
  void number(const std::string& name, int& slot, const std::string& defText,
              const std::string& usage) const {
    mark(AddIntFlag(cmd, name, "", slot, defText, usage));
  }
  void boolean(const std::string& name, bool& slot, const std::string& usage) const {
    mark(AddBoolFlag(cmd, name, "", slot, usage));
  }
};

// One set of slots serves every command, so flags of different commands that name the same field,
// and aliases such as --ip and --container-ip, all fill the same variable.
DockerizeFlagValues& slots() { return GetFlagValues().Dockerize; }

// Only the PHP versions there are images for; "default" (or nothing) is
// the built-in one.
std::string phpVersionCheck(const std::string& value) {
  const std::string version = util::TrimSpace(value);
  const auto& supported = dockerize::SupportedPHPVersions();
  if (version.empty() || version == "default" ||
      std::find(supported.begin(), supported.end(), version) != supported.end()) {
    return "";
  }
  return "supported PHP versions are " + util::Join(supported, ", ");
}

// The flag bundles a command can take; each command's row names its own.
enum Bundle : unsigned {
  kSiteUrl = 1u << 0,        // --wp-site-url
  kPath = 1u << 1,           // --dockerize-path, --env-path
  kComposeFile = 1u << 2,    // --compose-file
  kContainerIP = 1u << 3,    // --container-ip, --ip, --skip-macos-auto-ip
  kServiceConfig = 1u << 4,  // image versions, ports, the database root password
  kServiceToggle = 1u << 5,  // --disable-mailpit, --external-db
  kWordPress = 1u << 6,      // the site's database and admin settings
  kHostsFile = 1u << 7,      // --skip-update-hosts-file
  // --secure-credentials.
  kSecureCredentials = 1u << 8,
  // --reinstall-ca.
  kReinstallCA = 1u << 9,
  // --compose-file kept out of help, and not declared at all with --show-all.
  kHiddenComposeFile = 1u << 10,
  kJson = 1u << 11,  // --json
};

// Adds the flags of each bit set in bundles; a name in hidden is hidden in help unless showAll is
// true.
void addBundles(Command& cmd, unsigned bundles, const std::set<std::string>& hidden, bool showAll) {
  // One adder for the whole command, so every bundle is filtered by the same hidden set.
  const FlagAdder add{cmd, hidden, showAll};
  DockerizeFlagValues& s = slots();
  if (bundles & kReinstallCA) {
    add.boolean("reinstall-ca", s.ReinstallCA,
                "Also reinstall mkcert CA to system trust store (requires elevated privileges)");
  }
  if (bundles & kSiteUrl) {
    add.text("wp-site-url", s.WpSiteUrl, "", "WordPress site URL (internal use)");
  }
  if (bundles & kPath) {
    // Both names write WorkingDir; neither has a default text, and the default is given only
    // inside the usage string.
    add.text("dockerize-path", s.WorkingDir, "", "Alias for Path to store docker environments");
    add.text("env-path", s.WorkingDir, "",
             "Path to store docker environments (default: ~/coralvane)");
  }
  // Kept in one string so the visible and the always-hidden --compose-file read the same in help.
  const std::string composeUsage =
      "File path to docker-compose.yml (default: "
      "~/coralvane/sites/<hostname>/docker-compose.yml)";
  if (bundles & kComposeFile) add.text("compose-file", s.ComposeFile, "", composeUsage);
  if (bundles & kContainerIP) {
    // Only the main name carries the default text; its alias gets an empty one, so help shows the
    // default once. The port, password and version flags below follow the same rule.
    add.text("container-ip", s.ContainerIP, defaults::ContainerIP, "Container IP address");
    add.text("ip", s.ContainerIP, "", "Alias for Container IP address");
    add.boolean("skip-macos-auto-ip", s.SkipMacOSAutoIP, "Skip macOS automatic IP alias binding");
  }
  if (bundles & kServiceConfig) {
    // Both PHP names share the check and list the supported versions as fixed values for
    // completion; SetValueCheck returns the flag, which lets Values be set in the same expression.
    SetValueCheck(add.text("php-version", s.VersionPHP, "", "Alias for PHP version to use"),
                  phpVersionCheck)
        ->Values = dockerize::SupportedPHPVersions();
    SetValueCheck(add.text("php", s.VersionPHP, defaults::VersionPHP, "PHP version to use"),
                  phpVersionCheck)
        ->Values = dockerize::SupportedPHPVersions();
    add.number("nginx-http-port", s.HttpPort, "", "Alias for NGINX HTTP port");
    // std::to_string turns the integer default into the text help shows.
    add.number("http-port", s.HttpPort, std::to_string(defaults::HttpPort), "NGINX HTTP port");
    add.number("nginx-https-port", s.HttpsPort, "", "Alias for NGINX HTTPS port");
    add.number("https-port", s.HttpsPort, std::to_string(defaults::HttpsPort), "NGINX HTTPS port");
    add.number("mariadb-port", s.MariadbPort, "", "Alias for MariaDB port");
    add.number("mysql-port", s.MariadbPort, "", "Alias for MariaDB port");
    // Three names fill MariadbPort, and only --db-port shows the default.
    add.number("db-port", s.MariadbPort, std::to_string(defaults::MariadbPort), "MariaDB port");
    add.text("mariadb-root", s.MysqlRootPass, "", "Alias for MariaDB root password");
    add.text("mysql-root", s.MysqlRootPass, "", "Alias for MariaDB root password");
    add.text("db-root", s.MysqlRootPass, defaults::MysqlRootPass, "MariaDB root password");
    add.number("mailpit-http-port", s.MailpitHttpPort, std::to_string(defaults::MailpitHttpPort),
               "Mailpit HTTP port");
    add.text("wp-version", s.VersionWP, "", "Alias for WordPress version to install");
    add.text("wp", s.VersionWP, defaults::VersionWP, "WordPress version to install");
  }
  if (bundles & kServiceToggle) {
    add.boolean("disable-mailpit", s.DisableMailpit, "Disable the Mailpit container");
    add.boolean("external-db", s.ExternalDB, "Use external database (disables Database container)");
  }
  if (bundles & kWordPress) {
    add.text("db-host", s.WpDbHost, defaults::WpDbHost, "WordPress database host");
    add.text("db-name", s.WpDbName, defaults::WpDbName, "WordPress database name");
    add.text("db-user", s.WpDbUser, defaults::WpDbUser, "WordPress database user");
    add.text("db-pass", s.WpDbPass, defaults::WpDbPass, "WordPress database password");
    add.text("db-prefix", s.WpDbPrefix, defaults::WpDbPrefix, "WordPress database prefix");
    add.boolean("db-ssl", s.WpDbUseSSL, "Enable SSL for WordPress database connection");
    add.text("admin-user", s.WpAdminUser, defaults::WpAdminUser, "WordPress admin username");
    add.text("admin-pass", s.WpAdminPass, defaults::WpAdminPass, "WordPress admin password");
    add.text("admin-email", s.WpAdminEmail, defaults::WpAdminEmail, "WordPress admin email");
    add.boolean("multisite", s.WpMultisite, "Enable WordPress Multisite");
  }
  if (bundles & kHostsFile) {
    add.boolean("skip-update-hosts-file", s.SkipUpdateHostsFile,
                "Skip updating machine hosts file");
  }
  if (bundles & kSecureCredentials) {
    add.boolean("secure-credentials", s.SecureCredentials,
                "Use secure random credentials for database and WordPress admin");
  }
  // --json writes GetFlagValues().Json rather than a Dockerize slot; prepareDockerizeRun reads it
  // to start JSON output.
  if (bundles & kJson) {
    add.boolean("json", GetFlagValues().Json,
                "Print the result as one JSON document (see the manual page)");
  }
  // With --show-all this compose-file is not declared at all. Otherwise a separate adder with its
  // own one-name set and showAll false hides it whatever the row's list says. No row sets both
  // this bit and kComposeFile, each of which declares compose-file.
  if ((bundles & kHiddenComposeFile) && !showAll) {
    const FlagAdder hiddenAlways{cmd, {"compose-file"}, false};
    hiddenAlways.text("compose-file", s.ComposeFile, "", composeUsage);
  }
}

// Two example lines, without and with a host name, whose comments start at
// the same column.
std::string twoLineExample(const std::string& command, const std::string& allComment,
                           const std::string& oneComment) {
  std::string all = "  coralvane " + command;
  std::string one = all + " " + kSampleHost;
  // The column sits three past the end of the longer line. For "list": "  coralvane list" has 16
  // characters, the host line adds 13 for 29, so both comments start at column 32.
  size_t column = one.size() + 3;
  // resize pads with spaces; the line without a host is always shorter than the column, so nothing
  // is cut.
  all.resize(column, ' ');
  one.resize(column, ' ');
  return all + allComment + "\n" + one + oneComment;
}

std::string hostExample(const std::string& command) {
  return "  coralvane " + command + " " + kSampleHost;
}

// One Docker or site command: its help texts and argument rule, the flag
// bundles it takes, and the flags that help hides unless --show-all.
struct DockerizeCommand {
  // The use line as help shows it; required arguments appear in angle brackets, optional ones in
  // square brackets.
  std::string use;
  // At most one alias; empty means none.
  std::string alias;
  std::string group;
  // Stored as the "order" annotation only when not empty; the two hidden commands leave it empty.
  std::string order;
  std::string shortText;
  std::string longText;
  std::string example;
  // nullptr where a row gives no rule; registration moves the rule into the command, so a row's
  // rule can be used once.
  ArgsRule args;
  // Bundle bits joined with |.
  unsigned bundles = 0;
  // Flag names that help hides unless --show-all was given.
  std::set<std::string> hidden;
  // The command itself is listed only with --show-all.
  bool hiddenCommand = false;
};

// Every Docker and site command, in registration order.
std::vector<DockerizeCommand> dockerizeCommands() {
  // Each set lists internal and alias names to hide; a name whose bundle a row lacks hides
  // nothing.
  const std::set<std::string> siteHidden = {"wp-site-url", "dockerize-path",
                                            "skip-update-hosts-file"};
  const std::set<std::string> controlHidden = {"wp-site-url", "dockerize-path", "compose-file",
                                               "skip-update-hosts-file"};
  const std::set<std::string> generatorHidden = {
      "wp-site-url", "dockerize-path", "compose-file", "container-ip", "ip", "skip-macos-auto-ip"};
  const std::set<std::string> infoHidden = {"wp-site-url", "dockerize-path", "compose-file"};
  // Site commands declare compose-file only in its always-hidden form, so with --show-all they
  // have none; control and generator commands declare it visibly and list it as hidden, so
  // --show-all reveals it.
  const unsigned site = kSiteUrl | kPath | kHostsFile | kHiddenComposeFile;
  const unsigned control = kSiteUrl | kPath | kComposeFile | kHostsFile;
  const unsigned generator = kSiteUrl | kPath | kComposeFile | kContainerIP;
  // controlLong("Start", "starts containers") gives "Start Docker containers for a specific site
  // or all sites." and two lines saying it starts containers for that site only, or for all sites.
  const auto controlLong = [](const std::string& verb, const std::string& what) {
    return verb + " Docker containers for a specific site or all sites.\n\nIf hostname is " +
           "provided, " + what + " for that site only.\nIf no hostname is provided, " + what +
           " for all sites.";
  };
  // Each row's fields follow DockerizeCommand's order; rows that leave out the last field keep
  // hiddenCommand false and are listed in help.
  return {
      {"add <site-url>",
       "",
       "site",
       "17",
       "Add a new WordPress site",
       "Add a new WordPress site to the Docker environment.",
       std::string("  coralvane add https://") + kSampleHost + "\n" + hostExample("add"),
       exactArgsWithHelp(1),
       kSiteUrl | kPath | kComposeFile | kContainerIP | kServiceConfig | kServiceToggle |
           kWordPress | kHostsFile | kSecureCredentials,
       {"wp-site-url", "dockerize-path", "ip", "skip-macos-auto-ip", "php-version",
        "nginx-http-port", "nginx-https-port", "mariadb-port", "mysql-port", "mariadb-root",
        "mysql-root", "wp-version", "external-db", "skip-update-hosts-file"}},
      {"list [hostname]", "", "site", "18", "List all sites or show details for a specific site",
       "List all WordPress sites in the Docker environment, or show details for a specific "
       "site.\n\nIf hostname is provided, shows detailed information for that site.\nIf no "
       "hostname is provided, lists all sites with their status.",
       twoLineExample("list", "# List all sites", "# Show details for specific site"), nullptr,
       site | kJson, siteHidden},
      {"del <hostname>", "", "site", "19", "Delete a WordPress site",
       "Delete a WordPress site from the Docker environment.", hostExample("del"),
       exactArgsWithHelp(1), site, siteHidden},
      {"enable <hostname>", "", "site", "20", "Enable a WordPress site",
       "Enable a WordPress site in the Docker environment.", hostExample("enable"),
       exactArgsWithHelp(1), site, siteHidden},
      {"disable <hostname>", "", "site", "21", "Disable a WordPress site",
       "Disable a WordPress site in the Docker environment.", hostExample("disable"),
       exactArgsWithHelp(1), site, siteHidden},
      {"reset <hostname>", "", "site", "22", "Reset a WordPress site",
       "Reset a WordPress site in the Docker environment.", hostExample("reset"),
       exactArgsWithHelp(1), site, siteHidden},
      {"start [hostname]", "up", "dockerize", "11", "Start containers for a site or all sites",
       controlLong("Start", "starts containers"),
       twoLineExample("start", "# Start all sites", "# Start specific site"), nullptr, control,
       controlHidden},
      {"stop [hostname]", "down", "dockerize", "12", "Stop containers for a site or all sites",
       controlLong("Stop and remove", "stops containers"),
       twoLineExample("stop", "# Stop all sites", "# Stop specific site"), nullptr, control,
       controlHidden},
      {"restart [hostname]", "", "dockerize", "13", "Restart containers for a site or all sites",
       controlLong("Restart", "restarts containers"),
       twoLineExample("restart", "# Restart all sites", "# Restart specific site"), nullptr,
       control, controlHidden},
      {"status [hostname]", "", "dockerize", "14",
       "Display container status for a site or all sites",
       "Display the status of Docker containers for a specific site or all sites.\n\nIf "
       "hostname is provided, shows status for that site only.\nIf no hostname is provided, "
       "shows status for all sites.",
       twoLineExample("status", "# Show all sites status", "# Show specific site status"), nullptr,
       control | kJson, controlHidden},
      {"shell <hostname> [root]", "", "dockerize", "15",
       "Open an interactive shell in the PHP container",
       "Open an interactive shell in the PHP container. Use 'shell <hostname> root' to open as "
       "root.",
       hostExample("shell") + "\n" + hostExample("shell") + " root", rangeArgsWithHelp(1, 2),
       kSiteUrl | kPath | kComposeFile, infoHidden},
      {"uninstall", "", "dockerize", "16", "Stop containers and remove all Docker data",
       "Stop all containers and remove the complete Docker setup including volumes and "
       "configuration.",
       "  coralvane uninstall", nullptr, kSiteUrl | kPath | kHostsFile, siteHidden},
      {"update-hosts-file", "uhf", "dockerize", "23",
       "Update the local hosts file with site entries",
       "Update the host machine's hosts file with entries for local WordPress sites.",
       "  coralvane update-hosts-file\n", nullptr, generator, generatorHidden},
      {"generate-compose-file <hostname>", "gcf", "dockerize", "24",
       "Generate a docker-compose.yml file",
       "Generate a docker-compose.yml file for the Docker environment.",
       hostExample("generate-compose-file"), nullptr, generator, generatorHidden},
      {"generate-docker-file <hostname>", "gdf", "dockerize", "25",
       "Generate Docker configuration files", "Generate Docker-related configuration files.",
       hostExample("generate-docker-file"), nullptr, generator, generatorHidden},
      {"compose-info <hostname>", "", "dockerize", "", "Display Docker Compose file information",
       "Display environment variables and configuration from the docker-compose.yml file.",
       hostExample("compose-info"), nullptr, kSiteUrl | kPath | kComposeFile, infoHidden, true},
      {"reinstall-cert <hostname>",
       "",
       "dockerize",
       "",
       "Reinstall mkcert SSL certificate for a site",
       "Delete and regenerate the mkcert SSL certificate for a site.",
       hostExample("reinstall-cert") + "\n" + hostExample("reinstall-cert") + " --reinstall-ca",
       nullptr,
       kReinstallCA | kSiteUrl | kPath,
       {"wp-site-url", "dockerize-path"},
       true},
  };
}

// The config file is applied first so its values are in the slots before applyDockerizeFlags
// copies them into the options, and the json flag is read after it.
void prepareDockerizeRun(Command& cmd, const std::vector<std::string>& args) {
  types::Options& options = GetOptions();
  applyFlagsFromConfigFile(cmd);
  if (GetFlagValues().Json) beginJsonOutput();
  applyDockerizeFlags(&cmd);
  options.DockerizeCmd = cmd.Name();
  // Overwrites the --wp-site-url value that applyDockerizeFlags just copied, so the command's
  // first argument wins when both are given.
  if (!args.empty()) options.DockerizeWpSiteUrl = args.front();
  if (cmd.Name() == "shell") {
    // "shell mysite.local root" sets the subcommand to "root"; any other second word, or none,
    // leaves it empty.
    options.DockerizeSubCmd = args.size() > 1 && args[1] == "root" ? "root" : "";
  }
}

}  // namespace

// Each row becomes one command under root. Its flags are added through the pointer that AddCommand
// returns, since the unique_ptr has been moved into the tree.
void registerDockerizeCommands(Command& root, bool showAll) {
  for (DockerizeCommand& row : dockerizeCommands()) {
    auto cmd = std::make_unique<Command>();
    cmd->Use = row.use;
    if (!row.alias.empty()) cmd->Aliases = {row.alias};
    cmd->GroupID = row.group;
    if (!row.order.empty()) cmd->Annotations["order"] = row.order;
    cmd->Short = row.shortText;
    cmd->Long = row.longText;
    cmd->Example = row.example;
    cmd->Args = std::move(row.args);
    // A hidden row is hidden only when --show-all was not given.
    cmd->Hidden = row.hiddenCommand && !showAll;
    cmd->PreRun = prepareDockerizeRun;
    // Run hands the shared options to runDockerize; the Exit(0) after it is reached only if that
    // call returns.
    cmd->Run = [](Command&, const std::vector<std::string>&) {
      runDockerize(GetOptions());
      Exit(0);
    };
    Command* added = AddCommand(root, std::move(cmd));
    addBundles(*added, row.bundles, row.hidden, showAll);
  }
}

// Copies every slot into the shared options after applyGlobalFlags. The nginx, MariaDB and Mailpit
// image versions always come from the defaults, since no flag fills them. With a null cmd,
// IsDockerizeContainerIPFlagSet is left unchanged.
void applyDockerizeFlags(const Command* cmd) {
  types::Options& options = GetOptions();
  applyGlobalFlags(options);
  const DockerizeFlagValues& s = slots();
  options.IsDockerizeRun = true;
  options.DockerizeVersionNginx = defaults::VersionNginx;
  options.DockerizeVersionMariadb = defaults::VersionMariadb;
  options.DockerizeVersionMailpit = defaults::VersionMailpit;
  options.DockerizeWorkingDir = s.WorkingDir;
  util::Debugf("cmd.applyDockerizeFlags: Setting DockerizeWorkingDir (--env-path) to %s",
               util::Quote(options.DockerizeWorkingDir));
  options.DockerizeComposeFile = s.ComposeFile;
  options.DockerizeVersionPHP = s.VersionPHP;
  options.DockerizeContainerIP = s.ContainerIP;
  options.DockerizeVersionWP = s.VersionWP;
  options.DockerizeMysqlRootPass = s.MysqlRootPass;
  // prepareDockerizeRun replaces this with the first argument when one is given.
  options.DockerizeWpSiteUrl = s.WpSiteUrl;
  options.DockerizeWpDbHost = s.WpDbHost;
  options.DockerizeWpDbName = s.WpDbName;
  options.DockerizeWpDbUser = s.WpDbUser;
  options.DockerizeWpDbPass = s.WpDbPass;
  options.DockerizeWpDbPrefix = s.WpDbPrefix;
  options.DockerizeWpAdminUser = s.WpAdminUser;
  options.DockerizeWpAdminPass = s.WpAdminPass;
  options.DockerizeWpAdminEmail = s.WpAdminEmail;
  options.DockerizeWpSiteName = s.WpSiteName;
  options.DockerizeHttpPort = s.HttpPort;
  options.DockerizeHttpsPort = s.HttpsPort;
  options.DockerizeMariadbPort = s.MariadbPort;
  options.DockerizeMailpitHttpPort = s.MailpitHttpPort;
  options.IsDockerizeWpDbUseSSL = s.WpDbUseSSL;
  options.IsDockerizeWpMultisite = s.WpMultisite;
  options.IsDockerizeExternalDB = s.ExternalDB;
  options.IsDockerizeDisableMailpit = s.DisableMailpit;
  options.DockerizeSkipUpdateHostsFile = s.SkipUpdateHostsFile;
  options.IsDockerizeSecureCredentials = s.SecureCredentials;
  options.IsDockerizeSkipMacOSAutoIP = s.SkipMacOSAutoIP;
  options.IsDockerizeReinstallCA = s.ReinstallCA;
  // Changed() tells whether the user gave the flag, which the slot's value alone cannot show;
  // either name counts.
  if (cmd != nullptr) {
    Flag* containerIP = cmd->Lookup("container-ip");
    Flag* ip = cmd->Lookup("ip");
    options.IsDockerizeContainerIPFlagSet =
        (containerIP != nullptr && containerIP->Changed()) || (ip != nullptr && ip->Changed());
  }
}

}  // namespace coralvane::cmd
