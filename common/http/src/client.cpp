/*
 * Turns a Request into one blocking libcurl transfer, and its result into a Response or a
 * TransportError. URL, method and headers are checked first, so a request that cannot be sent
 * fails before a curl handle is taken. The handle then gets its options and body, and during the
 * transfer curl's callbacks build up the answer in an Exchange on the caller's stack. Curl holds
 * plain pointers to that state, so it must outlive the transfer. The transfer's figures are read
 * before the handle returns to the mutex-guarded pool that concurrent calls share.
 */
#include "plovex/http/client.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace plovex::http {
namespace {

// Limits the idle handles, not the parallel requests: twelve overlapping sends use twelve handles,
// and if all finish with no new request, eight are kept and four are destroyed along with their
// connections.
constexpr std::size_t kIdleHandlesKept = 8;

// call_once makes clients constructed at the same time on several threads wait until the one
// initialisation has finished.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// These deleters tie curl's C objects to unique_ptr, so every early return frees them. unique_ptr
// does not call a deleter for null.
struct EasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct MimeDeleter {
  void operator()(curl_mime* mime) const noexcept { curl_mime_free(mime); }
};
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

struct UrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// Compares as unsigned char because tolower is undefined for negative values, which a plain char
// above 0x7F can have.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// Accepts the characters HTTP allows in a token, used for both methods and header names. Spaces,
// colons and line breaks are refused, so a name cannot run into its value or into another line.
bool is_token(std::string_view name) {
  if (name.empty()) return false;
  constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return std::all_of(name.begin(), name.end(), [&](unsigned char c) {
    return std::isalnum(c) != 0 || extra.find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// Header values may hold tab, visible ASCII and any byte from 0x80 up; never other control bytes.
bool is_field_value(std::string_view value) {
  // Refusing CR and LF keeps a value from ending its line and starting another header.
  return std::all_of(value.begin(), value.end(), [](unsigned char c) {
    return c == '\t' || (c >= 0x20 && c != 0x7F);
  });
}

// Line ends are stripped only at the back, where curl's header lines carry them. The blank line
// "\r\n" therefore becomes empty, which is how on_header recognises the end of a header block.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// The answer as the callbacks collect it. It belongs to a single send call, so it needs no lock.
struct Exchange {
  Response response;
  std::size_t cap = 0;
  bool too_large = false;
  // Set from a status line to the next blank line, so that a blank line after trailers is not
  // counted as another header block.
  bool in_headers = false;
  // Compared with the redirect count in classify_failure to tell whether the final answer's
  // headers had arrived.
  long final_blocks = 0;  // header blocks of non-interim answers that arrived whole
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t bytes = size * count;
  // The cap is inclusive: with a cap of 10 and 8 bytes stored, 2 more are accepted while 3 more
  // stop the transfer. The chunk that would exceed it is not stored.
  if (exchange->response.body.size() + bytes > exchange->cap) {
    exchange->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  exchange->response.body.append(data, bytes);
  return bytes;
}

// Curl passes one header line per call. A status line resets the answer collected so far, so after
// redirects or interim answers only the last one's headers remain.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t bytes = size * count;
  std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    // A new answer begins (an interim one, or the next one after a redirect).
    exchange->response.headers.clear();
    exchange->response.reason.clear();
    exchange->response.body.clear();
    exchange->response.status = 0;
    exchange->in_headers = true;
    const auto first_space = line.find(' ');
    if (first_space != std::string_view::npos) {
      auto rest = line.substr(first_space + 1);
      // For "HTTP/1.1 404 Not Found" the rest is "404 Not Found": the first three characters give
      // 404, and the text after the next space gives the reason. Without that second space the
      // reason stays empty.
      exchange->response.status = std::strtol(std::string(rest.substr(0, 3)).c_str(), nullptr, 10);
      const auto second_space = rest.find(' ');
      if (second_space != std::string_view::npos) {
        exchange->response.reason = std::string(trim(rest.substr(second_space + 1)));
      }
    }
    return bytes;
  }
  if (trim(line).empty()) {
    // Interim 1xx answers end with a blank line too but are not counted. A 302 followed by a 200
    // gives two blocks.
    if (exchange->in_headers && exchange->response.status >= 200) ++exchange->final_blocks;
    exchange->in_headers = false;
    return bytes;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    exchange->response.headers.push_back(
        {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  return bytes;
}

// Curl calls this while setting up a TLS context. The file's certificates are added to the store
// already in the context, so the system's certificates stay trusted. An error code makes the
// connection fail instead of going on without the extra file.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) {
  const auto* file = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (store == nullptr || X509_STORE_load_file(store, file->c_str()) != 1) {
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

// Percent-encodes the bytes that may not stand in a URL as they are (controls, space, non-ASCII
// and a few delimiters), leaving everything else, existing escapes included, unchanged.
std::string encode_loose(std::string_view url) {
  static constexpr char hex[] = "0123456789ABCDEF";
  // '%' is not listed, so existing escapes are not encoded twice, and '?' and '#' keep their
  // meaning.
  constexpr std::string_view unsafe = " \"<>`{}";
  std::string out;
  out.reserve(url.size());
  for (const char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    // Works byte by byte: a space becomes %20, and the UTF-8 letter é (bytes C3 A9) becomes
    // %C3%A9.
    if (c < 0x20 || c >= 0x7F || unsafe.find(ch) != std::string_view::npos) {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0x0F]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// Where the upload of one streamed file part stands.
struct FileReading {
  // Borrowed from the form part's shared_ptr; the caller's Request keeps the file open during the
  // send.
  const OpenFile* file = nullptr;
  std::uint64_t offset = 0;
};

// Curl calls this repeatedly for the next piece of the file. It stops at the size recorded in
// OpenFile, even if the file has grown, because that is the length announced for the part.
size_t read_file_part(char* buffer, size_t size, size_t count, void* user) {
  auto* reading = static_cast<FileReading*>(user);
  // The min keeps the subtraction from wrapping when a seek went past the end; nothing is left
  // then. With size 100, offset 64 and a 64-byte buffer, 36 bytes are requested, and the next call
  // returns 0 to end the part.
  const std::uint64_t left = reading->file->size() - std::min(reading->offset, reading->file->size());
  const size_t want = static_cast<size_t>(std::min<std::uint64_t>(left, static_cast<std::uint64_t>(size) * count));
  if (want == 0) return 0;
  for (;;) {
    // pread takes its position from the offset and leaves the descriptor's own position alone, so
    // several requests can stream the same OpenFile at once.
    const ssize_t got = ::pread(reading->file->fd(), buffer, want, static_cast<off_t>(reading->offset));
    if (got < 0 && errno == EINTR) continue;
    // An error, or a file that shrank while it was sent: the request breaks off.
    if (got <= 0) return CURL_READFUNC_ABORT;
    reading->offset += static_cast<std::uint64_t>(got);
    return static_cast<size_t>(got);
  }
}

// Lets curl rewind the part when the body has to be sent again, for example after a redirect that
// keeps the method. Other origins are refused, since curl needs only absolute positions here.
int seek_file_part(void* user, curl_off_t offset, int origin) {
  auto* reading = static_cast<FileReading*>(user);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  reading->offset = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

TransportError builder_error(std::string message) {
  return TransportError{TransportError::Kind::Builder, std::move(message), std::nullopt};
}

}  // namespace

// Returns a copy, so the result stays valid after the headers are gone. Of repeated headers, the
// first in list order is returned.
std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (iequals(header.name, name)) return header.value;
  }
  return std::nullopt;
}

struct Client::Impl {
  ClientOptions options;
  mutable std::mutex mutex;
  // Guarded by the mutex. A handle in use is not in this list; its send call owns it.
  mutable std::vector<Easy> idle;

  Easy acquire() const {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        // Takes the most recently returned handle. When none is idle, a new one is created after
        // the lock is dropped, and the result may be null, which send checks.
        Easy handle = std::move(idle.back());
        idle.pop_back();
        return handle;
      }
    }
    return Easy(curl_easy_init());
  }

  // The reset clears options that point into the finished call, so it must come before the handle
  // becomes visible to other threads. A handle beyond the limit is destroyed with the parameter,
  // after the lock has been released.
  void release(Easy handle) const {
    curl_easy_reset(handle.get());  // keeps the handle's connections for the next request
    std::lock_guard lock(mutex);
    if (idle.size() < kIdleHandlesKept) idle.push_back(std::move(handle));
  }
};

Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>()) {
  // Runs before any handle can exist, because handles are created in send and not here.
  global_init();
  impl_->options = std::move(options);
}

// Defined here because unique_ptr needs the complete Impl to destroy it, and the header only
// declares it.
Client::~Client() = default;

const ClientOptions& Client::options() const noexcept { return impl_->options; }

namespace {

// A part of the request made ready, or why it cannot be sent.
template <class T>
using Built = Result<T, TransportError>;

// Curl reads a timeout of 0 as "not set", so a zero or negative limit becomes 1 ms and still acts
// as a limit.
long clamp_ms(std::chrono::milliseconds limit) {
  return static_cast<long>(std::max<std::chrono::milliseconds::rep>(1, limit.count()));
}

// The URL: absolute, http or https only. Spaces and non-ASCII bytes are percent-encoded.
Built<Url> checked_url(const Request& request) {
  Url url(curl_url());
  if (!url) return builder_error("out of memory");
  // With no flags set, curl does not guess a missing scheme, so "example.com/x" is refused as
  // invalid.
  if (curl_url_set(url.get(), CURLUPART_URL, encode_loose(request.url).c_str(), 0) != CURLUE_OK) {
    return builder_error("invalid URL");
  }
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return builder_error("invalid URL");
  const bool web = iequals(scheme, "http") || iequals(scheme, "https");
  // The scheme string was allocated by curl, so it is freed before either outcome returns.
  curl_free(scheme);
  if (!web) return builder_error("URL scheme is not allowed");
  if (!is_token(request.method)) return builder_error("invalid HTTP method");
  return url;
}

// The request's header lines; curl's own "Expect: 100-continue" is turned off unless the
// request sets Expect itself.
Built<Slist> header_lines(const Request& request) {
  Slist headers;
  // Appending to a non-empty list returns the same head. The old pointer is therefore released
  // before the reset, which would otherwise free the list it is about to hold. On failure the old
  // list is untouched and still owned.
  auto append_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) return false;
    (void)headers.release();
    headers.reset(next);
    return true;
  };
  bool has_expect = false;
  for (const auto& header : request.headers) {
    if (!is_token(header.name)) return builder_error("invalid header name");
    if (!is_field_value(header.value)) return builder_error("invalid header value");
    has_expect = has_expect || iequals(header.name, "Expect");
    // curl sends "Name;" as a header with an empty value ("Name:" would remove it).
    const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    if (!append_header(line)) return builder_error("out of memory");
  }
  // A name with a colon and no value tells curl to leave out the header it would add by itself.
  if (!has_expect && !append_header("Expect:")) return builder_error("out of memory");
  return headers;
}

// Everything of the exchange but its body: where the answer goes, limits, redirects, trust.
void set_options(CURL* h, const ClientOptions& options, const Request& request, CURLU* url, curl_slist* headers,
                 Exchange& exchange, char* error_text) {
  curl_easy_setopt(h, CURLOPT_CURLU, url);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for timeouts, which does not work in a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
  // Lets curl refuse an answer whose announced length is too large; on_body enforces the cap when
  // no length is announced.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body_bytes));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (!options.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  // With 0 nothing is set and curl's default applies, which is not to follow, so the 3xx answer is
  // returned.
  if (options.max_redirects > 0) {
    // curl sends a custom Authorization header only to the first request's scheme, host and port.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.max_redirects);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  }
  if (options.extra_ca_file) {
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &add_extra_ca);
    // Points at the string inside the client's options, which stays put for the client's lifetime.
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &*options.extra_ca_file);
  }
  if (request.timeout) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, clamp_ms(*request.timeout));
  if (request.connect_timeout) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, clamp_ms(*request.connect_timeout));
  if (request.low_speed) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, request.low_speed->bytes_per_second);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed->time.count()));
  }
}

