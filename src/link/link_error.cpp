#include "link/link_error.h"

#include <array>
#include <string>
#include <string_view>

namespace kx7 {
namespace {

struct ErrorText {
  LinkError error;
  std::string_view text;
};

constexpr std::array<ErrorText, 21> ERROR_TEXTS{{
    {LinkError::block_not_found, "the controller has no block at that address"},
    {LinkError::bad_item, "an item of the block write is not a writable item of the block"},
    {LinkError::no_buffer, "no buffer was given for the request"},
    {LinkError::no_length, "no length was given for the request"},
    {LinkError::bad_length, "the data do not fit the buffer or the frame"},
    {LinkError::bad_mode, "no such request mode or frame kind"},
    {LinkError::bad_address, "the address has the continuation bit set"},
    {LinkError::no_interface, "no such interface is open"},
    {LinkError::no_port_variable, "no port variable was given"},
    {LinkError::no_memory, "out of memory for the interface"},
    {LinkError::no_cache_memory, "out of memory for the block cache"},
    {LinkError::bad_magic, "not an interface record"},
    {LinkError::bad_station, "station numbers go from 0 to 8"},
    {LinkError::rate_conflict, "the controller runs at 4800 baud only but answers at another rate"},
    {LinkError::bad_parameter_block, "the parameter block is longer than 80 bytes"},
    {LinkError::lock_timeout, "another exchange held the interface for 4 seconds"},
    {LinkError::no_lock, "the interface has no exchange lock"},
    {LinkError::short_write, "the port took only part of the frame"},
    {LinkError::no_reply, "the controller does not answer"},
    {LinkError::refused, "the controller refused the request"},
    {LinkError::bad_reply, "the controller's replies are malformed"},
}};

class LinkCategoryImpl final : public std::error_category {
 public:
  const char* name() const noexcept override { return "kx7 link"; }
  std::string message(int value) const override {
    for (const ErrorText& entry : ERROR_TEXTS) {
      if (static_cast<int>(entry.error) == value) return std::string(entry.text);
    }
    return "link error " + std::to_string(value);
  }
};

// A category is one object by its nature: codes compare by its address. It
// is immutable and built at compile time (no guard, no start-up order).
constinit const LinkCategoryImpl LINK_CATEGORY;

}  // namespace

const std::error_category& LinkCategory() {
  return LINK_CATEGORY;
}

std::error_code make_error_code(LinkError error) {
  return {static_cast<int>(error), LinkCategory()};
}

std::error_code ErrnoCode(int error) {
  return error == 0 ? std::error_code() : std::error_code(error, std::generic_category());
}

std::int32_t LegacyResult(std::error_code error) {
  return error ? error.value() : 0;
}

}  // namespace kx7
