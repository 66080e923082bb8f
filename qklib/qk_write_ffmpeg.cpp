// Movies written through FFmpeg: "QuickTime" (.mov), "Video for Windows" (.avi) and
// "MPEG-4" (.mp4) with the codec the clip's options name, each encoder fed the pixel format
// it takes, the rate as an exact rational (30000/1001 for 29.97), the field order and the
// sample aspect ratio in the stream. The file is written beside its name (CreateFileQk) and
// only takes the name once the trailer is written; a failed write leaves no half movie.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "qk_footage.h"
#include "qk_private_base.h"

namespace {

// FFmpeg gathers the muxer's output in a buffer of this size (1 MiB), so WritePacket sees large
// blocks instead of many small ones.
constexpr int kIoBufferBytes = 1 << 20;

// 29.97, 23.976 and 59.94 are n x 1000 / 1001; other rates as the nearest small fraction.
AVRational ExactRate(double rate) {
  // 29.97 matches at n = 30, where 30000/1001 is 29.97003. A true 30 lies 0.03 away, outside the
  // tolerance of about 0.015, and so stays 30/1.
  for (int n = 1; n <= 240; ++n) {
    const double ntsc = n * 1000.0 / 1001.0;
    if (std::fabs(rate - ntsc) < 0.0005 * ntsc && std::fabs(rate - n) > 1e-6) return AVRational{n * 1000, 1001};
  }
  // Handles whole and odd rates, such as 12.5 as 25/2. A zero or negative rate would make a
  // useless time base, so it becomes 30/1.
  AVRational q = av_d2q(rate, 1000000);
  if (q.num <= 0 || q.den <= 0) q = AVRational{30, 1};
  return q;
}

struct CodecChoice {
  // Stays AV_CODEC_ID_NONE for a codec Choose does not list; Open refuses on that before it
  // creates a file.
  AVCodecID id = AV_CODEC_ID_NONE;
  const char* encoder = nullptr;  // by name where FFmpeg has several for the id
  AVPixelFormat pixels = AV_PIX_FMT_NONE;
  // yuv marks the formats that need a colour matrix and colour tags; the RGB ones go without both.
  bool yuv = false, fullRange = false;
  bool interlacedCoding = false;  // codes the two fields apart when the movie has fields
};

CodecChoice Choose(const QkOutputPlan& p) {
  CodecChoice c;
  switch (p.codec) {
    case QK_CODEC_PRORES_4444:
      c = {AV_CODEC_ID_PRORES, "prores_ks", p.keepsAlpha ? AV_PIX_FMT_YUVA444P10LE : AV_PIX_FMT_YUV444P10LE, true, false, true};
      break;
    case QK_CODEC_PRORES_422: c = {AV_CODEC_ID_PRORES, "prores_ks", AV_PIX_FMT_YUV422P10LE, true, false, true}; break;
    case QK_CODEC_PNG: c = {AV_CODEC_ID_PNG, "png", p.keepsAlpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24, false, false, false}; break;
    case QK_CODEC_MJPEG: c = {AV_CODEC_ID_MJPEG, "mjpeg", AV_PIX_FMT_YUVJ422P, true, true, false}; break;
    case QK_CODEC_H264: c = {AV_CODEC_ID_H264, "libx264", AV_PIX_FMT_YUV420P, true, false, true}; break;
    case QK_CODEC_FFV1: c = {AV_CODEC_ID_FFV1, "ffv1", AV_PIX_FMT_BGR0, false, false, false}; break;
    case QK_CODEC_UTVIDEO: c = {AV_CODEC_ID_UTVIDEO, "utvideo", AV_PIX_FMT_GBRP, false, false, false}; break;
    default: break;
  }
  return c;
}

const char* Container(const std::string& format) {
  if (format == "QuickTime") return "mov";
  if (format == "Video for Windows") return "avi";
  if (format == "MPEG-4") return "mp4";
  return nullptr;
}

// Open builds the chain, Write pushes one picture through it, and Finish flushes the encoder and
// settles the file's fate. A picture goes from the caller's ARGB rows through sws_ into a pooled
// frame, then through encoder_ to packets that Drain hands to the muxer, whose bytes reach fd_ by
// way of WritePacket and Seek. The first failure sets failed_, which stays set: later writes are
// turned down and Finish discards the file.
class MovieWriter : public QkClipWriter {
 public:
  ~MovieWriter() override { Release(); }

