// qklib.h - the platform library under Velmo.
//
// The program talks to the desktop, the files, the clock and the processors only through
// this header, which pulls in every topic of the library (a file may include only the topics
// it uses instead). Records the program reads directly are plain structs; the rest are
// opaque. Calls return a success flag or a pointer that is null on failure, and take their
// optional arguments as tag lists ended by TAG_DONE. The calls that drive the program for
// tests are apart, in qk_drive.h.
#pragma once

#include "qk_types.h"

#include "qk_tags.h"
#include "qk_mem.h"
#include "qk_list.h"
#include "qk_strings.h"
#include "qk_time.h"
#include "qk_files.h"
#include "qk_bitmap.h"
#include "qk_shm.h"
#include "qk_core.h"
#include "qk_jobs.h"
#include "qk_mp.h"
#include "qk_font.h"
#include "qk_palette.h"
#include "qk_winpos.h"
#include "qk_draw.h"
#include "qk_menu.h"
#include "qk_keys.h"
#include "qk_requester.h"
#include "qk_clip.h"
#include "qk_output.h"
#include "qk_video.h"
#include "qk_plugin.h"
#include "qk_bus.h"
