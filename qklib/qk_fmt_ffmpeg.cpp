// Movies through FFmpeg: frames decoded straight to bytes A, R, G, B, with frame-accurate
// random access (seek to the keyframe before, decode forward to the frame's timestamp) and
// the decoder kept running for sequential reads. Most demuxers seek by decode timestamp, so
// keyframes are sought by theirs; a seek that still lands past the frame asked for is
// retried from the keyframe before.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "qk_footage.h"
#include "qk_matroska.h"
#include "qk_yuv.h"

namespace {

// Larger frames than this are taken as a damaged or hostile header.
constexpr int kMaxSide = 16384;
constexpr int64_t kMaxPixels = int64_t(1) << 28;
// More frames than this in one movie are taken as a damaged index.
constexpr size_t kMaxFrames = 50'000'000;
// Frames ahead that are decoded on rather than sought.
constexpr LONG kForwardFrames = 4;
// Reads of the frame after the one before, in a row, after which an intra-only movie is
// decoded ahead on frame threads.
constexpr LONG kRunForFrameThreads = 2;
// What the frames a frame-threaded decoder holds may take at most.
constexpr int64_t kFrameThreadBytes = int64_t(256) << 20;

// Tells "FFmpeg knows no such file" from "a known kind of file that is damaged": probe the
// first megabyte the way avformat would.
LONG ClassifyOpenFailure(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return QK_ERR_UNREADABLE;
  std::vector<unsigned char> buf(1 << 20);
  size_t n = fread(buf.data(), 1, buf.size(), f);
  fclose(f);
  if (n == 0) return QK_ERR_UNREADABLE;
  buf.resize(n + AVPROBE_PADDING_SIZE, 0);
  AVProbeData pd{};
  pd.filename = path.c_str();
  pd.buf = buf.data();
  pd.buf_size = (int)n;
  int score = 0;
  const AVInputFormat* fmt = av_probe_input_format3(&pd, 1, &score);
  // The image demuxers claim anything by its extension; a still that failed is not a movie.
  if (!fmt || score < AVPROBE_SCORE_RETRY || (fmt->name && strstr(fmt->name, "_pipe"))) return QK_ERR_UNKNOWN_FORMAT;
  return QK_ERR_UNREADABLE;
}

// The path from the root, its bytes kept (a relative name is taken in the current folder).
std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> cwd(4096);
  while (!getcwd(cwd.data(), cwd.size())) {
    if (errno != ERANGE || cwd.size() > (1u << 20)) return "./" + path;
    cwd.resize(cwd.size() * 2);
  }
  std::string folder = cwd.data();
  return folder + (folder.back() == '/' ? "" : "/") + path;
}

LONG FieldOrderOf(AVFieldOrder order) {
  switch (order) {
    case AV_FIELD_TT:
    case AV_FIELD_BT: return QK_FIELDS_UPPER_FIRST;  // top displayed first
    case AV_FIELD_BB:
    case AV_FIELD_TB: return QK_FIELDS_LOWER_FIRST;
    default: return QK_FIELDS_NONE;
  }
}

struct Key {
  int64_t shown, seek;
};

// What one pass over a stream's packets found: every frame's timestamp in the order read
// (its decode time where it has no other), the keyframes, the earliest timestamp the demuxer
// seeks by.
struct PacketTable {
  std::vector<int64_t> pts;
  std::vector<Key> keys;
  int64_t startSeek = AV_NOPTS_VALUE;
  bool noTimestamps = false;
  // Frames without a display time of their own were given the one their decoder shows
  // them at (ShownTimesOfUntimedFrames); origin is when the first frame is shown.
  bool derived = false;
  int64_t origin = AV_NOPTS_VALUE;
};

// Codecs that hold each reference frame back until the next one is decoded, and whose
// decoder stamps a frame it gives out with the decode time of the packet that let it out.
bool ShowsReferencesAtTheNextOne(AVCodecID codec) {
  return codec == AV_CODEC_ID_MPEG1VIDEO || codec == AV_CODEC_ID_MPEG2VIDEO || codec == AV_CODEC_ID_MPEG4;
}

// Packets with a decode time and no display time (reference frames in AVI, frames after the
// first in a PES) are shown when the next reference frame is decoded: at its decode time.
// Their decode time would be another frame's display time. The last such frame, with no
// reference frame after it, comes out when the decoder is drained, after every other frame.
// untimed marks the packets that had no display time; table->pts holds their decode times.
void ShownTimesOfUntimedFrames(const std::vector<int64_t>& dts, const std::vector<char>& untimed,
                               const std::vector<size_t>& keyAt, PacketTable* table) {
  std::vector<int64_t>& t = table->pts;
  int64_t last = INT64_MIN;
  for (size_t i = 0; i < t.size(); ++i) last = std::max({last, t[i], dts[i]});
  int64_t nextReference = AV_NOPTS_VALUE;
  for (size_t i = t.size(); i-- > 0;) {
    const bool reference = untimed[i] || (dts[i] != AV_NOPTS_VALUE && t[i] > dts[i]);
    if (untimed[i]) t[i] = nextReference != AV_NOPTS_VALUE ? nextReference : last + 1;
    if (reference) nextReference = dts[i];
  }
  for (size_t k = 0; k < keyAt.size(); ++k) table->keys[k].shown = t[keyAt[k]];
  // A first frame without a display time is shown at its decode time.
  table->origin = untimed.front() ? dts.front() : INT64_MAX;
  for (size_t i = 0; i < t.size(); ++i)
    if (!untimed[i]) table->origin = std::min(table->origin, t[i]);
  table->derived = true;
}

// How far a pass over the packets on another thread has come, for a reader waiting on it.
// While every packet has a decode time after the one before and is shown at or after it (as
// MPEG program and transport streams order them), nothing still to come is shown before the
// last decode time read: the earliest time read is then the first frame's once it is no
// later than that.
struct ScanProgress {
  std::mutex mutex;
  std::condition_variable changed;
  int64_t earliest = INT64_MAX;  // the earliest display time read
  int64_t lastDts = INT64_MIN;   // the last decode time read
  bool ordered = true;           // every packet so far in that order, with both times
  bool ended = false;

  // The packet read after those before; once the first frame's time is known, the rest no
  // longer matter here (what comes later is checked against the whole table).
  void Read(const AVPacket* p) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!ordered || earliest <= lastDts) return;
    if (p->pts == AV_NOPTS_VALUE || p->dts == AV_NOPTS_VALUE || p->pts < p->dts || p->dts <= lastDts) {
      ordered = false;
    } else {
      earliest = std::min(earliest, p->pts);
      lastDts = p->dts;
    }
    changed.notify_all();
  }
  void End() {
    std::lock_guard<std::mutex> lock(mutex);
    ended = true;
    changed.notify_all();
  }
  // Waits until the first frame's time is known from the packets read so far; false when it
  // cannot be (the packets break that order, or end first).
  bool FirstTime(int64_t* t) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return ended || !ordered || earliest <= lastDts; });
    if (!ordered || earliest > lastDts) return false;
    *t = earliest;
    return true;
  }
};

