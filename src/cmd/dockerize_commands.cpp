// The Docker and site commands: registration, flag bundles and the move of
// the flag slots into DockerizeOptions.
#include <set>

#include "cmd/args_rules.h"
#include "cmd/commands.h"
#include "cmd/exit.h"
#include "cmd/flag_values.h"
#include "cmd/global_flags.h"
#include "cmd/options_file.h"
#include "cmd/runs.h"
#include "cmd/state.h"
#include "util/debug.h"

namespace coralvane::cmd {
namespace {

namespace defaults = types::dockerize_defaults;

const char* kSampleHost = "mysite.local";

// Adds flags to one command, hiding the names of its hidden list unless
// --show-all was among the arguments.
struct FlagAdder {
  Command& cmd;
  std::set<std::string> hidden;
  bool showAll;

  void mark(Flag* flag) const {
    if (!showAll && hidden.count(flag->Name) > 0) flag->Hidden = true;
  }
  void text(const std::string& name, std::string& slot, const std::string& defText,
            const std::string& usage) const {
    mark(AddStringFlag(cmd, name, "", slot, defText, usage));
  }
  void number(const std::string& name, int& slot, const std::string& defText,
              const std::string& usage) const {
    mark(AddIntFlag(cmd, name, "", slot, defText, usage));
  }
  void boolean(const std::string& name, bool& slot, const std::string& usage) const {
    mark(AddBoolFlag(cmd, name, "", slot, usage));
  }
};

DockerizeFlagValues& slots() { return GetFlagValues().Dockerize; }

void siteUrlBundle(const FlagAdder& add) {
  add.text("wp-site-url", slots().WpSiteUrl, "", "WordPress site URL (internal use)");
}

void pathOnlyBundle(const FlagAdder& add) {
  add.text("dockerize-path", slots().WorkingDir, "", "Alias for Path to store docker environments");
  add.text("env-path", slots().WorkingDir, "",
           "Path to store docker environments (default: ~/coralvane)");
}

void composeFileFlag(const FlagAdder& add) {
  add.text("compose-file", slots().ComposeFile, "",
           "File path to docker-compose.yml (default: "
           "~/coralvane/sites/<hostname>/docker-compose.yml)");
}

void pathComposeFileBundle(const FlagAdder& add) {
  pathOnlyBundle(add);
  composeFileFlag(add);
}

void pathComposeBundle(const FlagAdder& add) {
  pathComposeFileBundle(add);
  add.text("container-ip", slots().ContainerIP, defaults::ContainerIP, "Container IP address");
  add.text("ip", slots().ContainerIP, "", "Alias for Container IP address");
  add.boolean("skip-macos-auto-ip", slots().SkipMacOSAutoIP,
              "Skip macOS automatic IP alias binding");
}

void serviceConfigBundle(const FlagAdder& add) {
  DockerizeFlagValues& s = slots();
  add.text("php-version", s.VersionPHP, "", "Alias for PHP version to use");
  add.text("php", s.VersionPHP, defaults::VersionPHP, "PHP version to use");
  add.number("nginx-http-port", s.HttpPort, "", "Alias for NGINX HTTP port");
  add.number("http-port", s.HttpPort, std::to_string(defaults::HttpPort), "NGINX HTTP port");
  add.number("nginx-https-port", s.HttpsPort, "", "Alias for NGINX HTTPS port");
  add.number("https-port", s.HttpsPort, std::to_string(defaults::HttpsPort), "NGINX HTTPS port");
  add.number("mariadb-port", s.MariadbPort, "", "Alias for MariaDB port");
  add.number("mysql-port", s.MariadbPort, "", "Alias for MariaDB port");
  add.number("db-port", s.MariadbPort, std::to_string(defaults::MariadbPort), "MariaDB port");
  add.text("mariadb-root", s.MysqlRootPass, "", "Alias for MariaDB root password");
  add.text("mysql-root", s.MysqlRootPass, "", "Alias for MariaDB root password");
  add.text("db-root", s.MysqlRootPass, defaults::MysqlRootPass, "MariaDB root password");
  add.number("mailpit-http-port", s.MailpitHttpPort, std::to_string(defaults::MailpitHttpPort),
             "Mailpit HTTP port");
  add.text("wp-version", s.VersionWP, "", "Alias for WordPress version to install");
  add.text("wp", s.VersionWP, defaults::VersionWP, "WordPress version to install");
}

void serviceToggleBundle(const FlagAdder& add) {
  add.boolean("disable-mailpit", slots().DisableMailpit, "Disable the Mailpit container");
  add.boolean("external-db", slots().ExternalDB,
              "Use external database (disables Database container)");
}

void wordPressBundle(const FlagAdder& add) {
  DockerizeFlagValues& s = slots();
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

void hostsFileBundle(const FlagAdder& add) {
  add.boolean("skip-update-hosts-file", slots().SkipUpdateHostsFile,
              "Skip updating machine hosts file");
}

// Two example lines, without and with a host name, whose comments start at
// the same column.
std::string twoLineExample(const std::string& command, const std::string& allComment,
                           const std::string& oneComment) {
  std::string all = "  coralvane " + command;
  std::string one = all + " " + kSampleHost;
  size_t column = one.size() + 3;
  all.resize(column, ' ');
  one.resize(column, ' ');
  return all + allComment + "\n" + one + oneComment;
}

std::string hostExample(const std::string& command) {
  return "  coralvane " + command + " " + kSampleHost;
}

struct Spec {
  std::string use;
  std::string alias;
  std::string group;
  std::string order;
  std::string shortText;
  std::string longText;
  std::string example;
  ArgsRule args;
  bool hidden = false;
};

void prepareDockerizeRun(Command& cmd, const std::vector<std::string>& args) {
  types::Options& options = GetOptions();
  applyFlagsFromConfigFile(cmd);
  applyDockerizeFlags(&cmd);
  options.DockerizeCmd = cmd.Name();
  if (!args.empty()) options.DockerizeWpSiteUrl = args.front();
  if (cmd.Name() == "shell") {
    options.DockerizeSubCmd = args.size() > 1 && args[1] == "root" ? "root" : "";
  }
}

Command* addDockerizeCommand(Command& root, const Spec& spec) {
  auto cmd = std::make_unique<Command>();
  cmd->Use = spec.use;
  if (!spec.alias.empty()) cmd->Aliases = {spec.alias};
  cmd->GroupID = spec.group;
  if (!spec.order.empty()) cmd->Annotations["order"] = spec.order;
  cmd->Short = spec.shortText;
  cmd->Long = spec.longText;
  cmd->Example = spec.example;
  cmd->Args = spec.args;
  cmd->Hidden = spec.hidden;
  cmd->PreRun = prepareDockerizeRun;
  cmd->Run = [](Command&, const std::vector<std::string>&) {
    runDockerize(GetOptions());
    Exit(0);
  };
  return AddCommand(root, std::move(cmd));
}

}  // namespace

void registerDockerizeCommands(Command& root, bool showAll) {
  const std::set<std::string> siteHidden = {"wp-site-url", "dockerize-path",
                                            "skip-update-hosts-file"};
  auto siteCommand = [&](const std::string& use, const std::string& order,
                         const std::string& shortText, const std::string& longText,
                         const std::string& example, ArgsRule args) {
    Command* cmd = addDockerizeCommand(
        root, {use, "", "site", order, shortText, longText, example, std::move(args)});
    FlagAdder add{*cmd, siteHidden, showAll};
    siteUrlBundle(add);
    pathOnlyBundle(add);
    hostsFileBundle(add);
    if (!showAll) {
      FlagAdder hiddenCompose{*cmd, {"compose-file"}, false};
      composeFileFlag(hiddenCompose);
    }
    return cmd;
  };

  // add
  {
    Command* cmd = addDockerizeCommand(
        root, {"add <site-url>", "", "site", "17", "Add a new WordPress site",
               "Add a new WordPress site to the Docker environment.",
               std::string("  coralvane add https://") + kSampleHost + "\n" + hostExample("add"),
               exactArgsWithHelp(1)});
    FlagAdder add{
        *cmd,
        {"wp-site-url", "dockerize-path", "ip", "skip-macos-auto-ip", "php-version",
         "nginx-http-port", "nginx-https-port", "mariadb-port", "mysql-port", "mariadb-root",
         "mysql-root", "wp-version", "external-db", "skip-update-hosts-file"},
        showAll};
    siteUrlBundle(add);
    pathComposeBundle(add);
    serviceConfigBundle(add);
    serviceToggleBundle(add);
    wordPressBundle(add);
    hostsFileBundle(add);
    add.boolean("secure-credentials", slots().SecureCredentials,
                "Use secure random credentials for database and WordPress admin");
  }
  siteCommand("list [hostname]", "18", "List all sites or show details for a specific site",
              "List all WordPress sites in the Docker environment, or show details for a "
              "specific site.\n\nIf hostname is provided, shows detailed information for that "
              "site.\nIf no hostname is provided, lists all sites with their status.",
              twoLineExample("list", "# List all sites", "# Show details for specific site"),
              nullptr);
  siteCommand("del <hostname>", "19", "Delete a WordPress site",
              "Delete a WordPress site from the Docker environment.", hostExample("del"),
              exactArgsWithHelp(1));
  siteCommand("enable <hostname>", "20", "Enable a WordPress site",
              "Enable a WordPress site in the Docker environment.", hostExample("enable"),
              exactArgsWithHelp(1));
  siteCommand("disable <hostname>", "21", "Disable a WordPress site",
              "Disable a WordPress site in the Docker environment.", hostExample("disable"),
              exactArgsWithHelp(1));
  siteCommand("reset <hostname>", "22", "Reset a WordPress site",
              "Reset a WordPress site in the Docker environment.", hostExample("reset"),
              exactArgsWithHelp(1));

  // start, stop, restart, status: bundles 1, 3, 8.
  struct Control {
    const char* name;
    const char* alias;
    const char* order;
    const char* shortText;
    const char* longText;
    const char* allComment;
    const char* oneComment;
  };
  const Control controls[] = {
      {"start", "up", "11", "Start containers for a site or all sites",
       "Start Docker containers for a specific site or all sites.\n\nIf hostname is provided, "
       "starts containers for that site only.\nIf no hostname is provided, starts containers "
       "for all sites.",
       "# Start all sites", "# Start specific site"},
      {"stop", "down", "12", "Stop containers for a site or all sites",
       "Stop and remove Docker containers for a specific site or all sites.\n\nIf hostname is "
       "provided, stops containers for that site only.\nIf no hostname is provided, stops "
       "containers for all sites.",
       "# Stop all sites", "# Stop specific site"},
      {"restart", "", "13", "Restart containers for a site or all sites",
       "Restart Docker containers for a specific site or all sites.\n\nIf hostname is "
       "provided, restarts containers for that site only.\nIf no hostname is provided, "
       "restarts containers for all sites.",
       "# Restart all sites", "# Restart specific site"},
      {"status", "", "14", "Display container status for a site or all sites",
       "Display the status of Docker containers for a specific site or all sites.\n\nIf "
       "hostname is provided, shows status for that site only.\nIf no hostname is provided, "
       "shows status for all sites.",
       "# Show all sites status", "# Show specific site status"},
  };
  for (const Control& control : controls) {
    Command* cmd = addDockerizeCommand(
        root, {std::string(control.name) + " [hostname]", control.alias, "dockerize", control.order,
               control.shortText, control.longText,
               twoLineExample(control.name, control.allComment, control.oneComment), nullptr});
    FlagAdder add{
        *cmd, {"wp-site-url", "dockerize-path", "compose-file", "skip-update-hosts-file"}, showAll};
    siteUrlBundle(add);
    pathComposeFileBundle(add);
    hostsFileBundle(add);
  }

  {
    Command* cmd = addDockerizeCommand(
        root,
        {"shell <hostname> [root]", "", "dockerize", "15",
         "Open an interactive shell in the PHP container",
         "Open an interactive shell in the PHP container. Use 'shell <hostname> root' to "
         "open as root.",
         hostExample("shell") + "\n" + hostExample("shell") + " root", rangeArgsWithHelp(1, 2)});
    FlagAdder add{*cmd, {"wp-site-url", "dockerize-path", "compose-file"}, showAll};
    siteUrlBundle(add);
    pathComposeFileBundle(add);
  }
  {
    Command* cmd = addDockerizeCommand(
        root, {"uninstall", "", "dockerize", "16", "Stop containers and remove all Docker data",
               "Stop all containers and remove the complete Docker setup including volumes and "
               "configuration.",
               "  coralvane uninstall", nullptr});
    FlagAdder add{*cmd, {"wp-site-url", "dockerize-path", "skip-update-hosts-file"}, showAll};
    siteUrlBundle(add);
    pathOnlyBundle(add);
    hostsFileBundle(add);
  }

  const std::set<std::string> generatorHidden = {
      "wp-site-url", "dockerize-path", "compose-file", "container-ip", "ip", "skip-macos-auto-ip"};
  const Spec generators[] = {
      {"update-hosts-file", "uhf", "dockerize", "23",
       "Update the local hosts file with site entries",
       "Update the host machine's hosts file with entries for local WordPress sites.",
       "  coralvane update-hosts-file\n", nullptr},
      {"generate-compose-file <hostname>", "gcf", "dockerize", "24",
       "Generate a docker-compose.yml file",
       "Generate a docker-compose.yml file for the Docker environment.",
       hostExample("generate-compose-file"), nullptr},
      {"generate-docker-file <hostname>", "gdf", "dockerize", "25",
       "Generate Docker configuration files", "Generate Docker-related configuration files.",
       hostExample("generate-docker-file"), nullptr},
  };
  for (const Spec& spec : generators) {
    Command* cmd = addDockerizeCommand(root, spec);
    FlagAdder add{*cmd, generatorHidden, showAll};
    siteUrlBundle(add);
    pathComposeBundle(add);
  }

  {
    Command* cmd = addDockerizeCommand(
        root,
        {"compose-info <hostname>", "", "dockerize", "", "Display Docker Compose file information",
         "Display environment variables and configuration from the docker-compose.yml "
         "file.",
         hostExample("compose-info"), nullptr, !showAll});
    FlagAdder add{*cmd, {"wp-site-url", "dockerize-path", "compose-file"}, showAll};
    siteUrlBundle(add);
    pathComposeFileBundle(add);
  }
  {
    Command* cmd = addDockerizeCommand(
        root,
        {"reinstall-cert <hostname>", "", "dockerize", "",
         "Reinstall mkcert SSL certificate for a site",
         "Delete and regenerate the mkcert SSL certificate for a site.",
         hostExample("reinstall-cert") + "\n" + hostExample("reinstall-cert") + " --reinstall-ca",
         nullptr, !showAll});
    FlagAdder add{*cmd, {"wp-site-url", "dockerize-path"}, showAll};
    add.boolean("reinstall-ca", slots().ReinstallCA,
                "Also reinstall mkcert CA to system trust store (requires elevated privileges)");
    siteUrlBundle(add);
    pathOnlyBundle(add);
  }
}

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
  if (cmd != nullptr) {
    Flag* containerIP = cmd->Lookup("container-ip");
    Flag* ip = cmd->Lookup("ip");
    options.IsDockerizeContainerIPFlagSet =
        (containerIP != nullptr && containerIP->Changed()) || (ip != nullptr && ip->Changed());
  }
}

}  // namespace coralvane::cmd
