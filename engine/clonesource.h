// Clone sampling: the calls of clone sources that the dabs and the paint objects make.
#pragma once

#include "qklib.h"

struct CloneRecord;
struct Document;
struct ObjectNode;

// The dab code tells the clone source where each dab lands (paint sources 3, 4, 5).
void FollowCloneSource(double x, double y);
// Fetches the record's source frame into CloneSourceBitmap.
void LoadCloneSourceFrame(CloneRecord* record);
// The record's channel group and its two channels, put into the object's channel group.
void AttachCloneChannels(CloneRecord* record, ObjectNode* object, LONG paintSource, double time);
// The clone part of a shape body; the reader attaches a new record to the slot (or none).
int WriteCloneRecord(QkFileInfo* file, const CloneRecord* record);
int ReadCloneRecord(QkFileInfo* file, CloneRecord** slot, ObjectNode* object);

// The source point chosen with the clone-source pick; the marker of the clone source in the
// source document's windows (during a stroke or not), and taking the markers away.
void SetCloneSource(Document* document, double x, double y);
void DrawCloneSourceMarker(double x, double y, LONG duringStroke);
void ClearCloneMarkers();
