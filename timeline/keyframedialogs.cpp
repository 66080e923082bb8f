/*
 * Runs three modal dialogs that share one pattern. Each Run function lays out the gadgets in the
 * current palette, then gives a record on its own stack to ShowWith, which keeps it in the
 * dialog's global slot while ShowRequester runs, since the callback receives nothing but the
 * event. Answered recognises OK and Cancel, lets the dialog read its gadgets on OK and closes the
 * window. Set Interpolation and the single-number dialog edit a copy that is taken over only after
 * OK, while the channel fields write straight into the live values at that moment.
 */
#include "timeline/keyframedialogs.h"

#include <cctype>
#include <cmath>

#include "core/textutil.h"
#include "document/paintenv.h"
#include "objects/requester.h"

namespace {

enum : LONG {
  PALETTE_SET_INTERPOLATION = 19,
  PALETTE_NUMERICAL_INPUT = 20,
  PALETTE_GO_TO_TIME = 21,
  GADGET_OK = 120,
  GADGET_CANCEL = 121,
  GADGET_RESET = 122,
};

void Modify(LONG id, uint32_t tag, uintptr_t value) {
  const TagItem tags[] = {{tag, value}, {TAG_DONE, 0}};
  ModifyItemQk(id, tags);
}

// The answer of an OK or Cancel (button, key, the window's close) closing the dialog after
// ok() ran for an OK; false when the event was neither. The callbacks mark a key they
// answered handled.
template <class Ok>
bool Answered(QkEvent* e, Ok ok) {
  // Negative means the event is no answer, 0 is Cancel and anything else is OK.
  const LONG answer = RequesterAnswer(e, GADGET_OK, GADGET_CANCEL);
  if (answer < 0) return false;
  // This runs before the window closes, because WriteFields and ParseGoToTime still read its
  // gadgets.
  if (answer) ok();
  CloseRequester(e->window, answer);
  return true;
}

// --- Set Interpolation --------------------------------------------------------------------

enum : LONG {
  SI_CONSTANT = 101,
  SI_LINEAR = 102,
  SI_CUBIC = 103,
  SI_BEZIER = 104,
  SI_CURRENT = 105,
  SI_KEYPOINTS = 106,
  SI_CHANNELS = 107,
  SI_EXTRAPOLATE = 123,
};

// The radio of each kind (kinds 3 and 5 have none).
struct KindRadio {
  LONG kind, gadget;
};
// Read both ways: the dialog selects the radio of the record's kind, and the callback turns a
// clicked radio back into a kind.
const KindRadio kKindRadios[] = {{KEY_CONSTANT, SI_CONSTANT},
                                 {KEY_LINEAR, SI_LINEAR},
                                 {KEY_CUBIC, SI_CUBIC},
                                 {KEY_HERMITE, SI_BEZIER},
                                 {INTERPOLATION_KEEP, SI_CURRENT}};

// Null while no Set Interpolation dialog is up, which the callback tests before it touches the
// record.
SetInterpolationRecord* gInterpolation = nullptr;

intptr_t SetInterpolationCallback(QkEvent* e) {
  SetInterpolationRecord* r = gInterpolation;
  if (Answered(e, [] {})) return e->type == QK_EV_KEY ? 1 : 0;
  if (e->type != QK_EV_GADGET || !r) return 0;
  for (const KindRadio& k : kKindRadios)
    if (e->code == k.gadget) r->kind = k.kind;
  if (e->code == SI_KEYPOINTS || e->code == SI_CHANNELS) {
    // Extrapolation applies to whole channels only, so its checkbox follows the target radio; its
    // stored state is kept while it is disabled.
    r->applyToChannels = e->code == SI_CHANNELS;
    Modify(SI_EXTRAPOLATE, QK_TAG_DISABLED, r->applyToChannels ? 0 : 1);
  }
  if (e->code == SI_EXTRAPOLATE) r->extrapolate = e->number != 0.0;
  return 0;
}

// --- Numerical Input ----------------------------------------------------------------------

// Display value = (value + offset) x scale x factor; a channel without a range shows its value.
double DisplayScale(const ChannelRange* r) {
  // A product of zero, infinity or NaN becomes 1, because FromDisplay divides by this number.
  const double s = r ? r->displayScale * r->displayFactor : 1.0;
  return s != 0.0 && std::isfinite(s) ? s : 1.0;
}
double ToDisplay(const Channel* c, double value) {
  const ChannelRange* r = c->range;
  return (value + (r ? r->displayOffset : 0.0)) * DisplayScale(r);
}
// The channel value of a shown value, limited to the range.
double FromDisplay(const Channel* c, double shown) {
  const ChannelRange* r = c->range;
  // The inverse of ToDisplay: with offset 0, scale 100 and factor 1, a shown 50 gives 50 / 100 - 0
  // = 0.5.
  double v = shown / DisplayScale(r) - (r ? r->displayOffset : 0.0);
  // When the division gives no finite number the shown one stands in for it, and the range below
  // still limits it.
  if (!std::isfinite(v)) v = shown;
  if (r) {
    if (v < r->minimum) v = r->minimum;
    if (v > r->maximum) v = r->maximum;
  }
  return v;
}

struct NumericalInput {
  Channel* fields[3];  // the channel of field 200 + i, null when there is none
};
NumericalInput* gInput = nullptr;

// Every field's value written into its channel, in order.
void WriteFields() {
  NumericalInput* in = gInput;
  for (LONG i = 0; i < 3; ++i)
    if (Channel* c = in->fields[i]) *c->value = FromDisplay(c, GetGadgetValueQk(200 + i));
}

// A field always shows a value the channel can take.
void ShowLimited(LONG id, Channel* c) {
  const double shown = ToDisplay(c, FromDisplay(c, GetGadgetValueQk(id)));
  // Set to another number first, so the field is shown again even when its number stays.
  SetGadgetStateQk(id, 1234567.0);
  SetGadgetStateQk(id, shown);
}

intptr_t NumericalInputCallback(QkEvent* e) {
  NumericalInput* in = gInput;
  if (!in) return 0;
  if (Answered(e, WriteFields)) return e->type == QK_EV_KEY ? 1 : 0;
  if (e->type != QK_EV_GADGET) return 0;
  if (e->code == GADGET_RESET) {
    for (LONG i = 0; i < 3; ++i)
      if (Channel* c = in->fields[i]) SetGadgetStateQk(200 + i, ToDisplay(c, c->storedValue));
    // The stored values are read back from the fields, so Reset passes the same range limits as OK
    // and also closes with 1.
    WriteFields();
    CloseRequester(e->window, 1);
    return 0;
  }
  const LONG i = e->code - 200;
  // Limiting waits for the released qualifier, so a field is not rewritten before that.
  if (i >= 0 && i < 3 && in->fields[i] && (e->qualifier & QK_QUAL_RELEASED)) ShowLimited(e->code, in->fields[i]);
  return 0;
}

// --- Go To Time ---------------------------------------------------------------------------

struct GoToTime {
  PaintEnvironment env;
  double rate;
  LONG result;
};
GoToTime* gGoTo = nullptr;

// "+n" and "-n" count from the current frame, anything else is the frame itself; limited to
// the frame range.
void ParseGoToTime() {
  GoToTime* g = gGoTo;
  const char* text = GetGadgetTextQk(200);
  while (*text && isspace((unsigned char)*text)) ++text;
  double frame;
  // The sign is taken off before parsing and applied here: at frame 20, "+10" gives 30 and "-5"
  // gives 15.
  if (*text == '+' || *text == '-') {
    const double n = std::trunc(ParseTime(text + 1, g->rate, TIME_MODE_DURATION));
    frame = g->env.currentFrame + (*text == '+' ? n : -n);
  } else {
    frame = std::trunc(ParseTime(text, g->rate, TIME_MODE_FRAME_NUMBER));
  }
  const LONG first = g->env.timeRange[1], last = g->env.timeRange[2];
  // Written as a negated comparison so that a NaN also lands on the first frame, before the cast
  // to LONG.
  if (!(frame >= first)) frame = first;
  if (frame > last) frame = last;
  g->result = (LONG)frame;
}

intptr_t GoToTimeCallback(QkEvent* e) {
  if (!gGoTo) return 0;
  if (Answered(e, ParseGoToTime)) return e->type == QK_EV_KEY ? 1 : 0;
  return 0;
}

// Shows the dialog built into the current palette; the record is the callbacks' while it is up.
template <class T>
intptr_t ShowWith(T*& slot, T* record, LONG id, const char* title, QkEventCallback callback) {
  // The former pointer is put back afterwards, so a dialog opened from within another of its kind
  // leaves the outer one its record.
  T* saved = slot;
  slot = record;
  const intptr_t result = ShowRequester(id, title, callback);
  slot = saved;
  return result;
}

}  // namespace

