// Writing clips: what an output clip asks for (format, codec, size, rate, channels), the
// channels applied to each frame, the formats' options and their dialog, the numbering of
// image sequences, and the editing system's bin. The encoders are in qk_write_ffmpeg.cpp
// (movies) and qk_write_oiio.cpp (stills); "Ram" clips in qk_fmt_ram.cpp.
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qk_footage.h"
#include "qk_private_base.h"

namespace {

// --- Formats and codecs ----------------------------------------------------------------

bool IsFormat(const QkFormat* f, const char* name) { return f && f->name && strcasecmp(f->name, name) == 0; }
bool IsRam(const QkFormat* f) { return f && (f->importProperties & QK_IMPORT_INTERNAL); }
// A memory format is told by its import flag, and that test overrides the movie flag, so a format
// carrying both flags is handled as memory frames and gets no file writer.
bool IsMovie(const QkFormat* f) { return f && (f->exportProperties & QK_EXPORT_MOVIE) && !IsRam(f); }

struct CodecRow {
  LONG codec;
  const char* name;
  bool alpha;    // stores an alpha channel
  bool quality;  // takes a quality
};
// Every codec that CodecsOf lists needs a row here. GetClipWrittenCodecQk and ClipOptionsQk use
// the result of Codec() without a null test, so a codec offered without a row would crash them.
const CodecRow kCodecs[] = {
    {QK_CODEC_PRORES_4444, "ProRes 4444", true, false}, {QK_CODEC_PRORES_422, "ProRes 422 HQ", false, false},
    {QK_CODEC_PNG, "PNG", true, false},                {QK_CODEC_MJPEG, "Motion JPEG", false, true},
    {QK_CODEC_H264, "H.264", false, true},              {QK_CODEC_FFV1, "FFV1", false, false},
    {QK_CODEC_UTVIDEO, "UT Video", false, false},
};

const CodecRow* Codec(LONG codec) {
  for (const CodecRow& c : kCodecs)
    if (c.codec == codec) return &c;
  return nullptr;
}

// The codecs a format offers, the first its default without alpha.
std::vector<LONG> CodecsOf(const QkFormat* f) {
  // The order matters twice: the first entry is what the default codec resolves to, and the
  // dialog's pop-up shows the codecs in this order.
  if (IsFormat(f, "QuickTime"))
    return {QK_CODEC_PRORES_422, QK_CODEC_PRORES_4444, QK_CODEC_PNG, QK_CODEC_MJPEG, QK_CODEC_H264};
  if (IsFormat(f, "Video for Windows")) return {QK_CODEC_MJPEG, QK_CODEC_FFV1, QK_CODEC_UTVIDEO};
  if (IsFormat(f, "MPEG-4")) return {QK_CODEC_H264};
  return {};
}
bool Offers(const QkFormat* f, LONG codec) {
  const std::vector<LONG> list = CodecsOf(f);
  return std::find(list.begin(), list.end(), codec) != list.end();
}
// Formats whose dialog sets a quality of their own pictures.
bool HasStillQuality(const QkFormat* f) { return IsFormat(f, "JPEG"); }
LONG DefaultQuality(LONG codec) { return codec == QK_CODEC_H264 ? 65 : 90; }

// The option blob: "QKCO", version, codec, quality as big-endian 32-bit words.
constexpr ULONG kOptionMagic = QK_FOURCC('Q', 'K', 'C', 'O');
constexpr LONG kOptionVersion = 1, kOptionBytes = 16, kOptionKind = 1;

// Each byte is widened to ULONG before its shift, so a top byte of 128 or more does not shift into
// the sign bit of an int. The bytes 0, 0, 0, 90 give 90.
ULONG GetBe(const UBYTE* p) { return (ULONG)p[0] << 24 | (ULONG)p[1] << 16 | (ULONG)p[2] << 8 | p[3]; }
void PutBe(UBYTE* p, ULONG v) {
  p[0] = (UBYTE)(v >> 24), p[1] = (UBYTE)(v >> 16), p[2] = (UBYTE)(v >> 8), p[3] = (UBYTE)v;
}

// The blob's codec and quality; false when there is none or it is not one of ours (a project
// from elsewhere or damaged: the format's defaults then hold).
bool ReadOptions(const QkClip* clip, LONG* codec, LONG* quality) {
  // The size is tested before the header words are read, so a short blob is not read past its end;
  // a longer one is accepted. On false, codec and quality are left untouched and the caller must
  // supply its own defaults.
  if (!clip->formatOptions || clip->formatOptionsSize < kOptionBytes) return false;
  const auto* p = static_cast<const UBYTE*>(clip->formatOptions);
  if (GetBe(p) != kOptionMagic || (LONG)GetBe(p + 4) != kOptionVersion) return false;
  *codec = (LONG)GetBe(p + 8);
  *quality = (LONG)GetBe(p + 12);
  return true;
}

bool StoreOptions(QkClip* clip, LONG codec, LONG quality) {
  // The new blob is allocated and filled before the old one is released, so running out of memory
  // leaves the clip with its previous options intact.
  auto* blob = static_cast<UBYTE*>(AllocMemoryQk(kOptionBytes, 1));
  if (!blob) return false;
  PutBe(blob, kOptionMagic);
  PutBe(blob + 4, (ULONG)kOptionVersion);
  PutBe(blob + 8, (ULONG)codec);
  PutBe(blob + 12, (ULONG)quality);
  FreeMemoryQk(clip->formatOptions);
  clip->formatOptions = blob;
  clip->formatOptionsSize = kOptionBytes;
  clip->formatOptionsKind = kOptionKind;
  return true;
}

bool KeepsAlpha(const QkClip* clip) {
  return clip->alphaMode == QK_ALPHA_COLOR_ALPHA && clip->format && (clip->format->exportProperties & QK_EXPORT_ALPHA);
}

// An output size of zero or less means none was set, and the clip's own size stands in for it,
// separately for width and height.
LONG OutputWidth(const QkClip* c) { return c->outputWidth > 0 ? c->outputWidth : c->width; }
LONG OutputHeight(const QkClip* c) { return c->outputHeight > 0 ? c->outputHeight : c->height; }

// An image sequence: a still format and more than one frame.
bool Numbered(const QkClip* clip) { return !IsMovie(clip->format) && !IsRam(clip->format) && clip->frameCount > 1; }

// --- Channels --------------------------------------------------------------------------

// The scratch rows frames are prepared in (the user-interface thread writes one frame at a
// time).
std::vector<UBYTE> gPrepared;

// Rounded mix of colour and matte by alpha. An alpha of 255 returns the colour exactly and 0
// returns the matte. For colour 200 over matte 0 at alpha 128, (25600 + 127) / 255 gives 100.
inline UBYTE Blend(UBYTE c, UBYTE matte, UBYTE a) { return (UBYTE)(((unsigned)c * a + (unsigned)matte * (255u - a) + 127u) / 255u); }

UBYTE MatteByte(double v) {
  // Written as a negated comparison so that a NaN also ends up as 0 instead of reaching lround. A
  // value of 0.5 becomes 128.
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return (UBYTE)std::lround(v * 255.0);
}

// The bytes to write for a frame: the frame itself when its channels ask for nothing to be
// changed, else the prepared copy. keep: the alpha is stored.
const UBYTE* Prepare(const QkClip* clip, const QkBitmap* from, bool keep, LONG* rowBytes) {
  // The result points either into the source frame or into gPrepared, so it is good only while
  // that frame lives and until the next call. rowBytes is set to match whichever was chosen and
  // must be used with it.
  const LONG w = from->width, h = from->height;
  const bool alphaOnly = clip->alphaMode == QK_ALPHA_ALPHA;
  // Inversion counts only where the alpha ends up in the output, as grey or as a stored channel.
  // Otherwise it is ignored, so a plain colour frame can still take the path without a copy.
  const bool invert = clip->invertedAlpha != 0 && (alphaOnly || keep);
  const bool premultiply = clip->premultiplied != 0 && !alphaOnly;
  if (!alphaOnly && !invert) {
    // Premultiplying changes nothing where alpha is 255, so a frame that is opaque throughout can
    // be passed on uncopied. The scan stops at the first pixel with another alpha.
    bool opaque = true;
    if (premultiply)
      for (LONG y = 0; y < h && opaque; ++y) {
        const UBYTE* p = from->base + (size_t)y * from->rowBytes;
        for (LONG x = 0; x < w; ++x)
          if (p[4 * x] != 255) {
            opaque = false;
            break;
          }
      }
    // Nothing changes: the colour as it is, its alpha stored or not.
    if (!premultiply || opaque) {
      *rowBytes = from->rowBytes;
      return from->base;
    }
  }
  // Rows are packed without padding here, whatever the source's rowBytes. Growing the vector may
  // move it, which invalidates a pointer handed out by an earlier call.
  gPrepared.resize((size_t)w * h * 4);
  const UBYTE m[3] = {MatteByte(clip->color[0]), MatteByte(clip->color[1]), MatteByte(clip->color[2])};
  for (LONG y = 0; y < h; ++y) {
    const UBYTE* p = from->base + (size_t)y * from->rowBytes;
    UBYTE* q = gPrepared.data() + (size_t)y * w * 4;
    for (LONG x = 0; x < w; ++x, p += 4, q += 4) {
      // The original alpha drives the blend below even when the stored one is inverted. With
      // inversion a pixel of alpha 64 is stored as 191, yet its colour is still weighted by 64.
      const UBYTE a = p[0];
      const UBYTE stored = invert ? (UBYTE)(255 - a) : a;
      if (alphaOnly) {
        q[0] = 255;
        q[1] = q[2] = q[3] = stored;
        continue;
      }
      q[0] = keep ? stored : 255;
      if (premultiply) {
        q[1] = Blend(p[1], m[0], a), q[2] = Blend(p[2], m[1], a), q[3] = Blend(p[3], m[2], a);
      } else {
        q[1] = p[1], q[2] = p[2], q[3] = p[3];
      }
    }
  }
  *rowBytes = w * 4;
  return gPrepared.data();
}

// --- Sequences -------------------------------------------------------------------------

std::string NumberedPath(const std::string& path, LONG number) {
  // The dot counts as an extension only inside the last path component and not as its first
  // character. "/a.b/shot" becomes "/a.b/shot0001", since its dot belongs to the folder, and
  // ".png" becomes ".png0001".
  size_t slash = path.find_last_of('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || dot < start || dot == start) dot = path.size();
  char digits[32];
  // The sign is written apart from the digits so that negative numbers also keep four of them: -5
  // gives "-0005", where a plain %04ld would give "-005".
  snprintf(digits, sizeof digits, "%s%04ld", number < 0 ? "-" : "", (long)std::labs((long)number));
  return path.substr(0, dot) + digits + path.substr(dot);
}

}  // namespace

std::string QkOutputFramePathQk(const QkOutputPlan& plan, LONG index) {
  if (!plan.numbered) return plan.path;
  // Computed in 64 bits because index times increment can exceed 32 bits; the clamp then holds the
  // number to nine digits, which fits the digits buffer of NumberedPath.
  const int64_t number = (int64_t)plan.frameStart + (int64_t)index * plan.frameIncrement;
  return NumberedPath(plan.path, (LONG)std::clamp<int64_t>(number, -999999999, 999999999));
}

namespace {

bool MakePlan(const QkClip* clip, QkOutputPlan* plan) {
  plan->path = FileSpecToDosQk(clip->fileSpec);
  plan->width = OutputWidth(clip);
  plan->height = OutputHeight(clip);
  // The first positive rate wins: the output rate, then the video rate, then the clip's own. The
  // next line catches what is left, including NaN and infinity, and falls back to 30.
  plan->rate = clip->outputRate > 0 ? clip->outputRate : clip->videoRate > 0 ? clip->videoRate : clip->rate;
  if (!(plan->rate > 0) || !std::isfinite(plan->rate)) plan->rate = 30.0;
  plan->fieldOrder = clip->fieldOrder;
  plan->pixelAspect = clip->pixelAspect > 0 && std::isfinite(clip->pixelAspect) ? clip->pixelAspect : 1.0;
  plan->keepsAlpha = KeepsAlpha(clip);
  // This codec already takes the kept alpha into account, so it can differ from the one in the
  // options. The next call is made for its quality alone and its returned codec is dropped.
  plan->codec = GetClipWrittenCodecQk(clip);
  GetClipCodecQk(clip, &plan->quality);
  plan->numbered = Numbered(clip);
  plan->frameStart = clip->frameStart;
  plan->frameIncrement = clip->frameIncrement != 0 ? clip->frameIncrement : 1;
  plan->formatName = clip->format->name;
  // Only the size can make a plan fail. The format is used above without a test, so callers must
  // have checked it, as CreateClipQk does.
  return plan->width > 0 && plan->height > 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Creating and writing
// ---------------------------------------------------------------------------------------

int CreateClipQk(QkClip* clip, ULONG) {
  if (!clip || !clip->format) return 0;
  // A clip created again starts afresh.
  if (QkClipWriterSlotQk(clip)) {
    // The old writer is finished before it is destroyed, and before a new one is made, so an
    // output still in progress is ended first even when it goes to the same file.
    QkClipWriterSlotQk(clip)->Finish();
    QkClipWriterSlotQk(clip).reset();
  }
  // Cleared before anything can fail, so that after an unsuccessful start AddFrameQk refuses
  // frames. It is set again only at the two successful exits.
  QkClipWritingQk(clip) = false;
  QkSetFileErrorTextQk("");
  if (IsRam(clip->format)) {
    QkFreeRamFramesQk(clip);
    clip->width = OutputWidth(clip);
    clip->height = OutputHeight(clip);
    clip->depth = 32;
    QkClipWritingQk(clip) = true;
    clip->open = 1;
    return 1;
  }
  if (!clip->fileSpec || !(clip->format->importProperties & QK_IMPORT_WRITABLE)) {
    QkSetFileErrorTextQk("The format cannot be written");
    return 0;
  }
  QkOutputPlan plan;
  if (!MakePlan(clip, &plan)) return 0;
  // The writer is kept in a local until it is known to exist, so a failed creation leaves the
  // clip's slot empty and the clip not marked as writing.
  std::unique_ptr<QkClipWriter> writer = IsMovie(clip->format) ? QkCreateMovieWriterQk(plan) : QkCreateImageWriterQk(plan);
  if (!writer) return 0;
  QkClipWriterSlotQk(clip) = std::move(writer);
  QkClipWritingQk(clip) = true;
  clip->open = 1;
  return 1;
}

int AddFrameQk(QkClip* clip, QkBitmap* bitmap, const QkTime*, const QkTime*) {
  if (!clip || !bitmap || !bitmap->base || bitmap->depth != 32 || !QkClipWritingQk(clip)) return 0;
  // Frames are not scaled: a bitmap of any other size is refused. For a memory clip CreateClipQk
  // has already set width and height to the output size, so the same test holds there.
  if (bitmap->width != OutputWidth(clip) || bitmap->height != OutputHeight(clip)) return 0;
  if (IsRam(clip->format)) {
    auto* frame = static_cast<QkRamFrame*>(AllocMemoryQk(sizeof(QkRamFrame), 1));
    if (!frame) return 0;
    frame->bitmap = AllocNativeBitmapQk(bitmap->width, bitmap->height, SuggestedDepthQk());
    if (!frame->bitmap) {
      FreeMemoryQk(frame);
      return 0;
    }
    Interpret_Alpha(clip, bitmap, frame->bitmap, nullptr);
    // The frame joins the list only once its bitmap is allocated and filled, so the list never
    // holds a frame without a picture; the earlier failure exits release what they had allocated.
    AddTail(&clip->ramFrames, &frame->node);
    return 1;
  }
  std::unique_ptr<QkClipWriter>& writer = QkClipWriterSlotQk(clip);
  if (!writer) return 0;
  LONG rowBytes = 0;
  // The prepared rows may lie in the shared scratch buffer, so they are written at once, before
  // another call to Prepare can overwrite them.
  const UBYTE* argb = Prepare(clip, bitmap, KeepsAlpha(clip), &rowBytes);
  return writer->Write(argb, rowBytes) ? 1 : 0;
}

QkFileSpec OutputFileSpecQk(const QkClip* clip, LONG index) {
  if (!clip || !clip->fileSpec || !clip->format) return nullptr;
  // Only the fields that QkOutputFramePathQk reads are filled. They must follow the same rules as
  // in MakePlan, above all the increment of 0 taken as 1, or the name given here would differ from
  // the file written.
  QkOutputPlan plan;
  plan.path = FileSpecToDosQk(clip->fileSpec);
  plan.numbered = Numbered(clip);
  plan.frameStart = clip->frameStart;
  plan.frameIncrement = clip->frameIncrement != 0 ? clip->frameIncrement : 1;
  return MakeFileSpecQk(QkOutputFramePathQk(plan, index).c_str());
}

namespace {

// One job shared by all parts of the fork. The parts only read it, and each writes its own rows of
// the target, so no locking is needed.
struct NativeRows {
  const UBYTE* argb;
  LONG rowBytes;
  QkNativeBitmap* to;
  QkRect r;
  bool premultiply;  // the colour is blended over the matte by its alpha
  UBYTE matte[3];
};

// A, R, G, B words to B, G, R, 255 words: the bytes reversed, alpha set.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void ReversedWords(const UBYTE* from, UBYTE* to, LONG n) {
  for (LONG x = 0; x < n; ++x) {
    uint32_t v;
    memcpy(&v, from + 4 * x, 4);
    // On a little-endian machine the swap turns the bytes 80, 10, 20, 30 into 30, 20, 10, 80, and
    // the OR then replaces the last with 255. The copies through memcpy put no alignment demand on
    // the rows.
    v = __builtin_bswap32(v) | 0xFF000000u;
    memcpy(to + 4 * x, &v, 4);
  }
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) bool Opaque(const UBYTE* argb, LONG n) {
  // The alphas are ANDed together, and the result stays 255 only if each of them is 255. There is
  // no early exit, which keeps the loop simple enough to vectorise.
  unsigned all = 255;
  for (LONG x = 0; x < n; ++x) all &= argb[4 * x];
  return all == 255;
}

void NativeRowsWorker(LONG part, LONG parts, void* data) {
  const NativeRows& j = *static_cast<const NativeRows*>(data);
  // Part counts from 1, and each band ends where the next begins, so no row is missed or done
  // twice. Ten rows in three parts give 0 to 3, 3 to 6 and 6 to 10, the end excluded.
  const LONG first = j.r.y + (LONG)((int64_t)j.r.height * (part - 1) / parts);
  const LONG end = j.r.y + (LONG)((int64_t)j.r.height * part / parts);
  // Each part has its own row buffer, since parts run at the same time and could not share
  // gPrepared. It stays empty when no row needs blending.
  std::vector<UBYTE> blended;
  for (LONG y = first; y < end; ++y) {
    const UBYTE* p = j.argb + (size_t)y * j.rowBytes + (size_t)j.r.x * 4;
    // A blend by an alpha of 255 keeps the colour: only rows with another alpha are blended.
    if (j.premultiply && !Opaque(p, j.r.width)) {
      blended.resize((size_t)j.r.width * 4);
      for (LONG x = 0; x < j.r.width; ++x) {
        const UBYTE* s = p + 4 * x;
        UBYTE* b = blended.data() + 4 * x;
        b[0] = 255, b[1] = Blend(s[1], j.matte[0], s[0]), b[2] = Blend(s[2], j.matte[1], s[0]), b[3] = Blend(s[3], j.matte[2], s[0]);
      }
      p = blended.data();
    }
    // The target pointer starts at the left edge of the row while p already starts at r.x. That is
    // why the loops below index q by the absolute x but step p from its start.
    UBYTE* q = j.to->base + (size_t)y * j.to->rowBytes;
    switch (j.to->depth) {
      case 16:
        for (LONG x = j.r.x; x < j.r.x + j.r.width; ++x, p += 4) {
          // Keeps the top five bits of each colour, red highest, and stores the low byte first.
          // White gives 31, 31, 31, which is 0x7FFF, stored as FF 7F.
          const uint16_t v = (uint16_t)((p[1] >> 3) << 10 | (p[2] >> 3) << 5 | (p[3] >> 3));
          q[2 * x] = (UBYTE)v, q[2 * x + 1] = (UBYTE)(v >> 8);
        }
        break;
      case 24:
        for (LONG x = j.r.x; x < j.r.x + j.r.width; ++x, p += 4) q[3 * x] = p[3], q[3 * x + 1] = p[2], q[3 * x + 2] = p[1];
        break;
      default: ReversedWords(p, q + (size_t)j.r.x * 4, j.r.width); break;
    }
  }
}

}  // namespace

void Interpret_Alpha(const QkClip* clip, const QkBitmap* from, QkNativeBitmap* to, const QkRect* rect) {
  if (!clip || !from || !to || !from->base || !to->base || from->depth != 32) return;
  QkRect r = rect ? *rect : QkRect{0, 0, from->width, from->height};
  // Cutting off the negative part shortens the rectangle as well: x -10 with width 50 becomes x 0
  // with width 40. The limits below use both bitmaps, as the same coordinates address each of
  // them.
  if (r.x < 0) r.width += r.x, r.x = 0;
  if (r.y < 0) r.height += r.y, r.y = 0;
  r.width = std::min({r.width, from->width - r.x, to->width - r.x});
  r.height = std::min({r.height, from->height - r.y, to->height - r.y});
  if (r.width <= 0 || r.height <= 0) return;
  NativeRows job{nullptr, 0, to, r, false, {0, 0, 0}};
  if (clip->alphaMode == QK_ALPHA_ALPHA) {
    // The whole frame is prepared even for a small rectangle, because the worker addresses rows by
    // frame coordinates. It happens here, before the fork, as the scratch buffer is shared. The
    // result is finished grey, so premultiply stays false.
    job.argb = Prepare(clip, from, false, &job.rowBytes);
  } else {
    // The colour straight from the frame, blended row by row where it is premultiplied.
    job.argb = from->base, job.rowBytes = from->rowBytes;
    job.premultiply = clip->premultiplied != 0;
    for (int i = 0; i < 3; ++i) job.matte[i] = MatteByte(clip->color[i]);
  }
  // Rows in bands over the processors (about a nanosecond a pixel).
  MPForkWorkQk(NativeRowsWorker, &job, std::max<LONG>(1, r.height / 8), (double)r.width * r.height);
}

// ---------------------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------------------

LONG GetClipCodecQk(const QkClip* clip, LONG* quality) {
  LONG codec = QK_CODEC_DEFAULT, q = 0;
  if (clip && ReadOptions(clip, &codec, &q)) {
    if (codec != QK_CODEC_DEFAULT && !Offers(clip->format, codec)) codec = QK_CODEC_DEFAULT;
  } else {
    codec = QK_CODEC_DEFAULT, q = 0;
  }
  // A quality outside 1 to 100 is replaced by the default of the codec that will really be
  // written. For MPEG-4 without options that is H.264 and so 65; for a still there is no codec and
  // it is 90.
  if (quality) *quality = q >= 1 && q <= 100 ? q : DefaultQuality(codec == QK_CODEC_DEFAULT && clip ? GetClipWrittenCodecQk(clip) : codec);
  return codec;
}

LONG GetClipWrittenCodecQk(const QkClip* clip) {
  if (!clip || !IsMovie(clip->format)) return QK_CODEC_DEFAULT;
  LONG codec = QK_CODEC_DEFAULT, q = 0;
  if (!ReadOptions(clip, &codec, &q) || !Offers(clip->format, codec)) codec = QK_CODEC_DEFAULT;
  const bool alpha = KeepsAlpha(clip);
  if (codec == QK_CODEC_DEFAULT) {
    const std::vector<LONG> list = CodecsOf(clip->format);
    if (list.empty()) return QK_CODEC_DEFAULT;
    // The default is resolved before the alpha test below, so it too can be switched: QuickTime
    // with alpha starts at ProRes 422 HQ and ends at ProRes 4444. A format that does not offer
    // ProRes 4444 keeps its codec.
    codec = list.front();
  }
  // The alpha asked for is kept: a codec without alpha gives way to ProRes 4444.
  if (alpha && !Codec(codec)->alpha && Offers(clip->format, QK_CODEC_PRORES_4444)) codec = QK_CODEC_PRORES_4444;
  return codec;
}

const char* CodecNameQk(LONG codec) {
  const CodecRow* c = Codec(codec);
  return c ? c->name : "";
}

int SetClipCodecQk(QkClip* clip, LONG codec, LONG quality) {
  if (!clip || !clip->format) return 0;
  if (codec != QK_CODEC_DEFAULT && !Offers(clip->format, codec)) return 0;
  // The default codec is accepted for a format without codecs only if it has a quality of its own,
  // as JPEG does. Otherwise there would be nothing for the options to say.
  if (codec == QK_CODEC_DEFAULT && CodecsOf(clip->format).empty() && !HasStillQuality(clip->format)) return 0;
  return StoreOptions(clip, codec, std::clamp<LONG>(quality, 1, 100)) ? 1 : 0;
}

int ClipKeepsAlphaQk(const QkClip* clip) { return clip && KeepsAlpha(clip) ? 1 : 0; }

namespace {

enum : LONG { OPT_CODEC = 1, OPT_QUALITY = 2, OPT_OK = 10, OPT_CANCEL = 11 };

// Lives on the stack of ClipOptionsQk while the dialog is up; the event callback reaches it
// through gOptions.
struct OptionsDialog {
  std::vector<LONG> codecs;  // the pop-up's items in order (none: a quality alone)
  LONG codec = QK_CODEC_DEFAULT, quality = 0;  // what OK took
};
OptionsDialog* gOptions = nullptr;

LONG ChosenCodec() {
  if (!gOptions || gOptions->codecs.empty()) return QK_CODEC_DEFAULT;
  // The pop-up counts its items from 1, so the index is one less. A value outside the list gives
  // the first codec.
  const LONG n = (LONG)GetGadgetValueQk(OPT_CODEC);
  return n >= 1 && n <= (LONG)gOptions->codecs.size() ? gOptions->codecs[(size_t)n - 1] : gOptions->codecs.front();
}

void ShowQualityFor(LONG codec) {
  const CodecRow* c = Codec(codec);
  // The field is disabled only for a known codec that takes no quality. With no codec at all, as
  // for JPEG, it stays enabled.
  const TagItem tags[] = {{QK_TAG_DISABLED, (uintptr_t)(c && !c->quality ? 1 : 0)}, {TAG_DONE, 0}};
  ModifyItemQk(OPT_QUALITY, tags);
}

intptr_t OptionsEvent(QkEvent* e) {
  // -1 means the event does not end the dialog; 1 is OK and 0 is Cancel.
  LONG answer = -1;
  switch (e->type) {
    case QK_EV_GADGET:
      if (e->code == OPT_OK) answer = 1;
      else if (e->code == OPT_CANCEL) answer = 0;
      else if (e->code == OPT_CODEC) ShowQualityFor(ChosenCodec());
      break;
    case QK_EV_KEY_COMMAND: answer = e->code == QK_CMD_OKAY ? 1 : e->code == QK_CMD_CANCEL ? 0 : -1; break;
    case QK_EV_KEY:
      // Keys with either text qualifier are left alone, so Return or Escape pressed with one of
      // them set does not close the dialog.
      if (e->qualifier & (QK_QUAL_TEXT_HERE | QK_QUAL_TEXT_ELSEWHERE)) break;
      if (e->code == QK_KEY_RETURN || e->code == QK_KEY_ENTER) answer = 1;
      else if (e->code == QK_KEY_ESCAPE) answer = 0;
      break;
    case QK_EV_CLOSE_REQUEST: answer = 0; break;
    default: break;
  }
  if (answer < 0) return 0;
  // The gadgets are read before the palette is closed below, while they still exist. Cancel skips
  // this, so the dialog record keeps its initial values.
  if (answer == 1 && gOptions) {
    gOptions->codec = ChosenCodec();
    gOptions->quality = std::clamp<LONG>((LONG)GetGadgetValueQk(OPT_QUALITY), 1, 100);
  }
  if (QkEnvironment* env = GetEnvironmentQk()) env->modalResult = answer;
  ClosePaletteQk(e->window);
  return e->type == QK_EV_KEY ? 1 : 0;
}

}  // namespace

int ClipOptionsQk(QkClip* clip) {
  if (!clip || !clip->format || !clip->format->optionFlag) return 0;
  OptionsDialog dialog;
  const bool alpha = KeepsAlpha(clip);
  // With alpha kept, only codecs that store it are listed, so the user cannot choose one that
  // would be replaced when writing. For QuickTime that leaves ProRes 4444 and PNG.
  for (LONG c : CodecsOf(clip->format))
    if (!alpha || Codec(c)->alpha) dialog.codecs.push_back(c);
  if (dialog.codecs.empty() && !HasStillQuality(clip->format)) return 0;
  LONG quality = 0;
  GetClipCodecQk(clip, &quality);
  const LONG written = GetClipWrittenCodecQk(clip);

  // Building the dialog changes the current palette, so the former one is remembered and put back
  // both when building fails and after the dialog ends.
  QkPalette* before = GetCurrentPaletteQk();
  InitPaletteQk();
  InitGroupQk();
  LONG previous = 0;
  if (!dialog.codecs.empty()) {
    std::string items;
    for (LONG c : dialog.codecs) items += std::string(items.empty() ? "" : ",") + Codec(c)->name;
    const TagItem popup[] = {{QK_TAG_ITEM_TEXT, QkTagValue(items.c_str())}, {QK_TAG_CHARS_WIDE, 16}, {TAG_DONE, 0}};
    AddGadgetQk(OPT_CODEC, QK_POS_FIRST, 0, QK_GK_POPUP, 3, "Codec:", popup);
    previous = OPT_CODEC;
  }
  const double shown = quality;
  const TagItem field[] = {{QK_TAG_VALUE, QkTagValue(&shown)}, {QK_TAG_MINIMUM, 1}, {QK_TAG_MAXIMUM, 100},
                           {QK_TAG_CHARS_WIDE, 5}, {TAG_DONE, 0}};
  AddGadgetQk(OPT_QUALITY, previous ? QK_POS_BELOW : QK_POS_FIRST, previous, QK_GK_INTEGER, 3, "Quality:", field);
  if (alpha && !dialog.codecs.empty()) AddTextQk(QK_POS_BELOW, OPT_QUALITY, "Color+Alpha: the codecs that keep alpha");
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  InitGroupQk();
  AddGadgetQk(OPT_OK, QK_POS_FIRST, 0, QK_GK_BUTTON, 3, "OK", nullptr);
  AddGadgetQk(OPT_CANCEL, QK_POS_RIGHT_OF, OPT_OK, QK_GK_BUTTON, 3, "Cancel", nullptr);
  EndGroupQk(2, QK_POS_BELOW, 1, nullptr, nullptr);
  const std::string title = std::string(clip->format->name) + " Options";
  const TagItem end[] = {{QK_TAG_CALLBACK, QkTagValue(&OptionsEvent)}, {TAG_DONE, 0}};
  if (!EndPaletteQk(0, title.c_str(), end)) {
    SetCurrentPaletteObjQk(before);
    return 0;
  }
  if (!dialog.codecs.empty()) {
    // Preselects the codec that would really be written, counting from 1. With alpha kept and PNG
    // in use the list is ProRes 4444, PNG, and the item is 2.
    LONG item = 1;
    for (size_t i = 0; i < dialog.codecs.size(); ++i)
      if (dialog.codecs[i] == written) item = (LONG)i + 1;
    SetGadgetStateQk(OPT_CODEC, item);
    ShowQualityFor(dialog.codecs[(size_t)item - 1]);
  }
  // The former pointer is saved and restored rather than cleared, so gOptions does not outlive
  // this dialog's stack record and an outer dialog would get its own back.
  OptionsDialog* saved = gOptions;
  gOptions = &dialog;
  if (QkEnvironment* env = GetEnvironmentQk()) env->modalResult = 0;
  const TagItem show[] = {{QK_TAG_WINDOW_KIND, QK_WIN_MODAL}, {TAG_DONE, 0}};
  const intptr_t ok = DisplayPaletteQk(show);
  gOptions = saved;
  SetCurrentPaletteObjQk(before);
  if (!ok) return 0;
  return StoreOptions(clip, dialog.codec, dialog.quality) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// The bin
// ---------------------------------------------------------------------------------------

namespace {

// The environment is read afresh on each call. An empty result means there is no usable bin;
// otherwise the path ends in a slash, so callers can append a name directly.
std::string BinFolder() {
  const char* folder = getenv("VELMO_BIN_FOLDER");
  if (!folder || !*folder) return "";
  struct stat st;
  if (stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  std::string f = folder;
  if (f.back() != '/') f += '/';
  return f;
}

// There is room for one record: SpecifyKelpraRecordQk fills it and FinalizeKelpraRecordQk uses it
// up. Specifying another before finalizing replaces the first.
struct BinRecord {
  std::string name, path;
  double microseconds = 0;
  bool pending = false;
} gBinRecord;

// A name is taken while a file of it, with or without a writable format's extension, or its
// record is in the bin.
bool Taken(const std::string& path) {
  std::vector<std::string> endings = {"", ".kelpra"};
  for (LONG i = 0; const QkFormat* f = GetFormatQk(i); ++i) {
    if (!(f->importProperties & QK_IMPORT_WRITABLE) || !f->extensions) continue;
    std::string first = f->extensions;
    first = first.substr(0, first.find(','));
    if (!first.empty()) endings.push_back("." + first);
  }
  for (const std::string& ending : endings) {
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link whose target is gone still counts as a
    // taken name.
    if (lstat((path + ending).c_str(), &st) == 0) return true;
  }
  return false;
}

}  // namespace

int IsKelpraInstalledQk() { return BinFolder().empty() ? 0 : 1; }

int SpecifyKelpraRecordQk(const char* name, double microseconds, char* path) {
  const std::string folder = BinFolder();
  if (folder.empty() || !path) return 0;
  std::string base = name && *name ? name : "Untitled";
  // A name from the document may not leave the bin.
  for (char& c : base)
    if (c == '/') c = '_';
  if (base == "." || base == "..") base = "Untitled";
  std::string candidate = folder + base;
  // The first free name is used, counting from 2: with "Clip" taken, "Clip 2" is tried next. The
  // check creates nothing on disk.
  for (int n = 2; Taken(candidate) && n < 10000; ++n) candidate = folder + base + " " + std::to_string(n);
  // Leaves room for the terminating zero in the 1024-byte buffer, so the copy below is not cut
  // short. On refusal neither the buffer nor the pending record is changed.
  if (candidate.size() >= 1024) return 0;
  snprintf(path, 1024, "%s", candidate.c_str());
  gBinRecord = BinRecord{base, candidate, microseconds, true};
  return 1;
}

int FinalizeKelpraRecordQk() {
  if (!gBinRecord.pending) return 0;
  // Cleared before the file is attempted, so a record is tried once: a second call returns 0 even
  // if the first one failed.
  gBinRecord.pending = false;
  QkFileSpec spec = MakeFileSpecQk((gBinRecord.path + ".kelpra").c_str());
  QkFileInfo* f = spec ? CreateFileQk(spec, QK_WRITE, QK_FOURCC('T', 'E', 'X', 'T'), QK_FOURCC('Q', 'Z', 'R', 'V')) : nullptr;
  FreeFileSpecQk(spec);
  if (!f) return 0;
  char line[1200];
  bool ok = true;
  // The name is the one asked for, without the number added to avoid a clash; the File line
  // carries the path that was really assigned. That path is under 1024 bytes, so it fits the line
  // buffer with its key.
  snprintf(line, sizeof line, "Name=%s", gBinRecord.name.c_str());
  ok = ok && FPutStringQk(f, line);
  snprintf(line, sizeof line, "Duration=%.0f", gBinRecord.microseconds);
  ok = ok && FPutStringQk(f, line);
  snprintf(line, sizeof line, "File=%s", gBinRecord.path.c_str());
  ok = ok && FPutStringQk(f, line);
  // After a failed line the later ones are skipped, and the file is discarded instead of closed,
  // so a partial record is not completed.
  if (!ok) {
    DiscardFileQk(f);
    return 0;
  }
  return CloseFileQk(f);
}