  // Builds the parts in the order they depend on each other: file, muxer, encoder, stream, header,
  // converter. A failure part way just returns, since Release frees whatever exists by then.
  bool Open(const QkOutputPlan& plan) {
    plan_ = plan;
    const CodecChoice choice = Choose(plan);
    const char* container = Container(plan.formatName);
    if (!container || choice.id == AV_CODEC_ID_NONE) return Refuse("The format has no such codec");
    const AVCodec* codec = avcodec_find_encoder_by_name(choice.encoder);
    if (!codec) return Refuse("This FFmpeg has no encoder for the codec");
    // Chroma is halved across (4:2:2) or both ways (4:2:0): such frames need even sides.
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(choice.pixels);
    // A 4:2:0 format halves both sides, so 641 x 480 is refused; 4:2:2 halves the width alone, so
    // 640 x 481 passes there.
    if ((d->log2_chroma_w && (plan.width & 1)) || (d->log2_chroma_h && (plan.height & 1)))
      return Refuse("The codec needs an even frame width and height");

    QkFileSpec spec = MakeFileSpecQk(plan.path.c_str());
    file_ = spec ? CreateFileQk(spec, QK_WRITE, QK_FOURCC('M', 'o', 'o', 'V'), QK_FOURCC('Q', 'Z', 'R', 'V')) : nullptr;
    FreeFileSpecQk(spec);
    if (!file_) return false;
    // The muxer's bytes go straight to this descriptor; file_ still owns it and decides whether
    // the file is kept.
    fd_ = QkFileDescriptorQk(file_);

    if (avformat_alloc_output_context2(&format_, nullptr, container, nullptr) < 0 || !format_) return Refuse("No muxer");
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    if (!buffer) return Refuse("Out of memory");
    io_ = avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, &MovieWriter::WritePacket, &MovieWriter::Seek);
    if (!io_) {
      // No context took the buffer over, so it has to be freed here. Once avio_alloc_context
      // succeeds, the buffer belongs to io_ and Release frees it.
      av_free(buffer);
      return Refuse("Out of memory");
    }
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;

