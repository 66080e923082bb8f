/*
 * Pairs the palette titles with their string ids in one block for RegisterStringBlock.
 */
#include "timeline/timeline_strings.h"

namespace {

const StringEntry kTimeline[] = {
    {STR_FRAME_CONTROLS_TITLE, "Frame Controls"},
    {STR_TIMELINE_TITLE, "Timeline"},
    {STR_FILM_STRIP_TITLE, "Film Strip"},
};

}  // namespace

const StringBlock TimelineStrings = {kTimeline, sizeof kTimeline / sizeof kTimeline[0]};
