// The request layer: Link::Request, the one entry through which a
// controller's data are read and written and its commands sent.
//
// One call is one logical request to one station of one open interface; it
// may take many frames: the type query the first time a station is used,
// continuation frames of a segmented read, the segments of a long write,
// and for stations of type 1 the translated paths (block access through a
// per-station BlockCache, word reads, the local answer to command 128, the
// status through command 22). Every length, count and offset that arrives
// from the controller is checked against the buffer it would be used on.
// It keeps no state of its own beyond the record's per-station tables.
//
// Threading: runs on the caller's thread and holds the record for the whole
// request, so a close from another thread waits for it (and cancels its
// waits, which makes the request fail with ECANCELED). The per-station
// tables are not locked: one caller per interface.
#pragma once

#include <cstddef>

#include "link/block_cache.h"

namespace kx7 {

// Limits that keep a controller from holding the worker forever.
// Continuation replies whose segments_left does not go down, asked again in
// a row before the read fails with LinkError::BAD_REPLY.
inline constexpr int CONTINUE_CORRECTIONS_MAX = 3;
// A write may have at most this many segments (the count is one byte).
inline constexpr std::size_t WRITE_SEGMENTS_MAX = 255;

// The block image that a block read assembles.
inline constexpr std::size_t BLOCK_IMAGE_SIZE = 400;

}  // namespace kx7
