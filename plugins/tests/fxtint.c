/* "Tint Mix", an effect module that declares every parameter type and calls every
 * interaction and utility entry that does work, reporting what it saw in VelmoTestFxReport.
 *
 * Render, by the pop-up "Mode": 1 Mix: each pixel moves Amount percent of the way towards the
 * Tint colour (integer, truncated), through iterate; 2 Fill: the output is the Tint colour
 * (fill); 3 Copy: the output is the source (copy). Then "Invert" inverts red, green and blue,
 * and the pixel at the point "Centre" becomes the Tint colour with alpha 255.
 *
 * Its custom area "Pad": a click sets Amount to 75 and asks for the drag; a drag moves Centre
 * to the pointer's offset into the area (in the pixels it was handed). */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "fx_common.h"
#include "fxtint_report.h"

#ifdef FX_EXPAND
/* Drives a host through the whole life of an effect and leaves what it saw in one global report.
   EffectMain counts and dispatches the selectors: set-up allocates the state handles and declares
   the parameters, render snapshots the inputs and tries the utilities before it draws, events
   change parameters, and set-down checks that the handles came back. The index enum ties the
   declaration order to the array that Render and Event read. With FX_EXPAND the same module
   enlarges its output and draws a coordinate pattern instead of mixing. */
FX_DECLARE_EFFECT("\x0b", "Expand Edge");
#else
/* The first literal is the name's length byte and must be changed along with the text: 8 for the
   eight characters of "Tint Mix". */
FX_DECLARE_EFFECT("\x08", "Tint Mix");
#endif

/* Positions in the params array. Entry 0 is the input layer, which Declare doesn't add; the rest
   must follow the order of the add_param calls there. P_COUNT is 11, the input included. */
enum { P_INPUT, P_AMOUNT, P_GAIN, P_TURN, P_INVERT, P_TINT, P_CENTRE, P_MODE, P_PAD, P_NOTE, P_OTHER, P_COUNT };


/* Counters in it add up over the module's life, while the plain values are overwritten, so a test
   reads the latest call's. */
FX_EXPORT FxReport VelmoTestFxReport;

/* Carried through iterate's untyped pointer to Mix, which has no other way to reach the
   parameters. */
typedef struct {
  FxPixel tint;
  int32_t amount;
} MixRefcon;

#ifndef FX_EXPAND
static int32_t Mix(void* refcon, int32_t x, int32_t y, FxPixel* in, FxPixel* out) {
  const MixRefcon* m = (const MixRefcon*)refcon;
  (void)x, (void)y;
  out->alpha = in->alpha;
  /* The difference can be negative, and the division truncates towards zero: from 201 to a tint of
     100 at 50 percent, -101 * 50 / 100 is -50, giving 151. With amount within 0 to 100 the result
     stays between the two colours and fits a byte. */
  out->red = (uint8_t)(in->red + (m->tint.red - in->red) * m->amount / 100);
  out->green = (uint8_t)(in->green + (m->tint.green - in->green) * m->amount / 100);
  out->blue = (uint8_t)(in->blue + (m->tint.blue - in->blue) * m->amount / 100);
  return 0;
}
#endif

