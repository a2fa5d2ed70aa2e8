// What an operation that can fail gives back: no error, or the error code
// with the words a user needs (what went wrong and what to do, one sentence
// or more, without the program's name in front). Result<T> carries the value
// too, set only on success.
//
// The project's one failure type beside a bare std::error_code (for
// operations whose error needs no words of their own): no int-and-errno
// results, no std::string* out-parameters. Plain values; safe to copy
// between threads.
#pragma once

#include <string>
#include <system_error>
#include <utility>

namespace kx7 {

struct Outcome {
  std::error_code error;
  std::string text;  // empty on success

  [[nodiscard]] bool ok() const { return !error; }
  // A failure with its words.
  static Outcome Failed(std::error_code error, std::string text) {
    return {error, std::move(text)};
  }
};

template <class T>
struct Result : Outcome {
  T value{};

  static Result Of(T value) {
    Result result;
    result.value = std::move(value);
    return result;
  }
  static Result Failed(std::error_code error, std::string text) {
    Result result;
    result.error = error;
    result.text = std::move(text);
    return result;
  }
};

}  // namespace kx7
