#pragma once
// Building the application context on a thread of its own, with a large stack, before the
// event loop starts. A failure there is fatal: a line on standard error, exit status 101.

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

namespace plovex::shell {

inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
inline constexpr int kFatalExitStatus = 101;
inline constexpr std::string_view kThreadFailedText = "unable to create thread with 8MiB stack";
inline constexpr std::string_view kContextPanickedText =
    "the generated application context panicked during creation";

// Runs `work` on a new thread with a stack of `stack_size` bytes and waits for it. When the
// thread cannot be created, writes "unable to create thread with 8MiB stack: <reason>";
// when `work` throws, writes the panicked line with the failure; either way it exits 101.
void run_on_context_thread(const std::function<void()>& work, std::size_t stack_size = kContextStackSize);

template <class T>
T build_on_context_thread(const std::function<T()>& build) {
  std::optional<T> built;
  run_on_context_thread([&] { built.emplace(build()); });
  return std::move(*built);
}

}  // namespace plovex::shell
