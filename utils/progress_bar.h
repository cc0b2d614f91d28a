// Bars of block characters that show one value relative to another.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tarvex::utils {

// "[" + cells + "]": `width` cells showing size/maxSize, drawn with
// `blockChars` (entry 0 the empty cell, the last the full cell, those between
// partial cells from least to most filled). Fewer than two entries select
// the default set " ", "#". A size beyond `maxSize` or below zero draws
// more cells than `width`, but never more than 4096 of each kind.
std::string FormatProgressBar(int64_t size, int64_t maxSize, int64_t width,
                              std::span<const std::string> blockChars = {});

// The nine-entry set of eighths the browser uses.
std::span<const std::string> EighthBlocks();

}  // namespace tarvex::utils
