// Video output boards: a frame buffer that feeds a video monitor, mapped into the program's
// memory. Two kinds: a full-screen window of its own on one of the desktop's screens (how a
// monitor is fed from this system: a second output of the graphics card), and a board
// simulated in POSIX shared memory (tests, and tools that take the picture elsewhere).
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qk_internal.h"
#include "qk_drive.h"

namespace {

// The shared-memory board: this header, then height rows of pitch 32-bit pixels.
struct BoardHeader {
  uint32_t magic;  // 'VBRD'
  uint32_t width, height, pitch;
  uint32_t clears[2];
  uint32_t shows;
  uint32_t reserved[9];
};
static_assert(sizeof(BoardHeader) == 64);
const uint32_t kMagic = 0x56425244;
const uint32_t kLargest = 16384;  // a side no monitor's frame buffer passes

bool GoodName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!isalnum((unsigned char)c) && c != '-' && c != '_') return false;
  return true;
}

std::string ShmName(const std::string& name) { return "/velmo-board-" + name; }

// A mapping of a shared board whose header and size agree; empty when there is none.
struct SharedMap {
  void* base = MAP_FAILED;
  size_t size = 0;
  BoardHeader* header() const { return static_cast<BoardHeader*>(base); }
  UBYTE* pixels() const { return static_cast<UBYTE*>(base) + sizeof(BoardHeader); }
  bool ok() const { return base != MAP_FAILED; }
  void Unmap() {
    if (ok()) munmap(base, size);
    base = MAP_FAILED;
  }
};

SharedMap MapShared(const std::string& name) {
  SharedMap m;
  if (!GoodName(name)) return m;
  const int fd = shm_open(ShmName(name).c_str(), O_RDWR, 0);
  if (fd < 0) return m;
  struct stat st{};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (size_t)st.st_size >= sizeof(BoardHeader)) {
    m.size = (size_t)st.st_size;
    m.base = mmap(nullptr, m.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  close(fd);
  if (!m.ok()) return m;
  // The segment may come from another process: its numbers must fit what it holds.
  const BoardHeader h = *m.header();
  const uint64_t need = sizeof(BoardHeader) + (uint64_t)h.pitch * h.height * 4;
  if (h.magic != kMagic || h.width == 0 || h.height == 0 || h.width > kLargest || h.height > kLargest ||
      h.pitch < h.width || h.pitch > kLargest || need > m.size) {
    DebugTraceQk("video board %s: not a frame buffer", name.c_str());
    m.Unmap();
  }
  return m;
}

// The full-screen window that shows a screen board's frame buffer.
class BoardWindow : public QWidget {
 public:
  BoardWindow(QScreen* screen, LONG width, LONG height)
      : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), pitch_(width), pixels_((size_t)width * height, 0u) {
    width_ = width;
    height_ = height;
    setAttribute(Qt::WA_OpaquePaintEvent);
    setWindowTitle(QStringLiteral("Velmo Video Output"));
    setScreen(screen);
    setGeometry(screen->geometry());
  }
  UBYTE* base() { return reinterpret_cast<UBYTE*>(pixels_.data()); }
  LONG width_ = 0, height_ = 0, pitch_ = 0;

 protected:
  void paintEvent(QPaintEvent* event) override {
    // Bytes blue, green, red, alpha: the memory order of Qt's 32-bit RGB images.
    const QImage view(base(), width_, height_, pitch_ * 4, QImage::Format_RGB32);
    QPainter painter(this);
    painter.drawImage(event->rect(), view, event->rect());
  }

 private:
  std::vector<uint32_t> pixels_;
};

}  // namespace

struct QkVideoBoard {
  SharedMap shared;     // a simulated board
  BoardWindow* window;  // a screen board
};

int FindVideoBoardQk(char* path, LONG size) {
  if (!path || size <= 0) return 0;
  path[0] = 0;
  std::string found;
  if (const char* named = getenv("VELMO_VIDEO_DEVICE"); named && *named) {
    const std::string n = named;
    if (n.rfind("shm:", 0) == 0 && GoodName(n.substr(4))) found = n;
    else if (n.rfind("screen:", 0) == 0 && n.size() > 7 && n.size() < 11 &&
             n.find_first_not_of("0123456789", 7) == std::string::npos)
      found = n;
    else DebugTraceQk("VELMO_VIDEO_DEVICE names no board: %s", named);
  } else if (qGuiApp && QkOnRealDisplayQk()) {
    // A screen that the program's own windows are not on.
    const QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* ours = QGuiApplication::primaryScreen();
    if (QWidget* main = QkMenuBarWindowQk(); main && main->screen()) ours = main->screen();
    for (int i = 0; i < screens.size(); ++i)
      if (screens[i] != ours) {
        found = "screen:" + std::to_string(i);
        break;
      }
  }
  if (found.empty() || (LONG)found.size() >= size) return 0;
  memcpy(path, found.c_str(), found.size() + 1);
  return 1;
}

