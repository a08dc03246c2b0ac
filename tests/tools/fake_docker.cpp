// A Windows stand-in for the docker program, and (under the names
// docker-compose and DockerCli) for the stand-alone Compose and Docker
// Desktop's command-line program, for the tests under wine. It records
// every call and answers like Docker 28 with Compose 2.x. Steered through
// variables:
//   FAKE_DOCKER_LOG       file that receives one line per call: the program's
//                         name (without .exe) and the arguments, separated
//                         by tabs, in UTF-8
//   FAKE_DOCKER_VERSION   engine version (28.3.3); "fail" makes it fail
//   FAKE_DOCKER_OS        engine OS (linux)
//   FAKE_COMPOSE_VERSION  plug-in version (2.39.1); "none": no plug-in
//   FAKE_STANDALONE_VERSION version of docker-compose (2.20.0)
//   FAKE_DOCKER_HANG      calls whose text contains this hang (30 s)
//   FAKE_DOCKER_FAIL      calls whose text contains this fail
//   FAKE_COMPOSE_CONFIG_TOOL program that prints a file normalised, for
//                         "compose config" (else the file as it is)
//   FAKE_DOCKER_PS        file of lines "ID|NAME|STATUS|PORTS", the containers
//   FAKE_DOCKER_IMAGES    file of present image names, one a line
//   FAKE_DOCKER_VOLUMES   file of volume names, one a line
//   FAKE_DOCKERCLI_EXIT   exit code of DockerCli (0)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string narrow(const wchar_t* wide) {
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(length > 0 ? length - 1 : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
  return text;
}

std::wstring widen(const std::string& text) {
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length > 0 ? length - 1 : 0), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), length);
  return wide;
}

std::optional<std::string> variable(const wchar_t* name) {
  const wchar_t* value = ::_wgetenv(name);
  if (value == nullptr) return std::nullopt;
  return narrow(value);
}

std::string variableOr(const wchar_t* name, const std::string& fallback) {
  auto value = variable(name);
  return value && !value->empty() ? *value : fallback;
}

std::vector<std::string> lines(const std::optional<std::string>& path) {
  std::vector<std::string> result;
  if (!path || path->empty()) return result;
  std::ifstream in(widen(*path).c_str(), std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) result.push_back(line);
  }
  return result;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1) {
    parts.push_back(text.substr(start, at - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
}

// The value after an option, or empty.
std::string after(const std::vector<std::string>& args, const std::string& option) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == option) return args[i + 1];
  }
  return "";
}

bool has(const std::vector<std::string>& args, const std::string& word) {
  for (const std::string& arg : args) {
    if (arg == word) return true;
  }
  return false;
}

int listContainers(const std::vector<std::string>& args) {
  const bool all = has(args, "-a");
  std::string filter = after(args, "--filter");
  if (filter.rfind("name=", 0) == 0) filter = filter.substr(5);
  std::string format = after(args, "--format");
  if (format.empty()) format = "{{.ID}}";
  for (const std::string& line : lines(variable(L"FAKE_DOCKER_PS"))) {
    std::vector<std::string> fields = split(line, '|');
    fields.resize(4);
    if (!filter.empty() && fields[1].find(filter) == std::string::npos) continue;
    if (!all && fields[2].rfind("Up", 0) != 0) continue;
    std::string out = format;
    replaceAll(out, "{{.ID}}", fields[0]);
    replaceAll(out, "{{.Names}}", fields[1]);
    replaceAll(out, "{{.Status}}", fields[2]);
    replaceAll(out, "{{.Ports}}", fields[3]);
    replaceAll(out, "\\t", "\t");
    std::printf("%s\n", out.c_str());
  }
  return 0;
}

// Runs a program with one argument, its output going where this one's
// goes; returns its exit code.
int runTool(const std::string& tool, const std::string& argument) {
  std::wstring line = L"\"" + widen(tool) + L"\" \"" + widen(argument) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
    std::fprintf(stderr, "fake docker: cannot start %s\n", tool.c_str());
    return 1;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

// "compose ... exec [options] SERVICE COMMAND [ARGS...]": records the
// command run in the container (FAKE_DOCKER_EXEC_LOG) and the variables
// passed by name, as the container gets them (FAKE_DOCKER_EXEC_ENV_LOG).
int composeExec(const std::vector<std::string>& args) {
  size_t i = 0;
  while (i < args.size() && args[i] != "exec") ++i;
  ++i;
  std::vector<std::string> passed;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if ((arg == "-e" || arg == "--env") && i + 1 < args.size()) {
      if (args[i + 1].find('=') == std::string::npos) passed.push_back(args[i + 1]);
      i += 2;
    } else if ((arg == "-u" || arg == "--user" || arg == "-w" || arg == "--workdir" ||
                arg == "--index") &&
               i + 1 < args.size()) {
      i += 2;
    } else if (!arg.empty() && arg[0] == '-') {
      ++i;
    } else {
      break;
    }
  }
  ++i;  // the service
  auto append = [](const std::optional<std::string>& log, const std::string& line) {
    if (!log || log->empty()) return;
    std::ofstream out(widen(*log).c_str(), std::ios::binary | std::ios::app);
    out << line << "\n";
  };
  std::string words;
  for (size_t j = i; j < args.size(); ++j) words += (j > i ? "\t" : "") + args[j];
  append(variable(L"FAKE_DOCKER_EXEC_LOG"), words);
  std::string values;
  for (const std::string& name : passed) {
    values += (values.empty() ? "" : "\t") + name + "=" + variableOr(widen(name).c_str(), "");
  }
  append(variable(L"FAKE_DOCKER_EXEC_ENV_LOG"), values);
  return 0;
}

