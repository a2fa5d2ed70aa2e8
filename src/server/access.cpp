/*
 * Checks presented secrets against stored digests, matches terminal names against a token's globs
 * and meters requests per client. BearerSecret() cuts the secret out of a header,
 * TokenTable::Find() hashes such a secret and yields its token, and MayPress() tests that token
 * against a terminal. RateLimiter::Allow() stands apart: it keeps one bucket per client under its
 * own mutex and refills it from the time the caller passes in.
 */
#include "server/access.h"

#include <fnmatch.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>

namespace kx7 {
namespace {

// Buckets kept before full ones (clients quiet for a while) are dropped, so
// a stream of new client addresses cannot grow the table without bound.
constexpr std::size_t BUCKETS_KEPT = 4096;

int HexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

}  // namespace

Sha256Digest Sha256Of(std::string_view text) {
  Sha256Digest digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return digest;
}

bool ParseSha256Hex(std::string_view hex, Sha256Digest* digest) {
  // The length check keeps the index 2 * at + 1 within 63. A bad digit further on returns false
  // with the digest partly written.
  if (hex.size() != 64) return false;
  for (std::size_t at = 0; at < 32; ++at) {
    const int high = HexValue(hex[2 * at]);
    const int low = HexValue(hex[2 * at + 1]);
    if (high < 0 || low < 0) return false;
    (*digest)[at] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return true;
}

const TokenSpec* TokenTable::Find(std::string_view secret) const {
  const Sha256Digest presented = Sha256Of(secret);
  const TokenSpec* found = nullptr;
  // Every digest is compared, whichever matches.
  for (const TokenSpec& token : tokens_) {
    const bool same = CRYPTO_memcmp(presented.data(), token.digest.data(), presented.size()) == 0;
    // With equal digests the first token in the table wins. The pointer leads into the table and
    // lasts only as long as it does.
    if (same && found == nullptr) found = &token;
  }
  return secret.empty() ? nullptr : found;
}

bool TokenTable::MayPress(const TokenSpec& token, const std::string& terminal) {
  // A token without terminals may press nowhere. With flags 0 a "*" also matches slashes and a
  // leading dot.
  return std::any_of(token.terminals.begin(), token.terminals.end(), [&](const std::string& glob) {
    return ::fnmatch(glob.c_str(), terminal.c_str(), 0) == 0;
  });
}

// The result is a view into the header, which must outlive it.
std::string_view BearerSecret(std::string_view header) {
  constexpr std::string_view SCHEME = "bearer ";
  if (header.size() <= SCHEME.size()) return {};
  for (std::size_t at = 0; at < SCHEME.size(); ++at) {
    if (std::tolower(static_cast<unsigned char>(header[at])) != SCHEME[at]) return {};
  }
  std::string_view secret = header.substr(SCHEME.size());
  while (!secret.empty() && secret.front() == ' ') secret.remove_prefix(1);
  while (!secret.empty() && secret.back() == ' ') secret.remove_suffix(1);
  return secret;
}

bool RateLimiter::Allow(const std::string& client, std::uint64_t now_ms) {
  std::lock_guard lock(mutex_);
  auto found = buckets_.find(client);
  if (found == buckets_.end()) {
    if (buckets_.size() >= BUCKETS_KEPT) {
      std::erase_if(buckets_, [&](const auto& item) {
        const Bucket& bucket = item.second;
        // std::min() keeps the unsigned difference at 0 when now_ms lies before the bucket's time.
        // Dropping a bucket that would be full by now costs nothing, as its client would start
        // again with a full one.
        return bucket.level + static_cast<double>(now_ms - std::min(now_ms, bucket.at_ms)) *
                                  per_second_ / 1000.0 >=
               burst_;
      });
    }
    found = buckets_.emplace(client, Bucket{burst_, now_ms}).first;
  }
  Bucket& bucket = found->second;
  // An earlier time neither drains the bucket nor moves its time back. At 20 a second, 50 ms add
  // 50 * 20 / 1000 = 1: a level of 0.5 becomes 1.5, and one key leaves 0.5.
  if (now_ms > bucket.at_ms) {
    bucket.level = std::min(
        burst_, bucket.level + static_cast<double>(now_ms - bucket.at_ms) * per_second_ / 1000.0);
    bucket.at_ms = now_ms;
  }
  // A refused call takes nothing, so retrying does not delay the refill.
  if (bucket.level < 1.0) return false;
  bucket.level -= 1.0;
  return true;
}

}  // namespace kx7
