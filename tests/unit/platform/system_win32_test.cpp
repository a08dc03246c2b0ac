// The Windows layer under the system it was written for (or wine): text
// at the system calls, the lock, the environment, processes and probes.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/command_line.h"
#include "platform/file_lock.h"
#include "platform/fs.h"
#include "platform/net.h"
#include "platform/net_probe.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/win32.h"
// After windows.h, which it needs.
#include <sddl.h>

#include "support/testutil.h"

namespace coralvane::platform {
namespace {

namespace fs = std::filesystem;
using coralvane::testing::ScopedEnv;
using coralvane::testing::TempDir;

// The names cover plain ASCII, accented Latin, CJK, a character outside the basic plane, and both
// path separators; the last name must come back exactly as written, separators included, not
// normalised.
const char* const kNames[] = {"plain", "Zürich", "日本語のファイル", "emoji 😀 名前", "ß\\ü/é"};

TEST(Win32Text, Utf8AndWideRoundTrip) {
  EXPECT_EQ(Widen(""), L"");
  EXPECT_EQ(Widen("Zürich"), L"Z\u00fcrich");
  EXPECT_EQ(Widen("😀"), L"\U0001F600") << "a character outside the basic plane takes two units";
  for (const char* name : kNames) {
    EXPECT_EQ(Narrow(Widen(name)), name);
    EXPECT_EQ(PathString(FsPath(name)), name);
  }
  // GenericPathString turns each backslash into a forward slash and leaves the non-ASCII letters
  // as they are.
  EXPECT_EQ(GenericPathString(FsPath("C:\\Users\\Jörg\\site")), "C:/Users/Jörg/site");
}

TEST(Win32Text, FilesWithNonAsciiNamesAreCreatedListedAndRemoved) {
  TempDir tmp;
  const std::string dir = PathString(tmp.path()) + "\\Ordner ä 日本";
  ASSERT_TRUE(MakeDir(dir));
  EXPECT_EQ(*LinkType(dir), EntryType::directory);
  for (const char* name : {"Zürich.sql", "日本語.txt", "emoji 😀.crlvn"}) {
    const std::string path = dir + "\\" + name;
    // The file is written through OpenFile and read back through OpenStream and std::ifstream, so
    // each way of opening a file is shown to accept the same UTF-8 name.
    std::FILE* out = OpenFile(path, "wb");
    ASSERT_NE(out, nullptr) << path;
    std::fputs(name, out);
    std::fclose(out);
    auto in = OpenStream(path, false, true, 0644);
    ASSERT_TRUE(in) << in.error().message;
    // Reading at most sizeof buffer - 1 bytes leaves the zero-filled last byte in place as the
    // terminator that EXPECT_STREQ needs.
    char buffer[64] = {};
    std::fread(buffer, 1, sizeof buffer - 1, *in);
    std::fclose(*in);
    EXPECT_STREQ(buffer, name);
    std::ifstream stream(FsPath(path), std::ios::binary);
    EXPECT_TRUE(stream.is_open()) << "a stream opened from the UTF-8 name";
  }
  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator(FsPath(dir))) {
    listed.push_back(PathString(entry.path().filename()));
  }
  // Directory order is unspecified, so the names are sorted by byte value: 'Z' (0x5A) comes before
  // 'e' (0x65), which comes before the UTF-8 lead byte 0xE6 of 日.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"Zürich.sql", "emoji 😀.crlvn", "日本語.txt"}));
  // RemoveFile returns 0 on success, and LinkType then reports the entry as missing instead of
  // returning an error.
  EXPECT_EQ(RemoveFile(dir + "\\Zürich.sql"), 0);
  EXPECT_EQ(*LinkType(dir + "\\Zürich.sql"), EntryType::missing);
  // Making a directory that already exists fails with the errno-style code EEXIST.
  auto made = MakeDir(dir);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().code, EEXIST);
}

