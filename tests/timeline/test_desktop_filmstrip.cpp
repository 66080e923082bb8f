// The Film Strip on a real desktop (tests/support/with_desktop.sh): the program started with a
// movie, the strip opened from the Window menu, its thumbnails read back from the screen and
// compared with the movie's frames scaled down, then a cell dragged with the real pointer to
// scrub and let go: the document goes to the frame and the screen shows the strip from there.
// Screenshots go to $VELMO_SCREENSHOTS. Skipped elsewhere.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/prefs.h"
#include "app/startup.h"
#include "core/globals.h"
#include "core/resample.h"
#include "document/document.h"
#include "qk_drive.h"
#include "support/desktop_script.h"
#include "support/program_run.h"
#include "support/program_tour.h"
#include "support/testenv.h"
#include "timeline/filmstrip.h"
#include "view/docwindow.h"

namespace {

using velmotest::Until;
using velmotest::ScreenPoint;
using velmotest::XDo;

class DesktopFilmStrip : public velmotest::DesktopProgramTest {};

// The movie's frame scaled to the thumbnail, as 0xRRGGBB at a point.
struct Scaled {
  QkBitmap* bitmap = nullptr;
  Scaled() = default;
  Scaled(Scaled&& other) noexcept : bitmap(other.bitmap) { other.bitmap = nullptr; }
  Scaled(const Scaled&) = delete;
  ~Scaled() { FreeBitmapQk(bitmap); }
  LONG At(LONG x, LONG y) const {
    const UBYTE* p = bitmap->base + (size_t)y * bitmap->rowBytes + 4 * x;
    return ((LONG)p[1] << 16) | ((LONG)p[2] << 8) | p[3];
  }
};

bool Near(LONG a, LONG b, LONG tolerance) {
  if (a < 0 || b < 0) return false;
  for (int shift : {0, 8, 16})
    if (std::abs(((a >> shift) & 0xFF) - ((b >> shift) & 0xFF)) > tolerance) return false;
  return true;
}

}  // namespace

TEST_F(DesktopFilmStrip, OpenedFromTheWindowMenuItShowsTheFramesAndADragScrubsThem) {
  if (velmotest::Shell("command -v ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string movie = home.file("count.avi");
  // Every frame its own flat colour, so that a scaled frame is known at every point.
  velmotest::Shell("ffmpeg -nostdin -y -loglevel error -f lavfi -i \"color=c=black:size=320x240:rate=25,"
                   "geq=r='20+9*N':g='240-7*N':b='40+60*floor(X/80)'\" -frames:v 24 -c:v ffv1 -pix_fmt bgr0 '" +
                   movie + "'");
  const char* shots = getenv("VELMO_SCREENSHOTS");
  if (shots) velmotest::Shell("mkdir -p '" + std::string(shots) + "'");
  auto shoot = [shots](QkPalette* p, const char* name) {
    if (shots && p) QkSavePaletteImageQk(p, (std::string(shots) + "/" + name + ".png").c_str());
  };
  bool toured = false;
  EXPECT_EQ(Run(movie, [&] {
    DocumentWindow* w = CurrentDocumentWindow;
    ASSERT_NE(w, nullptr) << "the movie's window is open";
    Document* d = w->document;
    ClosePaletteByIdQk(PALETTE_FILM_STRIP_ID);
    EXPECT_STREQ(MenuItemTextQk(210), "Show F&ilmstrip");
    ASSERT_EQ(QkTriggerShownMenuItemQk(210), 1) << "Window › Show Filmstrip";
    ASSERT_TRUE(Until([] { return FindPaletteQk(PALETTE_FILM_STRIP_ID) != nullptr; })) << "the menu opened the strip";
    QkPalette* strip = FindPaletteQk(PALETTE_FILM_STRIP_ID);
    ASSERT_TRUE(Until([&] { return QkPaletteWindowIdQk(strip) != 0; }));
    EXPECT_STREQ(MenuItemTextQk(210), "Hide F&ilmstrip");
    FilmStripStatus s{};
    auto status = [&s] { return GetFilmStripStatus(&s); };
    ASSERT_TRUE(status());
    SetCurrentPaletteObjQk(strip);
    QkItem* cells = FindItemQk(FS_GADGET_CELLS);
    ASSERT_NE(cells, nullptr);

    // What the screen shows of cell i against frame k of the movie scaled down.
    auto frame = [d, &s](LONG k) {
      Scaled out;
      QkBitmap* full = AllocBitmapQk(d->clip->width, d->clip->height, 32);
      out.bitmap = AllocBitmapQk(s.thumbWidth, s.thumbHeight, 32);
      // Read past the document's note of the background its frame holds, then put it back.
      const double held = d->currentFrameBuffer->backgroundTime;
      d->currentFrameBuffer->backgroundTime = -1.0;
      ReadBackgroundFrame(d, full, k);
      d->currentFrameBuffer->backgroundTime = held;
      ResampleBitmap(full, out.bitmap, 0);
      FreeBitmapQk(full);
      return out;
    };
    auto shows = [&](LONG cell, LONG k) {
      const Scaled expected = frame(k);
      for (LONG band = 0; band < 4; ++band) {
        const LONG x = (2 * band + 1) * s.thumbWidth / 8, y = s.thumbHeight / 2;
        if (!Near(QkGadgetScreenPixelQk(cells, x, cell * s.cellLength + y), expected.At(x, y), 6)) return false;
      }
      return true;
    };
    auto showsFrom = [&](LONG first) {
      status();
      for (LONG i = 0; i < s.cells; ++i)
        if (!shows(i, first + i)) return false;
      return true;
    };
    const bool shown = Until([&] { return status() && !s.jobRunning && showsFrom(0); });
    shoot(strip, "filmstrip-opened");
    ASSERT_TRUE(shown) << "the screen shows frames 0 to " << s.cells - 1;

    // Cell 1 pressed and dragged 5 pixels along the strip: the strip scrubs five frames on.
    const LONG pressY = s.cellLength + s.cellLength / 2;
    XDo("mousemove " + ScreenPoint(cells, s.thumbWidth / 2, pressY) + " mousedown 1");
    ASSERT_TRUE(Until([&] { return status() && s.pressedCell == 1; })) << "the cell was pressed";
    XDo("mousemove_relative -- 0 5");
    ASSERT_TRUE(Until([&] { return status() && s.position == 5; })) << "dragged five frames";
    EXPECT_TRUE(Until([&] { return shows(1, 6); })) << "the pressed cell shows the frame it scrubs to";
    XDo("mouseup 1");
    ASSERT_TRUE(Until([&] { return status() && s.pressedCell < 0; }));
    ASSERT_TRUE(Until([d] { return d->currentTime == 6; })) << "the release went to the frame under the pointer";
    EXPECT_EQ(d->selectedFirst, 6);
    EXPECT_EQ(d->selectedLast, 6);
    const bool scrubbed = Until([&] { return status() && !s.jobRunning && showsFrom(5); });
    shoot(strip, "filmstrip-scrubbed");
    EXPECT_TRUE(scrubbed) << "the screen shows the strip from frame 5";
    EXPECT_EQ(d->filmStripFirst, 5);
    d->flags &= ~DOC_CHANGED;
    toured = true;
  }), 0);
  EXPECT_TRUE(toured);
}