// What a request body needs to stay alive until the exchange has ended.
struct BodyParts {
  Mime mime;
  // Held by unique_ptr because curl keeps the address of each FileReading, and growth of the
  // vector would move objects stored in it directly.
  std::vector<std::unique_ptr<FileReading>> readings;
};

// The method and the body: a multipart form (files streamed from their descriptors), bytes,
// or none.
void set_body(CURL* h, const Request& request, BodyParts& parts) {
  // Checked before the plain body, so a form wins when both are set.
  if (request.form) {
    parts.mime.reset(curl_mime_init(h));
    for (const auto& part : *request.form) {
      curl_mimepart* field = curl_mime_addpart(parts.mime.get());
      curl_mime_name(field, part.name.c_str());
      if (part.file) {
        parts.readings.push_back(std::make_unique<FileReading>(FileReading{part.file.get(), 0}));
        // Giving the size up front lets curl announce the body's length. No free callback is
        // passed because BodyParts owns the reading.
        curl_mime_data_cb(field, static_cast<curl_off_t>(part.file->size()), &read_file_part, &seek_file_part,
                          nullptr, parts.readings.back().get());
      } else {
        curl_mime_data(field, part.data.data(), part.data.size());
      }
      if (part.file_name) curl_mime_filename(field, part.file_name->c_str());
      if (part.content_type) curl_mime_type(field, part.content_type->c_str());
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, parts.mime.get());
    // A form or byte body makes curl send a POST. CUSTOMREQUEST changes just the method word, so a
    // PUT with a body is sent like a POST but named PUT.
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.body || request.method == "POST") {
    // A POST without a body sends an empty one; with no data set, curl would ask its read callback
    // for some.
    const std::string& body = request.body ? *request.body : std::string();
    // The size must be set before COPYPOSTFIELDS, which copies that many bytes. Otherwise curl
    // would measure the text with strlen and cut a body at its first zero byte.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "HEAD") {
    // Tells curl not to wait for a body, which the answer to HEAD does not have even if it states
    // a length.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

// A failed exchange as a TransportError of the right kind, with the answer's status and
// headers when the final answer had begun.
TransportError classify_failure(CURLcode code, const char* error_text, long redirects, Exchange& exchange,
                                const ClientOptions& options) {
  std::string message = error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code);
  TransportError::Kind kind = TransportError::Kind::Send;
  // Curl reports the whole-exchange, connect and low-speed limits with this one code, so each of
  // them ends as Timeout.
  if (code == CURLE_OPERATION_TIMEDOUT) {
    kind = TransportError::Kind::Timeout;
  } else if (exchange.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    kind = TransportError::Kind::TooLarge;
    message = "response body is larger than " + std::to_string(options.max_body_bytes) + " bytes";
  } else if (code == CURLE_TOO_MANY_REDIRECTS || (redirects > 0 && code == CURLE_UNSUPPORTED_PROTOCOL)) {
    kind = TransportError::Kind::Redirect;
  } else if (code == CURLE_URL_MALFORMAT) {
    kind = TransportError::Kind::Builder;
  }
  TransportError error{kind, std::move(message), std::nullopt};
  // The final answer had begun when every followed redirect and that answer sent whole headers.
  if (kind != TransportError::Kind::Redirect && exchange.final_blocks == redirects + 1) {
    exchange.response.body.clear();
    error.response = std::move(exchange.response);
  }
  return error;
}

}  // namespace

