// What the elements of a Matroska (or WebM) file say of its start and end, read for what
// libavformat's reading does not tell: whether the file ends inside its last element (cut short, as
// a download or a recording that stopped), and whether its start cannot be read (its first cluster
// lost: libavformat finds the next one and reads on from there). The Segment's children are walked
// by their sizes, and a cluster of unknown size (a live recording's) by its blocks; every read stays
// inside the file, and the walk takes one step per element.
//
//   const vekdemo::MatroskaScan scan = vekdemo::ScanMatroska(path);
//   if (scan.cut) ...             // its last element runs past the end of the file
//   if (scan.lostStart >= 0) ...  // byte of what is no element where the first cluster is to be
#pragma once

#include <cstdint>
#include <string>

namespace vekdemo {

struct MatroskaScan {
  bool cut = false;        // the Segment, or its last element, runs past the end of the file
  int64_t lostStart = -1;  // the first byte of the Segment that is no element, before any cluster
};

// A file that cannot be read, or is no EBML file, scans as whole.
MatroskaScan ScanMatroska(const std::string& path);

}  // namespace vekdemo
