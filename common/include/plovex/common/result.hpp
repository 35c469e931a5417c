#pragma once
// Errors as values: a result is either a value or an error. The error is an error text
// (Error) unless a module names a richer one (the HTTP client's TransportError, the platform
// client's ApiError).

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace plovex {

struct Error {
  std::string message;
};

template <class T, class E = Error>
class Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(E error) : data_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit by design

  [[nodiscard]] bool ok() const noexcept { return data_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  [[nodiscard]] T& value() & { assert(ok()); return std::get<0>(data_); }
  [[nodiscard]] const T& value() const& { assert(ok()); return std::get<0>(data_); }
  [[nodiscard]] T&& value() && { assert(ok()); return std::get<0>(std::move(data_)); }

  // The error; for a plain Error, its text.
  [[nodiscard]] decltype(auto) error() const& {
    assert(!ok());
    if constexpr (std::is_same_v<E, Error>) {
      return (std::get<1>(data_).message);
    } else {
      return (std::get<1>(data_));
    }
  }
  [[nodiscard]] decltype(auto) error() && {
    assert(!ok());
    if constexpr (std::is_same_v<E, Error>) {
      return std::move(std::get<1>(data_).message);
    } else {
      return std::move(std::get<1>(data_));
    }
  }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, E> data_;
};

// A result with no value: success, or an error text.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

inline Error error(std::string message) { return Error{std::move(message)}; }

// Reads `expr` (a Result) into `var`, or returns its error from the enclosing function: the
// first failing step's error becomes the caller's answer.
#define PLOVEX_TRY(var, expr) \
  auto var = (expr);          \
  if (!(var)) return ::plovex::Error{(var).error()}

}  // namespace plovex
