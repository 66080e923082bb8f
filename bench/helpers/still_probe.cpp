// The smallest helper a still could be opened through: it limits its own address space,
// opens the file with the reader its extension names, decodes it and exits 0 (any fault in
// the reader ends only this process). Built for bench_still_child, nothing else runs it.
#include <OpenImageIO/imageio.h>
#include <sys/resource.h>

#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  rlimit limit{rlim_t(2) << 30, rlim_t(2) << 30};
  setrlimit(RLIMIT_AS, &limit);
  std::string path = argv[1];
  std::string ext = path.substr(path.find_last_of('.') + 1);
  auto in = OIIO::ImageInput::create(ext);
  OIIO::ImageSpec spec;
  if (!in || !in->open(path, spec)) return 3;
  std::vector<unsigned char> pixels((size_t)spec.width * spec.height * spec.nchannels);
  return in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::UINT8, pixels.data()) ? 0 : 4;
}
