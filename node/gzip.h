// The gzip form of a snapshot: one gzip member (RFC 1952) around raw DEFLATE.
#pragma once

#include <string>
#include <string_view>

#include "utils/status.h"
#include "node/json_buffer.h"
#include "node/json_reader.h"

namespace tarvex::node {

// Replaces `*out` with one gzip member holding `text`: the fixed header
// 1F 8B 08 00 00 00 00 00 00 FF (no name, no time, unknown system), the text
// compressed with DEFLATE at level 6, then its CRC-32 and its length modulo
// 2^32, least significant byte first. Throws std::bad_alloc.
void GzipCompress(std::string_view text, PaddedText* out);

// Decompresses `data` into `*text`. `data` must be exactly one gzip member:
// the optional header fields (extra, name, comment, header CRC) are
// accepted, but a second member or any byte after the first member's
// trailer is an error, as are a bad header, corrupt DEFLATE data, and a
// CRC-32 or length that does not match. The declared length is checked
// before anything is allocated: it may not exceed what DEFLATE can make of
// the data at hand (1032 bytes per compressed byte) nor kMaxJSONText.
Status GzipDecompress(std::string_view data, PaddedText* text);

}  // namespace tarvex::node
