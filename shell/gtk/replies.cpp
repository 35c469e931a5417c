// The command channel: a script message from a page becomes an invocation of the router,
// and its answer, from whatever thread, is delivered back to the page on the main loop.

#include <atomic>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "impl.hpp"
#include "plovex/shell/log.hpp"
#include "plovex/shell/channel.hpp"

namespace plovex::shell::gtk {

using nlohmann::json;

// One answer on its way to the main thread.
struct ReplyJob {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  CommandResult result;
  guint source = 0;  // its delivery on the main loop
  std::shared_ptr<Application::Impl::ReplyGate> gate;  // where it is listed until delivered
};

namespace {

gboolean deliver_reply(gpointer data) {
  auto* job = static_cast<ReplyJob*>(data);
  {
    std::lock_guard lock(job->gate->mutex);
    job->gate->posted.erase(job);
  }
  if (job->result.ok()) {
    auto text = reply_json(job->result.value());
    // Sent as text and parsed by the page's bridge: a value handed over as an object would
    // lose its key order on the way to the web process.
    GObjectPtr<JSCValue> value(jsc_value_new_string(job->js, text.c_str()));
    webkit_script_message_reply_return_value(job->reply, value.get());
  } else {
    webkit_script_message_reply_return_error_message(job->reply, job->result.error().c_str());
  }
  return G_SOURCE_REMOVE;
}

// On the main thread only: the web objects are released there.
void free_reply_job(gpointer data) {
  std::unique_ptr<ReplyJob> job(static_cast<ReplyJob*>(data));
  webkit_script_message_reply_unref(job->reply);
  g_object_unref(job->js);
}

// The page's side of one call. Whoever answers, on whatever thread, the answer is posted to
// the main loop; a call dropped without an answer is answered with an error, never left
// hanging.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* js, std::string command,
               std::shared_ptr<Application::Impl::ReplyGate> gate)
      : reply_(webkit_script_message_reply_ref(reply)),
        js_(JSC_CONTEXT(g_object_ref(js))),
        command_(std::move(command)),
        gate_(std::move(gate)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (!sent_) send(Error{fmt::format("Command {} ended without an answer", command_)});
  }

  void send(CommandResult result) {
    if (sent_.exchange(true)) return;
    auto job = std::make_unique<ReplyJob>(ReplyJob{reply_, js_, std::move(result), 0, nullptr});
    std::lock_guard lock(gate_->mutex);
    if (!gate_->open) {
      // The event loop has ended: the answer has nobody to go to. Its web objects belong to the
      // main thread, which frees it with the application.
      gate_->dropped.push_back(job.release());
      return;
    }
    // Delivered by the main loop only, never on the thread that answers.
    ReplyJob* posted = job.release();
    posted->gate = gate_;
    posted->source = g_idle_add_full(G_PRIORITY_DEFAULT, deliver_reply, posted, free_reply_job);
    gate_->posted.insert(posted);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
  std::string command_;
  std::shared_ptr<Application::Impl::ReplyGate> gate_;
  std::atomic<bool> sent_{false};
};

Reply make_reply(Application::Impl& app, WebKitScriptMessageReply* reply, JSCContext* js, std::string command) {
  auto pending = std::make_shared<PendingReply>(reply, js, std::move(command), app.replies);
  return Reply([pending](CommandResult result) { pending->send(std::move(result)); });
}

// ---- the command channel ---------------------------------------------------------------

}  // namespace

void close_replies(Application::Impl& app) {
  std::unordered_set<ReplyJob*> undelivered;
  {
    std::lock_guard lock(app.replies->mutex);
    app.replies->open = false;
    undelivered.swap(app.replies->posted);
  }
  // The loop that would deliver them has ended; removed, each is freed with its source. This
  // is the main thread, so none is being delivered meanwhile.
  for (ReplyJob* job : undelivered) g_source_remove(job->source);
}

void free_dropped_replies(Application::Impl& app) {
  std::vector<ReplyJob*> dropped;
  {
    std::lock_guard lock(app.replies->mutex);
    dropped.swap(app.replies->dropped);
  }
  for (ReplyJob* job : dropped) free_reply_job(job);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* win = static_cast<gtk::Window*>(data);
  Application::Impl& app = *win->app;
  GObjectPtr<JSCContext> js(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));

  std::string text;
  if (jsc_value_is_string(value)) {
    GCharPtr s(jsc_value_to_string(value));
    text = s ? s.get() : "";
  }
  auto message = parse_channel_message(text, app.token);
  if (!message) {
    webkit_script_message_reply_return_error_message(reply, message.error().c_str());
    return TRUE;
  }
  const char* uri = webkit_web_view_get_uri(win->view);
  const bool own_page = uri != nullptr && is_own_origin(uri, kOrigin);
  Invocation invocation{message->command, std::move(message->args), make_reply(app, reply, js.get(), message->command)};
  if (!message->from_bridge || !own_page) {
    shell_log().warn("refused command {} from {}", message->command,
                 message->from_bridge ? (uri ? uri : "an unknown page") : "a page without the bridge");
    invocation.reply.reject(format_text(kForeignCallerText, message->command));
    return TRUE;
  }
  app.router->route(*app.handle, Caller{win->config.label, own_page}, std::move(invocation));
  return TRUE;
}

}  // namespace plovex::shell::gtk
