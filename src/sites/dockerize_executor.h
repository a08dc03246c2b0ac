// The executor of the Docker and site commands: completes the options from
// defaults, the site's environment file and its compose file, checks
// Docker, prepares a new site's environment, pulls missing images,
// reconciles addresses and ports, and dispatches to the command. It returns
// its errors (their text is what the command prints); only runDockerize
// prints them and ends the process.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/reporter.h"
#include "base/result.h"
#include "dockerize/addresses.h"
#include "dockerize/db_session.h"
#include "dockerize/dockerize.h"
#include "types/app_info.h"
#include "types/options.h"

namespace coralvane::sites {

// Flags computed once per run.
struct DockerizeState {
  bool isPhpVersionCustom = false;
  bool isContainerIpCustom = false;
  bool isNginxHttpPortCustom = false;
  bool isNginxHttpsPortCustom = false;
  bool isMariadbPortCustom = false;
  bool isMailpitHttpPortCustom = false;
  bool isSiteCommands = false;
  // Host names the site's nginx serves when this run changed its HTTPS
  // port: the WordPress URLs must follow.
  int siteRequirePortChange = 0;
  // What this run did about the certificate authority in the system's trust
  // store: installed it, or asked and got a no.
  bool caInstalled = false;
  bool caDeclined = false;
};

// A port's fallbacks and who takes a new value.
struct PortCheck {
  int port = 0;
  std::string container;
  std::string label;
  const std::vector<int>* fallbacks = nullptr;
  std::function<void(int)> set;
};

// One site as list shows it.
struct SiteDetails {
  std::string host;
  std::string url;         // https, with the HTTPS port unless 443
  std::string adminUrl;    // url + "/wp-admin/"
  std::string httpUrl;     // http, with the HTTP port unless 80 (empty: no port known)
  std::string mailpitUrl;  // empty when Mailpit is off or its address unknown
  std::string path;        // the WordPress folder, as shown
  std::string siteDir;     // the site's folder in the environment
  std::string envFile;     // its .env, empty when missing
  std::string containerIp;
  std::string phpVersion;
  int httpPort = 0;
  int httpsPort = 0;
  // The database as this machine reaches it: the site's container on its
  // address and port, or the outside server named in the .env.
  std::string dbHost;
  int dbPort = 0;
  std::string dbName;
  bool externalDb = false;
  bool running = false;
  // "enabled", "disabled", "missing_root_path" or "missing_compose_file".
  std::string state;
  // The status text: "Enabled - Running", "Missing root path - Stopped", ...
  std::string status;
};

// Site names mapped to their external-service conflicts, as shown.
using ExternalConflicts = std::map<std::string, std::vector<std::string>>;

struct DockerizeExecutor {
  dockerize::Dockerize dh;
  types::Options* options = nullptr;
  // The build identity: the program name in advice and folder names.
  types::AppInfo appInfo;
  DockerizeState state;
  std::map<std::string, std::string> composeData;
  std::optional<std::map<std::string, std::vector<std::string>>> containersListeningAddrs;
  // --json: list and status leave their result in jsonResult instead of
  // printing it, and the run neither pulls images nor asks anything first.
  bool json = false;
  std::optional<nlohmann::json> jsonResult;

  // ---- What the executor uses of the world, replaceable in tests ----------

  // Every message line: "Dockerize: " prefixed, silenced by quiet for
  // printlnMsg.
  Reporter reporter;
  // The yes/no prompt (isConfirm).
  std::function<bool(std::string_view question, const std::vector<std::string>& options)> confirm;
  // Opens database connections for the site's database steps.
  dockerize::DbConnector dbConnect;
  // Makes sure the process is elevated: returns at once when it is,
  // otherwise hands over to an elevated copy of the program with the
  // arguments (program path excluded) and does not come back.
  std::function<Result<void>(const types::Options&, const std::vector<std::string>& args)> elevate;
  // The process argument list (program path first).
  std::function<std::vector<std::string>&()> processArgs;

  // ---- Pipeline (dockerize_executor.cpp) ------------------------------------

  Result<void> Execute();
  void loadEnvFileAndApplyFlags();
  Result<void> applyDefaultFlags();
  void generateDbCredentials();
  void reloadEnvFileToOptions();
  void applyDefaultFlagsFromComposeFile(const std::map<std::string, std::string>& data);
  bool requiresSetup();
  Result<void> checkInitialRequirements();
  Result<void> handleWindowsContainerMode();
  Result<void> handleMissingImages();
  Result<void> pullImages();

  // ---- Predicates and output --------------------------------------------------

  bool hasHostname() const;
  bool isSiteAvailable() const;
  void printlnMsg(std::string_view text = "") const;
  void printfMsg(std::string_view text) const;
  void printSeparator() const;
  // Writes the text as it is, unless there is no writer.
  void writeRaw(std::string_view text) const;
  // Runs the operation under the spinner with the message; its error is
  // wrapped as failure message + ": " + error (prefixed).
  Result<void> runWithSpinner(const std::function<Result<void>()>& operation,
                              const std::string& message, const std::string& failure) const;
  Result<void> missingRequirement(const std::string& placeholder, const std::string& command) const;
  // The options of a prompt whose yes destroys data or changes the system:
  // a time-out answers no and says how to answer yes in advance (--yes).
  std::vector<std::string> cancellingOptions() const;
  // The auto-cancelling prompt (cancellingOptions); a no gives "Cancelled.".
  Result<void> confirmed(std::string_view question) const;
  // The auto-proceeding prompt; a no gives "Cancelled.".
  Result<void> notCancelled(std::string_view question) const;

