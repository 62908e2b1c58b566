// The hash by which the tile cache knows a tile: XXH32 with seed 0 of the tile's pixel rows
// laid end to end (each row's pixels as little-endian 32-bit words, top row first; every
// target of the program is little-endian, so the words are the pixels as they are in memory).
//
// The hashes are read straight from the frame instead of copying the rows together first.
// They are only for tiles 16 pixels wide (every tile but those of the last tile column, which
// are never cached): a row is then 64 bytes, exactly one round of XXH32's four lanes, so the
// rows need no joining. Pure functions of the pixels; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/VectorSupport.h"

namespace torvix {

// XXH32 (seed 0) of `rows` rows of 16 pixels starting at `topLeft`, `stride` pixels apart.
uint32_t TileHash(const uint32_t* topLeft, int32_t stride, int32_t rows);

// TileHash of `count` tiles of one tile row: hashes[i] for the tile whose top-left pixel is
// rowTop + 16 x columns[i]. With 256-bit vectors (only where Avx2Available()) eight tiles
// are hashed side by side; the hashes are the same.
void TileRowHashes(const uint32_t* rowTop, int32_t stride, int32_t rows, const int32_t* columns, size_t count,
                   uint32_t* hashes, VectorWidth width);

}  // namespace torvix