TEST(Win32FileLock, RefusesASecondHolderUntilReleased) {
  TempDir tmp;
  const std::string path = PathString(tmp.path()) + "\\läuft.lock";
  FileLock first;
  ASSERT_TRUE(first.Acquire(path));
  EXPECT_TRUE(first.held());
  FileLock second;
  // While the first holder keeps the lock, a second FileLock on the same path fails with a fixed
  // message and does not count itself as holding it.
  auto refused = second.Acquire(path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "another instance is already running");
  EXPECT_FALSE(second.held());
  first.Release();
  // Once the first holder releases the lock, another FileLock can take it. A lock taken inside the
  // block below is still refused while the second one holds it.
  EXPECT_TRUE(second.Acquire(path));
  {
    FileLock scoped;
    EXPECT_FALSE(scoped.Acquire(path));
  }
  second.Release();
  // The same FileLock object can be used again after Release. A path whose directory does not
  // exist fails, with the system's error text in the message.
  auto missing = first.Acquire(PathString(tmp.path()) + "\\missing\\run.lock");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("No such file or directory"), std::string::npos)
      << missing.error().message;
}

// The hosts path is built from SystemRoot with backslashes turned into forward slashes, and falls
// back to C:/Windows when SystemRoot is unset. Each ScopedEnv restores the variable when its block
// ends.
TEST(Win32System, HostsFileLivesUnderSystemRoot) {
  {
    ScopedEnv root("SystemRoot", std::string("D:\\Windows Server"));
    EXPECT_EQ(DefaultHostsFilePath(), "D:/Windows Server/System32/drivers/etc/hosts");
  }
  {
    ScopedEnv root("SystemRoot", std::nullopt);
    EXPECT_EQ(DefaultHostsFilePath(), "C:/Windows/System32/drivers/etc/hosts");
  }
}

