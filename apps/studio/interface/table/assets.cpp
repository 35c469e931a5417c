#include "plovex/interface/assets.hpp"

#include <array>
#include <memory>

#include <brotli/decode.h>

#include "plovex/interface/asset_hash.hpp"

namespace plovex::interface {

namespace {
struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};
}  // namespace

std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  std::string out;
  out.reserve(size);
  std::array<uint8_t, 4096> chunk{};
  const uint8_t* next_in = data;
  std::size_t available_in = size;
  for (;;) {
    uint8_t* next_out = chunk.data();
    std::size_t available_out = chunk.size();
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return std::nullopt;  // trailing bytes after the stream
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated stream
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

const AssetEntry* InterfaceAssets::find(std::string_view key) const {
  const auto slots = static_cast<uint32_t>(table_.slots.size());
  if (slots == 0) return nullptr;
  const uint32_t buckets = static_cast<uint32_t>(table_.displacements.size() / 2);
  const HashParts parts = hash_key(key, table_.seed);
  const uint32_t b = parts.bucket % buckets;
  const AssetEntry& entry =
      table_.slots[slot_of(parts, table_.displacements[2 * b], table_.displacements[2 * b + 1], slots)];
  if (entry.key.empty() || entry.key != key) return nullptr;
  return &entry;
}

std::optional<std::string> InterfaceAssets::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  return brotli_decode(entry->data, entry->compressed_size);
}

std::string_view InterfaceAssets::script_digest(std::string_view key) const {
  for (const auto& d : table_.script_digests) {
    if (d.key == key) return d.source;
  }
  return {};
}

}  // namespace plovex::interface
