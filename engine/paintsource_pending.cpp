// Least bodies of the gradient and clone-source calls the dabs and the paint objects make,
// until gradients and clone sources are built; each says it was reached in the trace.
// Weak, so the real ones replace them.
#include "core/chunkio.h"
#include "document/objects.h"
#include "document/project.h"
#include "engine/clonesource.h"
#include "engine/engine.h"
#include "engine/gradient.h"

#define PENDING [[gnu::weak]]

namespace {
// A group for the record's channels under the object, so its visibility flags can be set.
void AttachEmptyGroup(ChannelGroup* group, ObjectNode* object, const char* name) {
  if (!object || group->node.mln_Succ) return;
  InitChannelGroup(group, object->channels, name);
  SetChannelOwner(group, object, OWNER_SHAPE_CHANNEL);
}
}  // namespace

// Will anchor the clone source at the first dab and fetch its frame.
PENDING void FollowCloneSource(double, double) {}
// Will read or render the source frame into CloneSourceBitmap.
PENDING void LoadCloneSourceFrame(CloneRecord*) { DebugTraceQk("pending: LoadCloneSourceFrame"); }
// Will make the clone group with its Source X and Source Y channels.
PENDING void AttachCloneChannels(CloneRecord* record, ObjectNode* object, LONG, double) {
  if (record) AttachEmptyGroup(&record->channels, object, "Clone");
}
// Will write the source index, anchor, times and flags; until then no clone data is kept.
PENDING int WriteCloneRecord(QkFileInfo* file, const CloneRecord*) { return WriteLongBE(file, -1); }
// Will build the record; until then the fields are read past (version 2.10 and later form;
// version 1.0 has no clone part).
PENDING int ReadCloneRecord(QkFileInfo* file, CloneRecord**, ObjectNode*) {
  if (ProjectFileVersion.major == 1 && ProjectFileVersion.minor == 0) return 1;
  LONG source = 0, flags = 0;
  double v = 0;
  if (ReadLongBE(file, &source) != 4) return 0;
  if (source == -1) return 1;
  DebugTraceQk("pending: ReadCloneRecord");
  for (int i = 0; i < 4; ++i)
    if (ReadDoubleField(file, &v) < 0) return 0;
  return ReadLongBE(file, &flags) == 4;
}

// Will anchor the clone source of the next objects at the point of the document.
PENDING void SetCloneSource(Document*, double x, double y) { DebugTraceQk("pending: SetCloneSource %g %g", x, y); }
// Will show where the clone source samples, in the source document's windows.
PENDING void DrawCloneSourceMarker(double, double, LONG) {}
PENDING void ClearCloneMarkers() {}

// Will build the gradient group with its four point channels.
PENDING void GradientCreateChannels(Gradient* gradient, ObjectNode* object) {
  if (gradient) AttachEmptyGroup(&gradient->channels, object, "Gradient");
}
// Will copy the type, points and tags.
PENDING int GradientCopy(const Gradient*, Gradient*, LONG, LONG) { return 1; }
PENDING void GradientSetTime(Gradient*, double) {}
// Will compute the ramps and coefficients of the gradient kernels.
PENDING void GradientSetup(Gradient*, double, double, double, double, double) { DebugTraceQk("pending: GradientSetup"); }
PENDING void GradientApplyDirection(ObjectNode*) {}
// Will write the type, direction and tags; until then no gradient data is kept.
PENDING int GradientWrite(QkFileInfo* file, const Gradient*) { return WriteLongBE(file, -1); }
// Will build the gradient; until then the fields are read past (version 2.2 and later form).
PENDING int GradientRead(QkFileInfo* file, Gradient**, ObjectNode*) {
  LONG type = 0, skip = 0, count = 0;
  if (ReadLongBE(file, &type) != 4) return 0;
  if (type == -1) return 1;
  DebugTraceQk("pending: GradientRead");
  if (ReadLongBE(file, &skip) != 4 || ReadLongBE(file, &skip) != 4) return 0;
  for (int list = 0; list < 2; ++list) {
    if (ReadLongBE(file, &count) != 4 || count < 0) return 0;
    for (LONG i = 0; i < count; ++i)
      if (ReadLongBE(file, &skip) != 4 || ReadLongBE(file, &skip) != 4) return 0;
  }
  return 1;
}
