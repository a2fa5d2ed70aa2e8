/*
 * Gives the link's failure numbers their std::error_code form and their English text. An error
 * code carries just the number and the address of the one category object here; the text is looked
 * up in the table when message() is called, so making and comparing codes builds no string.
 */
#include "link/link_error.h"

#include <array>
#include <string>
#include <string_view>

namespace kx7 {
namespace {

struct CodeText {
  LinkError error;
  std::string_view text;
};

// One row for each LinkError. The count is written out, so a new code needs a row and a higher
// count: too many rows do not compile, while a spare row would be zero-filled and give message(0)
// an empty text.
constexpr std::array<CodeText, 19> ERROR_TEXTS{{
    {LinkError::BLOCK_NOT_FOUND, "the controller has no block at that address"},
    {LinkError::BAD_ITEM, "an item of the block write is not a writable item of the block"},
    {LinkError::NO_BUFFER, "no buffer was given for the request"},
    {LinkError::NO_LENGTH, "no length was given for the request"},
    {LinkError::BAD_LENGTH, "the data do not fit the buffer or the frame"},
    {LinkError::BAD_MODE, "no such request mode or frame kind"},
    {LinkError::BAD_ADDRESS, "the address has the continuation bit set"},
    {LinkError::NO_INTERFACE, "no such interface is open"},
    {LinkError::NO_PORT_VARIABLE, "no port variable was given"},
    {LinkError::NO_MEMORY, "out of memory for the interface"},
    {LinkError::NO_CACHE_MEMORY, "out of memory for the block cache"},
    {LinkError::BAD_STATION, "station numbers go from 0 to 8"},
    {LinkError::RATE_CONFLICT, "the controller runs at 4800 baud only but answers at another rate"},
    {LinkError::BAD_PARAMETER_BLOCK, "the parameter block is longer than 80 bytes"},
    {LinkError::LOCK_TIMEOUT, "another exchange held the interface for 4 seconds"},
    {LinkError::SHORT_WRITE, "the port took only part of the frame"},
    {LinkError::NO_REPLY, "the controller does not answer"},
    {LinkError::REFUSED, "the controller refused the request"},
    {LinkError::BAD_REPLY, "the controller's replies are malformed"},
}};

class LinkCategoryImpl final : public std::error_category {
 public:
  const char* name() const noexcept override { return "kx7 link"; }
  std::string message(int value) const override {
    for (const CodeText& entry : ERROR_TEXTS) {
      if (static_cast<int>(entry.error) == value) return std::string(entry.text);
    }
    // A number without a row still gets a text: 16013 gives "link error 16013".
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

// Found by argument-dependent lookup when a LinkError converts to std::error_code, which the
// is_error_code_enum specialisation in the header permits; it must therefore stay in the enum's
// namespace.
std::error_code make_error_code(LinkError error) {
  return {static_cast<int>(error), LinkCategory()};
}

}  // namespace kx7