static void Declare(FxInData* in) {
  FxParamDef d;
/* Clearing the whole record matters because one d serves all the declarations: fields of the
   previous type would otherwise stay behind in the union. */
#define BEGIN(t, n) memset(&d, 0, sizeof d), d.param_type = (t), strcpy(d.name, (n))
  BEGIN(FX_PARAM_SLIDER, "Amount");
  d.u.sd.valid_min = 0, d.u.sd.valid_max = 100, d.u.sd.slider_min = 0, d.u.sd.slider_max = 100, d.u.sd.dephault = 50;
  in->inter->add_param(in->effect_ref, -1, &d);
  BEGIN(FX_PARAM_FIX_SLIDER, "Gain");
  d.u.fd.valid_min = 0, d.u.fd.valid_max = 4 << 16, d.u.fd.slider_min = 0, d.u.fd.slider_max = 2 << 16;
  /* Fixed-point values have 16 fraction bits, so 3 << 15 is 98304, or 1.5, inside the 0 to 2
     slider range. */
  d.u.fd.dephault = 3 << 15, d.u.fd.precision = 2;
  in->inter->add_param(in->effect_ref, -1, &d);
  BEGIN(FX_PARAM_ANGLE, "Turn");
  d.u.ad.dephault = 90 << 16;
  in->inter->add_param(in->effect_ref, -1, &d);
  BEGIN(FX_PARAM_CHECKBOX, "Invert");
  {
    char label[16];
    strcpy(label, "Invert colours"); /* the host keeps its own copy */
    d.u.bd.name = label;
    d.u.bd.dephault = 0;
    in->inter->add_param(in->effect_ref, -1, &d);
    /* Overwrites the 15 bytes strcpy filled (14 characters and the 0), so a host that kept only
       the pointer would show x's in place of the label. */
    memset(label, 'x', sizeof label - 1);
  }
  BEGIN(FX_PARAM_COLOR, "Tint");
  /* Pixel initializers run alpha, red, green, blue: this is an opaque orange. */
  d.u.cd.dephault = (FxPixel){255, 255, 128, 0};
  in->inter->add_param(in->effect_ref, -1, &d);
  BEGIN(FX_PARAM_POINT, "Centre");
  d.u.td.x_dephault = 50 << 16, d.u.td.y_dephault = 50 << 16;
  in->inter->add_param(in->effect_ref, -1, &d);
  BEGIN(FX_PARAM_POPUP, "Mode");
  d.u.pd.names = "Mix|Fill|Copy";
  /* Choices count from 1, as Render's comparisons with 2 and 3 expect; the default 1 is "Mix". */
  d.u.pd.num_choices = 3, d.u.pd.dephault = 1;
  in->inter->add_param(in->effect_ref, -1, &d);
  BEGIN(FX_PARAM_CUSTOM, "Pad");
  d.ui_flags = FX_UI_FLAG_CONTROL, d.ui_width = 100, d.ui_height = 40;
  in->inter->add_param(in->effect_ref, -1, &d);
  BEGIN(FX_PARAM_NO_DATA, "Note");
  in->inter->add_param(in->effect_ref, -1, &d);
  BEGIN(FX_PARAM_LAYER, "Other");
  in->inter->add_param(in->effect_ref, -1, &d);
  /* A type past the last declares nothing. */
  BEGIN(42, "Nothing");
  /* P_COUNT leaves this call out, so the declared total matches only if the host adds no parameter
     for it. */
  in->inter->add_param(in->effect_ref, -1, &d);
#undef BEGIN
  FxCustomUIInfo ui = {1, {0, 0, 0}};
  in->inter->register_ui(in->effect_ref, &ui);
}

static void Utilities(FxInData* in, FxParamDef* params[]) {
  FxReport* r = &VelmoTestFxReport;
  const FxUtilityCallbacks* u = in->utils;
  const FxWorld* input = &params[P_INPUT]->u.ld.world;
  FxSampling s = {input, {0, 0, 0, 0}};
  /* The position is (2.5, 1.25): 0x8000 is half a pixel and 0x4000 a quarter. */
  u->subpixel_sample(in->effect_ref, (2 << 16) + 0x8000, (1 << 16) + 0x4000, &s, &r->sampled);
  /* A marker set beforehand: four 9s in the report mean that the sampler wrote nothing for a
     position outside the image. */
  r->sampledOutside = (FxPixel){9, 9, 9, 9};
  u->area_sample(in->effect_ref, -1, 0, &s, &r->sampledOutside);
  const FxPixel orange = {255, 255, 128, 0};
  u->rgb_to_hls(in->effect_ref, &orange, r->hls);
  /* Converts the answer just received, so the report holds a full round trip that can be compared
     with the orange; the YIQ pair below works likewise. */
  u->hls_to_rgb(in->effect_ref, r->hls, &r->fromHls);
  u->rgb_to_yiq(in->effect_ref, &orange, r->yiq);
  u->yiq_to_rgb(in->effect_ref, r->yiq, &r->fromYiq);
  u->luminance(in->effect_ref, &orange, &r->luminance);
  u->hue(in->effect_ref, &orange, &r->hue);
  u->lightness(in->effect_ref, &orange, &r->lightness);
  u->saturation(in->effect_ref, &orange, &r->saturation);
  r->nullCallbackIds = r->callbackIdsAnswered = 0;
  for (int id = -1; id < 36; ++id) {
    /* Starts non-null so that only an id for which the host itself stores null counts as null. The
       ids -1 to 35 make the two counters add up to 37. */
    FxAnyFunc f = (FxAnyFunc)1;
    u->get_callback_addr(in->effect_ref, 1, 0, id, &f);
    if (!f) ++r->nullCallbackIds;
    else ++r->callbackIdsAnswered;
  }
  void** h = u->new_handle(100);
  r->handleSize = h ? u->get_handle_size(h) : 0;
  if (h) {
    memset(*(void**)u->lock_handle(h), 7, 100);
    u->unlock_handle(h);
    u->dispose_handle(h);
  }
  /* The floor and the absolute value both contribute 0, so the sum is the root of 2 only if all
     three functions answer correctly. */
  r->sqrtTwo = u->sqrt(2.0) + u->floor(0.5) + u->fabs(-0.0);
  u->sprintf(r->printed, "%d-%s", 42, "fx");
  /* A world of its own, filled and copied back through iterate-free paths. */
  FxWorld w;
  memset(&w, 0, sizeof w);
  r->newWorldAnswer = u->new_world(in->effect_ref, 4, 3, 1, &w);
  if (r->newWorldAnswer == 0) {
    const FxPixel blue = {255, 0, 0, 255};
    u->fill(in->effect_ref, &blue, NULL, &w);
    /* Tests the last pixel of the 4 by 3 world, which a fill that stops early would miss, and rows
       of exactly 4 * 4 bytes. If new_world fails, the field keeps its earlier value. */
    r->newWorldFilled = FxPixelAt(&w, 3, 2)->blue == 255 && w.width == 4 && w.height == 3 && w.rowbytes == 16;
    u->dispose_world(in->effect_ref, &w);
  }
  u->begin_sampling(in->effect_ref);
  u->end_sampling(in->effect_ref);
  u->premultiply(in->effect_ref, 1, NULL);
  u->app(in->effect_ref);
}

