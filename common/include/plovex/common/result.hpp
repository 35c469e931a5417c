#pragma once
// Errors as values: a result is either a value or an error text.

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace plovex {

struct Error {
  std::string message;
};

template <class T>
class Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit by design

  [[nodiscard]] bool ok() const noexcept { return data_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  [[nodiscard]] T& value() & { assert(ok()); return std::get<0>(data_); }
  [[nodiscard]] const T& value() const& { assert(ok()); return std::get<0>(data_); }
  [[nodiscard]] T&& value() && { assert(ok()); return std::get<0>(std::move(data_)); }
  [[nodiscard]] const std::string& error() const { assert(!ok()); return std::get<1>(data_).message; }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, Error> data_;
};

// A result with no value: success, or an error text.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

inline Error error(std::string message) { return Error{std::move(message)}; }

}  // namespace plovex
