// Errors as values: every fallible operation returns Result<T>, and each
// caller that passes an error up prefixes it with the step that failed.
// Header-only, so every package down to platform can use it.
#pragma once

#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>

namespace coralvane {

// What went wrong, for callers that must decide on it. The message says it
// for people; the kind says it for code, so nobody matches message texts.
enum class ErrorKind {
  Other,
  Cancelled,     // the user declined a confirmation
  Interrupted,   // Ctrl-C or a termination signal
  NotFound,      // a file, program, site or row that is not there
  InvalidInput,  // outside data (archive, dump, flag, file) that is malformed
  Io,            // reading or writing a file failed
  Database,      // the database server refused or failed; Code is its error number
  Process,       // a child program failed; Code is its exit status
  Unsupported,   // a version, mode or name the program does not work with
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Other;
  // The server's error number for Database, the exit status for Process;
  // where a function says so, which of its checks failed.
  int code = 0;

  const std::string& what() const { return message; }
  bool is(ErrorKind k) const { return kind == k; }
  bool operator==(const Error&) const = default;
};

template <typename T = void>
using Result = tl::expected<T, Error>;

// Returns an unexpected value holding the message.
inline tl::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::Other,
                                  int code = 0) {
  return tl::unexpected<Error>(Error{std::move(message), kind, code});
}

// Returns prefix + the wrapped error's text, for "step: cause" chains. The
// cause's kind and code travel up with it.
inline tl::unexpected<Error> wrap(std::string_view prefix, const Error& cause) {
  return tl::unexpected<Error>(Error{std::string(prefix) + cause.message, cause.kind, cause.code});
}

}  // namespace coralvane

#define CV_CONCAT_INNER_(a, b) a##b
#define CV_CONCAT_(a, b) CV_CONCAT_INNER_(a, b)

// Evaluates a Result expression and returns its error from the enclosing
// function when it failed; otherwise yields nothing.
#define CV_TRY(expr)                                                                \
  do {                                                                              \
    auto cv_try_result_ = (expr);                                                   \
    if (!cv_try_result_) {                                                          \
      return tl::unexpected<::coralvane::Error>(std::move(cv_try_result_).error()); \
    }                                                                               \
  } while (0)

// Like CV_TRY but prefixes the error text.
#define CV_TRY_WRAP(prefix, expr)                                 \
  do {                                                            \
    auto cv_try_result_ = (expr);                                 \
    if (!cv_try_result_) {                                        \
      return ::coralvane::wrap((prefix), cv_try_result_.error()); \
    }                                                             \
  } while (0)

// Evaluates a Result<T> expression; on failure returns its error, otherwise
// moves the value into lhs, which may declare a variable:
//   CV_ASSIGN(auto header, ParseHeader(line));
//   CV_ASSIGN(size, readSize());
#define CV_ASSIGN(lhs, expr) CV_ASSIGN_IMPL_(CV_CONCAT_(cv_assign_, __LINE__), lhs, expr)
#define CV_ASSIGN_IMPL_(tmp, lhs, expr)                                        \
  auto tmp = (expr);                                                           \
  if (!tmp) return tl::unexpected<::coralvane::Error>(std::move(tmp).error()); \
  lhs = std::move(*tmp)

// CV_ASSIGN with the error text prefixed.
#define CV_ASSIGN_WRAP(lhs, prefix, expr) \
  CV_ASSIGN_WRAP_IMPL_(CV_CONCAT_(cv_assign_, __LINE__), lhs, prefix, expr)
#define CV_ASSIGN_WRAP_IMPL_(tmp, lhs, prefix, expr)         \
  auto tmp = (expr);                                         \
  if (!tmp) return ::coralvane::wrap((prefix), tmp.error()); \
  lhs = std::move(*tmp)