    encoder_ = avcodec_alloc_context3(codec);
    if (!encoder_) return Refuse("Out of memory");
    const AVRational rate = ExactRate(plan.rate);
    encoder_->width = plan.width;
    encoder_->height = plan.height;
    encoder_->pix_fmt = choice.pixels;
    // One tick lasts one frame (1001/30000 s at 29.97), so the frame counter next_ can serve as
    // the time stamp.
    encoder_->time_base = av_inv_q(rate);
    encoder_->framerate = rate;
    AVRational aspect = av_d2q(plan.pixelAspect, 1000);
    if (aspect.num <= 0 || aspect.den <= 0) aspect = AVRational{1, 1};
    encoder_->sample_aspect_ratio = aspect;
    encoder_->field_order = plan.fieldOrder == QK_FIELDS_UPPER_FIRST   ? AV_FIELD_TT
                            : plan.fieldOrder == QK_FIELDS_LOWER_FIRST ? AV_FIELD_BB
                                                                      : AV_FIELD_PROGRESSIVE;
    // Set before the encoder is opened, and just for codecs that can code the fields apart;
    // field_order alone merely labels the stream.
    if (plan.fieldOrder != QK_FIELDS_NONE && choice.interlacedCoding) encoder_->flags |= AV_CODEC_FLAG_INTERLACED_DCT;
    // Video pictures are BT.709 from HD on, BT.601 below.
    hd_ = plan.height >= 720;
    if (choice.yuv) {
      encoder_->colorspace = hd_ ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
      encoder_->color_primaries = hd_ ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
      encoder_->color_trc = hd_ ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
      encoder_->color_range = choice.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    }
    encoder_->thread_count = 0;  // as many as the machine has
    // Such containers keep the codec's setup data in their own header. The flag must be set before
    // avcodec_open2, which produces that data.
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    switch (plan.codec) {
      case QK_CODEC_PRORES_4444:
        av_dict_set(&options, "profile", "4444", 0);
        av_dict_set(&options, "vendor", "apl0", 0);
        break;
      case QK_CODEC_PRORES_422:
        av_dict_set(&options, "profile", "hq", 0);
        av_dict_set(&options, "vendor", "apl0", 0);
        break;
      case QK_CODEC_MJPEG: {
        // Quality 100 is qscale 1, quality 1 qscale 31.
        const int q = 1 + (int)std::lround((100 - std::clamp<LONG>(plan.quality, 1, 100)) * 30 / 99.0);
        encoder_->flags |= AV_CODEC_FLAG_QSCALE;
        encoder_->global_quality = q * FF_QP2LAMBDA;
        // Equal limits pin the quantizer, so the rate control cannot drift from the chosen
        // quality.
        encoder_->qmin = encoder_->qmax = q;
        break;
      }
      case QK_CODEC_H264: {
        // Runs against quality: 100 gives crf 0, 75 gives 13 (12.75 rounded) and 1 gives 50.
        const int crf = (int)std::lround((100 - std::clamp<LONG>(plan.quality, 1, 100)) * 51 / 100.0);
        av_dict_set_int(&options, "crf", crf, 0);
        av_dict_set(&options, "preset", "medium", 0);
        // x264 takes the field order at the start, not from the frames.
        if (plan.fieldOrder != QK_FIELDS_NONE)
          av_dict_set(&options, "x264-params", plan.fieldOrder == QK_FIELDS_LOWER_FIRST ? "bff=1" : "tff=1", 0);
        break;
      }
      case QK_CODEC_FFV1: av_dict_set(&options, "level", "3", 0); break;
      default: break;
    }
    const int opened = avcodec_open2(encoder_, codec, &options);
    // avcodec_open2 leaves the options it did not recognise in the dictionary, so it must be freed
    // on success and failure alike.
    av_dict_free(&options);
    if (opened < 0) return Refuse("The encoder does not take these settings");

    stream_ = avformat_new_stream(format_, nullptr);
    if (!stream_ || avcodec_parameters_from_context(stream_->codecpar, encoder_) < 0) return Refuse("No stream");
    // This is a request. avformat_write_header may replace it with a time base that suits the
    // container, which is why Drain rescales the packets' times.
    stream_->time_base = encoder_->time_base;
    stream_->avg_frame_rate = rate;
    stream_->r_frame_rate = rate;
    stream_->sample_aspect_ratio = aspect;
    // failed_ is tested as well, because a write error is recorded in WritePacket or Seek and the
    // muxer's own result need not show it.
    if (avformat_write_header(format_, nullptr) < 0 || failed_) return Refuse("The movie's header cannot be written");

