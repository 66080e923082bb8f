// A project with strokes over a movie, saved with its output settings and opened again, is
// rendered to every format the program writes: ffprobe reads back the rate, size, field
// order, frame count and pixel format asked, and every frame decoded is the compositor's
// frame, exactly for the lossless codecs and pictures and within the codec's error for the
// others. A transparent document keeps its alpha where the format does.
#include <cmath>

#include "document/project.h"
#include "objects/shape.h"
#include "render_scene.h"

using namespace rendertest;

namespace {

using velmotest::Psnr;

int WorstDifference(const Bytes& a, const Bytes& b, bool alphaOnly) {
  int worst = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (!alphaOnly || i % 4 == 0) worst = std::max(worst, std::abs((int)a[i] - (int)b[i]));
  return worst;
}

class Formats : public RenderScene {
 protected:
  // The movie (64 x 48, six frames at 29.97) with a stroke that moves across it and one that
  // stays, current.
  Document* PaintedMovie() {
    if (!HaveTool("ffmpeg")) return nullptr;
    const std::string path = home.file("plate.avi");
    if (!Sh("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc=size=64x48:rate=30000/1001 -frames:v 6 "
            "-c:v ffv1 -pix_fmt bgr0 '" + path + "'"))
      return nullptr;
    Document* d = Open(path, 0);
    if (!d) return nullptr;
    ForegroundColor = {1.0, 0.2, 0.1, 1};
    ObjectNode* moving = velmotest::DrawStroke({{6, 10}, {30, 14}, {40, 30}}, false);
    ForegroundColor = {0.1, 0.3, 1.0, 1};
    ObjectNode* still = velmotest::DrawStroke({{10, 40}, {55, 36}}, false);
    if (!moving || !still) return nullptr;
    Shape* s = static_cast<Shape*>(moving->shape);
    FreeChannelKeys(&s->xPosition);
    double x = 0;
    SetChannelKey(&s->xPosition, 0, KEY_TAG_VALUE, &x, 0);
    x = 15;
    SetChannelKey(&s->xPosition, 5, KEY_TAG_VALUE, &x, 0);
    moving->timeRange[1] = 0, moving->timeRange[2] = 5;
    still->timeRange[1] = 0, still->timeRange[2] = 5;
    return d;
  }

  // The document saved as a project and opened again: the copy that is rendered.
  Document* ThroughProject(Document* d, const std::string& name) {
    QkFileSpec spec = MakeFileSpecQk(home.file(name + ".qzp").c_str());
    const int saved = SaveProject(d, spec);
    EXPECT_TRUE(saved);
    LONG isProject = 0;
    const int opened = saved && OpenProjectFile(spec, &isProject);
    FreeFileSpecQk(spec);
    EXPECT_TRUE(opened);
    if (!opened) return nullptr;
    Document* again = CurrentDocument;
    if (again && !again->coverageBuffer) again->coverageBuffer = AllocBitmapQk(again->width, again->height, 8);
    if (again && !again->pressureBuffer) again->pressureBuffer = AllocBitmapQk(again->width, again->height, 8);
    return again;
  }
};

}  // namespace

