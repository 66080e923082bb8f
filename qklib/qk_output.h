// qk_output.h - writing clips (qk_output.cpp, qk_write_ffmpeg.cpp, qk_write_oiio.cpp,
// qk_fmt_ram.cpp): movies through FFmpeg, stills and numbered sequences through
// OpenImageIO, "Ram" clips held in memory at the display's depth, the formats' own option
// dialogs, and the editing system's bin.
#pragma once

#include "qk_bitmap.h"
#include "qk_clip.h"
#include "qk_list.h"
#include "qk_types.h"

// ---------------------------------------------------------------------------------------
// Writing a clip
// ---------------------------------------------------------------------------------------
// A clip record describes its output: format, format options, file spec, output size (the
// size mode's), rates (outputRate is the rate written), field order, channels (alphaMode,
// invertedAlpha, premultiplied over color), pixel aspect, and for image sequences
// frameStart and frameIncrement.
//
// Opens the output for writing (creator: a four-character code, "QZRV"): a movie, a still,
// an image sequence, or for the format "Ram" an empty memory clip of the output size (its
// width and height become that size). Nothing replaces an existing file before the output
// is completed: a movie is written beside its name and takes it when its I/O ends (the last
// EndClipIOQk, or CloseClipQk), each picture of a sequence when it is written. 0 when the
// output cannot be begun (the reason in FileErrorTextQk).
int CreateClipQk(QkClip* clip, ULONG creator);
// Appends the bitmap (32-bit, the output size) as the next frame. The channels are applied
// first: Color writes the colour (over the premultiply colour when premultiplied), Alpha
// writes the alpha (inverted when asked) as grey, Color+Alpha keeps both when the format
// stores alpha (the colour premultiplied over the colour when asked, the alpha inverted when
// asked). A frame of a "Ram" clip becomes a QkRamFrame. time and duration are the frame's
// place at the output rate; frames are written in the order they come. 0 when the write
// failed: the output is then left unfinished and nothing takes its name.
int AddFrameQk(QkClip* clip, QkBitmap* bitmap, const QkTime* time, const QkTime* duration);
// The file the index-th frame (from 0) of the clip's output goes to: the file spec itself for
// a movie or a single picture; for an image sequence (a still format and more than one
// frame) the name's stem followed by the frame's number frameStart + index x frameIncrement
// in at least four digits, then the extension ("shot.png" -> "shot0001.png"). Null without
// a file spec.
QkFileSpec OutputFileSpecQk(const QkClip* clip, LONG index);

// A frame of a "Ram" clip (the clip's ramFrames list): the picture at SuggestedDepthQk() and
// its flags.
struct QkRamFrame {
  MinNode node;
  QkNativeBitmap* bitmap;
  ULONG flags;
};
enum : ULONG { QK_RAM_FRAME_STALE = 0x1 };

// Converts a rectangle (null: all) of a 32-bit frame into the same place of a native bitmap
// as the clip's channels ask (as AddFrameQk does, the alpha shown as grey for Alpha and
// otherwise dropped).
void Interpret_Alpha(const QkClip* clip, const QkBitmap* from, QkNativeBitmap* to, const QkRect* rect);

// ---------------------------------------------------------------------------------------
// Format options
// ---------------------------------------------------------------------------------------
// The codecs of the movie formats: "QuickTime" ProRes 4444, ProRes 422 HQ, PNG, Motion JPEG
// and H.264; "Video for Windows" Motion JPEG, FFV1 and UT Video; "MPEG-4" H.264. With the
// alpha kept only ProRes 4444 and PNG store it; another codec then writes ProRes 4444.
enum : LONG {
  QK_CODEC_DEFAULT = 0,  // ProRes 4444 with alpha, else ProRes 422 HQ; Motion JPEG; H.264
  QK_CODEC_PRORES_4444 = 1,
  QK_CODEC_PRORES_422 = 2,
  QK_CODEC_PNG = 3,
  QK_CODEC_MJPEG = 4,
  QK_CODEC_H264 = 5,
  QK_CODEC_FFV1 = 6,
  QK_CODEC_UTVIDEO = 7,
};
// The format's options dialog (formats with an option flag: the movie formats and JPEG):
// the codec and the quality (1..100, for Motion JPEG, H.264 and JPEG pictures). OK stores
// them as the clip's format options (a blob the project keeps); 1 on OK, 0 on Cancel or for
// a format without options.
int ClipOptionsQk(QkClip* clip);
// The codec and quality the clip's options name (defaults where the options are missing,
// damaged or of another format); the codec the output really uses (the alpha kept taken
// into account); a codec's name ("ProRes 4444"; "" for none).
LONG GetClipCodecQk(const QkClip* clip, LONG* quality);
LONG GetClipWrittenCodecQk(const QkClip* clip);
const char* CodecNameQk(LONG codec);
// Stores a codec and quality as the clip's options; 0 when the format has no such codec.
int SetClipCodecQk(QkClip* clip, LONG codec, LONG quality);
// 1 when the output keeps an alpha channel: Color+Alpha chosen and the format stores alpha.
int ClipKeepsAlphaQk(const QkClip* clip);

// ---------------------------------------------------------------------------------------
// The editing system's bin
// ---------------------------------------------------------------------------------------
// The bin is a folder named by the environment variable VELMO_BIN_FOLDER; without one (or
// when it is no folder) the product counts as not installed.
int IsKelpraInstalledQk();
// A new record for a clip of the name and the duration: the path (buffer of 1024 bytes) the
// clip must be written to, a name of the bin not yet used. 0 without a bin.
int SpecifyKelpraRecordQk(const char* name, double microseconds, char* path);
// Called once after the clip's last frame: the record beside the clip is written (its name,
// duration and file). 0 when it cannot be written.
int FinalizeKelpraRecordQk();
