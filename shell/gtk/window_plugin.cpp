// The window and webview plugins: what the page may ask of its window, and the shell's own
// toggles (maximise, developer tools). Sizes and positions are physical pixels.

#include <array>
#include <string>

#include <fmt/format.h>

#include "impl.hpp"
#include "plovex/shell/args.hpp"
#include "plovex/shell/channel.hpp"
#include "plovex/shell/command_table.hpp"

namespace plovex::shell::gtk {

using nlohmann::json;

namespace {

// Answers the page's window, webview and event commands. A window command is looked up first in a
// table of display-wide queries and then in a table of per-window queries; only the second
// resolves a target window and packs what the handlers read into a Target. GDK and GTK report
// logical pixels, so sizes and positions are multiplied by an integer scale factor before they go
// into the JSON reply. Event commands go to the application's event registry, and the deliveries
// an emit yields are run as scripts in the receiving windows' views.
json size_json(int w, int h) { return json{{"width", w}, {"height", h}}; }
json point_json(int x, int y) { return json{{"x", x}, {"y", y}}; }

// A null monitor becomes JSON null, so callers can pass on a failed lookup unchecked. Otherwise
// the monitor's own scale is applied throughout: a 1920x1080 geometry at scale 2 is reported as
// 3840x2160.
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

// A window that is not realized has no GdkWindow yet; it reads as having no state flags, so the
// queries built on them answer false.
GdkWindowState state_of(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

// The window named by the optional `label` argument, else the caller's.
Result<Window*> target_window(Application::Impl& app, const json& args, std::string_view command,
                              const Caller& caller) {
  // An absent or null label falls back to the caller's window, while a label of another type is
  // returned as an argument error.
  PLOVEX_TRY(auto label, CommandArgs(command, args).optional<std::string>("label"));
  const std::string name = label.value_or(caller.window_label);
  Window* w = app.window(name);
  if (w == nullptr) return Error{fmt::format("window not found: {}", name)};
  return w;
}

// The window a command is about, with what most queries read of it.
struct Target {
  GdkDisplay* display;
  GtkWindow* window;
  GtkWidget* widget;
  // Null until the widget is realized, so handlers must check it before any GDK call.
  GdkWindow* gdk;
  int scale;
  // Read once before the handler runs; a handler that changes the window does not see the change
  // here.
  GdkWindowState state;
};

json theme_of(const Target&) {
  gboolean dark = FALSE;
  GCharPtr theme_name;
  {
    // g_object_get hands over a newly allocated string, so it is given to theme_name, which then
    // owns it.
    gchar* name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &name, nullptr);
    theme_name.reset(name);
  }
  // Either sign is enough: a theme named "Adwaita-dark" counts as dark even when the prefer-dark
  // setting is off.
  const bool named_dark = theme_name && std::string_view(theme_name.get()).ends_with("-dark");
  return json((dark || named_dark) ? "dark" : "light");
}

// Measures the window with the window manager's decorations, unlike inner_size and inner_position.
// The frame starts zeroed, so an unrealized window reports zeros.
json outer_frame(const Target& t, bool size) {
  GdkRectangle frame{};
  if (t.gdk) gdk_window_get_frame_extents(t.gdk, &frame);
  return size ? size_json(frame.width * t.scale, frame.height * t.scale) : point_json(frame.x * t.scale, frame.y * t.scale);
}

// Commands about one window (the `label` argument's, else the caller's).
using WindowQuery = json (*)(const Target&);
// The lambdas capture nothing, so they convert to plain function pointers and the table can be
// constexpr. Whatever a handler needs must therefore come through Target.
constexpr auto kWindowQueries = std::to_array<NamedCommand<WindowQuery>>({
    {"inner_size", [](const Target& t) {
       int w = 0, h = 0;
       gtk_window_get_size(t.window, &w, &h);
       return size_json(w * t.scale, h * t.scale);
     }},
    {"outer_size", [](const Target& t) { return outer_frame(t, true); }},
    {"outer_position", [](const Target& t) { return outer_frame(t, false); }},
    {"inner_position", [](const Target& t) {
       int x = 0, y = 0;
       // The origin is that of the GdkWindow itself in root coordinates, without the frame around
       // it; it stays 0,0 while there is no GdkWindow.
       if (t.gdk) gdk_window_get_origin(t.gdk, &x, &y);
       return point_json(x * t.scale, y * t.scale);
     }},
    {"scale_factor", [](const Target& t) { return json(static_cast<double>(t.scale)); }},
    {"title", [](const Target& t) {
       const char* title = gtk_window_get_title(t.window);
       return json(std::string(title ? title : ""));
     }},
    {"current_monitor", [](const Target& t) {
       return t.gdk ? monitor_json(gdk_display_get_monitor_at_window(t.display, t.gdk)) : json(nullptr);
     }},
    {"theme", &theme_of},
    {"is_fullscreen", [](const Target& t) { return json((t.state & GDK_WINDOW_STATE_FULLSCREEN) != 0); }},
    {"is_maximized", [](const Target& t) { return json((t.state & GDK_WINDOW_STATE_MAXIMIZED) != 0); }},
    {"is_minimized", [](const Target& t) { return json((t.state & GDK_WINDOW_STATE_ICONIFIED) != 0); }},
    {"is_always_on_top", [](const Target& t) { return json((t.state & GDK_WINDOW_STATE_ABOVE) != 0); }},
    {"is_focused", [](const Target& t) { return json(gtk_window_is_active(t.window) != FALSE); }},
    {"is_visible", [](const Target& t) { return json(gtk_widget_is_visible(t.widget) != FALSE); }},
    {"is_decorated", [](const Target& t) { return json(gtk_window_get_decorated(t.window) != FALSE); }},
    {"is_resizable", [](const Target& t) { return json(gtk_window_get_resizable(t.window) != FALSE); }},
    {"is_maximizable", [](const Target& t) { return json(gtk_window_get_resizable(t.window) != FALSE); }},
    {"is_minimizable", [](const Target&) { return json(true); }},
    {"is_closable", [](const Target& t) { return json(gtk_window_get_deletable(t.window) != FALSE); }},
    {"is_enabled", [](const Target& t) { return json(gtk_widget_is_sensitive(t.widget) != FALSE); }},
    {"internal_toggle_maximize", [](const Target& t) {
       // A window that cannot be resized is left alone, in line with is_maximizable, which reads
       // the same property. Maximizing is a request to the window manager, so the null reply does
       // not mean the state has already changed.
       if (gtk_window_get_resizable(t.window)) {
         if (gtk_window_is_maximized(t.window)) {
           gtk_window_unmaximize(t.window);
         } else {
           gtk_window_maximize(t.window);
         }
       }
       return json(nullptr);
     }},
});

// Commands about the display and the application's windows as a whole.
using DisplayQuery = CommandResult (*)(Application::Impl& app, GdkDisplay* display, const CommandArgs& args);
constexpr auto kDisplayQueries = std::to_array<NamedCommand<DisplayQuery>>({
    {"get_all_windows", [](Application::Impl& app, GdkDisplay*, const CommandArgs&) -> CommandResult {
       json labels = json::array();
       for (const auto& w : app.windows) labels.push_back(w->config.label);
       return labels;
     }},
    {"available_monitors", [](Application::Impl&, GdkDisplay* display, const CommandArgs&) -> CommandResult {
       json list = json::array();
       for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
       return list;
     }},
    {"primary_monitor", [](Application::Impl&, GdkDisplay* display, const CommandArgs&) -> CommandResult {
       GdkMonitor* primary = gdk_display_get_primary_monitor(display);
       // A display may name no primary monitor, as on Wayland; the first one stands in, and only a
       // display without monitors answers null.
       if (primary == nullptr && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
       return monitor_json(primary);
     }},
    {"monitor_from_point", [](Application::Impl&, GdkDisplay* display, const CommandArgs& args) -> CommandResult {
       PLOVEX_TRY(auto x, args.required<double>("x"));
       PLOVEX_TRY(auto y, args.required<double>("y"));
       for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
         GdkMonitor* m = gdk_display_get_monitor(display, i);
         GdkRectangle g;
         gdk_monitor_get_geometry(m, &g);
         const int s = gdk_monitor_get_scale_factor(m);
         // The point is in physical pixels, so each monitor's rectangle is scaled before
         // comparing. Right and bottom edges are excluded: with two 1920-wide monitors side by
         // side at scale 1, x = 1920 belongs to the second only.
         if (x >= g.x * s && x < (g.x + g.width) * s && y >= g.y * s && y < (g.y + g.height) * s) {
           return monitor_json(m);
         }
       }
       return json(nullptr);
     }},
    {"cursor_position", [](Application::Impl&, GdkDisplay* display, const CommandArgs&) -> CommandResult {
       GdkSeat* seat = gdk_display_get_default_seat(display);
       GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
       if (pointer == nullptr) return Error{"no pointer device"};
       int x = 0, y = 0;
       gdk_device_get_position(pointer, nullptr, &x, &y);
       // The monitor is looked up with the logical coordinates GDK returned, before scaling,
       // because its scale factor is what converts them.
       GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y);
       const int s = m ? gdk_monitor_get_scale_factor(m) : 1;
       return point_json(x * s, y * s);
     }},
});

}  // namespace