Outcome Client::send(const Request& request) const {
  auto url = checked_url(request);
  if (!url) return std::move(url).error();
  auto headers = header_lines(request);
  if (!headers) return std::move(headers).error();

  Easy easy = impl_->acquire();
  if (!easy) return builder_error("out of memory");
  CURL* h = easy.get();
  // Exchange, error buffer and body parts are locals that curl points into, so they must stay in
  // scope until curl_easy_perform returns.
  Exchange exchange;
  exchange.cap = impl_->options.max_body_bytes;
  char error_text[CURL_ERROR_SIZE] = {};
  set_options(h, impl_->options, request, url.value().get(), headers.value().get(), exchange, error_text);
  BodyParts body;
  set_body(h, request, body);

  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  // Both figures have to be read before release, after which another thread may be using the
  // handle.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  long redirects = 0;
  curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
  // The handle must not keep pointers into this call's buffers.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  impl_->release(std::move(easy));

  if (code != CURLE_OK) return classify_failure(code, error_text, redirects, exchange, impl_->options);
  // On success curl's own status code replaces the one parsed from the status line; the parsed one
  // is what a failed exchange reports.
  exchange.response.status = status;
  return std::move(exchange.response);
}

// Returns views of string literals, so the result stays valid indefinitely. A code that is not
// listed, such as 299, gives an empty view.
std::string_view canonical_reason(long status) noexcept {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

}  // namespace plovex::http
