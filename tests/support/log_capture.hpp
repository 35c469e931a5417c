#pragma once
// Capturing what the program logs: a sink that keeps every event of the loggers it is
// attached to, with its level.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "plovex/common/log.hpp"

namespace plovex::test_support {

class CapturedLog : public spdlog::sinks::base_sink<std::mutex> {
 public:
  struct Event {
    spdlog::level::level_enum level;
    std::string text;
  };

  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  // The texts of the events at `level`, in order.
  std::vector<std::string> texts(spdlog::level::level_enum level) {
    std::vector<std::string> out;
    for (auto& e : events()) {
      if (e.level == level) out.push_back(e.text);
    }
    return out;
  }
  // Every event as "LEVEL text", one a line.
  std::string text() {
    std::string out;
    for (auto& e : events()) {
      const auto level = spdlog::level::to_string_view(e.level);
      out.append(level.data(), level.size()).append(" ").append(e.text).append("\n");
    }
    return out;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    events_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<Event> events_;
};

// A capture attached to the loggers of `targets` for the life of the object. Attach before
// the code under test starts threads that log to them.
class LogCapture {
 public:
  explicit LogCapture(std::vector<std::string_view> targets) : sink_(std::make_shared<CapturedLog>()) {
    for (auto target : targets) {
      auto logger = plovex::logger(target);
      logger->sinks().push_back(sink_);
      loggers_.push_back(std::move(logger));
    }
  }
  ~LogCapture() {
    for (auto& logger : loggers_) std::erase(logger->sinks(), sink_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  [[nodiscard]] CapturedLog& log() { return *sink_; }
  [[nodiscard]] std::string text() { return sink_->text(); }

 private:
  std::shared_ptr<CapturedLog> sink_;
  std::vector<std::shared_ptr<spdlog::logger>> loggers_;
};

}  // namespace plovex::test_support
