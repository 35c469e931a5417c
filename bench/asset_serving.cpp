// Asset serving cost: every file of the embedded table resolved many times through the real
// serving rules, once decompressing on each request (as the shell does) and once from a
// cache of decompressed files. Prints one JSON object for the runner.
//
//   plovex-bench-assets --strategy=decompress|cached [--rounds=N]
//   plovex-bench-assets --table      (every file's stored and uncompressed size)

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "plovex/interface/assets.hpp"
#include "plovex/shell/asset_resolver.hpp"

namespace {

using plovex::interface::InterfaceAssets;
using Clock = std::chrono::steady_clock;

// Keys are appended straight to this with no separator in between, so the slash after the host has
// to come from the key.
constexpr std::string_view kOrigin = "plovex://localhost";

// Resident and peak resident memory of this process, in bytes.
struct Memory {
  long long rss = 0;
  long long hwm = 0;
};

// A field that is not found stays 0, and so do both if the status file cannot be opened, because
// the loop then never runs.
Memory read_memory() {
  Memory m;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Matches the line by its prefix and parses what follows. atoll skips the padding and stops at
    // the unit, and the kernel reports kB, so "VmRSS:   5120 kB" gives 5120 * 1024 = 5242880
    // bytes.
    auto field = [&](std::string_view name, long long& out) {
      if (line.rfind(name, 0) == 0) out = std::atoll(line.c_str() + name.size()) * 1024;
    };
    field("VmRSS:", m.rss);
    field("VmHWM:", m.hwm);
  }
  return m;
}

// Counts bytes malloc has handed out, whereas resident size also includes freed memory the
// allocator still holds. That makes differences between two readings usable.
long long heap_in_use() {
  const auto m = mallinfo2();
  return static_cast<long long>(m.uordblks + m.hblkhd);  // small blocks and mmapped ones
}

// CPU time of this thread: unlike wall time it leaves out waits for other processes on a
// loaded machine, so the largest file's cost shows even when the wall-clock tail does not.
double thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Nearest rank without interpolation, on a by-value copy so that the caller's samples keep their
// order. With 200 samples and p = 0.99 the index is 0.99 * 199 + 0.5 = 197.51, cut to 197, the
// 198th smallest value.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

nlohmann::json distribution(const std::vector<double>& us) {
  return {{"count", us.size()},
          {"p50_us", percentile(us, 0.50)},
          {"p90_us", percentile(us, 0.90)},
          {"p99_us", percentile(us, 0.99)},
          {"max_us", us.empty() ? 0.0 : *std::max_element(us.begin(), us.end())}};
}

int usage() {
  std::fputs("usage: plovex-bench-assets --strategy=decompress|cached [--rounds=N] | --table\n", stderr);
  return 2;
}