LONG RunSetInterpolationDialog(SetInterpolationRecord* record) {
  if (!record) return 0;
  // The callback changes this copy with every click, so Cancel leaves the caller's record as it
  // was.
  SetInterpolationRecord edited = *record;
  InitPaletteQk();
  InitGroupQk();
  AddTextQk(QK_POS_FIRST, 0, "Interpolation Method:");
  AddGadgetQk(SI_CONSTANT, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_RADIO, 3, "Constant", nullptr);
  AddGadgetQk(SI_LINEAR, QK_POS_BELOW, SI_CONSTANT, QK_GK_RADIO, 3, "Linear", nullptr);
  AddGadgetQk(SI_CUBIC, QK_POS_BELOW, SI_LINEAR, QK_GK_RADIO, 3, "Cubic", nullptr);
  AddGadgetQk(SI_BEZIER, QK_POS_BELOW, SI_CUBIC, QK_GK_RADIO, 3, "Bezier", nullptr);
  AddGadgetQk(SI_CURRENT, QK_POS_BELOW, SI_BEZIER, QK_GK_RADIO, 3, "Current Settings", nullptr);
  AddTextQk(QK_POS_BELOW, SI_CURRENT, "Apply To:");
  AddGadgetQk(SI_CHANNELS, QK_POS_BELOW, QK_REF_PREVIOUS, QK_GK_RADIO, 3, "Selected Channels", nullptr);
  AddGadgetQk(SI_KEYPOINTS, QK_POS_BELOW, SI_CHANNELS, QK_GK_RADIO, 3, "Selected Keypoints", nullptr);
  AddGadgetQk(SI_EXTRAPOLATE, QK_POS_BELOW, SI_KEYPOINTS, QK_GK_CHECKBOX, 3, "Extrapolate last Keypoint", nullptr);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  InitGroupQk();
  AddOkCancelButtons(GADGET_OK, GADGET_CANCEL);
  EndGroupQk(2, QK_POS_BELOW, 1, nullptr, nullptr);
  // Each exclusion list ends with -1 and makes its radios one choice; methods and targets are
  // separate lists, so a click in one leaves the other alone.
  const LONG kinds[] = {SI_CONSTANT, SI_LINEAR, SI_CUBIC, SI_BEZIER, SI_CURRENT, -1};
  SetItemExclusionQk(kinds);
  const LONG targets[] = {SI_CHANNELS, SI_KEYPOINTS, -1};
  SetItemExclusionQk(targets);
  // A kind without a radio selects nothing, and OK then returns it unchanged unless a radio was
  // clicked.
  for (const KindRadio& k : kKindRadios)
    if (edited.kind == k.kind) SetGadgetStateQk(k.gadget, 1);
  SetGadgetStateQk(edited.applyToChannels ? SI_CHANNELS : SI_KEYPOINTS, 1);
  SetGadgetStateQk(SI_EXTRAPOLATE, edited.extrapolate ? 1 : 0);
  Modify(SI_EXTRAPOLATE, QK_TAG_DISABLED, edited.applyToChannels ? 0 : 1);
  const intptr_t ok = ShowWith(gInterpolation, &edited, PALETTE_SET_INTERPOLATION, "Set Interpolation",
                               SetInterpolationCallback);
  if (ok) *record = edited;
  return ok ? 1 : 0;
}