// The console's size and virtual-terminal mode, on a console of the test's
// own: its standard output is a pipe, which has neither.
TEST(Win32Console, SizeAndVirtualTerminalMode) {
  const bool made = ::AllocConsole();  // fails when one is attached already
  HANDLE console =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  // CONOUT$ names the active console screen buffer whatever the standard handles point at, so this
  // handle reaches the console even though standard output is a pipe.
  if (console == INVALID_HANDLE_VALUE) {
    const std::string why = ErrorText(::GetLastError());
    if (made) ::FreeConsole();
    // Wine makes a console only for a program started on a terminal; the
    // run that provides one says so.
    if (std::getenv("CORALVANE_TEST_HAS_TERMINAL")) FAIL() << "no console: " << why;
    GTEST_SKIP() << "no console here: " << why;
  }
  // The functions under test are expected to work through standard output, so the console is
  // swapped in as standard output only while they run; the old handle is kept to put back.
  HANDLE saved = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::SetStdHandle(STD_OUTPUT_HANDLE, console);
  const std::optional<ConsoleSize> size = GetConsoleSize();
  const Result<void> enabled = EnableVirtualTerminal();
  // Every reading is taken before the handle is restored and the console freed, so the ASSERTs
  // below, which return early, can never leave standard output swapped or an allocated console
  // behind.
  DWORD mode = 0;
  const bool read = ::GetConsoleMode(console, &mode);
  const UINT codePage = ::GetConsoleOutputCP();
  ::SetStdHandle(STD_OUTPUT_HANDLE, saved);
  ::CloseHandle(console);
  if (made) ::FreeConsole();

  ASSERT_TRUE(size);
  EXPECT_GT(size->columns, 0);
  EXPECT_GT(size->rows, 0);
  ASSERT_TRUE(enabled) << enabled.error().message;
  ASSERT_TRUE(read);
  EXPECT_TRUE(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  // Enabling virtual-terminal mode is expected to switch the output code page to UTF-8 as well, so
  // that the UTF-8 text the program writes shows correctly.
  EXPECT_EQ(codePage, static_cast<UINT>(CP_UTF8));
}

TEST(Win32System, ProcessFactsAndEnvironment) {
  EXPECT_TRUE(IsWindows());
  EXPECT_TRUE(IsElevated()) << "the token's elevation can be read";
  auto exe = ExecutablePath();
  ASSERT_TRUE(exe) << exe.error().message;
  // Only the end of the path is checked, because the test binary's directory depends on the build.
  EXPECT_TRUE(exe->ends_with("unit_platform.exe")) << *exe;

  // With std::nullopt, ScopedEnv removes the variable for the rest of the test and restores its
  // earlier state afterwards.
  ScopedEnv saved("CORALVANE_TEST_VAR", std::nullopt);
  EXPECT_EQ(GetEnv("CORALVANE_TEST_VAR"), std::nullopt);
  ASSERT_TRUE(SetEnv("CORALVANE_TEST_VAR", "Wert mit ü und 日本"));
  EXPECT_EQ(GetEnv("CORALVANE_TEST_VAR"), std::string("Wert mit ü und 日本"));
  // An empty value is not the same as an unset variable: GetEnv returns an empty string here, and
  // std::nullopt only after UnsetEnv.
  ASSERT_TRUE(SetEnv("CORALVANE_TEST_VAR", ""));
  EXPECT_EQ(GetEnv("CORALVANE_TEST_VAR"), std::string());
  UnsetEnv("CORALVANE_TEST_VAR");
  EXPECT_EQ(GetEnv("CORALVANE_TEST_VAR"), std::nullopt);
  // A name that contains '=' is refused.
  EXPECT_FALSE(SetEnv("BAD=NAME", "x"));

  ScopedEnv profile("USERPROFILE", std::string("C:\\Users\\Jörg"));
  EXPECT_EQ(HomeDir(), "C:\\Users\\Jörg");

  // IsLetterOrDigit takes a code point. Here ü is a letter and the Arabic-Indic digit three is a
  // digit, both outside ASCII; the em dash is punctuation.
  EXPECT_TRUE(IsLetterOrDigit(U'ü'));
  EXPECT_TRUE(IsLetterOrDigit(U'٣'));
  EXPECT_FALSE(IsLetterOrDigit(U'—'));
  // Because 1970 has 365 days, 86400 * 365 seconds lands on 1 January 1971, and tm_year counts
  // from 1900, giving 71. Converting back gives the same number of seconds.
  std::tm calendar = UtcCalendar(86400 * 365);
  EXPECT_EQ(calendar.tm_year, 71);
  EXPECT_EQ(FromUtcCalendar(calendar), 86400 * 365);
}

// Whether the program runs under wine, which keeps no access list of a
// file's own: it reports one made from the Unix permission bits.
bool underWine() {
  // ntdll exports wine_get_version only under wine. GetModuleHandleW takes no reference, so
  // nothing has to be freed.
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// An access list holds exactly the user and the administrators, each with
// full access, and is protected from inheritance.
void expectUserAndAdministratorsOnly(PSECURITY_DESCRIPTOR descriptor) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  // The control flags show whether the DACL is protected, that is, whether it blocks entries
  // inherited from the parent folder.
  ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED) << "nothing inherited from the folder";
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL acl = nullptr;
  ASSERT_TRUE(::GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted));
  ASSERT_TRUE(present && acl != nullptr) << "a missing list would let everybody in";

  HANDLE token = nullptr;
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  // The first call passes no buffer and fails on purpose; its only job is to report in userSize
  // how many bytes the TokenUser data needs.
  DWORD userSize = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &userSize);
  std::vector<BYTE> user(userSize);
  ASSERT_TRUE(::GetTokenInformation(token, TokenUser, user.data(), userSize, &userSize));
  ::CloseHandle(token);
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD adminsSize = sizeof admins;
  // The SID of the built-in Administrators group is built locally, so it can be compared with the
  // second entry.
  ASSERT_TRUE(::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &adminsSize));

  std::vector<PSID> allowed;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(acl, i, &ace));
    // Every entry must be an allow entry, so a deny entry or any other kind fails here before its
    // layout is read as ACCESS_ALLOWED_ACE.
    ASSERT_EQ(static_cast<ACE_HEADER*>(ace)->AceType, ACCESS_ALLOWED_ACE_TYPE) << "entry " << i;
    auto* allow = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // Masking with FILE_ALL_ACCESS before comparing requires each of its bits to be granted, while
    // allowing extra generic bits.
    EXPECT_EQ(allow->Mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
    // SidStart is the first DWORD of the SID stored inside the entry, so its address is the SID
    // itself.
    allowed.push_back(&allow->SidStart);
  }
  // The order is checked as well as the count: the user comes first, then the administrators.
  ASSERT_EQ(allowed.size(), 2U);
  EXPECT_TRUE(::EqualSid(allowed[0], reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid));
  EXPECT_TRUE(::EqualSid(allowed[1], admins));
}

