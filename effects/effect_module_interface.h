/* The effect-module interface (modules of kind "eFKT", declared by a PiPL resource): the
 * records, selectors and callback tables the host hands a module, as plain C for modules to
 * include. Every record is laid out at this machine's own widths (pointers and handles of
 * 8 bytes on a 64-bit system); docs/effect-module-host.md describes each field. */
#ifndef VELMO_EFFECT_MODULE_INTERFACE_H
#define VELMO_EFFECT_MODULE_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Selectors. */
enum {
  FX_ABOUT = 0,
  FX_GLOBAL_SETUP = 1,
  FX_GLOBAL_SETDOWN = 3,
  FX_PARAMS_SETUP = 4,
  FX_SEQUENCE_SETUP = 5,
  FX_SEQUENCE_SETDOWN = 8,
  FX_DO_DIALOG = 9,
  FX_FRAME_SETUP = 10,
  FX_RENDER = 11,
  FX_FRAME_SETDOWN = 12,
  FX_EVENT = 15
};

/* Error codes a module answers (0: none). */
enum { FX_ERR_NONE = 0, FX_ERR_OUT_OF_MEMORY = 4, FX_ERR_INTERNAL = 7, FX_ERR_BAD_PARAMETER = 8 };

/* Output flags. */
enum {
  FX_OUT_KEEP_RESOURCE_OPEN = 0x1,
  FX_OUT_WIDE_TIME_INPUT = 0x2,
  FX_OUT_NON_PARAM_VARY = 0x4,
  FX_OUT_USE_OUTPUT_EXTENT = 0x40,
  FX_OUT_I_DO_DIALOG = 0x20,
  FX_OUT_SEND_DO_DIALOG = 0x80,
  FX_OUT_DISPLAY_ERROR_MESSAGE = 0x100,
  FX_OUT_I_EXPAND_BUFFER = 0x200,
  FX_OUT_I_SHRINK_BUFFER = 0x1000,
  FX_OUT_WORKS_IN_PLACE = 0x2000
};

/* Parameter types. */
enum {
  FX_PARAM_LAYER = 0,
  FX_PARAM_SLIDER = 1,
  FX_PARAM_FIX_SLIDER = 2,
  FX_PARAM_ANGLE = 3,
  FX_PARAM_CHECKBOX = 4,
  FX_PARAM_COLOR = 5,
  FX_PARAM_POINT = 6,
  FX_PARAM_POPUP = 7,
  FX_PARAM_CUSTOM = 8,
  FX_PARAM_NO_DATA = 9
};

/* A definition's flags word (its first field): the module sets CHANGED after an event when
 * it changed the value. ui_flags: CONTROL asks for a custom area of ui_width x ui_height. */
enum { FX_PARAM_FLAG_CHANGED = 0x1 };
enum { FX_UI_FLAG_CONTROL = 0x2 };

/* Event types and the area kind of a custom control. */
enum { FX_EVENT_CLICK = 2, FX_EVENT_DRAG = 3, FX_EVENT_DRAW = 4 };
enum { FX_AREA_CONTROL = 2 };
enum { FX_WINDOW_EFFECT = 2 };

/* Fixed-point 16.16. */
typedef int32_t FxFixed;

/* Pixels: bytes alpha, red, green, blue in memory. */
typedef struct {
  uint8_t alpha, red, green, blue;
} FxPixel;

/* Rectangles: 16-bit top, left, bottom, right (bottom and right exclusive). */
typedef struct {
  int16_t top, left, bottom, right;
} FxRect;
/* 32-bit left, top, right, bottom. */
typedef struct {
  int32_t left, top, right, bottom;
} FxLRect;

/* An effect world: a picture of 32-bit pixels the host owns (or made by new_world). */
typedef struct {
  int32_t world_flags;   /* 2 for the host's pictures */
  int32_t width, height;
  int32_t reserved0;
  intptr_t rowbytes;
  FxPixel* data;
  FxRect extent_hint;    /* {0, 0, height, width} */
  void* platform_ref;    /* always null */
  void* reserved[2];
} FxWorld;

