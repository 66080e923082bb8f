#include "ramplayer.h"

#include "document/document_services.h"
#include "timeline/timeline_services.h"

RamPlayerWindow* RamPlayerActive = nullptr;

// The RAM player comes with the render output; until then it has no windows to close and
// no frames to keep current, so it listens to nothing.
void RamPlayer::CloseAll() {}
void AddRamPlayerListener() {}
void RunLoadIntoRamDialog(Document*) {}

void InstallRenderServices() {
  DocumentServices.IsRamPlayerActive = []() -> LONG { return RamPlayerActive != nullptr; };
  DocumentServices.RamPlayerMarkFramesStale = RamPlayer::MarkFramesStale;
  DocumentServices.RunLoadIntoRamDialog = RunLoadIntoRamDialog;
  DocumentServices.RamPlayerDescribeActive = RamPlayer::DescribeActive;
  TimelineServices.RamPlayerGetTime = RamPlayer::GetTime;
  TimelineServices.RamPlayerSetTime = RamPlayer::SetTime;
  TimelineServices.RamPlayerGetFrameRate = RamPlayer::GetFrameRate;
}
