#include "plovex/interface/assets.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include <brotli/decode.h>

#include "plovex/interface/asset_hash.hpp"

namespace plovex::interface {

namespace {

// Memory for the decoder's own tables and ring buffer, kept by each thread between files.
// Handing a few hundred KiB back to malloc after every file let glibc shrink the heap and grow
// it again on the next request: page faults and TLB flushes that cost more than decoding.
// One decode takes blocks from the front; the next one starts over, in one block as large as
// the largest decode needed so far.
class DecoderScratch {
 public:
  void* allocate(std::size_t n) {
    n = (n + kAlign - 1) / kAlign * kAlign;
    if (blocks_.empty() || used_ + n > blocks_.back().size) {
      blocks_.push_back(Block{std::make_unique<std::byte[]>(std::max(n, kMinBlock)), std::max(n, kMinBlock)});
      used_ = 0;
    }
    void* p = blocks_.back().bytes.get() + used_;
    used_ += n;
    return p;
  }

  // Called after each decode: everything it took is free again.
  void reset() {
    if (blocks_.size() > 1) {
      std::size_t total = 0;
      for (const auto& b : blocks_) total += b.size;
      blocks_.clear();
      blocks_.push_back(Block{std::make_unique<std::byte[]>(total), total});
    }
    used_ = 0;
  }

  static void* brotli_alloc(void* self, std::size_t n) { return static_cast<DecoderScratch*>(self)->allocate(n); }
  static void brotli_free(void*, void*) {}  // freed all at once by reset()

 private:
  static constexpr std::size_t kAlign = alignof(std::max_align_t);
  static constexpr std::size_t kMinBlock = 64 * 1024;
  struct Block {
    std::unique_ptr<std::byte[]> bytes;
    std::size_t size;
  };
  std::vector<Block> blocks_;
  std::size_t used_ = 0;
};

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size, std::size_t expected_size) {
  thread_local DecoderScratch scratch;
  struct ResetAfterUse {
    DecoderScratch& s;
    ~ResetAfterUse() { s.reset(); }
  } reset_after_use{scratch};
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(&DecoderScratch::brotli_alloc, &DecoderScratch::brotli_free, &scratch));
  if (!decoder) return std::nullopt;
  std::string out;
  out.reserve(std::max(size, expected_size));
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
  return brotli_decode(entry->data, entry->compressed_size, entry->size);
}

std::string_view InterfaceAssets::script_digest(std::string_view key) const {
  for (const auto& d : table_.script_digests) {
    if (d.key == key) return d.source;
  }
  return {};
}

}  // namespace plovex::interface
