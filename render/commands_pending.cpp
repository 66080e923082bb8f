// Least bodies of the render and RAM player commands until render output and the RAM
// player are built; each says it was reached in the trace. Weak, so the real ones replace
// them.
#include "commands_pending.h"
#include "ramplayer.h"

#define PENDING [[gnu::weak]]

// The modal render dialog and its job.
PENDING void RunRenderDialog(LONG toRam) { DebugTraceQk("pending: RunRenderDialog %d", (int)toRam); }
// The Save Image dialog.
PENDING void RunSaveImageDialog(Document* document) { DebugTraceQk("pending: RunSaveImageDialog %s", document ? "document" : "ram"); }
// The Updating RAM job.
PENDING void RunUpdateRamJob() { DebugTraceQk("pending: RunUpdateRamJob"); }

// The active RAM player window's commands.
PENDING void RamPlayer::CloseActive() { DebugTraceQk("pending: RamPlayer::CloseActive"); }
PENDING void RamPlayer::SaveClip() { DebugTraceQk("pending: RamPlayer::SaveClip"); }
PENDING void RamPlayer::SaveClipAs() { DebugTraceQk("pending: RamPlayer::SaveClipAs"); }
PENDING void RamPlayer::ZoomIn(double x, double y, LONG resize) { DebugTraceQk("pending: RamPlayer::ZoomIn %g %g %d", x, y, (int)resize); }
PENDING void RamPlayer::ZoomOut(double x, double y, LONG resize) { DebugTraceQk("pending: RamPlayer::ZoomOut %g %g %d", x, y, (int)resize); }
PENDING void RamPlayer::ZoomToFit() { DebugTraceQk("pending: RamPlayer::ZoomToFit"); }
PENDING void RamPlayer::FitWindow() { DebugTraceQk("pending: RamPlayer::FitWindow"); }
PENDING void RamPlayer::EnterFullScreen() { DebugTraceQk("pending: RamPlayer::EnterFullScreen"); }
PENDING void RamPlayer::LeaveFullScreen() { DebugTraceQk("pending: RamPlayer::LeaveFullScreen"); }
PENDING LONG RamPlayer::ActiveIsFullScreen() { return 0; }
// No clip plays until the RAM player keeps clips: no window is active, its time is 0.
PENDING double RamPlayer::GetTime() { return 0.0; }
PENDING void RamPlayer::SetTime(double time) { DebugTraceQk("pending: RamPlayer::SetTime %g", time); }
PENDING void RamPlayer::DescribeActive(PaintEnvironment*) { DebugTraceQk("pending: RamPlayer::DescribeActive"); }
PENDING double RamPlayer::GetFrameRate() { return 0.0; }
PENDING void RamPlayer::SetFrameRate(double rate) { DebugTraceQk("pending: RamPlayer::SetFrameRate %g", rate); }
PENDING void RamPlayer::MarkFramesStale(Document*, double first, double last) {
  DebugTraceQk("pending: RamPlayer::MarkFramesStale %g %g", first, last);
}
PENDING RamPlayerWindow* RamPlayer::NextWindow(RamPlayerWindow*) { return nullptr; }
PENDING void RamPlayer::ActivateWindow(RamPlayerWindow*) { DebugTraceQk("pending: RamPlayer::ActivateWindow"); }