// Reads every packet from where the demuxer is to the end (no decoding) into the table;
// false for more frames than a movie may have, or when stop turns true. Each packet of the
// stream is told to progress, when there is one.
bool ScanInto(AVFormatContext* format, AVPacket* packet, int streamIndex, AVCodecID codec,
              const std::atomic<bool>* stop, PacketTable* table, ScanProgress* progress = nullptr) {
  const bool seeksByPts = format->iformat && (format->iformat->flags & AVFMT_SEEK_TO_PTS);
  const bool derivable = ShowsReferencesAtTheNextOne(codec);
  std::vector<int64_t> dts;
  std::vector<char> untimed;
  std::vector<size_t> keyAt;
  bool anyUntimed = false;
  while (true) {
    if (stop && stop->load(std::memory_order_relaxed)) return false;
    int r = av_read_frame(format, packet);
    if (r < 0) break;  // the end, or a truncated file: what was read is the movie
    if (packet->stream_index == streamIndex && !(packet->flags & AV_PKT_FLAG_DISCARD)) {
      int64_t t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (t == AV_NOPTS_VALUE) table->noTimestamps = true;
      table->pts.push_back(t);
      if (progress) progress->Read(packet);
      if (derivable) {
        const bool noPts = packet->pts == AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE;
        anyUntimed = anyUntimed || noPts;
        dts.push_back(packet->dts);
        untimed.push_back(noPts);
      }
      const int64_t seek = seeksByPts || packet->dts == AV_NOPTS_VALUE ? t : packet->dts;
      if (seek != AV_NOPTS_VALUE && (table->startSeek == AV_NOPTS_VALUE || seek < table->startSeek))
        table->startSeek = seek;
      if (packet->flags & AV_PKT_FLAG_KEY) {
        table->keys.push_back({t, seek});
        if (derivable) keyAt.push_back(table->pts.size() - 1);
      }
    }
    av_packet_unref(packet);
    if (table->pts.size() > kMaxFrames) return false;
  }
  if (anyUntimed && !table->noTimestamps) ShownTimesOfUntimedFrames(dts, untimed, keyAt, table);
  return true;
}

// Tables of movies without an index, kept for their next open: the program opens a movie,
// reads its first frame and closes it, and opens it again at the next read. A table is
// found by the file's device, inode, size and times of change, so a file written since is
// read again.
class TableCache {
 public:
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modified = 0, changed = 0;  // nanoseconds
    int stream = -1;
    bool operator==(const Stamp&) const = default;
  };

  // The file's stamp as it is now; false when it cannot be read.
  static bool StampOf(const std::string& path, int stream, Stamp* stamp) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    stamp->device = st.st_dev;
    stamp->inode = st.st_ino;
    stamp->size = st.st_size;
    stamp->modified = (int64_t)st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec;
    stamp->changed = (int64_t)st.st_ctim.tv_sec * 1'000'000'000 + st.st_ctim.tv_nsec;
    stamp->stream = stream;
    return true;
  }

  static TableCache& Shared() {
    static TableCache* cache = new TableCache;  // lives as long as the process, on every thread
    return *cache;
  }

  bool Find(const Stamp& stamp, PacketTable* table) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (!(it->first == stamp)) continue;
      *table = it->second;
      entries_.splice(entries_.begin(), entries_, it);  // most recently used first
      return true;
    }
    return false;
  }

  void Keep(const Stamp& stamp, const PacketTable& table) {
    if (table.pts.size() > kMostFrames) return;
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.remove_if([&](const auto& e) { return e.first == stamp; });
    entries_.emplace_front(stamp, table);
    frames_ = 0;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      frames_ += it->second.pts.size();
      if (frames_ > kMostFrames || std::distance(entries_.begin(), it) >= kEntries) {
        entries_.erase(it, entries_.end());
        break;
      }
    }
  }

 private:
  static constexpr long kEntries = 16;
  static constexpr size_t kMostFrames = 4'000'000;  // about 100 MB of tables at most
  std::mutex mutex_;
  std::list<std::pair<Stamp, PacketTable>> entries_;
  size_t frames_ = 0;
};

// The pass over the packets of a movie without an index, on a demuxer and a thread of its
// own, so that the first frame decodes meanwhile and the movie can be read before the pass
// ends. The demuxer is opened and probed as the reader's was, so its packets carry the same
// timestamps. Destroying it stops the pass between two packets (or inside a read, through
// the demuxer's interrupt) and waits for it. The table is the reader's only after Finish.
class BackgroundScan {
 public:
  enum class Result { kRunning, kDone, kTooLong, kNotOpened };

  BackgroundScan(const std::string& url, const AVInputFormat* format, int streamIndex, AVCodecID codec)
      : url_(url), format_(format), streamIndex_(streamIndex), codec_(codec), thread_([this] { Run(); }) {}
  ~BackgroundScan() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  BackgroundScan(const BackgroundScan&) = delete;
  BackgroundScan& operator=(const BackgroundScan&) = delete;

  // Waits for the pass to end.
  Result Finish() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }
  PacketTable& Table() { return table_; }
  ScanProgress& Progress() { return progress_; }

 private:
  void Run() {
    AVFormatContext* format = avformat_alloc_context();
    AVPacket* packet = av_packet_alloc();
    result_ = Result::kNotOpened;
    try {
      if (format && packet && Open(&format)) {
        for (unsigned i = 0; i < format->nb_streams; ++i)
          if ((int)i != streamIndex_) format->streams[i]->discard = AVDISCARD_ALL;
        result_ = ScanInto(format, packet, streamIndex_, codec_, &stop_, &table_, &progress_) ? Result::kDone
                  : stop_                                                  ? Result::kNotOpened
                                                                           : Result::kTooLong;
      }
    } catch (...) {
      result_ = Result::kNotOpened;  // out of memory: the reader's own demuxer scans instead
    }
    av_packet_free(&packet);
    avformat_close_input(&format);  // frees a context that never opened as well
    progress_.End();
  }

  // Opens and probes the file as the reader did; false unless the stream is the same.
  bool Open(AVFormatContext** format) {
    (*format)->interrupt_callback = {[](void* stop) -> int { return static_cast<std::atomic<bool>*>(stop)->load(); },
                                     &stop_};
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = avformat_open_input(format, url_.c_str(), format_, &options);
    av_dict_free(&options);
    if (opened < 0) return false;  // the context is freed
    if (avformat_find_stream_info(*format, nullptr) < 0) return false;
    return (*format)->iformat == format_ && streamIndex_ < (int)(*format)->nb_streams &&
           (*format)->streams[streamIndex_]->codecpar->codec_id == codec_ &&
           (*format)->streams[streamIndex_]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
  }

  const std::string url_;
  const AVInputFormat* format_;
  const int streamIndex_;
  const AVCodecID codec_;
  std::atomic<bool> stop_{false};
  PacketTable table_;
  ScanProgress progress_;
  Result result_ = Result::kRunning;
  std::thread thread_;  // last: it starts once the rest is made
};

class MovieReader : public QkFootageReader {
 public:
  ~MovieReader() override {
    if (scan_) DebugTraceQk("movie packet pass stopped with its clip");
    scan_.reset();  // stopped and waited for: it never outlives the clip
    DropPending();
    sws_freeContext(sws_);
    av_frame_free(&argbFrame_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&slices_);
    avcodec_free_context(&pipeline_);
    avformat_close_input(&format_);
  }

