/*
 * Damages traffic in a repeatable way: a reply may get one flipped bit and lose bytes, incoming
 * bytes may only be lost. FaultInit seeds one random stream per direction, and every decision
 * draws from its direction's stream, so the same seed, rates and traffic give the same faults.
 */
#include "controller/fault_injector.h"

namespace kx7 {
namespace {

// Different streams from one seed: the second is offset by a fixed odd word.
constexpr std::uint64_t SECOND_STREAM = 0x5DEECE66DULL;

std::size_t LoseBytes(FaultRng& rng, std::uint32_t ppm, std::vector<std::uint8_t>* bytes) {
  if (ppm == 0) return 0;
  // One decision per byte, front to back, so the faults follow the seed.
  std::size_t kept = 0;
  for (const std::uint8_t byte : *bytes) {
    // Compacts in place; kept never passes the byte being read, so no unread byte is overwritten.
    if (!FaultRngChance(rng, ppm)) (*bytes)[kept++] = byte;
  }
  const std::size_t lost = bytes->size() - kept;
  bytes->resize(kept);
  return lost;
}

}  // namespace

std::uint64_t FaultRngNext(FaultRng& rng) {
  std::uint64_t z = (rng.state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31U);
}

bool FaultRngChance(FaultRng& rng, std::uint32_t ppm) {
  // The certain cases return without a draw, so they do not advance the stream.
  if (ppm == 0) return false;
  if (ppm >= FAULT_PPM_ALL) return true;
  return FaultRngNext(rng) % FAULT_PPM_ALL < ppm;
}

void FaultInit(FaultInjector& faults, const FaultConfig& config) {
  faults.config = config;
  faults.to_terminal.state = config.seed;
  faults.to_controller.state = config.seed ^ SECOND_STREAM;
}

ReplyFaults FaultReply(FaultInjector& faults, std::vector<std::uint8_t>* wire) {
  ReplyFaults done;
  // Corruption precedes loss, so corrupted_at is an index into the full reply, and the corrupted
  // byte may itself be dropped afterwards.
  if (!wire->empty() && FaultRngChance(faults.to_terminal, faults.config.corrupt_ppm)) {
    done.corrupted = true;
    done.corrupted_at = FaultRngNext(faults.to_terminal) % wire->size();
    done.corrupted_mask = static_cast<std::uint8_t>(1U << (FaultRngNext(faults.to_terminal) % 8));
    (*wire)[done.corrupted_at] ^= done.corrupted_mask;
  }
  done.lost = LoseBytes(faults.to_terminal, faults.config.drop_ppm, wire);
  return done;
}

std::size_t FaultIncoming(FaultInjector& faults, std::vector<std::uint8_t>* bytes) {
  return LoseBytes(faults.to_controller, faults.config.drop_ppm, bytes);
}

}  // namespace kx7
