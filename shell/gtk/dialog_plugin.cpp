// The dialog plugin's open and save: native file choosers.

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "impl.hpp"
#include "plovex/common/json_reading.hpp"
#include "plovex/shell/args.hpp"
#include "plovex/shell/command_table.hpp"

namespace plovex::shell::gtk {

using nlohmann::json;

namespace {

// One open chooser's answer; owned by its "response" connection, so it goes when the dialog
// goes, answered or not.
struct Chooser {
  Reply reply;
  // Decides the shape of the answer: an array of paths when true, a single path or null when
  // false.
  bool multiple = false;
  Application::Impl* app = nullptr;
};

// Settles the command that dialog_command() left open, then drops the application's reference to
// the dialog.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto& chooser = *static_cast<Chooser*>(data);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(dialog);
  if (response != GTK_RESPONSE_ACCEPT) {
    // Cancelling or closing the chooser is an ordinary answer, null, not a rejection.
    chooser.reply.resolve(nullptr);
  } else if (chooser.multiple) {
    json paths = json::array();
    GSList* files = gtk_file_chooser_get_filenames(fc);
    for (GSList* it = files; it != nullptr; it = it->next) {
      // The json string takes its own copy of the characters, so GTK's string can be freed on the
      // next line; the list nodes are freed separately after the loop.
      paths.push_back(static_cast<char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(files);
    chooser.reply.resolve(std::move(paths));
  } else {
    GCharPtr file(gtk_file_chooser_get_filename(fc));
    // GTK gives no filename when the choice has no local path, and the page then gets null as it
    // does after a cancel.
    chooser.reply.resolve(file ? json(file.get()) : json(nullptr));
  }
  // The application lets go of the dialog; it is freed, with this chooser, once the signal
  // has been handled.
  std::erase_if(chooser.app->dialogs, [dialog](const auto& d) { return GTK_NATIVE_DIALOG(d.get()) == dialog; });
}

// One filter of the `filters` argument: { "name": "Audio", "extensions": ["wav", "mp3"] }.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// One bad item fails the whole list. A missing name is read as an empty string, but missing
// extensions are an error.
Result<std::vector<FileFilter>> read_filters(const json& value) {
  if (!value.is_array()) return Error{invalid_type_text(value, "a sequence")};
  std::vector<FileFilter> out;
  for (const auto& item : value) {
    if (!item.is_object()) return Error{invalid_type_text(item, "struct DialogFilter")};
    PLOVEX_TRY(auto name, item.contains("name") ? read_string(item["name"]) : Result<std::string>(std::string()));
    PLOVEX_TRY(auto extensions, item.contains("extensions")
                                    ? read_strings(item["extensions"])
                                    : Result<std::vector<std::string>>(Error{"missing field `extensions`"}));
    out.push_back({std::move(name), std::move(extensions)});
  }
  return out;
}

// The arguments of open and save.
struct DialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  bool directory = false;
  bool multiple = false;
  std::vector<FileFilter> filters;
};

// Stops at the first argument of the wrong type and returns its error. Absent flags become false
// and absent filters an empty list, while title and path stay unset so that dialog_command() can
// tell them apart from given ones.
Result<DialogOptions> read_options(const CommandArgs& args) {
  PLOVEX_TRY(auto title, args.optional<std::string>("title"));
  PLOVEX_TRY(auto default_path, args.optional<std::string>("defaultPath"));
  PLOVEX_TRY(auto directory, args.optional<bool>("directory"));
  PLOVEX_TRY(auto multiple, args.optional<bool>("multiple"));
  // Bound in place: a moved copy of the optional list trips GCC's maybe-uninitialized check.
  PLOVEX_TRY(auto&& filters, args.optional_with("filters", read_filters));
  return DialogOptions{std::move(title), std::move(default_path), directory.value_or(false), multiple.value_or(false),
                       std::move(filters).value_or(std::vector<FileFilter>{})};
}

void add_filters(GtkFileChooser* fc, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // An extension is given without its dot: "wav" becomes the pattern "*.wav".
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, fmt::format("*.{}", ext).c_str());
    gtk_file_chooser_add_filter(fc, filter);  // takes the floating reference
  }
}

// The dialog plugin's commands: a chooser to open with, or one to save with.
struct ChooserKind {
  std::string_view name;
  bool save;
};
constexpr std::array kChooserKinds{ChooserKind{"open", false}, ChooserKind{"save", true}};

}  // namespace

