#pragma once
// The interface's files, carried in the executable: each file Brotli-compressed on its own,
// found through a perfect hash computed when the executable is built.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace plovex::interface {

// One file of the table as the generator lays it out.
struct AssetEntry {
  std::string_view key;         // "/index.html"; empty for an unused slot
  const unsigned char* data;    // the Brotli stream
  std::size_t compressed_size;
  std::size_t size;             // the uncompressed size
};

struct ScriptDigest {
  std::string_view key;     // "/_app/immutable/entry/start.XXXX.js"
  std::string_view source;  // "'sha256-<base64>'"
};

// The raw table: slots indexed by the perfect hash, and its parameters.
struct AssetTable {
  uint64_t seed;
  std::span<const uint32_t> displacements;  // two per bucket
  std::span<const AssetEntry> slots;
  std::span<const ScriptDigest> script_digests;
};

class InterfaceAssets {
 public:
  explicit InterfaceAssets(const AssetTable& table) : table_(table) {}

  // The table built into this executable.
  static const InterfaceAssets& embedded();

  // The file's uncompressed bytes; nothing when the key is not in the table (the match is
  // exact and case-sensitive) or when its stored bytes do not decode.
  [[nodiscard]] std::optional<std::string> get(std::string_view key) const;

  // The stored entry for a key, without decompressing it.
  [[nodiscard]] const AssetEntry* find(std::string_view key) const;

  // The content-security-policy sources of one script ("'sha256-…'"); empty for other files.
  [[nodiscard]] std::string_view script_digest(std::string_view key) const;

  // Every file of the table, in slot order.
  [[nodiscard]] std::span<const AssetEntry> entries() const { return table_.slots; }

 private:
  const AssetTable& table_;
};

// Brotli-decodes one stored stream through 4 KiB chunks; nothing when it does not decode.
// expected_size, when known, is the output's first capacity.
[[nodiscard]] std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size,
                                                       std::size_t expected_size = 0);

}  // namespace plovex::interface
