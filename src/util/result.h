// Errors as values: every fallible operation returns Result<T>, and each
// caller that passes an error up prefixes it with the step that failed.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

namespace coralvane {

struct Error {
  std::string message;

  const std::string& what() const { return message; }
  bool operator==(const Error&) const = default;
};

template <typename T = void>
using Result = tl::expected<T, Error>;

// Returns an unexpected value holding the message.
inline tl::unexpected<Error> fail(std::string message) {
  return tl::unexpected<Error>(Error{std::move(message)});
}

// Returns prefix + the wrapped error's text, for "step: cause" chains.
inline tl::unexpected<Error> wrap(std::string_view prefix, const Error& cause) {
  return tl::unexpected<Error>(Error{std::string(prefix) + cause.message});
}

}  // namespace coralvane

// Evaluates a Result expression and returns its error from the enclosing
// function when it failed; otherwise yields nothing.
#define CV_TRY(expr)                                         \
  do {                                                       \
    auto cv_try_result_ = (expr);                            \
    if (!cv_try_result_) {                                   \
      return tl::unexpected<::coralvane::Error>(             \
          std::move(cv_try_result_).error());                \
    }                                                        \
  } while (0)

// Like CV_TRY but prefixes the error text.
#define CV_TRY_WRAP(prefix, expr)                                 \
  do {                                                            \
    auto cv_try_result_ = (expr);                                 \
    if (!cv_try_result_) {                                        \
      return ::coralvane::wrap((prefix), cv_try_result_.error()); \
    }                                                             \
  } while (0)