int print_table() {
  nlohmann::json files = nlohmann::json::array();
  for (const auto& e : InterfaceAssets::embedded().entries()) {
    // The same test as in main, so the table lists exactly the files that a run would request.
    if (e.key.empty()) continue;
    files.push_back({{"key", e.key}, {"bytes", e.size}, {"compressed_bytes", e.compressed_size}});
  }
  std::puts(files.dump(2).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string strategy;
  long rounds = 200;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Returns from inside the loop, so arguments after --table are not looked at.
    if (arg == "--table") {
      return print_table();
    } else if (arg.rfind("--strategy=", 0) == 0) {
      strategy = std::string(arg.substr(11));
    } else if (arg.rfind("--rounds=", 0) == 0) {
      // The 9 is the length of "--rounds=", as 11 is that of "--strategy=" above. Text without a
      // leading number parses as 0, which the check after the loop rejects.
      rounds = std::strtol(argv[i] + 9, nullptr, 10);
    } else {
      return usage();
    }
  }
  // Also catches a missing --strategy, which leaves the string empty.
  if ((strategy != "decompress" && strategy != "cached") || rounds <= 0) return usage();

  const InterfaceAssets& assets = InterfaceAssets::embedded();
  std::vector<std::string> keys;
  std::string largest;
  std::size_t largest_size = 0;
  for (const auto& e : assets.entries()) {
    if (e.key.empty()) continue;
    keys.emplace_back(e.key);
    // With >= the last of several equally large files wins, and a table of empty files still
    // yields a key.
    if (e.size >= largest_size) {
      largest_size = e.size;
      largest = e.key;
    }
  }
  // Fixes the request order, whatever order the table has.
  std::sort(keys.begin(), keys.end());

  // The baseline is read after the key list is built, so the keys do not count towards the heap
  // figures.
  const Memory before = read_memory();
  const long long heap_before = heap_in_use();

  // The cache is filled before timing starts: its cost shows in memory, not in latency.
  std::unordered_map<std::string, std::string> cache;
  plovex::shell::AssetLookup lookup;
  if (strategy == "cached") {
    for (const auto& k : keys) {
      // A key without content is left out, and the lookup below then answers nullopt for it.
      if (auto bytes = assets.get(k)) cache.emplace(k, std::move(*bytes));
    }
    // Holds the cache by reference, so the cache must outlive the resolver; being declared earlier
    // ensures that. Each hit returns a copy, so the cached strategy still pays for copying the
    // body.
    lookup = [&cache](std::string_view key) -> std::optional<std::string> {
      const auto it = cache.find(std::string(key));
      if (it == cache.end()) return std::nullopt;
      return it->second;
    };
  } else {
    lookup = [&assets](std::string_view key) { return assets.get(key); };
  }
  const plovex::shell::AssetResolver resolver{std::string(kOrigin), lookup};
  // Read before the URI list and sample arrays exist: the retained figure covers the cache, lookup
  // and resolver, while the figure after serving includes those arrays too.
  const long long heap_after_setup = heap_in_use();

  std::vector<std::string> uris;
  uris.reserve(keys.size());
  for (const auto& k : keys) uris.push_back(std::string(kOrigin) + k);
  const std::string largest_uri = std::string(kOrigin) + largest;

  std::vector<double> all_us;
  std::vector<double> largest_us;
  std::vector<double> largest_cpu_us;
  // One double per request: 200 rounds of 50 files reserve 10000 samples, or 80000 bytes.
  all_us.reserve(static_cast<std::size_t>(rounds) * uris.size());
  std::size_t served_bytes = 0;
  for (long r = 0; r < rounds; ++r) {
    for (const auto& uri : uris) {
      const bool is_largest = uri == largest_uri;
      // The CPU clock is read outside the wall-clock span, so reading it does not lengthen the
      // measured latency.
      const double c0 = is_largest ? thread_cpu_us() : 0;
      const auto t0 = Clock::now();
      const auto response = resolver.resolve(uri);
      const auto t1 = Clock::now();
      if (is_largest) largest_cpu_us.push_back(thread_cpu_us() - c0);
      // An error answer would be timed like a served file and distort the figures, so the run ends
      // without printing JSON.
      if (response.status != 200) {
        std::fprintf(stderr, "unexpected status %d for %s\n", response.status, uri.c_str());
        return 1;
      }
      served_bytes += response.body.size();
      const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
      all_us.push_back(us);
      if (is_largest) largest_us.push_back(us);
    }
  }
  const Memory after = read_memory();
  const long long heap_after_run = heap_in_use();

  std::size_t compressed = 0, uncompressed = 0;
  for (const auto& e : assets.entries()) {
    compressed += e.compressed_size;
    uncompressed += e.size;
  }

  const nlohmann::json out = {
      {"strategy", strategy},
      {"rounds", rounds},
      {"files", keys.size()},
      {"table_compressed_bytes", compressed},
      {"table_uncompressed_bytes", uncompressed},
      {"served_bytes", served_bytes},
      {"all", distribution(all_us)},
      {"largest",
       {{"key", largest},
        {"bytes", largest_size},
        {"latency", distribution(largest_us)},
        {"cpu", distribution(largest_cpu_us)}}},
      {"heap_retained_bytes", heap_after_setup - heap_before},
      {"heap_after_serving_bytes", heap_after_run - heap_before},
      {"rss_before_bytes", before.rss},
      {"rss_after_bytes", after.rss},
      {"peak_rss_bytes", after.hwm},
  };
  std::puts(out.dump(2).c_str());
  return 0;
}
