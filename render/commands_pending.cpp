// Least bodies of the RAM player's commands until loading into, updating and saving from RAM
// and the RAM player window are built; each says it was reached in the trace. Weak, so the
// real ones replace them.
#include "commands_pending.h"
#include "ramplayer.h"

#define PENDING [[gnu::weak]]

// The Updating RAM job.
PENDING void RunUpdateRamJob() { DebugTraceQk("pending: RunUpdateRamJob"); }
// The Load into RAM dialog.
PENDING void RunLoadIntoRamDialog(Document*) { DebugTraceQk("pending: RunLoadIntoRamDialog"); }

// Saving from RAM.
PENDING void RamPlayer::SaveClip() { DebugTraceQk("pending: RamPlayer::SaveClip"); }
PENDING void RamPlayer::SaveClipAs() { DebugTraceQk("pending: RamPlayer::SaveClipAs"); }
// The RAM player window: its view, zoom and screen mode.
PENDING void RamWindowRedraw(RamPlayerWindow*) { DebugTraceQk("pending: RamWindowRedraw"); }
PENDING void RamPlayer::ZoomIn(double x, double y, LONG resize) { DebugTraceQk("pending: RamPlayer::ZoomIn %g %g %d", x, y, (int)resize); }
PENDING void RamPlayer::ZoomOut(double x, double y, LONG resize) { DebugTraceQk("pending: RamPlayer::ZoomOut %g %g %d", x, y, (int)resize); }
PENDING void RamPlayer::ZoomToFit() { DebugTraceQk("pending: RamPlayer::ZoomToFit"); }
PENDING void RamPlayer::FitWindow() { DebugTraceQk("pending: RamPlayer::FitWindow"); }
PENDING void RamPlayer::EnterFullScreen() { DebugTraceQk("pending: RamPlayer::EnterFullScreen"); }
PENDING void RamPlayer::LeaveFullScreen() { DebugTraceQk("pending: RamPlayer::LeaveFullScreen"); }
PENDING LONG RamPlayer::ActiveIsFullScreen() { return 0; }
PENDING void RamPlayer::ActivateWindow(RamPlayerWindow*) { DebugTraceQk("pending: RamPlayer::ActivateWindow"); }
