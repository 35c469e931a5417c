// The window and webview plugins: what the page may ask of its window, and the shell's own
// toggles (maximise, developer tools). Sizes and positions are physical pixels.

#include <fmt/format.h>

#include "impl.hpp"
#include "plovex/shell/args.hpp"
#include "plovex/shell/channel.hpp"

namespace plovex::shell::gtk {

using nlohmann::json;

namespace {

json size_json(int w, int h) { return json{{"width", w}, {"height", h}}; }
json point_json(int x, int y) { return json{{"x", x}, {"y", y}}; }

json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry;
  GdkRectangle work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const char* model = gdk_monitor_get_model(monitor);
  return json{{"name", model ? json(model) : json(nullptr)},
              {"size", size_json(geometry.width * scale, geometry.height * scale)},
              {"position", point_json(geometry.x * scale, geometry.y * scale)},
              {"workArea",
               {{"size", size_json(work.width * scale, work.height * scale)},
                {"position", point_json(work.x * scale, work.y * scale)}}},
              {"scaleFactor", static_cast<double>(scale)}};
}

GdkWindowState state_of(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

// The window named by the optional `label` argument, else the caller's.
Result<Window*> target_window(Application::Impl& app, const json& args, std::string_view command,
                              const Caller& caller) {
  auto label = arg_optional_string(args, "label", command);
  if (!label) return Error{label.error()};
  const std::string name = label.value().value_or(caller.window_label);
  Window* w = app.window(name);
  if (w == nullptr) return Error{fmt::format("window not found: {}", name)};
  return w;
}

}  // namespace

CommandResult window_command(Application::Impl& app, std::string_view command, const json& args,
                             const Caller& caller) {
  GdkDisplay* display = gdk_display_get_default();
  if (command == "get_all_windows") {
    json labels = json::array();
    for (const auto& w : app.windows) labels.push_back(w->config.label);
    return labels;
  }
  if (command == "available_monitors") {
    json list = json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return list;
  }
  if (command == "primary_monitor") {
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (primary == nullptr && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
    return monitor_json(primary);
  }
  if (command == "monitor_from_point") {
    auto x = arg_number(args, "x", command);
    if (!x) return Error{x.error()};
    auto y = arg_number(args, "y", command);
    if (!y) return Error{y.error()};
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle g;
      gdk_monitor_get_geometry(m, &g);
      const int s = gdk_monitor_get_scale_factor(m);
      if (x.value() >= g.x * s && x.value() < (g.x + g.width) * s && y.value() >= g.y * s && y.value() < (g.y + g.height) * s) {
        return monitor_json(m);
      }
    }
    return json(nullptr);
  }
  if (command == "cursor_position") {
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return Error{"no pointer device"};
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y);
    const int s = m ? gdk_monitor_get_scale_factor(m) : 1;
    return point_json(x * s, y * s);
  }

  auto target = target_window(app, args, command, caller);
  if (!target) return Error{target.error()};
  GtkWindow* window = target.value()->window;
  GtkWidget* widget = GTK_WIDGET(window);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  const int scale = gtk_widget_get_scale_factor(widget);
  const GdkWindowState state = state_of(window);

