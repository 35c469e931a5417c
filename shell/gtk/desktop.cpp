// The desktop around the window: its default handler for addresses the window does not open.

#include <string>

#include <fmt/format.h>

#include "impl.hpp"

namespace plovex::shell::gtk {

Status open_with_desktop(const std::string& address, GtkWindow* parent) {
  GObjectPtr<GAppLaunchContext> launch;
  if (parent != nullptr) {
    launch.reset(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(parent)))));
  }
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(address.c_str(), launch.get(), &raw)) {
    GErrorPtr error(raw);
    return Error{fmt::format("failed to open {}: {}", address, error ? error->message : "unknown error")};
  }
  return ok_status();
}

}  // namespace plovex::shell::gtk