typedef struct {
  int32_t value;
  int32_t valid_min, valid_max;
  int32_t slider_min, slider_max;
  int32_t dephault;
} FxSliderDef;

typedef struct {
  FxFixed value;
  FxFixed valid_min, valid_max;
  FxFixed slider_min, slider_max;
  FxFixed dephault;
  int16_t precision;     /* decimals shown */
  int16_t display_flags;
} FxFixSliderDef;

typedef struct {
  FxFixed value;         /* degrees */
  FxFixed dephault;
} FxAngleDef;

typedef struct {
  int32_t value;
  int8_t dephault;
  int8_t reserved[3];
  const char* name;      /* the label beside the box */
} FxCheckboxDef;

typedef struct {
  FxPixel value;
  FxPixel dephault;
} FxColorDef;

typedef struct {
  FxFixed x_value, y_value;      /* pixels, handed to the module */
  FxFixed x_dephault, y_dephault; /* percent of the effect area */
  int32_t restrict_bounds;
} FxPointDef;

typedef struct {
  int32_t value;         /* counted from 1 */
  int16_t num_choices;
  int16_t dephault;
  const char* names;     /* "One|Two|Three" */
} FxPopupDef;

typedef struct {
  FxWorld world;         /* the layer's picture (checkout_param) */
} FxLayerDef;

/* A parameter definition. */
typedef struct {
  uint32_t flags;        /* FX_PARAM_FLAG_* */
  uint32_t ui_flags;     /* FX_UI_FLAG_* */
  int32_t ui_width, ui_height;
  int32_t param_type;    /* FX_PARAM_* */
  char name[32];
  int32_t reserved;
  union {
    FxLayerDef ld;
    FxSliderDef sd;
    FxFixSliderDef fd;
    FxAngleDef ad;
    FxCheckboxDef bd;
    FxColorDef cd;
    FxPointDef td;
    FxPopupDef pd;
  } u;
} FxParamDef;

typedef FxParamDef* FxParams[];

struct FxInData;

/* register_ui's record: events non-zero asks for custom-area events. */
typedef struct FxCustomUIInfo {
  int32_t events;
  int32_t reserved[3];
} FxCustomUIInfo;

/* The interaction callbacks, in their order. */
typedef struct {
  int32_t (*checkout_param)(void* effect_ref, int32_t index, int32_t time, int32_t time_step, uint32_t time_scale,
                            FxParamDef* out);
  int32_t (*checkin_param)(void* effect_ref, FxParamDef* param);
  int32_t (*add_param)(void* effect_ref, int32_t index, const FxParamDef* def);
  int32_t (*abort)(void* effect_ref);
  int32_t (*progress)(void* effect_ref, int32_t current, int32_t total);
  int32_t (*register_ui)(void* effect_ref, const FxCustomUIInfo* info);
  int32_t (*checkout_layer_audio)(void* effect_ref, int32_t index, int32_t start, int32_t duration, uint32_t scale,
                                  void** audio);
  int32_t (*checkin_layer_audio)(void* effect_ref, void* audio);
  int32_t (*get_audio_data)(void* effect_ref, void* audio, void** data, int32_t* samples);
  int32_t (*store_ref)(void* effect_ref, int32_t a, int32_t b, int32_t c, void** out);
  int32_t (*array_element)(const int32_t* array, int32_t index);
  int32_t (*nothing)(void* effect_ref);
  int32_t (*reserved[10])(void* effect_ref);
} FxInteractCallbacks;

/* The sampling record of the sample callbacks. */
typedef struct {
  const FxWorld* source;
  int32_t reserved[4];
} FxSampling;

typedef int32_t (*FxPixelFunc)(void* refcon, int32_t x, int32_t y, FxPixel* in, FxPixel* out);
typedef int32_t (*FxTraceFunc)(void* effect_ref);
/* What get_callback_addr answers: call it with the arguments of the callback asked for. */
typedef void (*FxAnyFunc)(void);