  if (command == "inner_size") {
    int w = 0, h = 0;
    gtk_window_get_size(window, &w, &h);
    return size_json(w * scale, h * scale);
  }
  if (command == "outer_size" || command == "outer_position") {
    GdkRectangle frame{};
    if (gdk) gdk_window_get_frame_extents(gdk, &frame);
    return command == "outer_size" ? size_json(frame.width * scale, frame.height * scale)
                                   : point_json(frame.x * scale, frame.y * scale);
  }
  if (command == "inner_position") {
    int x = 0, y = 0;
    if (gdk) gdk_window_get_origin(gdk, &x, &y);
    return point_json(x * scale, y * scale);
  }
  if (command == "scale_factor") return json(static_cast<double>(scale));
  if (command == "title") return json(std::string(gtk_window_get_title(window) ? gtk_window_get_title(window) : ""));
  if (command == "current_monitor") {
    return gdk ? monitor_json(gdk_display_get_monitor_at_window(display, gdk)) : json(nullptr);
  }
  if (command == "theme") {
    gboolean dark = FALSE;
    GCharPtr theme_name;
    {
      gchar* name = nullptr;
      g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &name, nullptr);
      theme_name.reset(name);
    }
    const bool named_dark = theme_name && std::string_view(theme_name.get()).ends_with("-dark");
    return json((dark || named_dark) ? "dark" : "light");
  }
  if (command == "is_fullscreen") return json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (command == "is_maximized") return json((state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
  if (command == "is_minimized") return json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (command == "is_always_on_top") return json((state & GDK_WINDOW_STATE_ABOVE) != 0);
  if (command == "is_focused") return json(gtk_window_is_active(window) != FALSE);
  if (command == "is_visible") return json(gtk_widget_is_visible(widget) != FALSE);
  if (command == "is_decorated") return json(gtk_window_get_decorated(window) != FALSE);
  if (command == "is_resizable" || command == "is_maximizable") return json(gtk_window_get_resizable(window) != FALSE);
  if (command == "is_minimizable") return json(true);
  if (command == "is_closable") return json(gtk_window_get_deletable(window) != FALSE);
  if (command == "is_enabled") return json(gtk_widget_is_sensitive(widget) != FALSE);
  if (command == "internal_toggle_maximize") {
    if (gtk_window_get_resizable(window)) {
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
    }
    return json(nullptr);
  }
  return Error{fmt::format("Command plugin:window|{} not supported", command)};
}

CommandResult webview_command(Application::Impl& app, std::string_view command, const json& args,
                              const Caller& caller) {
  if (command == "get_all_webviews") {
    json list = json::array();
    for (const auto& w : app.windows) list.push_back({{"label", w->config.label}, {"windowLabel", w->config.label}});
    return list;
  }
  auto target = target_window(app, args, command, caller);
  if (!target) return Error{target.error()};
  Window& w = *target.value();
  GtkWidget* view = GTK_WIDGET(w.view);
  const int scale = gtk_widget_get_scale_factor(view);
  if (command == "webview_size") {
    return size_json(gtk_widget_get_allocated_width(view) * scale, gtk_widget_get_allocated_height(view) * scale);
  }
  if (command == "webview_position") {
    GtkAllocation a;
    gtk_widget_get_allocation(view, &a);
    return point_json(a.x * scale, a.y * scale);
  }
  if (command == "internal_toggle_devtools") {
    // The inspector exists only where the build enables the developer tools.
    if (webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(w.view))) {
      WebKitWebInspector* inspector = webkit_web_view_get_inspector(w.view);
      if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
        webkit_web_inspector_close(inspector);
      } else {
        webkit_web_inspector_show(inspector);
      }
    }
    return json(nullptr);
  }
  return Error{fmt::format("Command plugin:webview|{} not supported", command)};
}

CommandResult event_command(Application::Impl& app, std::string_view command, const json& args,
                            const Caller& caller) {
  if (command == "listen") return app.events.listen(caller.window_label, args);
  if (command == "unlisten") return app.events.unlisten(args);
  if (command != "emit" && command != "emit_to") {
    return Error{fmt::format("Command plugin:event|{} not supported", command)};
  }
  auto deliveries = app.events.emit(args, command);
  if (!deliveries) return Error{deliveries.error()};
  deliver_events(app, deliveries.value());
  return json(nullptr);
}

void deliver_events(Application::Impl& app, const std::vector<EventDelivery>& deliveries) {
  for (const auto& d : deliveries) {
    Window* w = app.window(d.window);
    if (w == nullptr) continue;
    auto script = fmt::format("window.__PLOVEX__ && window.__PLOVEX__.deliver({}, {});", d.handler, reply_json(d.message));
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

}  // namespace plovex::shell::gtk
