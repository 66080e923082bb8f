// Shared bitmaps: another process maps a frame buffer by name; names go away with the
// bitmap and at clean-up.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <cstring>
#include <filesystem>
#include <string>

#include "qk_footage.h"
#include "qklib.h"
#include "support/testenv.h"

namespace {

class QkShared : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(InitQk(nullptr, "Velmo.ini", "StrFile.txt", nullptr, nullptr), nullptr); }
  void TearDown() override { CleanUpQk(); }
  static std::string ShmFile(const std::string& name, long pid) {
    return "/dev/shm/" + name + "." + std::to_string(pid);
  }
  velmotest::TempHome home;
};

void FillPattern(QkBitmap* b, UBYTE seed) {
  for (LONG y = 0; y < b->height; ++y)
    for (LONG x = 0; x < b->rowBytes; ++x) b->base[(size_t)y * b->rowBytes + x] = (UBYTE)(x * 7 + y * 13 + seed);
}

TEST_F(QkShared, AnotherProcessSeesAndWritesTheSamePixels) {
  const char* name = "Trevanix Velmo Buffer 7";
  QkBitmap* b = AllocSharedBitmapQk(33, 17, 32, name);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->width, 33);
  EXPECT_EQ(b->height, 17);
  EXPECT_EQ(b->rowBytes, 33 * 4);
  ASSERT_NE(b->sharedName, nullptr);
  EXPECT_STREQ(b->sharedName, name);
  FillPattern(b, 5);
  const long parent = (long)getpid();

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only the mapping is used here: no test framework, no Qt.
    QkBitmap* other = OpenSharedBitmapQk(name, (LONG)parent);
    if (!other) _exit(2);
    if (other->width != 33 || other->height != 17 || other->depth != 32) _exit(3);
    for (LONG y = 0; y < 17; ++y)
      for (LONG x = 0; x < 33 * 4; ++x)
        if (other->base[(size_t)y * other->rowBytes + x] != (UBYTE)(x * 7 + y * 13 + 5)) _exit(4);
    other->base[0] = 0xAB;
    other->base[(size_t)16 * other->rowBytes + 131] = 0xCD;
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(b->base[0], 0xAB);
  EXPECT_EQ(b->base[(size_t)16 * b->rowBytes + 131], 0xCD);
  // The child only unmapped: the name is still the owner's.
  EXPECT_TRUE(std::filesystem::exists(ShmFile(name, parent)));
  FreeBitmapQk(b);
  EXPECT_FALSE(std::filesystem::exists(ShmFile(name, parent)));
}

TEST_F(QkShared, FreeingRemovesTheNameAndASecondMappingSharesMemory) {
  QkBitmap* b = AllocSharedBitmapQk(8, 4, 32, "buf 1");
  ASSERT_NE(b, nullptr);
  QkBitmap* view = OpenSharedBitmapQk("buf 1", 0);
  ASSERT_NE(view, nullptr);
  EXPECT_NE(view->base, b->base);
  b->base[9] = 77;
  EXPECT_EQ(view->base[9], 77);
  FreeBitmapQk(view);  // a viewer leaves the name alone
  EXPECT_NE((view = OpenSharedBitmapQk("buf 1", 0)), nullptr);
  FreeBitmapQk(view);
  FreeBitmapQk(b);
  EXPECT_EQ(OpenSharedBitmapQk("buf 1", 0), nullptr);
  EXPECT_FALSE(std::filesystem::exists(ShmFile("buf 1", (long)getpid())));
}

TEST_F(QkShared, ANameInUseIsReplacedAndTheOldBitmapDoesNotRemoveTheNewName) {
  QkBitmap* old = AllocSharedBitmapQk(4, 4, 32, "leftover");
  ASSERT_NE(old, nullptr);
  old->base[0] = 1;
  QkBitmap* fresh = AllocSharedBitmapQk(6, 2, 32, "leftover");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->base[0], 0);  // a new, cleared segment
  FreeBitmapQk(old);
  QkBitmap* view = OpenSharedBitmapQk("leftover", 0);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->width, 6);
  FreeBitmapQk(view);
  FreeBitmapQk(fresh);
  EXPECT_EQ(OpenSharedBitmapQk("leftover", 0), nullptr);
}

TEST_F(QkShared, CleanUpRemovesNamesAndLaterFreesStillWork) {
  QkBitmap* b = AllocSharedBitmapQk(4, 4, 32, "at exit");
  ASSERT_NE(b, nullptr);
  QkUnlinkSharedBitmapsQk();
  EXPECT_EQ(OpenSharedBitmapQk("at exit", 0), nullptr);
  b->base[15] = 3;  // still mapped
  FreeBitmapQk(b);
}