TEST_F(Formats, APaintedMovieRendersToEveryFormatAsAskedAndAsComposed) {
  if (!HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
  Document* painted = PaintedMovie();
  ASSERT_NE(painted, nullptr);
  struct Row {
    const char* format;
    LONG codec;
    const char* file;        // what is asked for; a sequence numbers it
    LONG fields;
    const char* pixFmt;      // as ffprobe reads it back
    const char* fieldText;   // "" where the container keeps none
    double minPsnr;          // 99: exact, 50: within a level; else the codec's error
    const char* ffmpeg;      // the same encoding through the ffmpeg program: its error is the codec's
  } rows[] = {
      {"QuickTime", QK_CODEC_PRORES_4444, "p4444.mov", 0, "yuv444p12le", "progressive", 0,
       "-c:v prores_ks -profile:v 4444 -pix_fmt yuv444p10le"},
      {"QuickTime", QK_CODEC_PRORES_422, "p422.mov", QK_FIELDS_UPPER_FIRST, "yuv422p10le", "tt", 0,
       "-c:v prores_ks -profile:v hq -pix_fmt yuv422p10le -flags +ildct -top 1"},
      {"QuickTime", QK_CODEC_PNG, "png.mov", 0, "rgb24", "progressive", 99, ""},
      {"QuickTime", QK_CODEC_MJPEG, "mjpeg.mov", 0, "yuvj422p", "progressive", 0, "-c:v mjpeg -q:v 4 -pix_fmt yuvj422p"},
      {"QuickTime", QK_CODEC_H264, "h264.mov", 0, "yuv420p", "progressive", 0,
       "-c:v libx264 -crf 5 -preset medium -pix_fmt yuv420p"},
      {"Video for Windows", QK_CODEC_MJPEG, "mjpeg.avi", 0, "yuvj422p", "", 0, "-c:v mjpeg -q:v 4 -pix_fmt yuvj422p"},
      {"Video for Windows", QK_CODEC_FFV1, "ffv1.avi", 0, "bgr0", "", 99, ""},
      {"Video for Windows", QK_CODEC_UTVIDEO, "ut.avi", 0, "gbrp", "", 99, ""},
      {"MPEG-4", QK_CODEC_H264, "h264.mp4", QK_FIELDS_LOWER_FIRST, "yuv420p", "bb", 0,
       "-c:v libx264 -crf 5 -preset medium -pix_fmt yuv420p -flags +ildct -top 0"},
      {"PNG", 0, "seq.png", 0, "rgb24", "", 99, ""},
      {"Targa", 0, "seq.tga", 0, "bgr24", "", 99, ""},
      {"TIFF", 0, "seq.tif", 0, "rgb24", "", 99, ""},
      {"BMP", 0, "seq.bmp", 0, "bgr24", "", 99, ""},
      {"JPEG", 0, "seq.jpg", 0, "yuvj420p", "", 0, "oiiotool --compression jpeg:90"},
      {"OpenEXR", 0, "seq.exr", 0, "", "", 99, ""},
      {"DPX", 0, "seq.dpx", 0, "", "", 50, ""},
  };
  int row = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    CurrentDocument = painted;
    OutputTo(painted, r.format, P(r.file), r.codec);
    QkClip* o = painted->outputSettings;
    o->fieldOrder = r.fields;
    o->pullDown = 0;
    o->alphaMode = QK_ALPHA_COLOR;
    Document* d = ThroughProject(painted, "row" + std::to_string(row++));
    ASSERT_NE(d, nullptr);
    ASSERT_STREQ(d->outputSettings->format->name, r.format) << "the project keeps the format";
    EXPECT_EQ(GetClipWrittenCodecQk(d->outputSettings), GetClipWrittenCodecQk(o)) << "and its options";
    Render(0);
    const bool movie = GetExportPropertiesQk(FindFormatQk(r.format)) & QK_EXPORT_MOVIE;
    std::vector<Bytes> decoded;
    std::string probed = P(r.file);
    if (movie) {
      decoded = Decode(P(r.file));
      EXPECT_EQ(Probe(probed, "r_frame_rate"), "30000/1001");
      EXPECT_EQ(Probe(probed, "nb_read_frames"), "6");
      if (*r.fieldText) {
        EXPECT_EQ(Probe(probed, "field_order"), r.fieldText);
      }
    } else {
      const std::string ext = std::string(r.file).substr(std::string(r.file).find('.'));
      for (LONG f = 1; f <= 6; ++f) EXPECT_TRUE(fs::exists(P("seq000" + std::to_string(f) + ext))) << f;
      EXPECT_FALSE(fs::exists(P("seq0007" + ext)));
      probed = P("seq0001" + ext);
      decoded = Decode(probed, 1);
    }
    if (*r.pixFmt) {
      EXPECT_EQ(Probe(probed, "pix_fmt"), r.pixFmt);
    }
    EXPECT_EQ(Probe(probed, "width"), "64");
    EXPECT_EQ(Probe(probed, "height"), "48");
    ASSERT_EQ(decoded.size(), 6u);
    // The compositor's frames, under the settings the render had (field rendering with fields).
    const ULONG flags = d->flags;
    const LONG footageOrder = d->clip->fieldOrder;
    if (r.fields) {
      d->flags |= DOC_FIELD_RENDERING | DOC_RENDERING_OUTPUT;
      d->clip->fieldOrder = r.fields;
    }
    std::vector<Bytes> composed;
    for (LONG f = 0; f < 6; ++f) composed.push_back(Composed(d, f));
    // The codec's own error: the compositor's frames through the ffmpeg program.
    std::vector<Bytes> reference;
    if (*r.ffmpeg) {
      const std::string raw = home.file("composed.argb"), encoded = home.file(std::string("ref-") + r.file);
      std::string all;
      for (const Bytes& c : composed) all.append(c.begin(), c.end());
      velmotest::WriteWholeFile(raw, all);
      const std::string input = "ffmpeg -nostdin -y -loglevel error -f rawvideo -pix_fmt argb -s 64x48 -r 30000/1001 -i '" + raw + "' ";
      if (std::string(r.ffmpeg).compare(0, 8, "oiiotool") == 0) {
        // Pictures: each frame through oiiotool, as the library's own writer takes it.
        ASSERT_TRUE(Sh(input + "'" + home.file("ref%04d.png") + "'"));
        for (LONG f = 1; f <= 6; ++f) {
          char n[16];
          snprintf(n, sizeof n, "%04d", (int)f);
          ASSERT_TRUE(Sh(std::string(r.ffmpeg).replace(0, 8, "oiiotool '" + home.file(std::string("ref") + n + ".png") + "'") +
                         " -o '" + home.file(std::string("ref") + n + ".jpg") + "'"));
        }
        reference = Decode(home.file("ref0001.jpg"), 1);
      } else {
        ASSERT_TRUE(Sh(input + "-sws_flags bicubic " + r.ffmpeg + " '" + encoded + "'"));
        reference = Decode(encoded);
      }
      ASSERT_EQ(reference.size(), 6u);
    }
    for (LONG f = 0; f < 6; ++f) {
      const Bytes& c = composed[(size_t)f];
      if (r.minPsnr >= 99) {
        EXPECT_TRUE(decoded[(size_t)f] == c) << "frame " << f << " is the compositor's, exactly";
      } else if (r.minPsnr >= 50) {
        EXPECT_LE(WorstDifference(decoded[(size_t)f], c, false), 1) << "frame " << f;
      } else {
        const double ours = Psnr(decoded[(size_t)f], c), codec = Psnr(reference[(size_t)f], c);
        EXPECT_GE(ours, codec - 0.5) << "frame " << f << ": no worse than the codec itself";
        EXPECT_GE(ours, 15.0) << "frame " << f;
      }
    }
    d->flags = flags;
    d->clip->fieldOrder = footageOrder;
    // Frames differ from one another: the stroke moved.
    EXPECT_FALSE(decoded[0] == decoded[5]);
    d->flags &= ~DOC_CHANGED;
    CloseDocument(d);
  }
}

