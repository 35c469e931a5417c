#pragma once
// The scripts injected at document start into the top frame of every application page.

#include <string>
#include <string_view>

namespace plovex::shell::gtk {

// The name of the script-message handler the bridge posts to.
inline constexpr const char* kMessageHandler = "plovex";

// The bridge (window.__PLOVEX__ with invoke(command, args)) carrying this run's secret, and
// the shell plugin's link script.
[[nodiscard]] std::string bridge_script(std::string_view token);

}  // namespace plovex::shell::gtk
