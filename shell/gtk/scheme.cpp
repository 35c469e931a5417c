// The private scheme: a request for plovex://localhost/... is answered from the interface's
// files through the asset resolver.

#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "impl.hpp"
#include "plovex/shell/log.hpp"

namespace plovex::shell::gtk {

using nlohmann::json;

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  Application::Impl* owner = linked_app(data);
  // A request can arrive after the application is gone; it is still finished, with an error, so
  // the page's load does not stay pending.
  if (owner == nullptr) {
    GErrorPtr gone(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the application has ended"));
    webkit_uri_scheme_request_finish_error(request, gone.get());
    return;
  }
  auto& app = *owner;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  AssetResponse response = app.resolver->resolve(uri ? uri : "");

  // The body moves to the heap because the stream may be read after this function returns.
  auto body = std::make_unique<std::string>(std::move(response.body));
  const auto size = static_cast<gint64>(body->size());
  // The bytes borrow the string's buffer without copying it and delete the string when their last
  // reference goes.
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body.get());
  // Ownership passes to the bytes only once they exist; keeping it here too would delete the
  // string twice.
  body.release();
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  // The stream holds its own reference, so dropping this one leaves the body alive until the
  // stream is done with it.
  g_bytes_unref(bytes);

  GObjectPtr<WebKitURISchemeResponse> answer(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(answer.get(), response.mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Appending keeps repeated header names as separate entries, where replacing would leave only
  // the last value.
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

}  // namespace plovex::shell::gtk
