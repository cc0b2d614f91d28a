// Writing the gzip form of a snapshot: one gzip member (RFC 1952) around raw
// DEFLATE. Reading it is snapshot_input's.
#pragma once

#include <string>
#include <string_view>

#include "utils/status.h"
#include "snapshot/json_buffer.h"
#include "snapshot/json_reader.h"

namespace tarvex::node {

// Replaces `*out` with one gzip member holding `text`: the fixed header
// 1F 8B 08 00 00 00 00 00 00 FF (no name, no time, unknown system), the text
// compressed with DEFLATE at level 6, then its CRC-32 and its length modulo
// 2^32, least significant byte first. Throws std::bad_alloc.
void GzipCompress(std::string_view text, PaddedText* out);

}  // namespace tarvex::node