/* The utility callbacks, 71 entries in their order. */
typedef struct {
  FxTraceFunc begin_sampling;                                                               /* 0 */
  int32_t (*subpixel_sample)(void* effect_ref, FxFixed x, FxFixed y, const FxSampling* s, FxPixel* out); /* 1 */
  int32_t (*area_sample)(void* effect_ref, FxFixed x, FxFixed y, const FxSampling* s, FxPixel* out);     /* 2 */
  FxTraceFunc get_batch_func;                                                               /* 3 */
  FxTraceFunc end_sampling;                                                                 /* 4 */
  int32_t (*composite_rect)(void* effect_ref, const FxRect* rect, int32_t opacity, FxWorld* destination,
                            int32_t dest_x, int32_t dest_y, int32_t field, int32_t mode, const FxWorld* source); /* 5 */
  FxTraceFunc blend;                                                                        /* 6 */
  FxTraceFunc convolve;                                                                     /* 7 */
  int32_t (*copy)(void* effect_ref, const FxWorld* source, FxWorld* destination, const FxRect* source_rect,
                  const FxRect* dest_rect);                                                 /* 8 */
  int32_t (*fill)(void* effect_ref, const FxPixel* color, const FxRect* rect, FxWorld* world); /* 9 */
  FxTraceFunc gaussian_kernel;                                                              /* 10 */
  int32_t (*iterate)(void* effect_ref, int32_t progress_base, int32_t progress_final, const FxWorld* source,
                     const FxRect* rect, void* refcon, FxPixelFunc func, FxWorld* destination); /* 11 */
  int32_t (*premultiply)(void* effect_ref, int32_t forward, FxWorld* world);               /* 12 */
  FxTraceFunc premultiply_color;                                                            /* 13 */
  int32_t (*new_world)(void* effect_ref, int32_t width, int32_t height, int32_t flags, FxWorld* world); /* 14 */
  FxTraceFunc get_platform_refs;                                                            /* 15 */
  int32_t (*dispose_world)(void* effect_ref, FxWorld* world);                               /* 16 */
  int32_t (*iterate_origin)(void* effect_ref, int32_t progress_base, int32_t progress_final, const FxWorld* source,
                            const FxRect* rect, const int32_t* origin, void* refcon, FxPixelFunc func,
                            FxWorld* destination);                                          /* 17 */
  FxTraceFunc iterate_lut;                                                                  /* 18 */
  int32_t (*transfer_rect)(void* effect_ref, int32_t quality, int32_t flags, int32_t field, const FxRect* rect,
                           FxWorld* destination, const void* blend, const void* mask, const FxWorld* source); /* 19 */
  FxTraceFunc transform_world;                                                              /* 20 */
  void** (*new_handle)(size_t size);                                                        /* 21 */
  void* (*lock_handle)(void** handle);                                                      /* 22 */
  void (*unlock_handle)(void** handle);                                                     /* 23 */
  void (*dispose_handle)(void** handle);                                                    /* 24 */
  int32_t (*get_callback_addr)(void* effect_ref, int32_t quality, int32_t flags, int32_t id, FxAnyFunc* out); /* 25 */
  FxTraceFunc app;                                                                          /* 26 */
  double (*atan)(double);                                                                   /* 27 */
  double (*atan2)(double, double);
  double (*ceil)(double);
  double (*cos)(double);
  double (*exp)(double);
  double (*fabs)(double);
  double (*floor)(double);
  double (*fmod)(double, double);
  double (*hypot)(double, double);
  double (*log)(double);
  double (*log10)(double);
  double (*pow)(double, double);
  double (*sin)(double);
  double (*sqrt)(double);
  double (*tan)(double);
  int (*sprintf)(char*, const char*, ...);
  char* (*strcpy)(char*, const char*);
  double (*asin)(double);
  double (*acos)(double);
  FxTraceFunc ansi_reserved;                                                                /* 46 */
  int32_t (*rgb_to_hls)(void* effect_ref, const FxPixel* rgb, FxFixed hls[3]);              /* 47 */
  int32_t (*hls_to_rgb)(void* effect_ref, const FxFixed hls[3], FxPixel* rgb);              /* 48 */
  int32_t (*rgb_to_yiq)(void* effect_ref, const FxPixel* rgb, FxFixed yiq[3]);              /* 49 */
  int32_t (*yiq_to_rgb)(void* effect_ref, const FxFixed yiq[3], FxPixel* rgb);              /* 50 */
  int32_t (*luminance)(void* effect_ref, const FxPixel* rgb, int32_t* luminance);           /* 51 */
  int32_t (*hue)(void* effect_ref, const FxPixel* rgb, int32_t* hue);                       /* 52 */
  int32_t (*lightness)(void* effect_ref, const FxPixel* rgb, int32_t* lightness);           /* 53 */
  int32_t (*saturation)(void* effect_ref, const FxPixel* rgb, int32_t* saturation);         /* 54 */
  int32_t (*get_platform_data)(void* effect_ref, int32_t which, void** out);                /* 55 */
  int32_t (*device_context)(void* effect_ref, void* window, int32_t which, void** out);     /* 56 */
  size_t (*get_handle_size)(void** handle);                                                 /* 57 */
  FxTraceFunc reserved[13];                                                                 /* 58-70 */
} FxUtilityCallbacks;