    sws_ = sws_alloc_context();
    if (!sws_) return Refuse("Out of memory");
    av_opt_set_int(sws_, "srcw", plan.width, 0);
    av_opt_set_int(sws_, "srch", plan.height, 0);
    av_opt_set_int(sws_, "src_format", AV_PIX_FMT_ARGB, 0);
    av_opt_set_int(sws_, "dstw", plan.width, 0);
    av_opt_set_int(sws_, "dsth", plan.height, 0);
    av_opt_set_int(sws_, "dst_format", choice.pixels, 0);
    av_opt_set_int(sws_, "sws_flags", SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, 0);
    // The thread count has to be set as an option before sws_init_context, hence the context built
    // by hand instead of through sws_getContext.
    av_opt_set_int(sws_, "threads", std::min(av_cpu_count(), 16), 0);
    if (sws_init_context(sws_, nullptr, nullptr) < 0) return Refuse("No pixel conversion");
    if (choice.yuv) {
      const int* table = sws_getCoefficients(hd_ ? SWS_CS_ITU709 : SWS_CS_ITU601);
      // The source is full-range RGB (the first 1) and the target takes the codec's range. The
      // last three values are neutral brightness, contrast and saturation. The table must agree
      // with the colour space tagged on the encoder above, or players would decode with another
      // matrix.
      sws_setColorspaceDetails(sws_, table, 1, table, choice.fullRange ? 1 : 0, 0, 1 << 16, 1 << 16);
    }
    // A frame without a buffer of its own: Write lends it the caller's rows for the length of one
    // conversion.
    source_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!source_ || !packet_) return Refuse("Out of memory");
    source_->format = AV_PIX_FMT_ARGB;
    source_->width = plan.width;
    source_->height = plan.height;
    return true;
  }

  bool Write(const UBYTE* argb, LONG rowBytes) override {
    // encoder_ is null once Finish has run, so a late Write fails here instead of touching freed
    // contexts.
    if (failed_ || !encoder_) return false;
    AVFrame* frame = FreeFrame();
    if (!frame) return Fail(ENOMEM);
    bool ok = true;
    if (ok) {
      source_->data[0] = const_cast<UBYTE*>(argb);
      source_->linesize[0] = rowBytes;
      ok = sws_scale_frame(sws_, frame, source_) >= 0;
      // The caller's rows are valid just for this call, so no pointer to them may stay behind.
      source_->data[0] = nullptr;
    }
    if (ok) {
      // Numbers the frames 0, 1, 2 and so on; Finish also reads the counter to learn whether a
      // picture was sent.
      frame->pts = next_++;
      frame->sample_aspect_ratio = encoder_->sample_aspect_ratio;
      if (plan_.fieldOrder != QK_FIELDS_NONE) {
        frame->interlaced_frame = 1;
        frame->top_field_first = plan_.fieldOrder == QK_FIELDS_UPPER_FIRST ? 1 : 0;
      }
      frame->color_range = encoder_->color_range;
      frame->colorspace = encoder_->colorspace;
      // Draining after each send empties the encoder's output, so that the next send is not turned
      // away with EAGAIN.
      ok = avcodec_send_frame(encoder_, frame) >= 0 && Drain();
    }
    if (!ok) return Fail(EIO);
    return !failed_;
  }

  // May be called again: later calls return the first result. The steps must keep their order, as
  // the encoder's delayed packets have to precede the trailer, and the trailer's bytes must leave
  // the buffer before the file is closed.
  bool Finish() override {
    if (finished_) return result_;
    finished_ = true;
    bool ok = !failed_ && encoder_ && format_;
    // A null frame tells the encoder that no more input comes; Drain then collects the pictures it
    // was holding back until end of stream.
    if (ok) ok = avcodec_send_frame(encoder_, nullptr) >= 0 && Drain();
    // A movie without a frame is no movie: nothing takes the name.
    if (ok && next_ == 0) ok = false;
    if (ok) ok = av_write_trailer(format_) >= 0;
    if (ok && io_) {
      // The last bytes may still sit in io_'s buffer, and a full disk may show up just now, so the
      // error is read after the flush.
      avio_flush(io_);
      ok = io_->error >= 0 && !failed_;
    }
    if (file_) {
      if (ok) ok = CloseFileQk(file_) != 0;
      else DiscardFileQk(file_);
      // Cleared so that Release does not discard the file that was just closed.
      file_ = nullptr;
    }
    result_ = ok;
    Release();
    return ok;
  }

 private:
  // A frame the encoder no longer holds, from the frames made so far, or a new one: frames
  // are used again rather than allocated (and their pages touched afresh) for each write.
  AVFrame* FreeFrame() {
    // A frame is writable when nobody else holds a reference to its buffers. The pool thus grows
    // to about as many frames as the encoder keeps at once.
    for (AVFrame* f : frames_)
      if (av_frame_is_writable(f)) return f;
    AVFrame* f = av_frame_alloc();
    if (!f) return nullptr;
    f->format = encoder_->pix_fmt;
    f->width = encoder_->width;
    f->height = encoder_->height;
    if (av_frame_get_buffer(f, 0) < 0) {
      av_frame_free(&f);
      return nullptr;
    }
    frames_.push_back(f);
    return f;
  }

  bool Drain() {
    for (;;) {
      const int got = avcodec_receive_packet(encoder_, packet_);
      // EAGAIN means the encoder wants another frame, AVERROR_EOF that the flush is complete; both
      // end the loop as success.
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
      if (got < 0) return false;
      // If the muxer chose 1/30000 for a 29.97 movie, frame 2 goes from time 2 to 2002.
      av_packet_rescale_ts(packet_, encoder_->time_base, stream_->time_base);
      packet_->stream_index = stream_->index;
      const int written = av_interleaved_write_frame(format_, packet_);
      av_packet_unref(packet_);
      if (written < 0 || failed_) return false;
    }
  }

  static int WritePacket(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<MovieWriter*>(opaque);
    if (self->failed_) return AVERROR(EIO);
    int left = size;
    while (left > 0) {
      // write may take fewer bytes than offered, so the loop goes on from where it stopped; an
      // interrupted call is simply repeated.
      const ssize_t n = ::write(self->fd_, buffer + (size - left), (size_t)left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // The system's error code is noted here first, so the general EIO that Write reports
        // afterwards does not replace it.
        self->Fail(n < 0 ? errno : ENOSPC);
        return AVERROR(EIO);
      }
      left -= (int)n;
    }
    return size;
  }

  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<MovieWriter*>(opaque);
    // The muxer is asking for the file's size; the position must not move.
    if (whence == AVSEEK_SIZE) {
      struct stat st;
      return fstat(self->fd_, &st) == 0 ? (int64_t)st.st_size : -1;
    }
    // AVSEEK_FORCE is FFmpeg's own flag and means nothing to lseek, so it is masked out.
    const off_t at = lseek(self->fd_, (off_t)offset, whence & ~AVSEEK_FORCE);
    if (at < 0) {
      self->Fail(errno);
      return -1;
    }
    return (int64_t)at;
  }

  // Notes just the first failure on the file, with EIO standing in for a code of 0. Returns false
  // so that callers can return its result directly.
  bool Fail(int code) {
    if (!failed_ && file_) QkNoteFileFailureQk(file_, code ? code : EIO);
    failed_ = true;
    return false;
  }

  // Open's way out. Before the file exists, as with an unknown codec or an odd width, there is
  // just the text to set.
  bool Refuse(const char* why) {
    if (!failed_ && file_) QkNoteFileFailureQk(file_, EIO);
    failed_ = true;
    QkSetFileErrorTextQk(why);
    DebugTraceQk("movie %s not begun: %s", plan_.path.c_str(), why);
    return false;
  }

  // Runs from Finish and again from the destructor, so each pointer freed is also cleared. A file
  // still held here was not finished and is discarded. stream_ belongs to format_ and goes with
  // it.
  void Release() {
    if (file_) {
      DiscardFileQk(file_);
      file_ = nullptr;
    }
    sws_freeContext(sws_);
    sws_ = nullptr;
    av_frame_free(&source_);
    av_packet_free(&packet_);
    avcodec_free_context(&encoder_);
    for (AVFrame*& f : frames_) av_frame_free(&f);
    frames_.clear();
    if (format_) {
      avformat_free_context(format_);
      format_ = nullptr;
    }
    if (io_) {
      // Frees the buffer through io_, because FFmpeg may have replaced the one Open allocated.
      av_freep(&io_->buffer);
      avio_context_free(&io_);
    }
  }

  QkOutputPlan plan_;
  QkFileInfo* file_ = nullptr;
  int fd_ = -1;
  AVFormatContext* format_ = nullptr;
  AVIOContext* io_ = nullptr;
  AVCodecContext* encoder_ = nullptr;
  AVStream* stream_ = nullptr;
  SwsContext* sws_ = nullptr;
  AVFrame* source_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::vector<AVFrame*> frames_;
  int64_t next_ = 0;
  bool hd_ = false;
  bool failed_ = false, finished_ = false, result_ = false;
};

}  // namespace

// The caller must call Finish to keep the movie: destroying the writer without it discards the
// file.
std::unique_ptr<QkClipWriter> QkCreateMovieWriterQk(const QkOutputPlan& plan) {
  auto writer = std::make_unique<MovieWriter>();
  if (!writer->Open(plan)) {
    // The reason Refuse left survives the file's discard.
    std::string why = FileErrorTextQk();
    writer.reset();
    QkSetFileErrorTextQk(why.c_str());
    return nullptr;
  }
  return writer;
}
