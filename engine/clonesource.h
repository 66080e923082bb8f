// Clone sampling: three paint sources take their colour from a picture instead of the paint
// colour. RubThrough paints the source frame at the same place, Clone paints it shifted by the
// distance between a source point and the first dab of the stroke, Clone Aligned keeps that
// shift for later strokes. The source is a frame of this or another open document, fetched
// into CloneSourceBitmap from a frame buffer, the footage or a render of the other document.
#pragma once

#include "document/channels.h"
#include "engine/paintcontext.h"
#include "qklib.h"

struct Document;
struct ObjectNode;

enum : ULONG {
  CLONE_ANCHORED = 0x1,       // the anchor is set
  CLONE_ANCHOR_TIMED = 0x2,   // the anchor time is set
  CLONE_FOLLOWS_TIME = 0x4,   // the source frame follows the document's time
};

// The clone source of a paint object (and, without channels, the tools' current settings).
struct CloneRecord {
  Document* sourceDocument;
  double sourceX, sourceY;  // in source-document pixels: the values of Source X and Source Y
  double anchorX, anchorY;  // the destination point of the source point: the first dab
  double sourceTime, anchorTime;
  ULONG flags;              // CLONE_*
  ChannelGroup channels;    // "Rubthrough", "Clone" or "Clone Aligned", id 44
  Channel sourceXChannel, sourceYChannel;
  ChannelGroup* ownerGroup;  // the object's group the clone group sits in
};

extern CloneRecord CurrentCloneSettings;
// The record being painted with: a shape's while it renders, else the current settings.
extern CloneRecord* CurrentCloneRecord;
// The fetched source frame, and what it was fetched for.
extern QkBitmap* CloneSourceBitmap;

// The fields a new object takes from the settings and gives back (document, point, anchor,
// times, flags), from one record into another.
void CloneCopySettings(CloneRecord* to, const CloneRecord* from);
// The record's group and its two channels, put into the object's channel group after its
// last sub-group (or at the head).
void AttachCloneChannels(CloneRecord* record, ObjectNode* object, LONG paintSource, double time);
// The dab code tells the clone source where each dab lands (paint sources 3, 4, 5).
void FollowCloneSource(double x, double y);
// Fetches the record's source frame into CloneSourceBitmap; the record becomes the one
// painted with.
void LoadCloneSourceFrame(CloneRecord* record);
// The same, rendering the source document where no buffer holds the frame.
void RenderCloneSourceFrame(CloneRecord* record);
// The cached source frame is stale (its document was painted or its footage changed).
void ForgetCloneSourceFrame(Document* document);
void CloneSourceListener(ULONG flags, void* userData);

void RubThroughKernel(LONG x, LONG y, PaintContext* context);
void CloneKernel(LONG x, LONG y, PaintContext* context);
void CloneAlignedKernel(LONG x, LONG y, PaintContext* context);
void SampleCloneSourceBilinear(double x, double y, double* r, double* g, double* b, double* alpha);

// The source frame the record paints from, as the Modes palette's Frame text shows it: the
// source time, plus the document time since painting began when the frame follows the time;
// the placeholder without a source or a current document, or past the source's last frame.
// out holds at least 32 bytes.
char* CloneSourceTimeText(const CloneRecord* record, char* out);
// The clone-source tool's pick: the source point in the document.
void SetCloneSource(Document* document, double x, double y);
// The marker in the source document's windows.
void DrawCloneSourceMarker(double x, double y, LONG duringStroke);
void ClearCloneMarkers();
// One named node per document that may serve as a source; each node's ln_Data is its
// document. Free the nodes with FreeMemoryQk (their names with FreeNodeNameQk).
void ListCloneSourceDocuments(List* list);
// 0 when objects of other documents clone from the document and the user keeps it.
LONG ReleaseCloneSourceDocument(Document* document);

// The clone part of a shape body; the reader attaches a new record to the slot (or none).
int WriteCloneRecord(QkFileInfo* file, const CloneRecord* record);
int ReadCloneRecord(QkFileInfo* file, CloneRecord** slot, ObjectNode* object);
// The CDOC chunks: one per document the document's objects clone from; 0 when a write
// failed.
LONG WriteCloneSourceDocuments(QkFileInfo* file, Document* document);
int WriteCloneSourceDocument(QkFileInfo* file, Document* document);
// Reads one CDOC chunk (the file at its data, length bytes) and opens its document, looked
// for beside the project too; 0 when it cannot.
LONG LoadCloneSourceDocuments(QkFileInfo* file, LONG length, QkFileSpec projectSpec);