/* The callback ids of get_callback_addr. */
enum { FX_CALLBACK_IDS = 30 };

/* The in-data record. */
typedef struct FxInData {
  const FxInteractCallbacks* inter;
  const FxUtilityCallbacks* utils;
  void* effect_ref;
  int32_t quality;        /* 0 draft, 1 high */
  int16_t version_major, version_minor;
  uint32_t serial_num;
  uint32_t appl_id;
  int32_t num_params;
  int32_t current_time, time_step, total_time, local_time_step;
  uint32_t time_scale;
  int32_t width, height;
  FxRect extent_hint;
  int32_t output_origin_x, output_origin_y;
  int32_t downsample_x_num, downsample_x_den, downsample_y_num, downsample_y_den;
  int32_t pixel_aspect_num, pixel_aspect_den;
  int32_t in_flags;
  void* global_data;
  void* sequence_data;
  void* frame_data;
} FxInData;

/* The out-data record. */
typedef struct {
  uint32_t my_version;
  int32_t reserved;
  void* global_data;
  int32_t num_params;
  int32_t reserved2;
  void* sequence_data;
  int32_t flat_sdata_size;
  int32_t reserved3;
  void* frame_data;
  int32_t width, height;
  int16_t origin_v, origin_h;   /* where the output's pixel (0, 0) lies in the request */
  uint32_t out_flags;
  char return_msg[256];
} FxOutData;

/* The context record of custom-area events. */
typedef struct {
  uint32_t signature[2];  /* FX_CONTEXT_SIGNATURE_0, _1 */
  int32_t window_type;    /* FX_WINDOW_EFFECT */
  int32_t reserved;
  void* native_window;
} FxContext;
#define FX_CONTEXT_SIGNATURE_0 0x56454658u /* "VEFX" */
#define FX_CONTEXT_SIGNATURE_1 0x43545831u /* "CTX1" */

/* An event of a custom area. */
typedef struct {
  int32_t event_type;     /* FX_EVENT_* */
  int32_t reserved;
  FxContext** context;
  struct {
    int32_t param_index;  /* the parameter's number */
    int32_t area;         /* FX_AREA_CONTROL */
    FxLRect current_frame; /* the area in window coordinates */
    FxRect frame;         /* {0, 0, height, width} */
    int32_t reserved[6];
  } effect_win;
  union {
    struct {
      FxLRect update_rect;
      int32_t depth;
    } draw;
    struct {
      uint32_t when;      /* milliseconds */
      int32_t x, y;       /* window coordinates */
      uint32_t modifiers; /* 1 */
      intptr_t continue_refcon[4];
      uint8_t send_drag;  /* the module sets it to hear the drag */
      uint8_t last_time;  /* 1 on the click that ends a drag */
      uint8_t reserved[6];
    } click;
  } u;
} FxEvent;

/* The entry procedure every module exports. */
typedef int32_t (*FxEntryProc)(int32_t selector, FxInData* in_data, FxOutData* out_data, FxParamDef* params[],
                               FxWorld* output, void* extra);
#define FX_DEFAULT_ENTRY "VelmoEffectMain"

#ifdef __cplusplus
}
#endif

#endif
