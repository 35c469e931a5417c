/*
 * Runs one piece of work on a thread with a chosen stack size and waits for it to end. The
 * caller's ThreadJob carries the work in and any failure out; a failure to start the thread or in
 * the work itself prints a line to stderr and exits the process.
 */
#include "plovex/shell/startup.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace plovex::shell {

namespace {

struct ThreadJob {
  const std::function<void()>* work;
  std::string failure;
  bool failed = false;
};

void* thread_main(void* data) {
  auto* job = static_cast<ThreadJob*>(data);
  pthread_setname_np(pthread_self(), "app-context");
  try {
    (*job->work)();
  } catch (const std::exception& e) {
    job->failed = true;
    job->failure = e.what();
  } catch (...) {
    job->failed = true;
    job->failure = "unknown failure";
  }
  return nullptr;
}

[[noreturn]] void fatal(std::string_view text, const std::string& detail) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(text.size()), text.data(), detail.c_str());
  std::fflush(stderr);
  std::exit(kFatalExitStatus);
}

}  // namespace

void run_on_context_thread(const std::function<void()>& work, std::size_t stack_size) {
  ThreadJob job{&work, {}, false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The pthread calls return their error number, so a refused stack size skips the creation and
  // reaches strerror through the same rc.
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(kThreadFailedText, std::strerror(rc));
  // The thread writes to job on this stack frame, so it must have ended before job.failed is read.
  pthread_join(thread, nullptr);
  if (job.failed) fatal(kContextPanickedText, job.failure);
}

}  // namespace plovex::shell
