// Taking a fuzzer's bytes apart: a cursor that hands out numbers and runs of
// bytes, and gives zeros once the input is used up, so every input is a
// complete scenario.
//
// Threading: one cursor per execution.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kx7::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

  bool Empty() const { return at_ >= bytes_.size(); }
  std::uint8_t Byte() { return Empty() ? 0 : bytes_[at_++]; }
  std::uint16_t Word() {
    const std::uint16_t low = Byte();
    return static_cast<std::uint16_t>(low | (Byte() << 8));
  }
  // Up to `count` bytes (fewer at the end of the input).
  std::vector<std::uint8_t> Bytes(std::size_t count) {
    const std::size_t take = count < bytes_.size() - at_ ? count : bytes_.size() - at_;
    std::vector<std::uint8_t> run(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                                  bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + take));
    at_ += take;
    return run;
  }
  std::vector<std::uint8_t> Rest() { return Bytes(bytes_.size() - at_); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

}  // namespace kx7::fuzz