static void Render(FxInData* in, FxOutData* out, FxParamDef* params[], FxWorld* output) {
  FxReport* r = &VelmoTestFxReport;
  const FxWorld* input = &params[P_INPUT]->u.ld.world;
  /* The snapshot comes before any drawing, and the drawing code below then works from the reported
     values, so report and picture agree. */
  r->inputWidth = input->width, r->inputHeight = input->height;
  r->downsampleXNum = in->downsample_x_num, r->downsampleXDen = in->downsample_x_den;
  r->outputWidth = output->width, r->outputHeight = output->height;
  r->amount = params[P_AMOUNT]->u.sd.value;
  r->gain = params[P_GAIN]->u.fd.value;
  r->turn = params[P_TURN]->u.ad.value;
  r->invert = params[P_INVERT]->u.bd.value;
  r->tint = params[P_TINT]->u.cd.value;
  r->centre[0] = params[P_CENTRE]->u.td.x_value, r->centre[1] = params[P_CENTRE]->u.td.y_value;
  r->mode = params[P_MODE]->u.pd.value;
  FxParamDef def;
  memset(&def, 0, sizeof def);
  /* Asks for Amount at the current time, which should match the value in the params array read
     above. */
  in->inter->checkout_param(in->effect_ref, P_AMOUNT, in->current_time, in->time_step, in->time_scale, &def);
  r->checkedOutAmount = def.u.sd.value;
  r->checkedOutAt = in->current_time;
  memset(&def, 0, sizeof def);
  def.u.sd.value = 1;
  in->inter->checkout_param(in->effect_ref, P_OTHER, in->current_time, in->time_step, in->time_scale, &def);
  r->layerWidth = def.u.ld.world.width;
  in->inter->checkin_param(in->effect_ref, &def);
  Utilities(in, params);
#ifdef FX_EXPAND
  /* The output is 8 pixels larger each way: red and green code its own x and y. */
  (void)out;
  /* The pixel at x 5, y 3 becomes red 5, green 3; the casts wrap, so column 256 shows red 0 again. */
  for (int32_t y = 0; y < output->height; ++y)
    for (int32_t x = 0; x < output->width; ++x) *FxPixelAt(output, x, y) = (FxPixel){255, (uint8_t)x, (uint8_t)y, 7};
  return;
#else
  (void)out;
  const FxUtilityCallbacks* u = in->utils;
  if (r->mode == 2) {
    u->fill(in->effect_ref, &r->tint, NULL, output);
  } else if (r->mode == 3) {
    u->copy(in->effect_ref, input, output, NULL, NULL);
  } else {
    MixRefcon m = {r->tint, r->amount};
    /* m lives on this stack frame, so the host has to finish all its Mix calls before iterate
       returns. Mode 1 and any unexpected mode end up here. */
    u->iterate(in->effect_ref, 0, output->height, input, NULL, &m, Mix, output);
  }
  if (r->invert)
    for (int32_t y = 0; y < output->height; ++y)
      for (int32_t x = 0; x < output->width; ++x) {
        FxPixel* p = FxPixelAt(output, x, y);
        /* Alpha is left alone; a red of 200 becomes 55. */
        p->red = 255 - p->red, p->green = 255 - p->green, p->blue = 255 - p->blue;
      }
  /* The shift rounds down, so a centre half a pixel left of the image gives -1 and fails the test
     below instead of marking column 0. */
  const int32_t cx = r->centre[0] >> 16, cy = r->centre[1] >> 16;
  if (cx >= 0 && cy >= 0 && cx < output->width && cy < output->height) {
    /* Done after the inversion so that the marker shows the plain Tint colour. */
    FxPixel* p = FxPixelAt(output, cx, cy);
    *p = r->tint;
    p->alpha = 255;
  }
#endif
}

