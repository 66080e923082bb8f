// The frame table of a Matroska movie from its element headers: the clusters' timestamps and
// each block's track, relative timestamp and flags, skipping the frames' data. A file is read
// through a window that slides over small elements and jumps over large ones, so a movie of
// large frames costs a few bytes a frame and one of small frames no more than a pass over it.
#include "qk_matroska.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr uint32_t kEbmlHeader = 0x1A45DFA3, kSegment = 0x18538067, kCluster = 0x1F43B675, kTracks = 0x1654AE6B,
                   kTrackEntry = 0xAE, kTrackNumber = 0xD7, kTrackType = 0x83, kTrackTimecodeScale = 0x23314F, kClusterTimecode = 0xE7,
                   kSimpleBlock = 0xA3, kBlockGroup = 0xA0, kBlock = 0xA1, kReferenceBlock = 0xFB;
constexpr uint64_t kUnknownSize = ~uint64_t(0), kVideoType = 1;
constexpr size_t kWindow = 64 * 1024, kPage = 4096;

class Reader {
 public:
  explicit Reader(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)), buffer_(kWindow) {
    if (fd_ >= 0) {
      const off_t end = lseek(fd_, 0, SEEK_END);
      size_ = end > 0 ? (uint64_t)end : 0;
    }
  }
  ~Reader() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  uint64_t size() const { return size_; }

  // n bytes (at most kWindow) at the position, or nullptr past the end or on an error.
  const unsigned char* At(uint64_t position, size_t n) {
    if (n > kWindow || position > size_ || size_ - position < n) return nullptr;
    if (position < start_ || position + n > start_ + filled_) {
      // A jump past the next window's worth reads a page: the next header may be as far.
      const bool jump = position > start_ + filled_ + kWindow;
      const size_t want = (size_t)std::min<uint64_t>(jump ? std::max<size_t>(n, kPage) : kWindow, size_ - position);
      size_t got = 0;
      while (got < want) {
        const ssize_t r = pread(fd_, buffer_.data() + got, want - got, (off_t)(position + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += (size_t)r;
      }
      start_ = position;
      filled_ = got;
      if (got < n) return nullptr;
    }
    return buffer_.data() + (position - start_);
  }

 private:
  int fd_;
  uint64_t size_ = 0;
  uint64_t start_ = 0;
  size_t filled_ = 0;
  std::vector<unsigned char> buffer_;
};

// The length of a variable-size integer from its first byte (0: none, a zero byte).
int VintLength(unsigned char first) {
  for (int n = 1; n <= 8; ++n)
    if (first & (0x80 >> (n - 1))) return n;
  return 0;
}

struct Element {
  uint32_t id;
  uint64_t data;  // where its content starts
  uint64_t size;  // kUnknownSize when not given
  uint64_t end() const { return data + size; }
};

// The element header at the position, within the parent's end.
bool ReadElement(Reader& r, uint64_t position, uint64_t end, Element* e) {
  const unsigned char* p = r.At(position, 1);
  if (!p) return false;
  const int idLength = VintLength(p[0]);
  if (idLength == 0 || idLength > 4) return false;
  p = r.At(position, (size_t)idLength + 1);
  if (!p) return false;
  const int sizeLength = VintLength(p[idLength]);
  if (sizeLength == 0) return false;
  p = r.At(position, (size_t)(idLength + sizeLength));
  if (!p) return false;
  uint32_t id = 0;
  for (int i = 0; i < idLength; ++i) id = id << 8 | p[i];
  uint64_t size = p[idLength] & (0xFF >> sizeLength);
  bool allOnes = size == (0xFFu >> sizeLength);
  for (int i = 1; i < sizeLength; ++i) {
    size = size << 8 | p[idLength + i];
    allOnes = allOnes && p[idLength + i] == 0xFF;
  }
  e->id = id;
  e->data = position + (uint64_t)(idLength + sizeLength);
  e->size = allOnes ? kUnknownSize : size;
  if (e->data > end) return false;
  if (e->size != kUnknownSize && e->size > end - e->data) return false;
  return true;
}

bool ReadUnsigned(Reader& r, const Element& e, uint64_t* value) {
  if (e.size > 8) return false;
  const unsigned char* p = r.At(e.data, (size_t)e.size);
  if (!p) return false;
  uint64_t v = 0;
  for (uint64_t i = 0; i < e.size; ++i) v = v << 8 | p[i];
  *value = v;
  return true;
}

// A block's header: its track, timestamp relative to the cluster and flags.
bool ReadBlockHeader(Reader& r, const Element& e, uint64_t* track, int16_t* time, unsigned char* flags) {
  const unsigned char* p = r.At(e.data, 1);
  if (!p) return false;
  const int n = VintLength(p[0]);
  if (n == 0 || (uint64_t)n + 3 > e.size) return false;
  p = r.At(e.data, (size_t)n + 3);
  if (!p) return false;
  uint64_t t = p[0] & (0xFF >> n);
  for (int i = 1; i < n; ++i) t = t << 8 | p[i];
  *track = t;
  *time = (int16_t)(uint16_t)(p[n] << 8 | p[n + 1]);
  *flags = p[n + 2];
  return true;
}

// The number of the only video track, 0 when there is none or more than one or when it asks
// for a timestamp scale other than 1 (a float of 4 or 8 bytes).
bool OnlyVideoTrack(Reader& r, const Element& tracks, uint64_t* track) {
  int videos = 0;
  bool scaled = false;
  for (uint64_t at = tracks.data; at < tracks.end();) {
    Element entry;
    if (!ReadElement(r, at, tracks.end(), &entry) || entry.size == kUnknownSize) return false;
    if (entry.id == kTrackEntry) {
      uint64_t number = 0, type = 0;
      bool scale = false;
      for (uint64_t in = entry.data; in < entry.end();) {
        Element c;
        if (!ReadElement(r, in, entry.end(), &c) || c.size == kUnknownSize) return false;
        if (c.id == kTrackNumber && !ReadUnsigned(r, c, &number)) return false;
        if (c.id == kTrackType && !ReadUnsigned(r, c, &type)) return false;
        if (c.id == kTrackTimecodeScale) {
          uint64_t bits = 0;
          if (!ReadUnsigned(r, c, &bits)) return false;
          if (c.size == 4) {
            float f;
            const uint32_t b = (uint32_t)bits;
            memcpy(&f, &b, 4);
            scale = f != 1.0f;
          } else if (c.size == 8) {
            double d;
            memcpy(&d, &bits, 8);
            scale = d != 1.0;
          } else {
            scale = c.size != 0;
          }
        }
        in = c.end();
      }
      if (type == kVideoType) {
        ++videos;
        *track = number;
        scaled = scale;
      }
    }
    at = entry.end();
  }
  return videos == 1 && *track != 0 && !scaled;
}

}  // namespace

