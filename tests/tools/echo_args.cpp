// A Windows program for the process tests: prints each argument it was
// given on a line of its own (UTF-8), then its standard input, and exits
// with the code in ECHO_ARGS_EXIT. With ECHO_ARGS_SLEEP it sleeps that many
// milliseconds first.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string narrow(const wchar_t* wide) {
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(length > 0 ? length - 1 : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Bytes as they are: no line ends turned into CR LF.
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stdin), _O_BINARY);
  if (const wchar_t* sleep = ::_wgetenv(L"ECHO_ARGS_SLEEP"))
    ::Sleep(std::wcstoul(sleep, nullptr, 10));
  for (int i = 1; i < argc; ++i) std::printf("%s\n", narrow(argv[i]).c_str());
  if (::_wgetenv(L"ECHO_ARGS_STDIN")) {
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
      std::fwrite(buffer, 1, got, stdout);
  }
  std::fflush(stdout);
  const wchar_t* code = ::_wgetenv(L"ECHO_ARGS_EXIT");
  return code ? static_cast<int>(std::wcstol(code, nullptr, 10)) : 0;
}