  // ---- Dispatch (dockerize_dispatch.cpp) --------------------------------------

  Result<void> handleCommand(const std::string& command);
  Result<void> handleStart();
  Result<void> handleGenerateComposeFile();
  Result<void> handleUninstall();
  // Refuses to start or restart a named site that is disabled.
  Result<void> exitIfSiteDisabled() const;

  // ---- Addresses and ports (dockerize_ports.cpp) ------------------------------

  // The listening-address cache; nullptr when Docker cannot list them.
  const std::map<std::string, std::vector<std::string>>* listeningAddrs();
  bool isOwnContainerPort(const std::string& container, const std::string& address, int port);
  Result<void> validateContainerIpExists() const;
  Result<void> validateContainerIpNotClaimedBySite() const;
  Result<void> validateNoExternalServicesOnIP() const;
  Result<void> validateContainerIpPortsAvailability();
  Result<void> validatePortAvailability(const PortCheck& check);
  Result<void> switchToAvailablePort(const std::string& address,
                                     const std::vector<dockerize::SitePortClaim>& claims,
                                     const PortCheck& check, const std::string& reason) const;
  Result<void> validateHttpPortAvailability();
  Result<void> validateHttpsPortAvailability();
  Result<void> validateMariadbPortAvailability();
  Result<void> validateMailpitPortAvailability();
  Result<void> applyContainerIpChanges();
  void applyHttpsPortChanges();
  ExternalConflicts checkAllSitesExternalServices() const;
  void printExternalServiceConflicts(const ExternalConflicts& conflicts) const;

  // ---- Start, stop, restart, certificates (dockerize_control.cpp) ----------

  Result<void> runUp();
  Result<void> runUpAll();
  Result<void> runDown();
  Result<void> runDownAll();
  Result<void> runRestart();
  Result<void> runRestartAll();
  Result<void> exitIfSiteNotAvailable() const;
  void checkAndAdjustContainerIPBeforeRestart();
  Result<void> updateHostsFile();
  Result<void> handleBuildTimeSync();
  Result<void> reinstallCert();
  Result<void> installMkcertCA(const std::string& mkcertPath);
  dockerize::InstallCACallback installCACallback();

  // ---- Environment setup and installation (dockerize_install.cpp) ----------

  Result<void> runInstall();
  Result<void> genereateContainerConfig();
  // updateHosts false leaves the hosts file to the caller, which must then
  // update it as its last step (the elevated re-run ends this process).
  Result<void> runInstallWp(bool regenerateCompose, bool updateHosts = true);
  Result<void> runUnInstall();

  // ---- Site commands (dockerize_sites.cpp) -----------------------------------

  Result<void> handleUrlUpdate(int count, bool restart);
  Result<void> siteAdd();
  // The lines that end an add: where the site is, how to log in, where the
  // password is kept (never the password), the Mailpit address, and what
  // the run changed on the system. The first line ("Site ready: URL") is
  // the outcome and stays in quiet mode.
  void printSiteSummary();
  Result<void> siteDel();
  Result<void> siteEnable();
  Result<void> siteDisable();
  Result<void> siteReset();

  // ---- Status and listing (dockerize_status.cpp) ----------------------------

  Result<void> containerStatus();
  Result<std::vector<std::vector<std::string>>> getRunningContainersRawData() const;
  std::vector<std::vector<std::string>> getRunningContainersWithExternalDB() const;
  std::set<std::string> getRunningContainerSlugs() const;
  std::pair<std::vector<std::map<std::string, std::string>>,
            std::vector<std::map<std::string, std::string>>>
  getStoppedAndDisabledSitesInfo() const;
  std::vector<std::vector<std::string>> getDisabledContainersRows(
      const std::map<std::string, std::string>& info) const;
  Result<void> siteList();
  // What list shows of one site (its host name and the document root of its
  // nginx configuration).
  SiteDetails siteDetails(const std::string& host, const std::string& documentRoot) const;
  void displayComposeData(const std::map<std::string, std::string>& data) const;
};

// The fallback ports of the four services, in trying order.
const std::vector<int>& HttpFallbackPorts();
const std::vector<int>& HttpsFallbackPorts();
const std::vector<int>& MariadbFallbackPorts();
const std::vector<int>& MailpitFallbackPorts();
// The last-resort ports 49152 + 163 x i, i = 0..99.
const std::vector<int>& RandomFallbackPorts();

// Which port a taken one moves to: the first fallback that no claim holds
// on the address and that isFree accepts for the address, else the first
// last-resort port that isFreeAnywhere accepts when no claim holds it;
// nullopt when none. wasRandom tells which list it came from.
std::optional<int> chooseFallbackPort(const std::string& address,
                                      const std::vector<dockerize::SitePortClaim>& claims,
                                      const std::vector<int>& fallbacks,
                                      const std::function<bool(const std::string&, int)>& isFree,
                                      const std::function<bool(int)>& isFreeAnywhere,
                                      bool* wasRandom);

// Cells padded on the right to their column widths, joined by three blanks.
std::string formatStatusRow(const std::vector<std::string>& row, const std::vector<size_t>& widths);

// A DbConnector for the program: the database handler.

}  // namespace coralvane::sites
