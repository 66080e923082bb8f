// The frame table of a Matroska (or WebM) movie from its element headers alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct MatroskaBlock {
  int64_t time;  // the cluster's timestamp plus the block's, in the segment's timestamp units
  bool key;
};

// The blocks of the file's only video track, in the order the file holds them, read from the
// element and block headers only (a few bytes a frame, whatever the frame's size). False for
// a file the walk cannot vouch for: not Matroska, no video track or more than one, a cluster
// of unknown size, laced or invisible blocks, a track timestamp scale other than 1, an element
// running past its parent or the file's end, more than maxBlocks blocks of the track.
bool ReadMatroskaBlocks(const std::string& path, size_t maxBlocks, std::vector<MatroskaBlock>* blocks);
