#pragma once
// A value behind its own mutex. A holder that fails (throws) while holding the lock
// poisons it: every later user is answered with the poisoned-lock error instead.

#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>

#include "plovex/common/result.hpp"

namespace plovex {

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs fn(T&) under the lock and answers its result, or the poisoned-lock error when an
  // earlier holder failed. An exception from fn poisons the lock and propagates.
  template <class F>
  auto with(F&& fn) -> Result<std::conditional_t<std::is_void_v<std::invoke_result_t<F, T&>>, Unit,
                                                 std::invoke_result_t<F, T&>>> {
    std::lock_guard lock(mutex_);
    if (poisoned_) return Error{std::string(kPoisonedLockText)};
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F, T&>>) {
        std::forward<F>(fn)(value_);
        return Unit{};
      } else {
        return std::forward<F>(fn)(value_);
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  // Runs fn(T&) under the lock, poisoned or not: for letting go of what the value holds
  // when nothing else may be done with it any more.
  template <class F>
  void with_even_if_poisoned(F&& fn) {
    std::lock_guard lock(mutex_);
    std::forward<F>(fn)(value_);
  }

  // A copy of the value, or the poisoned-lock error.
  Result<T> copy() {
    return with([](T& v) { return v; });
  }

  [[nodiscard]] bool poisoned() {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace plovex