bool ReadMatroskaBlocks(const std::string& path, size_t maxBlocks, std::vector<MatroskaBlock>* blocks) {
  blocks->clear();
  Reader r(path);
  if (!r.ok()) return false;
  uint64_t track = 0;
  const uint64_t fileEnd = r.size();
  Element header;
  if (!ReadElement(r, 0, fileEnd, &header) || header.id != kEbmlHeader || header.size == kUnknownSize) return false;
  Element segment;
  if (!ReadElement(r, header.end(), fileEnd, &segment) || segment.id != kSegment) return false;
  // A segment of unknown size (a file written as a stream) runs to the end of the file.
  const uint64_t segmentEnd = segment.size == kUnknownSize ? fileEnd : segment.end();
  bool tracksSeen = false;
  for (uint64_t at = segment.data; at < segmentEnd;) {
    Element e;
    if (!ReadElement(r, at, segmentEnd, &e) || e.size == kUnknownSize) return false;
    if (e.id == kTracks) {
      if (tracksSeen || !OnlyVideoTrack(r, e, &track)) return false;
      tracksSeen = true;
    } else if (e.id == kCluster) {
      if (!tracksSeen) return false;
      bool timed = false;
      uint64_t clusterTime = 0;
      for (uint64_t in = e.data; in < e.end();) {
        Element c;
        if (!ReadElement(r, in, e.end(), &c) || c.size == kUnknownSize) return false;
        if (c.id == kClusterTimecode) {
          if (!ReadUnsigned(r, c, &clusterTime) || clusterTime > (uint64_t(1) << 62)) return false;
          timed = true;
        } else if (c.id == kSimpleBlock || c.id == kBlockGroup) {
          Element block = c;
          bool referenced = false;
          if (c.id == kBlockGroup) {
            bool found = false;
            for (uint64_t g = c.data; g < c.end();) {
              Element b;
              if (!ReadElement(r, g, c.end(), &b) || b.size == kUnknownSize) return false;
              if (b.id == kBlock) {
                if (found) return false;
                block = b;
                found = true;
              } else if (b.id == kReferenceBlock) {
                referenced = true;
              }
              g = b.end();
            }
            if (!found) return false;
          }
          uint64_t number = 0;
          int16_t relative = 0;
          unsigned char flags = 0;
          if (!ReadBlockHeader(r, block, &number, &relative, &flags)) return false;
          if (number == track) {
            // Laced frames share one header; invisible frames are not shown.
            if (!timed || (flags & 0x06) || (flags & 0x08)) return false;
            if (blocks->size() >= maxBlocks) return false;
            const bool key = c.id == kSimpleBlock ? (flags & 0x80) != 0 : !referenced;
            blocks->push_back({(int64_t)clusterTime + relative, key});
          }
        }
        in = c.end();
      }
    }
    at = e.end();
  }
  return !blocks->empty();
}
