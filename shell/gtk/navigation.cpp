// Navigation rules: the window stays on its own origin; a followed link to a web, mail or
// telephone address goes to the desktop's handler.

#include <string>
#include <string_view>

#include "impl.hpp"
#include "plovex/shell/log.hpp"
#include "plovex/shell/channel.hpp"

namespace plovex::shell::gtk {

using nlohmann::json;

namespace {

// Documents that stay inside the page: blank frames, frames written by the page itself, and
// object addresses the page made (a file it saves with a download link).
bool is_inline_document(std::string_view uri) {
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  constexpr std::string_view blob = "blob:";
  return uri.starts_with(blob) && is_own_origin(uri.substr(blob.size()), kOrigin) && uri.size() > blob.size() + kOrigin.size();
}

}  // namespace

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* win = static_cast<gtk::Window*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_own_origin(uri, kOrigin) || is_inline_document(uri))) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Another origin never opens inside the window. A link the user followed to a web, mail or
  // telephone address goes to the desktop's handler; anything else goes nowhere.
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_is_user_gesture(action) && win->app->has_plugin(Plugin::Shell) &&
      shell_open_allowed(uri)) {
    if (auto opened = open_with_desktop(uri, win->window); !opened) {
      shell_log().warn("could not open {}: {}", uri, opened.error());
    }
  } else {
    shell_log().info("refused to navigate to {}", uri);
  }
  return TRUE;
}

}  // namespace plovex::shell::gtk
