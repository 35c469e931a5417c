// Any request URI is answered with a file of the table (the start page at worst), typed,
// and with the page's origin allowed; nothing crashes.

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "plovex/interface/assets.hpp"
#include "plovex/shell/asset_resolver.hpp"

namespace {

const std::set<std::string>& every_file() {
  static const std::set<std::string> files = [] {
    std::set<std::string> out;
    const auto& assets = plovex::interface::InterfaceAssets::embedded();
    for (const auto& e : assets.entries()) out.insert(*assets.get(e.key));
    return out;
  }();
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto& assets = plovex::interface::InterfaceAssets::embedded();
  static const plovex::shell::AssetResolver resolver("plovex://localhost",
                                                     [](std::string_view key) { return assets.get(key); });
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const std::string& uri : {text, "plovex://localhost/" + text}) {
    const auto r = resolver.resolve(uri);
    if (r.status != 200 || !every_file().count(r.body) || r.mime_type.empty() || r.headers.size() != 2 ||
        r.headers[0].second != "plovex://localhost" || r.headers[1].second != r.mime_type) {
      std::abort();
    }
  }
  return 0;
}
