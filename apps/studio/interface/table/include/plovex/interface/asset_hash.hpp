#pragma once
// The perfect hash of the interface file table, shared by the build-time generator and the
// run-time lookup: one 64-bit hash of the key picks a bucket, and the bucket's two
// displacements pick the key's one slot.

#include <cstdint>
#include <string_view>

namespace plovex::interface {

struct HashParts {
  uint32_t bucket;  // before reduction modulo the bucket count
  uint32_t f1;
  uint32_t f2;
};

constexpr uint64_t mix64(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// FNV-1a over the bytes, seeded, then a full avalanche; split into three parts.
constexpr HashParts hash_key(std::string_view key, uint64_t seed) {
  uint64_t h = 0xcbf29ce484222325ULL ^ mix64(seed);
  for (const char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  h = mix64(h);
  return HashParts{static_cast<uint32_t>(h >> 42), static_cast<uint32_t>((h >> 21) & 0x1FFFFF),
                   static_cast<uint32_t>(h & 0x1FFFFF)};
}

constexpr uint32_t slot_of(const HashParts& parts, uint32_t d1, uint32_t d2, uint32_t slots) {
  return static_cast<uint32_t>((static_cast<uint64_t>(parts.f1) + static_cast<uint64_t>(d1) * parts.f2 + d2) %
                               slots);
}

}  // namespace plovex::interface
