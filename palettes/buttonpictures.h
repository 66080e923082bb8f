// Button pictures the palettes draw themselves: a bevelled face with strokes of ink on it,
// in the looks an image button shows (normal, pressed, disabled).
#pragma once

#include "qklib.h"

enum ButtonLook { LOOK_NORMAL, LOOK_PRESSED, LOOK_DISABLED, LOOK_COUNT };

// A picture being drawn. Pressed, the face is sunk and its ink a pixel down and right;
// disabled, the ink is greyed. The bitmap belongs to whoever keeps it.
struct ButtonPicture {
  QkNativeBitmap* bitmap = nullptr;
  LONG w, h;
  ULONG ink;
  double shift;
  // cut(x, y) tells the pixels left out of the face (drawn in the palette background).
  ButtonPicture(LONG width, LONG height, ButtonLook look, bool (*cut)(LONG notch, LONG x, LONG y) = nullptr,
                LONG notch = 0);
  void Put(LONG x, LONG y, ULONG rgb) const;
  // A line of ink from (x0, y0) to (x1, y1), about two pixels thick.
  void Stroke(double x0, double y0, double x1, double y1) const;
  // An arrow head at the tip, pointing along the unit vector (dx, dy).
  void Head(double tipX, double tipY, double dx, double dy) const;
  // A line of ink through the points, in order.
  void Polyline(const double (*points)[2], int count) const;
  // Shades the face inside the margin from ink (value 0) to white (value 1), value(u, v)
  // taking the pixel's place across that area (0..1 each way).
  template <class F>
  void Shade(LONG margin, F value) const {
    const LONG d = (LONG)shift, x0 = margin + d, y0 = margin + d, x1 = w - margin - 1 + d, y1 = h - margin - 1 + d;
    const bool faint = ink != kInk;
    for (LONG y = y0; y <= y1; ++y)
      for (LONG x = x0; x <= x1; ++x) {
        double v = value((x - x0) / (double)(x1 - x0), (y - y0) / (double)(y1 - y0));
        v = v < 0 ? 0 : v > 1 ? 1 : v;
        if (faint) v = 0.55 + v * 0.35;  // a narrow grey range reads as disabled
        const ULONG g = 0x20 + (ULONG)(v * (0xF8 - 0x20));
        Put(x, y, (g << 16) | (g << 8) | g);
      }
  }
  static constexpr ULONG kInk = 0x202020;
};

// An image button or image toggle (kind QK_GK_IMAGE_BUTTON or QK_GK_TOGGLE) of the palette
// being built, from picture(look, on): a button's pressed look is its picture pressed, a
// toggle's "on" looks are its pictures with on set.
template <class F>
QkItem* AddDrawnButton(LONG id, LONG kind, LONG position, LONG reference, F picture) {
  const bool toggle = kind == QK_GK_TOGGLE;
  const TagItem tags[] = {
      {QK_TAG_IMAGE_NORMAL, QkTagValue(picture(LOOK_NORMAL, false))},
      {QK_TAG_IMAGE_SELECTED, QkTagValue(toggle ? picture(LOOK_PRESSED, true) : picture(LOOK_PRESSED, false))},
      {QK_TAG_IMAGE_DISABLED, QkTagValue(picture(LOOK_DISABLED, false))},
      {toggle ? (uint32_t)QK_TAG_IMAGE_DISABLED_SELECTED : (uint32_t)TAG_IGNORE,
       QkTagValue(toggle ? picture(LOOK_DISABLED, true) : nullptr)},
      {TAG_DONE, 0}};
  return AddGadgetQk(id, position, reference, kind, 0, nullptr, tags);
}