// The hand-over file's access list: the user and the administrators (the
// elevated copy may run as another one), nothing else.
TEST(Win32System, PrivateFilesAreForTheUserAndTheAdministratorsOnly) {
  auto text = PrivateFileSecurity();
  ASSERT_TRUE(text) << text.error().message;
  PSECURITY_DESCRIPTOR made = nullptr;
  // PrivateFileSecurity gives the descriptor as SDDL text. Converting it allocates the binary form
  // with LocalAlloc, which is why it is freed with LocalFree once checked.
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(text->c_str(), SDDL_REVISION_1,
                                                                     &made, nullptr))
      << ErrorText(::GetLastError());
  expectUserAndAdministratorsOnly(made);
  ::LocalFree(made);

  TempDir dir;
  auto path = WritePrivateFile(dir.str(), "p-", "secret");
  ASSERT_TRUE(path) << path.error().message;
  // The skip comes after the write, so under wine writing the private file is still tested; only
  // reading its access list back is left out.
  if (underWine()) GTEST_SKIP() << "wine keeps no access list of a file's own";
  const std::wstring wide = Widen(*path);
  DWORD size = 0;
  ::GetFileSecurityW(wide.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  ASSERT_GT(size, 0U) << ErrorText(::GetLastError());
  std::vector<BYTE> buffer(size);
  ASSERT_TRUE(
      ::GetFileSecurityW(wide.c_str(), DACL_SECURITY_INFORMATION, buffer.data(), size, &size));
  expectUserAndAdministratorsOnly(buffer.data());
}

// The helper program, as a Windows path (the build names it by its Unix
// path, which wine serves as drive Z:).
std::string echoArgs() {
  // ECHO_ARGS_TOOL comes from the build. A path that starts with '/' is a Unix path, and prefixing
  // Z: turns for example /build/echo_args.exe into Z:/build/echo_args.exe.
  std::string path = ECHO_ARGS_TOOL;
  if (path.starts_with("/")) path = "Z:" + path;
  return path;
}

TEST(Win32Process, ArgumentsInputAndEnvironmentArriveUnchanged) {
  // Each argument tests the command-line quoting: an empty argument, blanks, embedded quotes, a
  // trailing backslash before the closing quote, a backslash before a quote, shell metacharacters
  // with %PATH% that must not be expanded, and non-ASCII text.
  const std::vector<std::string> args = {echoArgs(),
                                         "plain",
                                         "",
                                         "two words",
                                         "say \"hi\"",
                                         "C:\\dir with blank\\",
                                         "back\\\"slash",
                                         "a&b|c<d>e^f%PATH%",
                                         "Zürich 日本 😀"};
  ProcessOptions options;
  options.args = args;
  options.input = "from stdin ü\n";
  // The helper is expected to echo its standard input after its arguments and then exit with
  // status 3. These are the settings that make it do so.
  options.env = {{"ECHO_ARGS_STDIN", "1"}, {"ECHO_ARGS_EXIT", "3"}};
  auto result = RunProcess(options);
  ASSERT_TRUE(result) << result.error().message;
  std::string expected;
  // The helper prints each argument after its own name on a line of its own, so index 0 is left
  // out of the expected output.
  for (size_t i = 1; i < args.size(); ++i) expected += args[i] + "\n";
  EXPECT_EQ(result->out, expected + "from stdin ü\n");
  EXPECT_EQ(result->exitCode, 3);
  // RunProcess succeeds even with a nonzero exit status; CheckExit is what turns that status into
  // an error, prefixed with the given name.
  auto checked = CheckExit("echo_args", *result);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "echo_args: exit status 3");
}

TEST(Win32Process, KillsAtTheDeadline) {
  ProcessOptions options;
  options.args = {echoArgs(), "late"};
  // The helper sleeps 20000 ms, which is far past the 500 ms deadline, so only killing it can end
  // the run early.
  options.env = {{"ECHO_ARGS_SLEEP", "20000"}};
  options.timeout = std::chrono::milliseconds(500);
  const auto started = std::chrono::steady_clock::now();
  auto result = RunProcess(options);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(result->timedOut);
  // The 10 s bound leaves room for a slow start and still proves the 20 s sleep was cut short. A
  // timeout is reported as a result with timedOut set, not as an error.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(CheckExit("echo_args", *result).error().message, "echo_args: timed out");
}