TEST_F(QkShared, SegmentsOfAProcessThatDiedAreRemoved) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Dies without freeing or exit handlers, as a crash would.
    _exit(AllocSharedBitmapQk(4, 4, 32, "crashed") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(std::filesystem::exists(ShmFile("crashed", (long)child)));
  QkUnlinkSharedBitmapsQk();  // as at clean-up: the next run of the library looks again
  QkBitmap* b = AllocSharedBitmapQk(4, 4, 32, "alive");
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(std::filesystem::exists(ShmFile("crashed", (long)child)));
  EXPECT_TRUE(std::filesystem::exists(ShmFile("alive", (long)getpid())));
  FreeBitmapQk(b);
}

// A segment as a peer would make it: the library's 64-byte header, then the pixels.
void* MakePeerSegment(const std::string& systemName, size_t length, int32_t width, int32_t height) {
  int fd = shm_open(systemName.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return nullptr;
  void* mapping = ftruncate(fd, (off_t)length) == 0 ? mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                                                    : MAP_FAILED;
  close(fd);
  if (mapping == MAP_FAILED) return nullptr;
  int32_t header[5] = {0x564C4D53, width, height, 32, width * 4};
  memcpy(mapping, header, sizeof header);
  return mapping;
}

TEST_F(QkShared, AHeaderThatChangesWhileItIsOpenedNeverOutgrowsTheSegment) {
  // 16 x 16 pixels fill a 1,088-byte segment; the peer keeps turning the height into
  // 1048576 and back, between the check and the use of the header.
  const std::string systemName = "/velmo-peer." + std::to_string(getpid());
  const size_t length = 64 + 16 * 16 * 4;
  void* mapping = MakePeerSegment(systemName, length, 16, 16);
  ASSERT_NE(mapping, nullptr);
  std::atomic<bool> stop{false};
  std::thread peer([&] {
    std::atomic_ref<int32_t> height(static_cast<int32_t*>(mapping)[2]);
    while (!stop.load(std::memory_order_relaxed)) {
      height.store(1048576, std::memory_order_relaxed);
      height.store(16, std::memory_order_relaxed);
    }
  });
  int opened = 0, outgrown = 0;
  for (int i = 0; i < 20000; ++i) {
    QkBitmap* b = OpenSharedBitmapQk("velmo-peer", (LONG)getpid());
    if (!b) continue;
    ++opened;
    if (64 + (uint64_t)b->rowBytes * (uint64_t)b->height > length) ++outgrown;
    FreeBitmapQk(b);
  }
  stop = true;
  peer.join();
  EXPECT_GT(opened, 0);
  EXPECT_EQ(outgrown, 0) << "bitmaps handed out over more memory than the segment has";
  // A header that asks for more than the segment holds is refused outright.
  static_cast<int32_t*>(mapping)[2] = 1048576;
  EXPECT_EQ(OpenSharedBitmapQk("velmo-peer", (LONG)getpid()), nullptr);
  munmap(mapping, length);
  shm_unlink(systemName.c_str());
}

TEST_F(QkShared, BadRequestsGetNull) {
  EXPECT_EQ(AllocSharedBitmapQk(0, 4, 32, "x"), nullptr);
  EXPECT_EQ(AllocSharedBitmapQk(4, -1, 32, "x"), nullptr);
  EXPECT_EQ(AllocSharedBitmapQk(4, 4, 16, "x"), nullptr);
  EXPECT_EQ(AllocSharedBitmapQk(4, 4, 32, ""), nullptr);
  EXPECT_EQ(AllocSharedBitmapQk(4, 4, 32, nullptr), nullptr);
  EXPECT_EQ(AllocSharedBitmapQk(0x7fffffff, 0x7fffffff, 32, "huge"), nullptr);
  EXPECT_EQ(OpenSharedBitmapQk("never made", 0), nullptr);
  // A slash in the name cannot reach outside the shared-memory folder.
  QkBitmap* b = AllocSharedBitmapQk(2, 2, 32, "a/b");
  ASSERT_NE(b, nullptr);
  QkBitmap* view = OpenSharedBitmapQk("a/b", 0);
  ASSERT_NE(view, nullptr);
  FreeBitmapQk(view);
  FreeBitmapQk(b);
}

}  // namespace
