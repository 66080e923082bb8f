// Shared memory for programs that know nothing of the library: bitmaps exported under a plain
// POSIX name, and memory another program made, read by copy.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qklib.h"
#include "support/testenv.h"

namespace {

// Stands in for the other program: it makes a segment with plain system calls and unlinks it at
// the end of its life. The stored name has the leading slash that shm_open wants, while the
// library calls are given the same name without it.
struct Segment {
  std::string name;
  explicit Segment(std::string n, const std::vector<unsigned char>& bytes) : name("/" + std::move(n)) {
    // A segment left over from a run that died would make O_EXCL fail, so the name is cleared
    // first. Usually there is none, and the result is ignored.
    shm_unlink(name.c_str());
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, (off_t)bytes.size()), 0);
    if (!bytes.empty()) {
      EXPECT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    }
    // The descriptor can go at once: the segment lives on under its name until the destructor
    // unlinks it.
    close(fd);
  }
  ~Segment() { shm_unlink(name.c_str()); }
};

TEST(ExportedBitmaps, HoldOnlyThePixelsUnderTheirOwnNameForTheUserAlone) {
  const mode_t umaskWas = umask(0);  // the mode must not follow the umask
  // Neither 0 nor 1, so a 0 afterwards proves that the call wrote the flag.
  LONG taken = 7;
  QkBitmap* b = AllocExportedBitmapQk(5, 3, "velmo test export", &taken);
  umask(umaskWas);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(taken, 0);
  EXPECT_STREQ(b->sharedName, "velmo test export");
  // Five pixels of 4 bytes with no padding make 20 bytes a row, so three rows make the 60 bytes
  // that are read back below.
  EXPECT_EQ(b->rowBytes, 20);
  // The values run from 0 to 59 * 3 = 177, so no two bytes are alike and a shifted or swapped row
  // would show.
  for (LONG i = 0; i < 5 * 3 * 4; ++i) b->base[i] = (UBYTE)(i * 3);
  const int fd = shm_open("/velmo test export", O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 5 * 3 * 4) << "the pixels and nothing else";
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::vector<UBYTE> seen(60);
  ASSERT_EQ(pread(fd, seen.data(), 60, 0), 60);
  close(fd);
  for (LONG i = 0; i < 60; ++i) EXPECT_EQ(seen[(size_t)i], (UBYTE)(i * 3)) << i;

  // The name is taken while the bitmap lives: nothing is made, the caller is told.
  taken = 0;
  EXPECT_EQ(AllocExportedBitmapQk(5, 3, "velmo test export", &taken), nullptr);
  EXPECT_EQ(taken, 1);
  FreeBitmapQk(b);
  EXPECT_EQ(shm_open("/velmo test export", O_RDONLY, 0), -1) << "the name went with it";

  // Another program's segment of that name is never opened nor replaced.
  Segment theirs("velmo test theirs", {1, 2, 3});
  taken = 0;
  EXPECT_EQ(AllocExportedBitmapQk(2, 2, "velmo test theirs", &taken), nullptr);
  EXPECT_EQ(taken, 1);
  std::vector<unsigned char> still(3);
  ASSERT_EQ(ReadSharedMemoryQk("velmo test theirs", still.data(), 3), 1);
  EXPECT_EQ(still, (std::vector<unsigned char>{1, 2, 3}));

  for (const char* bad : {"", "a/b", ".", "..", "/lead"}) {
    // Set again on each pass, so the 0 below is written for every bad name: refused, but not
    // because it is taken.
    taken = 5;
    EXPECT_EQ(AllocExportedBitmapQk(2, 2, bad, &taken), nullptr) << bad;
    EXPECT_EQ(taken, 0) << bad;
  }
  EXPECT_EQ(AllocExportedBitmapQk(0, 2, "velmo test zero", &taken), nullptr);
}

TEST(ExportedBitmaps, GoAtCleanUp) {
  velmotest::TempHome home;
  ASSERT_NE(velmotest::StartLibrary(), nullptr);
  QkBitmap* b = AllocExportedBitmapQk(2, 2, "velmo test cleanup", nullptr);
  ASSERT_NE(b, nullptr);
  CleanUpQk();
  // Clean-up takes the name away although the bitmap has not been freed yet.
  EXPECT_EQ(shm_open("/velmo test cleanup", O_RDONLY, 0), -1);
  FreeBitmapQk(b);  // the mapping is still ours to free
}

TEST(SharedMemoryReads, CopyExactlyWhatWasAskedOrNothing) {
  std::vector<unsigned char> bytes(100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (unsigned char)(i ^ 0x5A);
  Segment s("velmo test read", bytes);
  std::vector<unsigned char> got(100, 0);
  ASSERT_EQ(ReadSharedMemoryQk("velmo test read", got.data(), 100), 1);
  EXPECT_EQ(got, bytes);
  std::vector<unsigned char> part(40, 0);
  ASSERT_EQ(ReadSharedMemoryQk("velmo test read", part.data(), 40), 1) << "less than there is";
  EXPECT_EQ(part, std::vector<unsigned char>(bytes.begin(), bytes.begin() + 40));
  struct Case {
    const char* name;
    int64_t length;
  } refused[] = {{"velmo test read", 101}, {"velmo test none", 1}, {"", 1}, {"a/b", 1}, {"..", 1},
                 {"velmo test read", -1}};
  // Bigger than the largest request of 101, so that request is refused for the segment's 100 bytes
  // and not for want of room here.
  std::vector<unsigned char> big(200, 0xEE);
  for (const Case& k : refused) {
    EXPECT_EQ(ReadSharedMemoryQk(k.name, big.data(), k.length), 0) << k.name << " " << k.length;
  }
  EXPECT_EQ(ReadSharedMemoryQk("velmo test read", nullptr, 10), 0);
  EXPECT_EQ(ReadSharedMemoryQk("velmo test read", big.data(), 0), 1) << "nothing asked, nothing to fail";
}

}  // namespace