// Shows the chooser and returns without waiting for the user. Unknown commands and bad options are
// rejected here; otherwise the reply travels in the Chooser to on_response().
void dialog_command(Application::Impl& app, PluginCall call) {
  const auto& args = call.invocation.args;
  const std::string_view command = call.command;
  const Reply reply = call.invocation.reply;
  const ChooserKind* kind = find_command(kChooserKinds, command);
  if (kind == nullptr) {
    reject_not_supported(call.invocation);
    return;
  }
  auto options = read_options(CommandArgs(command, args));
  if (!options) {
    reply.reject(options.error());
    return;
  }
  const DialogOptions& o = options.value();
  const bool save = kind->save;
  // The save command takes precedence over the directory option, which only changes what open
  // selects.
  const GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  Window* parent = app.window(call.caller.window_label);
  auto chooser = std::make_unique<Chooser>();
  chooser->reply = reply;
  // Save answers with one path even if the arguments ask for multiple.
  chooser->multiple = !save && o.multiple;
  chooser->app = &app;
  GObjectPtr<GtkFileChooserNative> dialog(gtk_file_chooser_native_new(
      o.title.value_or(save ? "Save File" : "Open File").c_str(), parent ? parent->window : nullptr, action,
      save ? "_Save" : "_Open", "_Cancel"));
  GtkFileChooser* fc = GTK_FILE_CHOOSER(dialog.get());
  gtk_file_chooser_set_select_multiple(fc, chooser->multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  add_filters(fc, o.filters);
  if (o.default_path) {
    std::filesystem::path p(*o.default_path);
    // An existing directory becomes the starting folder. Otherwise the path is split: for save,
    // "/music/song.wav" starts in /music with song.wav as the suggested name, while open uses only
    // the folder. A bare "song.wav" has no parent, so the starting folder is left alone.
    if (std::filesystem::is_directory(p)) {
      gtk_file_chooser_set_current_folder(fc, p.c_str());
    } else {
      if (p.has_parent_path()) gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str());
      if (save && p.has_filename()) gtk_file_chooser_set_current_name(fc, p.filename().c_str());
    }
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(fc), TRUE);
  // Taken before the dialog is moved into app.dialogs, since the local pointer no longer holds it
  // when the chooser is shown.
  GtkNativeDialog* native = GTK_NATIVE_DIALOG(dialog.get());
  // Ownership of the Chooser passes to the connection, whose destroy notify frees it when the
  // handler is disconnected or the dialog is finalized.
  g_signal_connect_data(native, "response", G_CALLBACK(on_response), chooser.release(),
                        [](gpointer data, GClosure*) { std::unique_ptr<Chooser>(static_cast<Chooser*>(data)).reset(); },
                        GConnectFlags{});
  // The list holds the reference that keeps the dialog alive after this function returns, and
  // on_response() looks for it there, so it is stored before the dialog is shown.
  app.dialogs.push_back(std::move(dialog));
  gtk_native_dialog_show(native);
}

// Closes the choosers that belong to one window, or all of them when parent is null, as at the end
// of the run. on_response() is not called for them, so no path or null is sent from here.
void close_dialogs(Application::Impl& app, GtkWindow* parent) {
  for (const auto& w : app.windows) {
    // A window can have a file chooser of its own outside app.dialogs, so those are closed
    // separately.
    if (parent == nullptr || w->window == parent) close_file_chooser(*w);
  }
  std::erase_if(app.dialogs, [parent](const GObjectPtr<GtkFileChooserNative>& dialog) {
    GtkNativeDialog* native = GTK_NATIVE_DIALOG(dialog.get());
    if (parent != nullptr && gtk_native_dialog_get_transient_for(native) != parent) return false;
    // The connection owns the chooser: cut, it frees it even if GTK still holds the dialog.
    g_signal_handlers_disconnect_matched(native, G_SIGNAL_MATCH_ID, g_signal_lookup("response", GTK_TYPE_NATIVE_DIALOG),
                                         0, nullptr, nullptr, nullptr);
    // Destroying a native dialog hides it but does not release the reference held in app.dialogs;
    // returning true lets erase_if drop that one.
    gtk_native_dialog_destroy(native);
    return true;
  });
}

}  // namespace plovex::shell::gtk
