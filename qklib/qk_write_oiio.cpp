// Stills and numbered image sequences written through OpenImageIO: BMP, Targa, PNG, TIFF,
// JPEG, OpenEXR and DPX, with an alpha channel where the format stores one and the output
// keeps it. Each picture is encoded in memory and written through CreateFileQk, so it only
// takes its name once the whole of it is on the disk.
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "qk_footage.h"
#include "qk_private_base.h"

namespace {

using OIIO::ImageOutput;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

struct StillFormat {
  const char* ours;
  const char* oiio;
  TypeDesc type;  // what a channel is stored as
};
const StillFormat kStills[] = {
    {"BMP", "bmp", TypeDesc::UINT8},       {"Targa", "targa", TypeDesc::UINT8}, {"PNG", "png", TypeDesc::UINT8},
    {"TIFF", "tiff", TypeDesc::UINT8},     {"JPEG", "jpeg", TypeDesc::UINT8},   {"OpenEXR", "openexr", TypeDesc::HALF},
    {"DPX", "dpx", TypeDesc::UINT16},
};

const StillFormat* StillOf(const std::string& name) {
  for (const StillFormat& f : kStills)
    if (name == f.ours) return &f;
  return nullptr;
}

class ImageWriter : public QkClipWriter {
 public:
  bool Open(const QkOutputPlan& plan) {
    plan_ = plan;
    format_ = StillOf(plan.formatName);
    if (!format_) {
      QkSetFileErrorTextQk("The format cannot be written");
      return false;
    }
    auto probe = ImageOutput::create(format_->oiio);
    if (!probe) {
      QkSetFileErrorTextQk("This OpenImageIO has no writer for the format");
      return false;
    }
    alpha_ = plan.keepsAlpha && probe->supports("alpha");
    return true;
  }

  bool Write(const UBYTE* argb, LONG rowBytes) override {
    const int channels = alpha_ ? 4 : 3;
    const LONG w = plan_.width, h = plan_.height;
    // Interleaved R, G, B (, A) rows as the writers take them.
    std::vector<UBYTE> pixels((size_t)w * h * channels);
    for (LONG y = 0; y < h; ++y) {
      const UBYTE* p = argb + (size_t)y * rowBytes;
      UBYTE* q = pixels.data() + (size_t)y * w * channels;
      for (LONG x = 0; x < w; ++x, p += 4, q += channels) {
        q[0] = p[1], q[1] = p[2], q[2] = p[3];
        if (alpha_) q[3] = p[0];
      }
    }
    ImageSpec spec(w, h, channels, format_->type);
    spec.alpha_channel = alpha_ ? 3 : -1;
    // The pixels hold straight alpha, which is what the files store: no division on the way.
    spec.attribute("oiio:UnassociatedAlpha", 1);
    if (plan_.pixelAspect > 0 && std::fabs(plan_.pixelAspect - 1.0) > 1e-6)
      spec.attribute("PixelAspectRatio", (float)plan_.pixelAspect);
    if (std::string(format_->oiio) == "jpeg") spec.attribute("Compression", "jpeg:" + std::to_string(plan_.quality));
    if (std::string(format_->oiio) == "dpx") spec.attribute("oiio:BitsPerSample", 10);
    if (std::string(format_->oiio) == "openexr") spec.attribute("compression", "zip");

    std::vector<unsigned char> encoded;
    OIIO::Filesystem::IOVecOutput memory(encoded);
    auto out = ImageOutput::create(format_->oiio);
    if (!out) return Fail("No writer for the format");
    out->set_ioproxy(&memory);
    const std::string path = QkOutputFramePathQk(plan_, index_);
    if (!out->open(path, spec) || !out->write_image(TypeDesc::UINT8, pixels.data()) || !out->close()) {
      const std::string why = out->geterror();
      return Fail(why.empty() ? "The picture cannot be encoded" : why.c_str());
    }
    out.reset();
    QkFileSpec spec2 = MakeFileSpecQk(path.c_str());
    QkFileInfo* file = spec2 ? CreateFileQk(spec2, QK_WRITE, QK_FOURCC('I', 'M', 'A', 'G'), QK_FOURCC('Q', 'Z', 'R', 'V')) : nullptr;
    FreeFileSpecQk(spec2);
    if (!file) return false;
    bool ok = true;
    for (size_t at = 0; ok && at < encoded.size();) {
      const size_t n = std::min<size_t>(encoded.size() - at, 1u << 30);
      ok = WriteFileQk(file, encoded.data() + at, (LONG)n) != 0;
      at += n;
    }
    if (!ok) {
      DiscardFileQk(file);
      return false;
    }
    if (!CloseFileQk(file)) return false;
    ++index_;
    return true;
  }

  bool Finish() override { return index_ > 0; }

 private:
  bool Fail(const char* why) {
    QkSetFileErrorTextQk(why);
    DebugTraceQk("picture %s not written: %s", plan_.path.c_str(), why);
    return false;
  }

  QkOutputPlan plan_;
  const StillFormat* format_ = nullptr;
  bool alpha_ = false;
  LONG index_ = 0;
};

}  // namespace

std::unique_ptr<QkClipWriter> QkCreateImageWriterQk(const QkOutputPlan& plan) {
  auto writer = std::make_unique<ImageWriter>();
  if (!writer->Open(plan)) return nullptr;
  return writer;
}