TEST_F(Formats, ATransparentDocumentKeepsItsAlphaWhereTheFormatDoes) {
  NewDocumentSettings s{};
  s.width = 48, s.height = 32, s.frames = 3, s.frameRate = 25, s.pixelAspect = 1;
  s.flags = NDS_TRANSPARENT;
  snprintf(s.name, sizeof s.name, "clear");
  Document* d = CreateDocument(&s);
  ASSERT_NE(d, nullptr);
  CurrentDocument = d;
  d->coverageBuffer = AllocBitmapQk(48, 32, 8);
  d->pressureBuffer = AllocBitmapQk(48, 32, 8);
  PaintOpacity = 0.6;
  ObjectNode* stroke = velmotest::DrawStroke({{4, 4}, {44, 28}}, false);
  PaintOpacity = 1.0;
  ASSERT_NE(stroke, nullptr);
  stroke->timeRange[1] = 0, stroke->timeRange[2] = 2;
  struct Row {
    const char* format;
    LONG codec;
    const char* file;
    int alphaTolerance;  // -1: the alpha is not kept (the frame is over the premultiply colour)
  } rows[] = {
      {"QuickTime", QK_CODEC_PRORES_4444, "alpha4444.mov", 1},
      {"QuickTime", QK_CODEC_PNG, "alphapng.mov", 0},
      {"QuickTime", QK_CODEC_H264, "alpha264.mov", 1},  // gives way to ProRes 4444
      {"Targa", 0, "alpha.tga", 0},
      {"PNG", 0, "alpha.png", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    OutputTo(d, r.format, P(r.file), r.codec);
    d->outputSettings->alphaMode = QK_ALPHA_COLOR_ALPHA;
    d->outputSettings->premultiplied = 0;
    d->outputSettings->frameCount = 3;
    Render(0);
    const bool movie = GetExportPropertiesQk(FindFormatQk(r.format)) & QK_EXPORT_MOVIE;
    const std::string first = movie ? P(r.file) : P(std::string(r.file).insert(std::string(r.file).find('.'), "0001"));
    const std::vector<Bytes> decoded = Decode(first, movie ? 0 : 1);
    ASSERT_EQ(decoded.size(), 3u);
    const Bytes composed = Composed(d, 1);
    bool partial = false;
    for (size_t i = 0; i < composed.size(); i += 4) partial |= composed[i] > 0 && composed[i] < 255;
    ASSERT_TRUE(partial) << "the stroke's soft edge and opacity give partial alpha";
    EXPECT_LE(WorstDifference(decoded[1], composed, true), r.alphaTolerance) << "the alpha";
    if (r.codec == QK_CODEC_H264) {
      EXPECT_EQ(Probe(first, "codec_name"), "prores");
    }
  }
}