TEST(Win32Process, LooksProgramsUpWithTheirExtensionsAndRunsNoBatchFile) {
  TempDir tmp;
  const std::string dir = PathString(tmp.path()) + "\\bin ä";
  ASSERT_TRUE(MakeDir(dir));
  // The helper is copied under a hyphenated name into a directory whose name has a blank and
  // non-ASCII text, so the lookup through PATH is tested on such a path.
  fs::copy_file(FsPath(echoArgs()), FsPath(dir + "\\fake-docker.exe"));
  // An empty .cmd file is enough, because a batch file must be refused before anything runs.
  std::FILE* batch = OpenFile(dir + "\\script.cmd", "wb");
  ASSERT_NE(batch, nullptr);
  std::fclose(batch);
  ScopedEnv path("PATH", dir);
  // PATHEXT is set explicitly so the lookup does not depend on the machine's own list.
  ScopedEnv extensions("PATHEXT", std::string(".COM;.EXE;.BAT;.CMD"));
  // A bare name is found by trying each extension from PATHEXT in turn. An explicit .exe is found
  // as it is, and a name found nowhere gives an empty string rather than an error.
  EXPECT_EQ(FindExecutable("fake-docker"), dir + "\\fake-docker.exe");
  EXPECT_EQ(FindExecutable("fake-docker.exe"), dir + "\\fake-docker.exe");
  EXPECT_EQ(FindExecutable("missing"), "");

  ProcessOptions options;
  // The first argument is the bare name, resolved through PATH as above. The helper echoes only
  // the arguments that follow it.
  options.args = {"fake-docker", "compose", "version"};
  options.workingDir = dir;
  auto ran = RunProcess(options);
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran->out, "compose\nversion\n");

  // "script" resolves through .CMD to the batch file, which RunProcess refuses to run.
  options.args = {"script"};
  auto refused = RunProcess(options);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("batch file"), std::string::npos);

  options.args = {"missing"};
  auto missing = RunProcess(options);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing: executable file not found in $PATH");

  options.args = {"fake-docker"};
  // A working directory that does not exist is reported with kind NotFound and a message that
  // names the working directory.
  options.workingDir = dir + "\\nowhere";
  auto noDir = RunProcess(options);
  ASSERT_FALSE(noDir);
  EXPECT_EQ(noDir.error().kind, ErrorKind::NotFound);
  EXPECT_NE(noDir.error().message.find("working directory"), std::string::npos);
}

TEST(Win32Net, ProbesSeeAListenerAndItsAbsence) {
  WSADATA data;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The address is zero-initialised, so the port is 0 and the system picks a free one; getsockname
  // then reads back which port it chose.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  int length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);

  // IsListenRefused is true when another socket already holds the port. After closesocket the same
  // port can be bound again, and connects to it fail.
  EXPECT_TRUE(IsListenRefused("127.0.0.1", port)) << "the port is held";
  EXPECT_TRUE(IsIPv4ConnectAccepted("127.0.0.1", port, std::chrono::seconds(2)));
  EXPECT_FALSE(IsTcpConnectionRefused("127.0.0.1", port));
  ::closesocket(listener);
  EXPECT_FALSE(IsListenRefused("127.0.0.1", port)) << "the port is free again";
  EXPECT_FALSE(IsIPv4ConnectAccepted("127.0.0.1", port, std::chrono::seconds(2)));
  // An unparseable address gives false here, whereas IsLoopbackAddress gives std::nullopt for one.
  // That function counts the whole 127/8 range and ::1 as loopback.
  EXPECT_FALSE(IsListenRefused("not an address", port));
  EXPECT_EQ(IsLoopbackAddress("127.3.2.1"), true);
  EXPECT_EQ(IsLoopbackAddress("::1"), true);
  EXPECT_EQ(IsLoopbackAddress("10.0.0.1"), false);
  EXPECT_EQ(IsLoopbackAddress("host"), std::nullopt);
  const auto addresses = InterfaceAddresses();
  EXPECT_FALSE(addresses.empty());
}

}  // namespace
}  // namespace coralvane::platform