CommandResult window_command(Application::Impl& app, std::string_view command, const json& args,
                             const Caller& caller) {
  GdkDisplay* display = gdk_display_get_default();
  // Display-wide queries come first and return here, so they need no target window and ignore a
  // label argument.
  if (const auto* entry = find_command(kDisplayQueries, command)) return entry->body(app, display, CommandArgs(command, args));
  const auto* entry = find_command(kWindowQueries, command);
  // An unknown command is refused before the label is resolved, so it gives this error even when
  // the label names no window.
  if (entry == nullptr) {
    return Error{format_text(kNotSupportedText, "plugin:window|" + std::string(command))};
  }
  PLOVEX_TRY(auto target, target_window(app, args, command, caller));
  GtkWindow* window = target->window;
  GtkWidget* widget = GTK_WIDGET(window);
  return entry->body(Target{display, window, widget, gtk_widget_get_window(widget), gtk_widget_get_scale_factor(widget),
                            state_of(window)});
}

CommandResult webview_command(Application::Impl& app, std::string_view command, const json& args,
                              const Caller& caller) {
  if (command == "get_all_webviews") {
    json list = json::array();
    // Each window holds a single view, which shares its label, so both fields carry the same
    // value.
    for (const auto& w : app.windows) list.push_back({{"label", w->config.label}, {"windowLabel", w->config.label}});
    return list;
  }
  // The target is resolved before the command name is checked, so an unknown command with a bad
  // label reports the missing window.
  PLOVEX_TRY(auto target, target_window(app, args, command, caller));
  Window& w = *target;
  GtkWidget* view = GTK_WIDGET(w.view);
  const int scale = gtk_widget_get_scale_factor(view);
  if (command == "webview_size") {
    return size_json(gtk_widget_get_allocated_width(view) * scale, gtk_widget_get_allocated_height(view) * scale);
  }
  if (command == "webview_position") {
    GtkAllocation a;
    // The allocation is relative to the containing GTK window, not to the screen.
    gtk_widget_get_allocation(view, &a);
    return point_json(a.x * scale, a.y * scale);
  }
  if (command == "internal_toggle_devtools") {
    // The inspector exists only where the build enables the developer tools.
    if (webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(w.view))) {
      WebKitWebInspector* inspector = webkit_web_view_get_inspector(w.view);
      // The inspector has a web view of its own only while it is open, so this tells whether to
      // close or show it.
      if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
        webkit_web_inspector_close(inspector);
      } else {
        webkit_web_inspector_show(inspector);
      }
    }
    // The reply is null whether or not the tools are enabled, so the page cannot tell from it that
    // nothing was toggled.
    return json(nullptr);
  }
  return Error{format_text(kNotSupportedText, "plugin:webview|" + std::string(command))};
}

