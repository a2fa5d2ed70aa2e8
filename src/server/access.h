// Who may press keys: the configured tokens and the per-client rate limit.
//
// Models the server's rule that it is read-only unless tokens are
// configured. A token is known by the SHA-256 of its secret only; a secret
// a client presents is hashed and compared with every known digest in
// constant time (no early end, the same work whichever token matches or
// none), so neither the time of an answer nor a log line gives a secret
// away. Each token names the terminals its holder may press keys on, by
// name or glob ("boiler-*"). The rate limit is a bucket per client address
// (20 keys a second, as many in a burst), on a clock passed in.
//
// Threading: a TokenTable is immutable once made (a reload makes a new
// one). The RateLimiter locks itself.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kx7 {

using Sha256Digest = std::array<std::uint8_t, 32>;
Sha256Digest Sha256Of(std::string_view text);
// 64 hex digits (either case) to a digest; false for anything else.
bool ParseSha256Hex(std::string_view hex, Sha256Digest* digest);

struct TokenSpec {
  std::string holder;
  Sha256Digest digest{};
  std::vector<std::string> terminals;  // names or globs (fnmatch)
};

class TokenTable {
 public:
  TokenTable() = default;
  explicit TokenTable(std::vector<TokenSpec> tokens) : tokens_(std::move(tokens)) {}

  [[nodiscard]] bool Empty() const { return tokens_.empty(); }
  // The token whose secret `secret` is, or null. Constant time in the
  // secret's content.
  [[nodiscard]] const TokenSpec* Find(std::string_view secret) const;
  [[nodiscard]] static bool MayPress(const TokenSpec& token, const std::string& terminal);

 private:
  std::vector<TokenSpec> tokens_;
};

// The secret of an "Authorization: Bearer SECRET" header; empty for none
// or another scheme.
std::string_view BearerSecret(std::string_view header);

inline constexpr double KEYS_PER_SECOND = 20;

class RateLimiter {
 public:
  explicit RateLimiter(double per_second = KEYS_PER_SECOND, double burst = KEYS_PER_SECOND)
      : per_second_(per_second), burst_(burst) {}
  // Takes one from `client`'s bucket at `now_ms`; false when it is empty.
  bool Allow(const std::string& client, std::uint64_t now_ms);

 private:
  struct Bucket {
    double level;
    std::uint64_t at_ms;
  };
  std::mutex mutex_;
  double per_second_;
  double burst_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace kx7