QkVideoBoard* OpenVideoBoardQk(const char* path) {
  if (!path) return nullptr;
  const std::string p = path;
  if (p.rfind("shm:", 0) == 0) {
    SharedMap m = MapShared(p.substr(4));
    if (!m.ok()) return nullptr;
    return new QkVideoBoard{m, nullptr};
  }
  if (p.rfind("screen:", 0) == 0 && qGuiApp) {
    const int index = atoi(p.c_str() + 7);
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (index < 0 || index >= screens.size()) return nullptr;
    QScreen* screen = screens[index];
    const QSize s = screen->geometry().size();
    if (s.isEmpty() || s.width() > (int)kLargest || s.height() > (int)kLargest) return nullptr;
    auto* w = new BoardWindow(screen, s.width(), s.height());
    w->showFullScreen();
    return new QkVideoBoard{SharedMap{}, w};
  }
  return nullptr;
}

int MapVideoBoardQk(QkVideoBoard* board, QkVideoBoardMapping* mapping) {
  if (!board || !mapping) return 0;
  *mapping = {};
  if (board->shared.ok()) {
    const BoardHeader* h = board->shared.header();
    *mapping = {board->shared.pixels(), h->width, h->height, 0, h->pitch};
    return 1;
  }
  if (BoardWindow* w = board->window) {
    *mapping = {w->base(), (ULONG)w->width_, (ULONG)w->height_, 0, (ULONG)w->pitch_};
    return 1;
  }
  return 0;
}

void UnmapVideoBoardQk(QkVideoBoard*, QkVideoBoardMapping* mapping) {
  if (mapping) *mapping = {};
}

void ClearVideoBoardQk(QkVideoBoard* board, LONG buffer, LONG lastX, LONG lastY) {
  if (!board || buffer < 0 || buffer > 1) return;
  UBYTE* base = nullptr;
  LONG width = 0, height = 0, pitch = 0;
  if (board->shared.ok()) {
    BoardHeader* h = board->shared.header();
    ++h->clears[buffer];
    base = board->shared.pixels();
    width = (LONG)h->width, height = (LONG)h->height, pitch = (LONG)h->pitch;
  } else if (BoardWindow* w = board->window) {
    base = w->base();
    width = w->width_, height = w->height_, pitch = w->pitch_;
  }
  // The frame buffer shown is buffer 0; buffer 1 is the board's second, unseen one.
  if (!base || buffer != 0) return;
  const LONG right = std::min(lastX, width - 1), bottom = std::min(lastY, height - 1);
  for (LONG y = 0; y <= bottom; ++y) memset(base + (size_t)y * pitch * 4, 0, (size_t)(right + 1) * 4);
  if (board->window) board->window->update();
}

void ShowVideoBoardQk(QkVideoBoard* board, LONG x, LONG y, LONG width, LONG height) {
  if (!board || width <= 0 || height <= 0) return;
  if (board->shared.ok()) ++board->shared.header()->shows;
  if (board->window) board->window->update(x, y, width, height);
}

void CloseVideoBoardQk(QkVideoBoard* board) {
  if (!board) return;
  board->shared.Unmap();
  delete board->window;
  delete board;
}

// ---------------------------------------------------------------------------------------
// Driving

int QkCreateSimulatedBoardQk(const char* name, LONG width, LONG height) {
  if (!name || !GoodName(name) || width <= 0 || height <= 0 || width > (LONG)kLargest || height > (LONG)kLargest)
    return 0;
  const int fd = shm_open(ShmName(name).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return 0;
  const size_t size = sizeof(BoardHeader) + (size_t)width * height * 4;
  int ok = ftruncate(fd, (off_t)size) == 0;
  if (ok) {
    BoardHeader h{};
    h.magic = kMagic;
    h.width = (uint32_t)width;
    h.height = (uint32_t)height;
    h.pitch = (uint32_t)width;
    ok = pwrite(fd, &h, sizeof h, 0) == (ssize_t)sizeof h;
  }
  close(fd);
  if (!ok) shm_unlink(ShmName(name).c_str());
  return ok;
}

void QkRemoveSimulatedBoardQk(const char* name) {
  if (name && GoodName(name)) shm_unlink(ShmName(name).c_str());
}

int64_t QkSimulatedBoardPixelQk(const char* name, LONG x, LONG y) {
  if (!name) return -1;
  SharedMap m = MapShared(name);
  if (!m.ok()) return -1;
  const BoardHeader* h = m.header();
  int64_t v = -1;
  if (x >= 0 && y >= 0 && x < (LONG)h->width && y < (LONG)h->height) {
    const UBYTE* p = m.pixels() + ((size_t)y * h->pitch + (size_t)x) * 4;
    v = (int64_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
  }
  m.Unmap();
  return v;
}

LONG QkSimulatedBoardClearsQk(const char* name, LONG buffer) {
  if (!name || buffer < 0 || buffer > 1) return 0;
  SharedMap m = MapShared(name);
  if (!m.ok()) return 0;
  const LONG n = (LONG)m.header()->clears[buffer];
  m.Unmap();
  return n;
}