static void Event(FxParamDef* params[], FxEvent* e) {
  FxReport* r = &VelmoTestFxReport;
  r->eventIndex = e->effect_win.param_index;
  r->eventArea = e->effect_win.area;
  r->eventFrame = e->effect_win.current_frame;
  /* The context is a pointer to a pointer, and either level may be null; the old signature then
     stays in the report. */
  if (e->context && *e->context) memcpy(r->contextSignature, (*e->context)->signature, sizeof r->contextSignature);
  /* Leaves before the click fields are read, since they have meaning only for pointer events. */
  if (e->event_type == FX_EVENT_DRAW) {
    ++r->draws;
    return;
  }
  r->lastX = e->u.click.x, r->lastY = e->u.click.y;
  if (e->event_type == FX_EVENT_CLICK && !e->u.click.last_time) {
    ++r->clicks;
    params[P_AMOUNT]->u.sd.value = 75;
    /* A new value alone isn't enough: the flag tells the host that the module changed this
       parameter. */
    params[P_AMOUNT]->flags |= FX_PARAM_FLAG_CHANGED;
    e->u.click.send_drag = 1;
  } else if (e->event_type == FX_EVENT_CLICK) {
    ++r->lastTimeClicks;
  } else if (e->event_type == FX_EVENT_DRAG) {
    ++r->drags;
    /* Whole pixels become fixed point: a pointer at 30 in a frame starting at 10 stores 20 << 16,
       which Render shifts back to 20. */
    params[P_CENTRE]->u.td.x_value = (e->u.click.x - e->effect_win.current_frame.left) << 16;
    params[P_CENTRE]->u.td.y_value = (e->u.click.y - e->effect_win.current_frame.top) << 16;
    params[P_CENTRE]->flags |= FX_PARAM_FLAG_CHANGED;
  }
}

FX_EXPORT int32_t EffectMain(int32_t selector, FxInData* in, FxOutData* out, FxParamDef* params[], FxWorld* output,
                             void* extra) {
  FxReport* r = &VelmoTestFxReport;
  /* Selectors outside the array aren't counted but still go through the switch, where unknown ones
     answer 0. */
  if (selector >= 0 && selector < 16) ++r->selectors[selector];
  r->versionMajor = in->version_major, r->versionMinor = in->version_minor;
  r->width = in->width, r->height = in->height;
  r->timeStep = in->time_step, r->timeScale = in->time_scale, r->totalTime = in->total_time;
  r->currentTime = in->current_time, r->quality = in->quality, r->numParams = in->num_params;
  switch (selector) {
    case FX_GLOBAL_SETUP:
      /* State sizes differ, 16 bytes here and 32 for the sequence, so the set-downs can tell
         whether each handle came back in its own field. */
      out->global_data = in->utils->new_handle(16);
      out->out_flags = FX_OUT_I_DO_DIALOG | FX_OUT_WIDE_TIME_INPUT;
      return 0;
    case FX_PARAMS_SETUP:
      Declare(in);
      out->num_params = P_COUNT;
      return 0;
    case FX_SEQUENCE_SETUP:
      out->sequence_data = in->utils->new_handle(32);
      return 0;
    case FX_SEQUENCE_SETDOWN:
      /* The size has to be read before the handle is disposed of; the comparison adds 1 for a
         correct return and 0 otherwise. */
      r->sequenceBack += in->utils->get_handle_size((void**)in->sequence_data) == 32;
      in->utils->dispose_handle((void**)in->sequence_data);
      out->sequence_data = NULL;
      return 0;
    case FX_GLOBAL_SETDOWN:
      r->globalBack += in->utils->get_handle_size((void**)in->global_data) == 16;
      in->utils->dispose_handle((void**)in->global_data);
      out->global_data = NULL;
      return 0;
    case FX_FRAME_SETUP:
#ifdef FX_EXPAND
      /* Half of the 8 extra pixels go before the origin, leaving a 4-pixel border on every side:
         100 by 80 becomes 108 by 88. */
      out->width = in->width + 8, out->height = in->height + 8;
      out->origin_h = 4, out->origin_v = 4;
#endif
      return 0;
    case FX_RENDER: Render(in, out, params, output); return 0;
    case FX_EVENT: Event(params, (FxEvent*)extra); return 0;
    default: return 0;
  }
}
