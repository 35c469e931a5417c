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
class [[nodiscard]] Result {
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

namespace detail {
// The error of a failed result, as the enclosing function answers it.
template <class T, class E>
E take_error(Result<T, E>&& result) {
  if constexpr (std::is_same_v<E, Error>) {
    return Error{std::move(result).error()};
  } else {
    return std::move(result).error();
  }
}
}  // namespace detail

#define PLOVEX_TRY_CONCAT_INNER_(a, b) a##b
#define PLOVEX_TRY_CONCAT_(a, b) PLOVEX_TRY_CONCAT_INNER_(a, b)
#define PLOVEX_TRY_IMPL_(result, decl, ...)                             \
  auto result = (__VA_ARGS__);                                          \
  if (!result.ok()) return ::plovex::detail::take_error(std::move(result)); \
  decl = std::move(result).value()

// Early return of a failed step, binding the value of a successful one:
//   PLOVEX_TRY(auto file, open_below(scope, path));
//   PLOVEX_TRY(const std::string name, args.required<std::string>("name"));
//   PLOVEX_TRY(target, read.required<std::string>("target"));  // assigns to a variable in scope
// The first argument is a declaration (or a variable to assign to), the rest an expression of
// a Result type. When it fails, the enclosing function returns its error (it must answer a
// Result with the same error type); otherwise the value is moved into the declaration. The
// macro expands to several statements in the enclosing scope, so it cannot stand alone as the
// body of an unbraced if or loop, and a declaration with a top-level comma (a structured
// binding) must be written out.
#define PLOVEX_TRY(decl, ...) PLOVEX_TRY_IMPL_(PLOVEX_TRY_CONCAT_(plovex_try_result_, __COUNTER__), decl, __VA_ARGS__)

// The same for a step that has no value (a Status): returns its error, or goes on.
#define PLOVEX_TRY_STATUS(...)                                                      \
  do {                                                                              \
    auto plovex_try_status_ = (__VA_ARGS__);                                        \
    static_assert(std::is_same_v<std::remove_cvref_t<decltype(plovex_try_status_.value())>, ::plovex::Unit>, \
                  "PLOVEX_TRY_STATUS takes a step without a value; PLOVEX_TRY binds one"); \
    if (!plovex_try_status_.ok()) return ::plovex::detail::take_error(std::move(plovex_try_status_)); \
  } while (false)

}  // namespace plovex