  // countLater: the open may return before every packet of a movie without an index is read;
  // the frame count then waits for them (CountFrames).
  bool Open(const std::string& path, QkFootageInfo* info, LONG* error, bool countLater) {
    // A local file and nothing else: a name such as "pipe:0.mov" or "clip:1.mov" would
    // otherwise be taken as FFmpeg's protocol of that name (the first reads standard input).
    std::string url = "file:" + AbsolutePath(path);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = avformat_open_input(&format_, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
      *error = ClassifyOpenFailure(path);
      return false;
    }
    // Image demuxers read stills and numbered files: those are the image reader's.
    if (format_->iformat && format_->iformat->name &&
        (strstr(format_->iformat->name, "_pipe") || !strcmp(format_->iformat->name, "image2"))) {
      *error = QK_ERR_UNKNOWN_FORMAT;
      return false;
    }
    if (avformat_find_stream_info(format_, nullptr) < 0) {
      *error = QK_ERR_UNREADABLE;
      return false;
    }
    int index = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0 || (format_->streams[index]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      *error = QK_ERR_UNREADABLE;  // a movie without pictures
      return false;
    }
    stream_ = format_->streams[index];
    streamIndex_ = index;
    for (unsigned i = 0; i < format_->nb_streams; ++i)
      if ((int)i != index) format_->streams[i]->discard = AVDISCARD_ALL;
    const AVCodecParameters* par = stream_->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    if (!decoder) {
      *error = QK_ERR_CODEC;
      return false;
    }
    if (par->width <= 0 || par->height <= 0 || par->width > kMaxSide || par->height > kMaxSide ||
        (int64_t)par->width * par->height > kMaxPixels) {
      *error = QK_ERR_UNREADABLE;
      return false;
    }
    decoder_ = decoder;
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!packet_ || !frame_) {
      *error = QK_ERR_UNREADABLE;
      return false;
    }
    // Frame threads hold back a frame per thread after every seek; intra-only codecs seek
    // to every frame, so they split each frame instead (and take frame threads only for
    // runs of reads in order, on a decoder of their own).
    const AVCodecDescriptor* cd = avcodec_descriptor_get(par->codec_id);
    intraOnly_ = cd && (cd->props & AV_CODEC_PROP_INTRA_ONLY);
    // Every slice thread must have run before a frame is done: no more of them than a
    // frame's size pays for (a quarter of a megapixel each), so a small frame does not wait
    // on threads a busy machine has not scheduled yet.
    const int threads =
        intraOnly_ ? (int)std::clamp<int64_t>((int64_t)par->width * par->height / 250'000, 1, std::max(1, av_cpu_count()))
                   : 0;  // 0: as many as the machine has
    const LONG failed = OpenDecoder(&slices_, intraOnly_ ? FF_THREAD_SLICE : FF_THREAD_FRAME | FF_THREAD_SLICE, threads);
    if (failed) {
      *error = failed;
      return false;
    }
    codec_ = slices_;
    width_ = par->width;
    height_ = par->height;

    const bool fromIndex = TableFromIndex() || GroupsFromIndex() || TableFromMatroska(path, url);
    bool firstRead = false;
    if (!fromIndex) {
      const LONG failed = ScanWhileTheFirstFrameDecodes(path, url, countLater, &firstRead);
      if (failed) {
        *error = failed;
        return false;
      }
    }

    double rate = 0;
    AVRational r = stream_->avg_frame_rate.num > 0 && stream_->avg_frame_rate.den > 0 ? stream_->avg_frame_rate
                                                                                       : stream_->r_frame_rate;
    if (r.num > 0 && r.den > 0) rate = av_q2d(r);
    if (!(std::isfinite(rate) && rate > 0.01 && rate <= 1000.0)) {
      if (!FinishScan()) {
        *error = QK_ERR_UNREADABLE;
        return false;
      }
      rate = RateFromTimestamps();
    }
    if (!(std::isfinite(rate) && rate > 0.01 && rate <= 1000.0)) {
      *error = QK_ERR_UNREADABLE;  // no frame rate to place frames in time
      return false;
    }

    // The first frame proves the codec decodes and tells what the header may not: the
    // pixel format and the field order. It is converted when it is asked for.
    if (fromIndex) firstRead = DecodeFrame(0);
    if (fromIndex && !groups_ && !tableFromPackets_ && !(firstRead && FirstFrameMatchesTable())) {
      // The index told the frames' decode times, and this stream shows them at others:
      // its packets tell.
      if (!ScanFromTheStart()) {
        *error = QK_ERR_UNREADABLE;
        return false;
      }
      firstRead = DecodeFrame(0);
    }
    if (!firstRead || !MakeScaler(frame_->format)) {
      *error = QK_ERR_UNREADABLE;
      return false;
    }
    DebugTraceQk(!fromIndex || tableFromPackets_ ? "movie frames from its packets"
                 : fromHeaders_                ? "movie frames from its block headers"
                                               : "movie frames from the container's index");

    *info = QkFootageInfo{};
    info->width = width_;
    info->height = height_;
    info->frames = scan_ ? 0 : FrameCount();
    info->countLater = scan_ != nullptr;
    info->rate = rate;
    if (scan_) info->timeOrigin = firstTime_ * av_q2d(stream_->time_base);
    else if (groups_) info->timeOrigin = firstPts_ * av_q2d(stream_->time_base);
    else if (pts_.empty() || noTimestamps_) info->timeOrigin = 0.0;
    else info->timeOrigin = (derived_ ? origin_ : pts_.front()) * av_q2d(stream_->time_base);
    AVRational sar = av_guess_sample_aspect_ratio(format_, stream_, nullptr);
    info->pixelAspect = (sar.num > 0 && sar.den > 0) ? av_q2d(sar) : 1.0;
    if (!(info->pixelAspect > 0.01 && info->pixelAspect < 100.0)) info->pixelAspect = 1.0;
    info->fieldOrder = FieldOrderOf(par->field_order);
    if (info->fieldOrder == QK_FIELDS_NONE && firstInterlaced_)
      info->fieldOrder = firstTopFirst_ ? QK_FIELDS_UPPER_FIRST : QK_FIELDS_LOWER_FIRST;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get((AVPixelFormat)firstFormat_);
    info->hasAlpha = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
    std::string name = format_->iformat->name ? format_->iformat->name : "";
    std::string ext = path.substr(path.find_last_of('.') == std::string::npos ? path.size() : path.find_last_of('.') + 1);
    for (char& c : ext) c = (char)std::tolower((unsigned char)c);
    if (name == "avi") info->formatName = "Video for Windows";
    else if (name.find("mov") != std::string::npos && (ext == "mp4" || ext == "m4v")) info->formatName = "MPEG-4";
    else if (name.find("mov") != std::string::npos) info->formatName = "QuickTime";
    else info->formatName = "Movie";
    opened_ = true;
    return true;
  }

  bool ReadFrame(LONG index, UBYTE* argb, LONG rowBytes, LONG* error) override {
    try {
      return ReadFrameUnguarded(index, argb, rowBytes, error);
    } catch (const std::bad_alloc&) {
      if (error) *error = QK_ERR_NO_MEMORY;
    } catch (...) {
      if (error) *error = QK_ERR_UNREADABLE;
    }
    return false;
  }

  LONG CountFrames(LONG* error) override {
    try {
      if (FinishScan()) return FrameCount();
      *error = QK_ERR_UNREADABLE;
    } catch (const std::bad_alloc&) {
      *error = QK_ERR_NO_MEMORY;
    } catch (...) {
      *error = QK_ERR_UNREADABLE;
    }
    return 0;
  }

 private:
  bool ReadFrameUnguarded(LONG index, UBYTE* argb, LONG rowBytes, LONG* error) {
    return (DecodeFrame(index) && Convert(argb, rowBytes)) || Fail(error);
  }

  // Decodes the frame of the index into frame_ (unless it is there already).
  bool DecodeFrame(LONG index) {
    // Before the pass over the packets has ended only the first frame, decoded at open, is
    // known by its place.
    if (scan_ && !(index == 0 && haveFrame_ && frameIndex_ == 0) && !FinishScan()) return false;
    if (scanFailed_ || index < 0 || (!scan_ && index >= FrameCount())) return false;
    if (!(haveFrame_ && frameIndex_ == index)) {
      // Decoding on is cheaper than a seek within the frame's group, and for a few frames
      // ahead even across a keyframe (intra-only footage has one on every frame).
      bool forward = haveFrame_ && !atEnd_ && frameIndex_ < index &&
                     (KeyIndexFor(index) <= frameIndex_ || index - frameIndex_ <= kForwardFrames);
      runLength_ = haveFrame_ && frameIndex_ + 1 == index ? runLength_ + 1 : 0;
      if (intraOnly_ && !groups_) {
        // Intra-only frames read in order are decoded ahead on frame threads, every other
        // read on slice threads; both decoders give the same bytes.
        if (codec_ != pipeline_ && runLength_ >= kRunForFrameThreads && UseFrameThreads()) forward = false;
        else if (codec_ == pipeline_ && !forward) codec_ = slices_;
      }
      bool read = forward ? DecodeUntil(index, false) == Decoded::kReached : SeekAndDecode(index);
      if (!read && codec_ == pipeline_) {
        // Whatever failed there is read as every other read.
        codec_ = slices_;
        read = SeekAndDecode(index);
      }
      if (!read && groupsBroken_) {
        // The stream showed frames the index cannot place: its packets tell (the count
        // the clip was given stays).
        const LONG frames = FrameCount();
        DebugTraceQk("movie frames from its packets: the index could not place a frame");
        if (!ScanFromTheStart() || (opened_ && FrameCount() != frames)) return false;
        read = SeekAndDecode(index);
      }
      return read;
    }
    return true;
  }

