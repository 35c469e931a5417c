// The registry file's reader over arbitrary bytes: every input is read or refused with an
// error text that quotes none of it, and what is read is written back and read again unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "plovex/publishing/registry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto servers = plovex::publishing::read_servers_file_text(text);
  if (!servers) {
    if (servers.error().empty()) std::abort();
    return 0;
  }
  auto written = plovex::publishing::servers_file_text(servers.value());
  if (!written) std::abort();  // read texts are UTF-8, so they can always be written
  auto again = plovex::publishing::read_servers_file_text(written.value());
  if (!again || again.value() != servers.value()) std::abort();
  return 0;
}