LONG RunNumericalInputDialogTags(const char* title, Channel* a, Channel* b, Channel* c, const TagItem* tags) {
  NumericalInput in{{nullptr, nullptr, nullptr}};
  Channel* given[3] = {a, b, c};
  LONG count = 0;
  // A channel keeps its place among the three when others are left out, so field 200 + i and
  // fields[i] stay paired: with only b usable, the single field is 201.
  for (LONG i = 0; i < 3; ++i)
    if (given[i] && given[i]->value && !(given[i]->flags & CHANNEL_LOCKED)) in.fields[i] = given[i], ++count;
  if (!count) return 0;
  InitPaletteQk();
  InitGroupQk();
  LONG previous = 0;
  for (LONG i = 0; i < 3; ++i) {
    Channel* ch = in.fields[i];
    if (!ch) continue;
    const double shown = ToDisplay(ch, *ch->value);
    const TagItem field[] = {{QK_TAG_VALUE, QkTagValue(&shown)}, {QK_TAG_CHARS_WIDE, 10}, {TAG_DONE, 0}};
    QkItem* item = AddGadgetQk(200 + i, previous ? QK_POS_BELOW : QK_POS_FIRST, previous, QK_GK_REAL, 3,
                               ch->name ? ch->name : "", field);
    if (item && ch->range) GetGadgetDisplayQk(item)->decimals = ch->range->decimals;
    // Tracks the last field really added, so a skipped channel leaves no gap in the column.
    previous = 200 + i;
  }
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  InitGroupQk();
  AddOkCancelButtons(GADGET_OK, GADGET_CANCEL);
  if (FindTagItem(tags, NUMERIC_TAG_RESET)) AddGadgetQk(GADGET_RESET, QK_POS_RIGHT_OF, GADGET_CANCEL, QK_GK_BUTTON, 3, "Reset", nullptr);
  EndGroupQk(2, QK_POS_BELOW, 1, nullptr, nullptr);
  const intptr_t ok = ShowWith(gInput, &in, PALETTE_NUMERICAL_INPUT, title ? title : "Numerical Input", NumericalInputCallback);
  return ok ? 1 : 0;
}