  LONG FrameCount() const { return groups_ ? shownBefore_.back() : (LONG)pts_.size(); }

  // A decoder of the stream's codec on threads of the type (0 threads: as many as the
  // machine has); 0, or the error code.
  LONG OpenDecoder(AVCodecContext** context, int threadType, int threads) {
    AVCodecContext* c = avcodec_alloc_context3(decoder_);
    *context = c;
    if (!c || avcodec_parameters_to_context(c, stream_->codecpar) < 0) return QK_ERR_UNREADABLE;
    c->thread_count = threads;
    c->thread_type = threadType;
    c->pkt_timebase = stream_->time_base;
    return avcodec_open2(c, decoder_, nullptr) < 0 ? QK_ERR_CODEC : 0;
  }

  // Makes the decoder reads go through the frame-threaded one of an intra-only movie (made
  // on first use, as many threads as the machine has and the frames they hold may take);
  // false when there is none.
  bool UseFrameThreads() {
    if (codec_ == pipeline_ && pipeline_) return true;
    if (!pipelineTried_) {
      pipelineTried_ = true;
      const int format = firstFormat_ >= 0 ? firstFormat_ : stream_->codecpar->format;
      const int64_t bytes = std::max(1, av_image_get_buffer_size((AVPixelFormat)format, width_, height_, 1));
      const int threads = (int)std::min<int64_t>({kFrameThreadBytes / bytes, std::max(1, av_cpu_count()), 16});
      if (threads < 2 || !(decoder_->capabilities & AV_CODEC_CAP_FRAME_THREADS) ||
          OpenDecoder(&pipeline_, FF_THREAD_FRAME, threads) != 0)
        avcodec_free_context(&pipeline_);
      else
        DebugTraceQk("movie frames in order decoded ahead on frame threads");
    }
    if (!pipeline_) return false;
    codec_ = pipeline_;
    return true;
  }

  // A movie without an index: its packets are read to the end on a demuxer of their own,
  // while this one decodes from the start of the file. The first frame the decoder gives is
  // frame 0 when its time is the first of the table; otherwise frame 0 is sought as any
  // other. With countLater the open goes on as soon as the packets read so far prove the
  // first frame's time, and the pass ends when something needs the table. 0, or the error
  // code.
  LONG ScanWhileTheFirstFrameDecodes(const std::string& path, const std::string& url, bool countLater,
                                     bool* firstRead) {
    stamped_ = TableCache::StampOf(path, streamIndex_, &stamp_);
    PacketTable kept;
    if (stamped_ && TableCache::Shared().Find(stamp_, &kept)) {
      DebugTraceQk("movie frames from its packets, read at its last open");
      if (!TakeTable(&kept, true)) return QK_ERR_UNREADABLE;
      *firstRead = DecodeFrame(0);
      return 0;
    }
    path_ = path;
    scan_ = std::make_unique<BackgroundScan>(url, format_->iformat, streamIndex_, stream_->codecpar->codec_id);
    // An empty table places every frame with a time at 0.
    firstDecoded_ = DecodeUntil(0, false) == Decoded::kReached;
    int64_t first = 0;
    if (countLater && firstDecoded_ && scan_->Progress().FirstTime(&first) && frame_->pts == first &&
        frame_->best_effort_timestamp == first) {
      DebugTraceQk("movie first frame known before its packets are all read");
      firstTime_ = first;
      *firstRead = true;
      return 0;
    }
    if (!FinishScan()) return QK_ERR_UNREADABLE;
    *firstRead = true;  // frame 0 is decoded (or the first frame after it stands for it)
    return 0;
  }

  // Waits for the pass over the packets to end and takes its table; false (for good) when
  // the movie cannot be read then.
  bool FinishScan() {
    if (!scan_) return !scanFailed_;
    std::unique_ptr<BackgroundScan> scan = std::move(scan_);
    scanFailed_ = true;
    switch (scan->Finish()) {
      case BackgroundScan::Result::kDone: break;
      case BackgroundScan::Result::kTooLong: return false;
      default:
        // The other demuxer did not open as this one: this one reads the packets.
        DebugTraceQk("movie packets read on the reader's own demuxer");
        if (!ScanFromTheStart()) return false;
        tableFromPackets_ = false;
        scanFailed_ = !DecodeFrame(0);
        return !scanFailed_;
    }
    // A file written again while it was read is read again at its next open.
    TableCache::Stamp now;
    if (stamped_ && TableCache::StampOf(path_, streamIndex_, &now) && now == stamp_)
      TableCache::Shared().Keep(stamp_, scan->Table());
    if (!TakeTable(&scan->Table(), false)) return false;
    scanFailed_ = false;
    if (firstDecoded_ && !noTimestamps_ && FirstFrameMatchesTable()) {
      DebugTraceQk("movie first frame decoded while its packets were read");
      return true;
    }
    if (firstTime_ != AV_NOPTS_VALUE) DebugTraceQk("movie first frame sought again: its packets showed an earlier one");
    scanFailed_ = !(Rewind() && DecodeFrame(0));
    return !scanFailed_;
  }

  static bool Fail(LONG* error) {
    if (error) *error = QK_ERR_UNREADABLE;
    return false;
  }

  // The frame table from the container's index, read when it opened, without a packet read:
  // where the index lists every frame (QuickTime, MPEG-4 and AVI) and the codec shows each
  // frame at its decode time (intra-only codecs never reorder), in a file that holds every
  // frame it lists. Open checks the first frame's time against the table.
  bool TableFromIndex() {
    const char* name = format_->iformat ? format_->iformat->name : nullptr;
    if (!name || !(strstr(name, "mov") || !strcmp(name, "avi"))) return false;
    if (!intraOnly_) return false;
    const int entries = avformat_index_get_entries_count(stream_);
    if (entries <= 0 || (size_t)entries > kMaxFrames) return false;
    if (stream_->nb_frames > 0 && stream_->nb_frames != entries) return false;  // a partial index (fragments)
    const int64_t fileBytes = avio_size(format_->pb);
    std::vector<int64_t> shown;
    std::vector<int64_t> keys;
    shown.reserve((size_t)entries);
    for (int i = 0; i < entries; ++i) {
      const AVIndexEntry* e = avformat_index_get_entry(stream_, i);
      if (!e || e->timestamp == AV_NOPTS_VALUE) return false;
      if (e->flags & AVINDEX_DISCARD_FRAME) continue;
      if (fileBytes > 0 && (e->pos < 0 || e->pos + e->size > fileBytes)) return false;  // cut short
      shown.push_back(e->timestamp);
      if (e->flags & AVINDEX_KEYFRAME) keys.push_back(e->timestamp);
    }
    if (shown.empty()) return false;
    pts_ = shown;
    std::sort(pts_.begin(), pts_.end());
    if (std::adjacent_find(pts_.begin(), pts_.end()) != pts_.end()) {
      pts_.clear();
      return false;
    }
    startSeek_ = pts_.front();
    std::sort(keys.begin(), keys.end());
    keyIndex_.assign(1, 0);
    keySeek_.assign(1, AV_NOPTS_VALUE);  // frame 0: from the start of the file
    for (int64_t k : keys) {
      const LONG index = (LONG)(std::lower_bound(pts_.begin(), pts_.end(), k) - pts_.begin());
      if (index == 0) continue;
      keyIndex_.push_back(index);
      keySeek_.push_back(k);
    }
    return Rewind();
  }

