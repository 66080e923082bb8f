/* Effect modules that fail, each its own way (one per FX_* define):
 * FX_RENDER_ERROR "Fault Finder": declares a slider, then answers an error with a message of
 *   its own at every render, leaving the output untouched.
 * FX_SEVERE "Severe Fault": answers an error at global set-up with no message and the flag
 *   that asks the host to show one.
 * FX_OVERRUN "Overrun": writes a row past the end of its output and a pixel before its start
 *   at every render. */
#include "fx_common.h"

#if defined(FX_RENDER_ERROR)
FX_DECLARE_EFFECT("\x0c", "Fault Finder");
#elif defined(FX_SEVERE)
FX_DECLARE_EFFECT("\x0c", "Severe Fault");
#else
FX_DECLARE_EFFECT("\x07", "Overrun");
#endif

FX_EXPORT int VelmoTestFxRenders;

FX_EXPORT int32_t EffectMain(int32_t selector, FxInData* in, FxOutData* out, FxParamDef* params[], FxWorld* output,
                             void* extra) {
  (void)params, (void)extra;
  switch (selector) {
    case FX_GLOBAL_SETUP:
#ifdef FX_SEVERE
      out->out_flags = FX_OUT_DISPLAY_ERROR_MESSAGE;
      return FX_ERR_INTERNAL;
#else
      return 0;
#endif
    case FX_PARAMS_SETUP: {
      FxParamDef d;
      memset(&d, 0, sizeof d);
      d.param_type = FX_PARAM_SLIDER;
      strcpy(d.name, "Level");
      d.u.sd.valid_max = d.u.sd.slider_max = 10, d.u.sd.dephault = 5;
      in->inter->add_param(in->effect_ref, -1, &d);
      out->num_params = 2;
      return 0;
    }
    case FX_RENDER:
      ++VelmoTestFxRenders;
#if defined(FX_RENDER_ERROR)
      strcpy(out->return_msg, "Fault Finder cannot render this frame.");
      return FX_ERR_INTERNAL;
#elif defined(FX_OVERRUN)
      {
        FxPixel* end = FxPixelAt(output, 0, output->height);
        for (int32_t x = 0; x < output->width; ++x) end[x] = (FxPixel){1, 2, 3, 4};
        output->data[-1] = (FxPixel){5, 6, 7, 8};
      }
      return 0;
#else
      return 0;
#endif
    default: return 0;
  }
}
