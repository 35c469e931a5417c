#pragma once
// The application handle: what hooks and commands reach of the running application.
// Managed states are registered once, before the loop runs, and found by type.

#include <any>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace plovex::shell {

class AppHandle {
 public:
  explicit AppHandle(std::string identifier) : identifier_(std::move(identifier)) {}
  virtual ~AppHandle() = default;
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;

  // Registers a state of type T, constructed in place. Registering a type twice is a bug.
  template <class T, class... Args>
  T& manage(Args&&... args) {
    auto value = std::make_shared<T>(std::forward<Args>(args)...);
    auto [it, inserted] = states_.emplace(std::type_index(typeid(T)), value);
    if (!inserted) throw std::logic_error("state registered twice");
    return *value;
  }

  // The registered state of type T. Asking for a type never registered is a bug.
  template <class T>
  T& state() const {
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) throw std::logic_error("state not registered");
    return *std::any_cast<const std::shared_ptr<T>&>(it->second);
  }

  [[nodiscard]] const std::string& identifier() const noexcept { return identifier_; }

  // The application data directory: the XDG data directory joined with the identifier.
  // Empty when no data directory can be resolved.
  [[nodiscard]] virtual std::filesystem::path app_data_dir() const;

 private:
  std::string identifier_;
  std::unordered_map<std::type_index, std::any> states_;
};

}  // namespace plovex::shell