  // Matroska: the frames and keyframes from the clusters' and blocks' headers, checked
  // against the demuxer's own packets at the start and from the last keyframe on (the same
  // times and keyframes in the same order), in a demuxer of their own so that this one stays
  // where the open left it. False, with nothing changed, when the two disagree.
  bool TableFromMatroska(const std::string& path, const std::string& url) {
    const char* name = format_->iformat ? format_->iformat->name : nullptr;
    if (!name || !strstr(name, "matroska")) return false;
    // The walk reads the file's only video track: this stream must be it.
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
      const AVStream* s = format_->streams[i];
      if ((int)i != streamIndex_ && s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
          !(s->disposition & AV_DISPOSITION_ATTACHED_PIC))
        return false;
    }
    std::vector<MatroskaBlock> blocks;
    if (!ReadMatroskaBlocks(path, kMaxFrames, &blocks) || !PacketsAgree(url, blocks)) return false;
    std::vector<Key> keys;
    pts_.reserve(blocks.size());
    for (const MatroskaBlock& b : blocks) {
      pts_.push_back(b.time);
      if (startSeek_ == AV_NOPTS_VALUE || b.time < startSeek_) startSeek_ = b.time;
      if (b.key) keys.push_back({b.time, b.time});  // the demuxer seeks by the blocks' times
    }
    if (!TableFromFrames(keys)) {
      ForgetTable();
      tableFromPackets_ = false;
      return false;
    }
    fromHeaders_ = true;
    return true;
  }

  // The blocks' times and keyframes are the packets' of the stream, read by a demuxer of
  // their own: the first few, and the first few from the last keyframe on.
  bool PacketsAgree(const std::string& url, const std::vector<MatroskaBlock>& blocks) {
    constexpr size_t kChecked = 8;
    AVFormatContext* other = nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = avformat_open_input(&other, url.c_str(), format_->iformat, &options);
    av_dict_free(&options);
    if (opened < 0) return false;
    AVPacket* p = av_packet_alloc();
    bool agree = p && other->nb_streams == format_->nb_streams;
    if (agree) {
      for (unsigned i = 0; i < other->nb_streams; ++i)
        if ((int)i != streamIndex_) other->streams[i]->discard = AVDISCARD_ALL;
    }
    // From the block at the position on, as many as are checked or to the end.
    auto agreeFrom = [&](size_t from) {
      size_t at = from;
      while (at < blocks.size() && at - from < kChecked) {
        if (av_read_frame(other, p) < 0) return false;
        if (p->stream_index == streamIndex_) {
          const bool same = p->pts == blocks[at].time &&
                            ((p->flags & AV_PKT_FLAG_KEY) != 0) == blocks[at].key && !(p->flags & AV_PKT_FLAG_DISCARD);
          av_packet_unref(p);
          if (!same) return false;
          ++at;
        } else {
          av_packet_unref(p);
        }
      }
      return true;
    };
    agree = agree && agreeFrom(0);
    size_t last = blocks.size() - 1;
    while (last > 0 && !blocks[last].key) --last;
    if (agree && last > 0)
      agree = av_seek_frame(other, streamIndex_, blocks[last].time, AVSEEK_FLAG_BACKWARD) >= 0 && agreeFrom(last);
    av_packet_free(&p);
    avformat_close_input(&other);
    return agree;
  }

  bool FirstFrameMatchesTable() const {
    if (!haveFrame_ || frameIndex_ != 0 || pts_.empty()) return false;
    return TimeOf(frame_) == pts_.front();
  }

  // Long-GOP movies in QuickTime and MPEG-4: the index lists every frame in decode order with
  // its decode time and keyframe flag, not the times frames are shown at. Frames are then
  // placed while they are decoded: a frame's index is the number of frames shown before it,
  // which the packets read since the keyframe the decoder started at tell (every frame
  // decoded before a keyframe is shown before it; none is shown before its decode time).
  // Frames an edit list drops are decoded and never shown. A stream that breaks these rules
  // is counted from its packets instead.
  bool GroupsFromIndex() {
    const char* name = format_->iformat ? format_->iformat->name : nullptr;
    if (!name || !strstr(name, "mov")) return false;
    const int entries = avformat_index_get_entries_count(stream_);
    // Fragmented files list only their first fragments; stts counts every frame of the others.
    if (entries <= 0 || (size_t)entries > kMaxFrames || stream_->nb_frames != entries) return false;
    const int64_t fileBytes = avio_size(format_->pb);
    std::vector<int64_t> dts;
    std::vector<LONG> shownBefore(1, 0);
    dts.reserve((size_t)entries);
    shownBefore.reserve((size_t)entries + 1);
    std::vector<LONG> keys;
    std::vector<int64_t> keyDts;
    for (int i = 0; i < entries; ++i) {
      const AVIndexEntry* e = avformat_index_get_entry(stream_, i);
      if (!e || e->timestamp == AV_NOPTS_VALUE) return false;
      if (fileBytes > 0 && (e->pos < 0 || e->pos + e->size > fileBytes)) return false;  // cut short
      if (!dts.empty() && e->timestamp <= dts.back()) return false;
      const bool dropped = e->flags & AVINDEX_DISCARD_FRAME;
      if (e->flags & AVINDEX_KEYFRAME) {
        keys.push_back(shownBefore.back());
        keyDts.push_back(e->timestamp);
      }
      dts.push_back(e->timestamp);
      shownBefore.push_back(shownBefore.back() + (dropped ? 0 : 1));
    }
    if (keys.empty() || !(avformat_index_get_entry(stream_, 0)->flags & AVINDEX_KEYFRAME) || shownBefore.back() == 0)
      return false;
    decodeDts_ = std::move(dts);
    shownBefore_ = std::move(shownBefore);
    // A keyframe shows at its decode place unless frames decoded after it show first.
    keyIndex_.clear();
    keySeek_.clear();
    for (size_t k = 0; k < keys.size(); ++k) {
      if (k > 0 && keys[k] == keyIndex_.back()) {
        keySeek_.back() = keyDts[k];  // the later of two keyframes before the same frame
        continue;
      }
      keyIndex_.push_back(keys[k]);
      keySeek_.push_back(keyDts[k]);
    }
    keySeek_.front() = AV_NOPTS_VALUE;  // frame 0: from the start of the file
    startSeek_ = decodeDts_.front();
    groups_ = true;
    return Rewind();
  }

  // The next packet of the stream, from the packets read ahead first; <0 at the end.
  int NextPacket() {
    while (true) {
      if (!pending_.empty()) {
        AVPacket* p = pending_.front();
        pending_.pop_front();
        av_packet_move_ref(packet_, p);
        av_packet_free(&p);
        return 0;
      }
      const int r = av_read_frame(format_, packet_);
      if (r < 0) {
        demuxEnded_ = true;
        return r;
      }
      if (packet_->stream_index == streamIndex_) {
        if (groups_) Track(packet_);
        return 0;
      }
      av_packet_unref(packet_);
    }
  }

  // Reads one more packet of the stream ahead into pending_; false at the end.
  bool ReadAhead() {
    if (demuxEnded_) return false;
    AVPacket* p = av_packet_alloc();
    if (!p) return false;
    while (true) {
      if (av_read_frame(format_, p) < 0) {
        demuxEnded_ = true;
        av_packet_free(&p);
        return false;
      }
      if (p->stream_index == streamIndex_) break;
      av_packet_unref(p);
    }
    Track(p);
    pending_.push_back(p);
    return true;
  }

  void DropPending() {
    for (AVPacket* p : pending_) av_packet_free(&p);
    pending_.clear();
  }

  // After a seek nothing is read yet: the first packet tells where the demuxer landed.
  void ResetGroups() {
    DropPending();
    demuxEnded_ = false;
    nextPos_ = -1;
    shownBase_ = 0;
    readPts_.clear();
    keyPts_ = INT64_MIN;
    lastShown_ = AV_NOPTS_VALUE;
    lastPlaced_ = -1;
  }

  // A packet read from the demuxer: its decode place from the index, its display time kept.
  void Track(const AVPacket* p) {
    if (groupsBroken_) return;
    if (p->dts == AV_NOPTS_VALUE || p->pts == AV_NOPTS_VALUE || p->pts < p->dts) {
      groupsBroken_ = true;
      return;
    }
    if (nextPos_ < 0) {
      // The keyframe a seek landed on: every frame decoded before it is shown before it.
      auto it = std::lower_bound(decodeDts_.begin(), decodeDts_.end(), p->dts);
      if (it == decodeDts_.end() || *it != p->dts || !(p->flags & AV_PKT_FLAG_KEY)) {
        groupsBroken_ = true;
        return;
      }
      nextPos_ = (LONG)(it - decodeDts_.begin());
      shownBase_ = shownBefore_[(size_t)nextPos_];
      // Frames shown before it may come after frames decoded before it; at the start of the
      // file, and after a dropped keyframe (shown before every kept frame), none can.
      const bool keptKey = shownBefore_[(size_t)nextPos_ + 1] > shownBase_;
      keyPts_ = nextPos_ > 0 && keptKey ? p->pts : INT64_MIN;
    } else if (nextPos_ >= (LONG)decodeDts_.size() || decodeDts_[(size_t)nextPos_] != p->dts) {
      groupsBroken_ = true;
      return;
    }
    const bool dropped = shownBefore_[(size_t)nextPos_ + 1] == shownBefore_[(size_t)nextPos_];
    ++nextPos_;
    if (dropped != ((p->flags & AV_PKT_FLAG_DISCARD) != 0)) {
      groupsBroken_ = true;
      return;
    }
    if (dropped) return;  // decoded for the frames after it, never shown
    auto at = std::lower_bound(readPts_.begin(), readPts_.end(), p->pts);
    if (at != readPts_.end() && *at == p->pts) {
      groupsBroken_ = true;  // two frames shown at one time
      return;
    }
    readPts_.insert(at, p->pts);
  }

  // The index of a decoded frame shown at time t; -1 for a frame shown before the keyframe
  // the decoder started at (it cannot be placed from here), and for a broken stream.
  LONG GroupIndexOf(int64_t t) {
    if (groupsBroken_ || nextPos_ < 0 || t == AV_NOPTS_VALUE) {
      groupsBroken_ = true;
      return -1;
    }
    if (t < keyPts_) return -1;
    if (lastShown_ != AV_NOPTS_VALUE && t <= lastShown_) {
      groupsBroken_ = true;  // not shown in order
      return -1;
    }
    // Every packet not read yet decodes at or after the next decode time, and is shown then
    // or later: read on until none of them can be shown before t.
    while (nextPos_ < (LONG)decodeDts_.size() && decodeDts_[(size_t)nextPos_] < t && ReadAhead()) {
      if (groupsBroken_) return -1;
    }
    auto it = std::lower_bound(readPts_.begin(), readPts_.end(), t);
    if (groupsBroken_ || it == readPts_.end() || *it != t) {
      groupsBroken_ = true;  // a frame no packet read shows
      return -1;
    }
    const LONG index = shownBase_ + (LONG)(it - readPts_.begin());
    // What is shown before t is shown before every later frame too: count it and let it go.
    readPts_.erase(readPts_.begin(), it + 1);
    shownBase_ = index + 1;
    lastShown_ = t;
    if (index == 0) firstPts_ = t;
    if (index >= FrameCount()) {
      groupsBroken_ = true;
      return -1;
    }
    return index;
  }

  // Gives up the table for one counted from every packet, read from the start of the file.
  bool ScanFromTheStart() {
    const int64_t start = startSeek_;
    ForgetTable();
    if ((start == AV_NOPTS_VALUE || av_seek_frame(format_, streamIndex_, start, AVSEEK_FLAG_BACKWARD) < 0) &&
        avformat_seek_file(format_, -1, INT64_MIN, 0, INT64_MAX, 0) < 0)
      return false;
    return ScanPackets();
  }

  void ForgetTable() {
    groups_ = false;
    groupsBroken_ = false;
    decodeDts_.clear();
    shownBefore_.clear();
    ResetGroups();
    pts_.clear();
    keyIndex_.clear();
    keySeek_.clear();
    startSeek_ = AV_NOPTS_VALUE;
    noTimestamps_ = false;
    derived_ = false;
    origin_ = AV_NOPTS_VALUE;
    counted_ = 0;
    haveFrame_ = false;
    frameIndex_ = -1;
    tableFromPackets_ = true;
  }

  // One pass over the packets (no decoding) gives the exact frames, their timestamps in
  // display order and the keyframes to seek to, each with the timestamp its demuxer seeks by.
  bool ScanPackets() {
    PacketTable table;
    if (!ScanInto(format_, packet_, streamIndex_, stream_->codecpar->codec_id, nullptr, &table)) return false;
    return TakeTable(&table, true);
  }

  // The table of a pass over the packets made the reader's, and its frames placed. Without
  // rewind the demuxer and the decoder stay where they are (frame 0 decoded already).
  bool TakeTable(PacketTable* table, bool rewind) {
    pts_ = std::move(table->pts);
    startSeek_ = table->startSeek;
    noTimestamps_ = table->noTimestamps;
    derived_ = table->derived;
    origin_ = table->origin;
    return TableFromFrames(table->keys, rewind);
  }

  // The frame table from every frame's timestamp (pts_, in the order read) and the keyframes:
  // the frames in display order, the keyframes to seek to with the timestamps their demuxer
  // seeks by.
  bool TableFromFrames(const std::vector<Key>& keys, bool rewind = true) {
    if (pts_.empty()) return false;
    if (noTimestamps_) {
      // Frames are then only counted from the start.
      for (size_t i = 0; i < pts_.size(); ++i) pts_[i] = (int64_t)i;
      keyIndex_.assign(1, 0);
      keySeek_.assign(1, AV_NOPTS_VALUE);
    } else {
      std::sort(pts_.begin(), pts_.end());
      pts_.erase(std::unique(pts_.begin(), pts_.end()), pts_.end());
      std::vector<std::pair<LONG, int64_t>> found;
      for (const Key& k : keys) {
        auto it = std::lower_bound(pts_.begin(), pts_.end(), k.shown);
        if (it != pts_.end() && *it == k.shown) found.push_back({(LONG)(it - pts_.begin()), k.seek});
      }
      std::sort(found.begin(), found.end());
      found.erase(std::unique(found.begin(), found.end(),
                              [](const auto& a, const auto& b) { return a.first == b.first; }),
                  found.end());
      // Frame 0 is always reachable: from the start of the file.
      if (found.empty() || found.front().first != 0) found.insert(found.begin(), {0, AV_NOPTS_VALUE});
      for (const auto& [index, seek] : found) {
        keyIndex_.push_back(index);
        keySeek_.push_back(seek);
      }
    }
    return !rewind || Rewind();
  }

  double RateFromTimestamps() const {
    const std::vector<int64_t>& times = groups_ ? decodeDts_ : pts_;
    if (noTimestamps_ || times.size() < 2) return 0;
    std::vector<int64_t> d;
    for (size_t i = 1; i < times.size(); ++i) d.push_back(times[i] - times[i - 1]);
    std::nth_element(d.begin(), d.begin() + (long)d.size() / 2, d.end());
    double step = (double)d[d.size() / 2] * av_q2d(stream_->time_base);
    return step > 0 ? 1.0 / step : 0;
  }

  bool Rewind() {
    avcodec_flush_buffers(codec_);
    ResetGroups();
    haveFrame_ = false;
    atEnd_ = false;
    sentFlush_ = false;
    const int64_t start = noTimestamps_ ? 0 : startSeek_ != AV_NOPTS_VALUE ? startSeek_ : pts_.front();
    if (av_seek_frame(format_, streamIndex_, start, AVSEEK_FLAG_BACKWARD) < 0 &&
        avformat_seek_file(format_, -1, INT64_MIN, 0, INT64_MAX, 0) < 0 &&
        av_seek_frame(format_, -1, 0, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_BACKWARD) < 0)
      return false;
    return true;
  }

  // The place in keyIndex_ of the last keyframe at or before the index.
  size_t KeyPositionFor(LONG index) const {
    auto it = std::upper_bound(keyIndex_.begin(), keyIndex_.end(), index);
    return it == keyIndex_.begin() ? 0 : (size_t)(it - keyIndex_.begin()) - 1;
  }
  LONG KeyIndexFor(LONG index) const { return keyIndex_[KeyPositionFor(index)]; }

  // Positions the demuxer at the keyframe at that place in keyIndex_ (the first one: the
  // start of the file).
  bool SeekToKey(size_t position) {
    if (noTimestamps_) return Rewind() && (counted_ = 0, true);
    if (position == 0 || keySeek_[position] == AV_NOPTS_VALUE) return Rewind();
    avcodec_flush_buffers(codec_);
    ResetGroups();
    haveFrame_ = false;
    atEnd_ = false;
    sentFlush_ = false;
    if (av_seek_frame(format_, streamIndex_, keySeek_[position], AVSEEK_FLAG_BACKWARD) < 0) return Rewind();
    return true;
  }

  // Seeks to the keyframe before the index and decodes up to it. A demuxer may land past
  // the keyframe, and the first frame decoded is then already past the index: that seek
  // failed, and the keyframe before is tried. From the start of the file nothing comes
  // before, so a frame that does not decode there (a stream cut in the middle of a group)
  // is missing and the first one after it stands for it.
  //
  // A keyframe may also not be enough to decode the frames after it (an open group whose
  // frames refer back past it): the decoder then skips the frame asked for or ends before it.
  // The keyframes before are tried for that too, a few of them.
  bool SeekAndDecode(LONG index) {
    constexpr int kMissingRetries = 3;
    int tries = 0;
    for (size_t position = KeyPositionFor(index);; --position, ++tries) {
      if (!SeekToKey(position)) return false;
      switch (DecodeUntil(index, position > 0, position > 0 && tries < kMissingRetries)) {
        case Decoded::kReached: return true;
        case Decoded::kFailed: return false;
        case Decoded::kPassed: break;
      }
    }
  }

  // The index of a decoded frame: its timestamp's place in the table.
  LONG IndexOf(const AVFrame* f) {
    if (noTimestamps_) return counted_++;
    const int64_t t = TimeOf(f);
    if (groups_) return GroupIndexOf(t);
    if (t == AV_NOPTS_VALUE) {
      // Drained without a time: the frame after the one before.
      if (!derived_ || lastPlaced_ < 0) return -1;
      return lastPlaced_ = std::min<LONG>(lastPlaced_ + 1, (LONG)pts_.size());
    }
    auto it = std::lower_bound(pts_.begin(), pts_.end(), t);
    return lastPlaced_ = (LONG)(it - pts_.begin());
  }

  // The time a decoded frame is shown at. In a table of derived times a frame without its
  // own display time is the one its decoder let out at that packet's decode time.
  int64_t TimeOf(const AVFrame* f) const {
    if (derived_) return f->pts != AV_NOPTS_VALUE ? f->pts : f->pkt_dts;
    return f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
  }

  enum class Decoded { kReached, kPassed, kFailed };

  // Decodes forward until the frame of the index (or the first after it, when that one is
  // missing from the stream) is in frame_. Right after a seek (afterSeek), a first frame
  // already past the index is kPassed rather than the answer.
  // With retryMissing, a frame past the index at any point, or the stream's end before the
  // index, is kPassed too.
  Decoded DecodeUntil(LONG index, bool afterSeek, bool retryMissing = false) {
    bool first = afterSeek;
    while (true) {
      int r = avcodec_receive_frame(codec_, frame_);
      if (r == 0) {
        if (firstFormat_ < 0) {
          firstFormat_ = frame_->format;
          firstInterlaced_ = frame_->interlaced_frame != 0;
          firstTopFirst_ = frame_->top_field_first != 0;
        }
        LONG got = IndexOf(frame_);
        if (groupsBroken_) {
          av_frame_unref(frame_);
          return Decoded::kFailed;
        }
        if (got < 0) {
          av_frame_unref(frame_);
          continue;
        }
        frameIndex_ = got;
        haveFrame_ = true;
        if ((first || retryMissing) && got > index) {
          av_frame_unref(frame_);
          haveFrame_ = false;
          return Decoded::kPassed;
        }
        first = false;
        if (got >= index) return Decoded::kReached;
        av_frame_unref(frame_);
        haveFrame_ = false;
        continue;
      }
      if (r == AVERROR_EOF) {
        atEnd_ = true;
        return retryMissing ? Decoded::kPassed : Decoded::kFailed;
      }
      if (r != AVERROR(EAGAIN)) return Decoded::kFailed;
      if (sentFlush_) return retryMissing ? Decoded::kPassed : Decoded::kFailed;
      // The decoder wants input.
      r = NextPacket();
      if (groupsBroken_) {
        av_packet_unref(packet_);
        return Decoded::kFailed;
      }
      if (r < 0) {
        avcodec_send_packet(codec_, nullptr);  // drain what it holds
        sentFlush_ = true;
        continue;
      }
      int s = avcodec_send_packet(codec_, packet_);
      av_packet_unref(packet_);
      // A damaged packet is skipped; the frames around it still decode.
      if (s < 0 && s != AVERROR(EAGAIN) && s != AVERROR_INVALIDDATA) return Decoded::kFailed;
    }
  }

  // A scaler for the decoded format, made once per format; it splits the picture over the
  // processors (the split does not change a byte).
  bool MakeScaler(int format) {
    if (sws_ && swsFormat_ == format) return true;
    sws_freeContext(sws_);
    sws_ = sws_alloc_context();
    swsFormat_ = -1;
    if (!sws_) return false;
    av_opt_set_int(sws_, "srcw", width_, 0);
    av_opt_set_int(sws_, "srch", height_, 0);
    av_opt_set_int(sws_, "src_format", format, 0);
    av_opt_set_int(sws_, "dstw", width_, 0);
    av_opt_set_int(sws_, "dsth", height_, 0);
    av_opt_set_int(sws_, "dst_format", AV_PIX_FMT_ARGB, 0);
    av_opt_set_int(sws_, "sws_flags", SWS_BICUBIC, 0);
    // A helper thread pays for itself from about a quarter of a megapixel on.
    const int64_t parts = std::max<int64_t>(1, (int64_t)width_ * height_ / 250'000);
    av_opt_set_int(sws_, "threads", (int)std::min<int64_t>({av_cpu_count(), 16, parts}), 0);
    if (sws_init_context(sws_, nullptr, nullptr) < 0) {
      sws_freeContext(sws_);
      sws_ = nullptr;
      return false;
    }
    swsFormat_ = format;
    return true;
  }

  static bool ConvertsInPlace(int format) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get((AVPixelFormat)format);
    if (!d || (d->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL))) return false;
    return !(d->flags & AV_PIX_FMT_FLAG_RGB) || (d->flags & AV_PIX_FMT_FLAG_PLANAR);
  }

  // The formats most footage decodes to convert in one pass of our own, exact to the
  // frame's colour matrix and range; the rest go through the scaler.
  bool ConvertOwn(UBYTE* argb, LONG rowBytes) {
    QkYuvPicture p;
    switch (frame_->format) {
      case AV_PIX_FMT_YUVJ420P: p.fullRange = true; [[fallthrough]];
      case AV_PIX_FMT_YUV420P: break;
      case AV_PIX_FMT_YUV422P10LE: p.bits = 10, p.chromaYShift = 0; break;
      default: return false;
    }
    p.fullRange = p.fullRange || frame_->color_range == AVCOL_RANGE_JPEG;
    switch (frame_->colorspace) {
      case AVCOL_SPC_BT709: p.matrix = kQkYuvBt709; break;
      case AVCOL_SPC_FCC: p.matrix = kQkYuvFcc; break;
      case AVCOL_SPC_SMPTE240M: p.matrix = kQkYuvSmpte240; break;
      case AVCOL_SPC_BT2020_NCL:
      case AVCOL_SPC_BT2020_CL: p.matrix = kQkYuvBt2020; break;
      default: p.matrix = kQkYuvBt601; break;
    }
    p.width = width_;
    p.height = height_;
    for (int i = 0; i < 3; ++i) {
      p.plane[i] = frame_->data[i];
      p.stride[i] = frame_->linesize[i];
    }
    return ConvertYuvToArgbQk(p, argb, rowBytes);
  }

  bool Convert(UBYTE* argb, LONG rowBytes) {
    if (!haveFrame_ || frame_->width != width_ || frame_->height != height_ || frame_->format < 0) return false;
    if (ConvertOwn(argb, rowBytes)) return true;
    if (!MakeScaler(frame_->format)) return false;
    // The frame's own colour matrix and range, as FFmpeg's scaler filter sets them.
    int* invTable = nullptr;
    int* table = nullptr;
    int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(sws_, &invTable, &srcRange, &table, &dstRange, &brightness, &contrast,
                                 &saturation) >= 0) {
      const int* in = sws_getCoefficients(frame_->colorspace);
      int full = frame_->color_range == AVCOL_RANGE_JPEG ? 1 : srcRange;
      sws_setColorspaceDetails(sws_, in, full, table, dstRange, brightness, contrast, saturation);
    }
    // Straight into the rows given where the scaler cannot write past a row's end: from
    // planar or YUV formats (its packed RGB converters write past the last pixel) into rows a
    // whole number of its 16-pixel blocks wide, aligned as its vector code wants them.
    // Everything else goes through a padded frame of our own.
    if (ConvertsInPlace(frame_->format) && width_ % 16 == 0 && rowBytes >= (LONG)width_ * 4 && rowBytes % 16 == 0 &&
        (uintptr_t)argb % 16 == 0) {
      AVFrame* out = av_frame_alloc();
      if (!out) return false;
      out->format = AV_PIX_FMT_ARGB;
      out->width = width_;
      out->height = height_;
      out->data[0] = argb;
      out->linesize[0] = (int)rowBytes;
      // The scaler takes a reference to what it writes into; the memory stays the caller's.
      out->buf[0] = av_buffer_create(argb, (size_t)rowBytes * (size_t)(height_ - 1) + (size_t)width_ * 4, [](void*, uint8_t*) {}, nullptr, 0);
      const bool ok = out->buf[0] && sws_scale_frame(sws_, out, frame_) >= 0;
      av_frame_free(&out);
      return ok;
    }
    if (!argbFrame_) {
      argbFrame_ = av_frame_alloc();
      if (!argbFrame_) return false;
      argbFrame_->format = AV_PIX_FMT_ARGB;
      argbFrame_->width = width_;
      argbFrame_->height = height_;
      if (av_frame_get_buffer(argbFrame_, 64) < 0) {
        av_frame_free(&argbFrame_);
        return false;
      }
    }
    if (sws_scale_frame(sws_, argbFrame_, frame_) < 0) return false;
    for (int y = 0; y < height_; ++y)
      memcpy(argb + (size_t)y * rowBytes, argbFrame_->data[0] + (size_t)y * argbFrame_->linesize[0], (size_t)width_ * 4);
    return true;
  }

  AVFormatContext* format_ = nullptr;
  const AVCodec* decoder_ = nullptr;
  AVCodecContext* codec_ = nullptr;     // the decoder reads go through: one of these two
  AVCodecContext* slices_ = nullptr;    // slice threads (frame threads for long-GOP codecs)
  AVCodecContext* pipeline_ = nullptr;  // intra-only: frame threads for reads in order
  bool pipelineTried_ = false;
  bool fromHeaders_ = false;            // the table came from Matroska's block headers
  LONG runLength_ = 0;                  // reads in a row of the frame after the one before
  AVStream* stream_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  SwsContext* sws_ = nullptr;
  int swsFormat_ = -1;
  AVFrame* argbFrame_ = nullptr;
  int streamIndex_ = -1;
  int width_ = 0, height_ = 0;
  std::vector<int64_t> pts_;   // display order
  std::vector<LONG> keyIndex_; // frame indices that are keyframes
  std::vector<int64_t> keySeek_;  // the timestamp the demuxer seeks each keyframe by
  int64_t startSeek_ = AV_NOPTS_VALUE;  // the earliest of those over every packet
  bool noTimestamps_ = false;
  bool derived_ = false;                // see PacketTable::derived
  int64_t origin_ = AV_NOPTS_VALUE;
  LONG lastPlaced_ = -1;                // the index of the last frame decoded since a seek
  LONG counted_ = 0;
  bool haveFrame_ = false;
  LONG frameIndex_ = -1;
  bool atEnd_ = false;
  bool sentFlush_ = false;
  bool intraOnly_ = false;
  bool tableFromPackets_ = false;  // the index's table was given up for the packets
  int firstFormat_ = -1;
  bool firstInterlaced_ = false, firstTopFirst_ = false;
  bool opened_ = false;
  // Frames placed while decoding (GroupsFromIndex).
  bool groups_ = false;
  bool groupsBroken_ = false;       // the stream broke the rules: count its packets
  std::vector<int64_t> decodeDts_;  // every frame's decode time, in decode order
  std::vector<LONG> shownBefore_;   // frames shown (not dropped) before each decode place
  std::deque<AVPacket*> pending_;   // packets read ahead, not yet decoded
  bool demuxEnded_ = false;
  LONG nextPos_ = -1;               // the decode place of the next packet; -1 right after a seek
  LONG shownBase_ = 0;              // frames known to be shown before every time in readPts_
  std::vector<int64_t> readPts_;    // display times of packets read, not yet shown
  int64_t keyPts_ = INT64_MIN;      // frames shown before this cannot be placed
  int64_t lastShown_ = AV_NOPTS_VALUE;
  int64_t firstPts_ = 0;
  // The pass over the packets of a movie without an index, until it ends.
  std::unique_ptr<BackgroundScan> scan_;
  std::string path_;
  TableCache::Stamp stamp_;
  bool stamped_ = false;
  bool firstDecoded_ = false;            // the decoder gave a frame while the pass ran
  int64_t firstTime_ = AV_NOPTS_VALUE;   // that frame's time, proven the first before the pass ended
  bool scanFailed_ = false;              // the pass ended in a movie that cannot be read
};

}  // namespace

std::unique_ptr<QkFootageReader> QkOpenMovieQk(const std::string& path, QkFootageInfo* info, LONG* error,
                                               bool countLater) {
  *error = 0;
  static bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);  // damaged footage is reported by error codes
    return true;
  }();
  (void)quiet;
  // Nothing thrown inside gets past the library.
  try {
    auto reader = std::make_unique<MovieReader>();
    if (reader->Open(path, info, error, countLater)) return reader;
  } catch (const std::bad_alloc&) {
    *error = QK_ERR_NO_MEMORY;
  } catch (...) {
    *error = QK_ERR_UNREADABLE;
  }
  if (!*error) *error = QK_ERR_UNREADABLE;
  return nullptr;
}