LONG RunNumericalInputDialog(QkItem* gadget, Channel* channel) {
  if (!gadget || !channel) return 0;
  // The custom record is read as starting with its flags word.
  const auto* record = static_cast<const ULONG*>(*GetCustomStructQk(gadget));
  if (!record || !(*record & 0x10)) return 0;
  return RunNumericalInputDialogTags(nullptr, channel, nullptr, nullptr, nullptr);
}

LONG RunNumericalInputDialog(const char* title, double* value) {
  if (!value) return 0;
  // The dialog writes into this local through the channel below, so the caller's number changes
  // only after OK. No range is set, so the number is shown and taken without scaling or limits.
  double typed = *value;
  Channel number{};
  number.name = "Value";
  number.value = &typed;
  if (!RunNumericalInputDialogTags(title && *title ? title : nullptr, &number, nullptr, nullptr, nullptr)) return 0;
  *value = typed;
  return 1;
}

LONG RunGoToTimeDialog() {
  GoToTime g{};
  FillPaintEnvironment(&g.env);
  if (!g.env.clip) return -1;
  g.rate = g.env.clip->rate;
  // Replaced by ParseGoToTime on OK.
  g.result = -1;
  char text[32];
  FormatTime(text, TimeValue{(double)g.env.currentFrame, g.rate}, TIME_MODE_FRAME_NUMBER);
  InitPaletteQk();
  InitGroupQk();
  AddOkCancelButtons(GADGET_OK, GADGET_CANCEL);
  EndGroupQk(1, QK_POS_FIRST, 0, nullptr, nullptr);
  InitGroupQk();
  const TagItem field[] = {{QK_TAG_CHARS_WIDE, 11}, {QK_TAG_TEXT_VALUE, QkTagValue((const char*)text)}, {TAG_DONE, 0}};
  AddGadgetQk(200, QK_POS_FIRST, 0, QK_GK_TEXT, 3, "Frame", field);
  // The button group was built first, as group 1, so the frame field is placed above it.
  EndGroupQk(2, QK_POS_ABOVE, 1, nullptr, nullptr);
  const intptr_t ok = ShowWith(gGoTo, &g, PALETTE_GO_TO_TIME, "Go To Time", GoToTimeCallback);
  return ok ? g.result : -1;
}