CommandResult event_command(Application::Impl& app, std::string_view command, const json& args,
                            const Caller& caller) {
  // A listener is registered under the calling window's label, the same key windows.cpp uses to
  // forget a window's listeners when a new page commits or the window is destroyed.
  if (command == "listen") return app.events.listen(caller.window_label, args);
  if (command == "unlisten") return app.events.unlisten(args);
  if (command != "emit" && command != "emit_to") {
    return Error{format_text(kNotSupportedText, "plugin:event|" + std::string(command))};
  }
  // The command name goes along with the arguments because emit and emit_to share this path. An
  // error returns here, before anything is delivered.
  PLOVEX_TRY(auto deliveries, app.events.emit(args, command));
  deliver_events(app, deliveries);
  return json(nullptr);
}

void deliver_events(Application::Impl& app, const std::vector<EventDelivery>& deliveries) {
  for (const auto& d : deliveries) {
    Window* w = app.window(d.window);
    // A delivery names its window by label, and a label that no longer resolves is skipped so the
    // remaining deliveries still go out.
    if (w == nullptr) continue;
    // The leading check makes the script a no-op in a document without the bridge object, where
    // calling deliver would throw.
    auto script = fmt::format("window.__PLOVEX__ && window.__PLOVEX__.deliver({}, {});", d.handler, reply_json(d.message));
    // No completion callback is passed, so delivery is fire and forget: a script that fails in one
    // page is not reported to the emitter.
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

}  // namespace plovex::shell::gtk
