// The blur module through the pass engine on frames with colour and transparency: every
// pixel as its definition gives it (three box blurs along rows, then along columns, of
// premultiplied colour, each average rounded, edges repeated), worked out here pixel by pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "effect_scene.h"

namespace {

using namespace effectscene;

class Blur : public EffectScene {};

TEST_F(Blur, EveryPixelIsTheBlurOfItsDefinition) {
  // Wider than one band and taller than one column, so rows and columns run in parts.
  MakeDocument(700, 45, 100);
  std::mt19937 random(41);
  std::vector<UBYTE> picture((size_t)700 * 45 * 4);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = (UBYTE)(random() & 0xFF);
  for (size_t i = 0; i < picture.size(); i += 4 * 37) picture[i] = 0;  // some transparent pixels
  ChooseEffect("Separable Blur");
  EffectOp* op = EffectOf(Front());
  ASSERT_NE(op, nullptr);
  Channel* radius = ChannelNamed(op->instance, "Radius");
  for (LONG r : {0, 1, 2, 5, 13, 64, 80}) {
    FreeChannelKeys(radius);
    double v = r;
    *radius->value = v;
    SetChannelKey(radius, 0, KEY_TAG_VALUE, &v, KEY_TAG_FLAGS, KEY_FORCE, 0);
    op->SetTime(0);
    QkBitmap* frame = Frame();
    for (LONG y = 0; y < frame->height; ++y) {
      memcpy(frame->base + (size_t)y * frame->rowBytes, picture.data() + (size_t)y * 700 * 4, 700 * 4);
      memcpy(doc->backupFrame->base + (size_t)y * doc->backupFrame->rowBytes, picture.data() + (size_t)y * 700 * 4, 700 * 4);
    }
    ASSERT_EQ(op->Apply(NO_BUDGET), 1);
    const std::vector<UBYTE> expected = ReferenceBlur(picture, 700, 45, std::min<LONG>(r, 64));
    const std::vector<UBYTE> got = Bytes(Frame());
    size_t first = 0;
    while (first < got.size() && got[first] == expected[first]) ++first;
    EXPECT_EQ(first, got.size()) << "radius " << r << ": byte " << first << " (pixel " << first / 4 % 700 << ", "
                                 << first / 4 / 700 << ")";
  }
}

}  // namespace
