// The dialog plugin's open and save (native file choosers), and the desktop's default handler.

#include <utility>

#include <fmt/format.h>

#include "impl.hpp"
#include "plovex/shell/args.hpp"

namespace plovex::shell::gtk {

using nlohmann::json;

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

namespace {

struct Chooser {
  Reply reply;
  bool multiple = false;
  GObjectPtr<GtkFileChooserNative> dialog;
};

void on_response(GtkNativeDialog*, gint response, gpointer data) {
  std::unique_ptr<Chooser> chooser(static_cast<Chooser*>(data));
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser->dialog.get());
  if (response != GTK_RESPONSE_ACCEPT) {
    chooser->reply.resolve(nullptr);
    return;
  }
  if (chooser->multiple) {
    json paths = json::array();
    GSList* files = gtk_file_chooser_get_filenames(fc);
    for (GSList* it = files; it != nullptr; it = it->next) {
      paths.push_back(static_cast<char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(files);
    chooser->reply.resolve(std::move(paths));
    return;
  }
  GCharPtr file(gtk_file_chooser_get_filename(fc));
  chooser->reply.resolve(file ? json(file.get()) : json(nullptr));
}

// filters: [{ "name": "Audio", "extensions": ["wav", "mp3"] }]
Status add_filters(GtkFileChooser* fc, const json& args, std::string_view command) {
  auto it = args.find("filters");
  if (it == args.end() || it->is_null()) return ok_status();
  auto invalid = [&] {
    return Error{fmt::format("invalid args `filters` for command `{}`: expected a list of {{name, extensions}}", command)};
  };
  if (!it->is_array()) return invalid();
  for (const auto& f : *it) {
    if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array()) return invalid();
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
    for (const auto& ext : f["extensions"]) {
      if (!ext.is_string()) {
        g_object_unref(g_object_ref_sink(filter));
        return invalid();
      }
      gtk_file_filter_add_pattern(filter, fmt::format("*.{}", ext.get<std::string>()).c_str());
    }
    gtk_file_chooser_add_filter(fc, filter);  // takes the floating reference
  }
  return ok_status();
}

}  // namespace

void dialog_command(Application::Impl& app, PluginCall call) {
  const auto& args = call.invocation.args;
  const std::string_view command = call.command;
  const Reply reply = call.invocation.reply;
  if (command != "open" && command != "save") {
    reject_not_supported(call.invocation);
    return;
  }
  auto title = arg_optional_string(args, "title", command);
  auto default_path = arg_optional_string(args, "defaultPath", command);
  auto directory = arg_optional_bool(args, "directory", command);
  auto multiple = arg_optional_bool(args, "multiple", command);
  for (const Status& s : {title ? ok_status() : Status(Error{title.error()}),
                          default_path ? ok_status() : Status(Error{default_path.error()}),
                          directory ? ok_status() : Status(Error{directory.error()}),
                          multiple ? ok_status() : Status(Error{multiple.error()})}) {
    if (!s) {
      reply.reject(s.error());
      return;
    }
  }
  const bool save = command == "save";
  const GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : directory.value().value_or(false) ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  Window* parent = app.window(call.caller.window_label);
  auto chooser = std::make_unique<Chooser>();
  chooser->reply = reply;
  chooser->multiple = !save && multiple.value().value_or(false);
  chooser->dialog.reset(gtk_file_chooser_native_new(title.value().value_or(save ? "Save File" : "Open File").c_str(),
                                                    parent ? parent->window : nullptr, action,
                                                    save ? "_Save" : "_Open", "_Cancel"));
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser->dialog.get());
  gtk_file_chooser_set_select_multiple(fc, chooser->multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  if (auto filters = add_filters(fc, args, command); !filters) {
    reply.reject(filters.error());
    return;
  }
  if (default_path.value()) {
    std::filesystem::path p(*default_path.value());
    if (std::filesystem::is_directory(p)) {
      gtk_file_chooser_set_current_folder(fc, p.c_str());
    } else {
      if (p.has_parent_path()) gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str());
      if (save && p.has_filename()) gtk_file_chooser_set_current_name(fc, p.filename().c_str());
    }
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(fc), TRUE);
  GtkNativeDialog* native = GTK_NATIVE_DIALOG(chooser->dialog.get());
  g_signal_connect(native, "response", G_CALLBACK(on_response), chooser.release());
  gtk_native_dialog_show(native);
}

}  // namespace plovex::shell::gtk
