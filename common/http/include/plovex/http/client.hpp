#pragma once
// A small blocking HTTP client over libcurl.
//
// One `Client` holds its settings and a pool of curl handles (and so their connection caches);
// `send` may be called from any number of threads at once, each call using a handle of its own.
// TLS is verified against the system's certificate store; proxies come from the usual
// environment variables. Nothing here ever logs a request or turns on curl's verbose output.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "plovex/common/fd.hpp"
#include "plovex/common/result.hpp"
#include <vector>

namespace plovex::http {

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};
using Headers = std::vector<Header>;

// The first value of a header, the name compared without regard to ASCII case.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

// An open regular file whose content is read as it is sent; closed with the last owner.
class OpenFile {
 public:
  OpenFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  [[nodiscard]] int fd() const noexcept { return fd_.get(); }
  [[nodiscard]] std::uint64_t size() const noexcept { return size_; }

 private:
  UniqueFd fd_;
  std::uint64_t size_;
};

// One part of a multipart/form-data body. A part with a file name is sent as a file. Its
// data is `data`, or, when `file` is set, that file's content, streamed from it.
struct FormPart {
  std::string name;
  std::string data;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
  std::shared_ptr<const OpenFile> file{};
};
using Form = std::vector<FormPart>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  // At most one of the two bodies is used; the form wins when both are set.
  std::optional<std::string> body;
  std::optional<Form> form;
  // Limit for the whole exchange: connecting, sending, and reading the status and the body.
  std::optional<std::chrono::milliseconds> timeout;
  // Limit for opening the connection (and the TLS handshake); curl's default when unset.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // The exchange fails when it moves fewer than `bytes_per_second` for `time` on end.
  struct LowSpeed {
    long bytes_per_second = 0;
    std::chrono::seconds time{0};
  };
  std::optional<LowSpeed> low_speed;
};

struct Response {
  long status = 0;
  std::string reason;  // the phrase on the status line as sent (empty over HTTP/2)
  Headers headers;     // of the final answer, in arrival order
  std::string body;
};

struct TransportError {
  enum class Kind {
    Builder,   // the request could not be built: bad URL, scheme other than http/https, bad header
    Send,      // connecting, TLS, sending or receiving failed
    Timeout,   // the exchange ran past its time limit
    TooLarge,  // the answer's body is larger than the client's cap
    Redirect,  // too many redirects, or a redirect to a scheme other than http/https
  };
  Kind kind = Kind::Send;
  std::string message;  // curl's description of the failure (or ours for Builder/TooLarge)
  // Set when the final answer's status line and headers had arrived before the failure (its
  // body broke off, ran past the time limit or was too large); the body is left empty.
  std::optional<Response> response;
};

// The answer, or why there is none.
using Outcome = Result<Response, TransportError>;

struct ClientOptions {
  std::string user_agent;
  // Largest answer body accepted; a larger one fails with Kind::TooLarge.
  std::size_t max_body_bytes = std::size_t{64} * 1024 * 1024;
  // Redirects followed before giving up; 0 turns following off (the 3xx answer is returned).
  long max_redirects = 10;
  // A PEM file of certificates trusted in addition to the system's store.
  std::optional<std::string> extra_ca_file;
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  [[nodiscard]] const ClientOptions& options() const noexcept;

  // Sends the request and waits for the whole answer. Thread-safe.
  [[nodiscard]] Outcome send(const Request& request) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The registered reason phrase of an HTTP status ("Not Found" for 404), or empty when none.
std::string_view canonical_reason(long status) noexcept;

}  // namespace plovex::http