int compose(const std::vector<std::string>& args, bool standalone) {
  if (standalone && has(args, "version")) {
    std::printf("%s\n", variableOr(L"FAKE_STANDALONE_VERSION", "2.20.0").c_str());
    return 0;
  }
  if (variableOr(L"FAKE_COMPOSE_VERSION", "") == "none") {
    std::fprintf(stderr, "docker: 'compose' is not a docker command.\n");
    return 1;
  }
  if (has(args, "version")) {
    std::printf("%s\n", variableOr(L"FAKE_COMPOSE_VERSION", "2.39.1").c_str());
    return 0;
  }
  if (has(args, "config")) {
    std::fprintf(stderr, "WARN[0000] fake warning on standard error\n");
    if (auto tool = variable(L"FAKE_COMPOSE_CONFIG_TOOL"); tool && !tool->empty()) {
      std::fflush(stdout);
      return runTool(*tool, after(args, "-f"));
    }
    // The file as it is: a stand-in for the normalised project.
    std::ifstream in(widen(after(args, "-f")).c_str(), std::ios::binary);
    if (!in) return 1;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  if (has(args, "exec")) return composeExec(args);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::string program = narrow(self);
  program = program.substr(program.find_last_of("\\/") + 1);
  if (program.size() > 4 && _stricmp(program.c_str() + program.size() - 4, ".exe") == 0) {
    program.resize(program.size() - 4);
  }
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));

  std::string call = program;
  for (const std::string& arg : args) call += "\t" + arg;
  if (auto log = variable(L"FAKE_DOCKER_LOG"); log && !log->empty()) {
    std::ofstream out(widen(*log).c_str(), std::ios::binary | std::ios::app);
    out << call << "\n";
  }
  std::string text = call;
  replaceAll(text, "\t", " ");
  if (auto hang = variable(L"FAKE_DOCKER_HANG"); hang && !hang->empty()) {
    if (text.find(*hang) != std::string::npos) ::Sleep(30000);
  }
  if (auto failing = variable(L"FAKE_DOCKER_FAIL"); failing && !failing->empty()) {
    if (text.find(*failing) != std::string::npos) {
      std::fprintf(stderr, "Error response from daemon: fake failure\n");
      return 1;
    }
  }

  if (_stricmp(program.c_str(), "DockerCli") == 0) {
    std::printf("Switching the engine\n");
    return std::stoi(variableOr(L"FAKE_DOCKERCLI_EXIT", "0"));
  }
  if (_stricmp(program.c_str(), "docker-compose") == 0) return compose(args, true);
  const std::string verb = args.empty() ? "" : args[0];
  if (verb == "version") {
    if (after(args, "--format").find("Server.Os") != std::string::npos) {
      std::printf("%s\n", variableOr(L"FAKE_DOCKER_OS", "linux").c_str());
      return 0;
    }
    const std::string version = variableOr(L"FAKE_DOCKER_VERSION", "28.3.3");
    if (version == "fail") {
      std::fprintf(stderr, "Cannot connect to the Docker daemon at unix:///var/run/docker.sock.\n");
      return 1;
    }
    std::printf("%s\n", version.c_str());
    return 0;
  }
  if (verb == "info") {
    std::printf("%s\n", variableOr(L"FAKE_DOCKER_OS", "linux").c_str());
    return 0;
  }
  if (verb == "compose") return compose(args, false);
  if (verb == "ps") return listContainers(args);
  if (verb == "image") {
    std::string reference = after(args, "--filter");
    if (reference.rfind("reference=", 0) == 0) reference = reference.substr(10);
    for (const std::string& image : lines(variable(L"FAKE_DOCKER_IMAGES"))) {
      if (image == reference) std::printf("sha256:0123456789ab\n");
    }
    return 0;
  }
  if (verb == "volume" && args.size() > 1 && args[1] == "ls") {
    for (const std::string& name : lines(variable(L"FAKE_DOCKER_VOLUMES"))) {
      if (name.find("crlvn") != std::string::npos) std::printf("%s\n", name.c_str());
    }
    return 0;
  }
  if (verb == "volume" && args.size() > 1 && args[1] == "rm") {
    for (size_t i = 2; i < args.size(); ++i) std::printf("%s\n", args[i].c_str());
    return 0;
  }
  return 0;
}
