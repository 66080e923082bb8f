// Project files: one document in a chunk file (magic VDOC): its header (VLMO), its footage
// (CLIP), output format (OPFT), clone-source documents (CDOC), edited footage frames not yet
// committed (FRMS), its objects front to back (OBJT) and its channels (CHNL with CTAN and
// CIPL, CHHD). Opening reads one into a new document; importing reads its objects and
// channels into the current one; saving writes a new file beside the old one and only
// replaces it when every byte was written.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "qklib.h"

struct Channel;
struct Document;
struct ObjectNode;

// Opens a project file into a new document with a window; 0 on failure, with *isProject
// telling whether the file was recognised as a project file at all (also when reading it
// then failed). A damaged project shows "Bad File Format!!" and leaves no document.
int OpenProjectFile(QkFileSpec spec, LONG* isProject);
int ReadProject(QkFileInfo* file, QkFileSpec spec, LONG* isProject);
// The project's objects and channels into the current document (without one: Open);
// withUndo records the step "Import Project". 1 on success.
int ImportProjectFile(QkFileSpec spec, LONG withUndo);
// Writes the document; on success the document is unchanged since and the spec becomes its
// project file. A failed save says "Save failed" and leaves the old file as it was.
int SaveProject(Document* document, QkFileSpec spec);

// One object (a group's members nested in its body); a null object writes nothing.
int WriteObjectChunk(QkFileInfo* file, ObjectNode* object);
// One OBJT body of length bytes: the object made, read and put into the group object (or,
// without one, at the back of the current document's list).
int ReadObjectList(QkFileInfo* file, ObjectNode* parent, LONG length);
// A channel with its keys (CHNL, with CTAN and CIPL when its keys need them), or the time
// range and track state of a channel without a value (CHHD); the path is written from
// *previous, which becomes the channel.
int WriteChannelChunk(QkFileInfo* file, Channel* channel, Channel** previous);
int WriteChannelHeaderChunk(QkFileInfo* file, Channel* channel, Channel** previous);
// The chunks back: the channel found, or null when the path names none (the chunk is left
// for the caller to skip).
Channel* ReadChannelChunk(QkFileInfo* file, LONG length, Channel** previous, const char* const* aliases);
Channel* ReadChannelHeaderChunk(QkFileInfo* file, LONG length, Channel** previous, const char* const* aliases);

// The chunks kept for an object whose effect's plug-in is missing: the project's CHNL chunk
// (with the CTAN and CIPL after it) or CHHD chunk of each channel the effect would have made,
// its path taken from the object's channel group, written back with the object.
struct KeptChannelChunk {
  char id[4];
  std::string path;  // below the object's group
  std::vector<UBYTE> body;  // after the path
  std::vector<std::pair<std::array<char, 4>, std::vector<UBYTE>>> trailers;
};
struct KeptChannelChunks {
  std::vector<KeptChannelChunk> chunks;
};
void FreeKeptChannels(ObjectNode* object);

// The folder the project file is in, where its footage and clone sources are looked for when
// they are not where they were (null without a project).
QkFileSpec ProjectFolderSpec(QkFileSpec project);

// The VLMO body, 392 bytes: its fields between file order (big-endian) and this machine's.
enum : LONG { PROJECT_HEADER_BYTES = 392 };
void SwapProjectHeader(UBYTE* header);
// The FRMS body: the clip's edit table and its edited frames (bitmaps of the document's size)
// into temporary files of the clip.
int ReadEmbeddedFrames(QkFileInfo* file, QkClip* clip, QkBitmap* bitmap);
// 1 for an object the import marked (clearing the mark): the filter of the import's undo.
LONG ImportedObjectFilter(ObjectNode* object);

// What the readers of a project's parts test while a project is read: the file's version
// (major, minor), its save mode, the scale an import applies and the first object id an
// import gives the document's own channels anew.
struct ProjectVersion {
  LONG major, minor;
};
extern ProjectVersion ProjectFileVersion;
extern LONG ProjectSaveMode;
extern double ImportScale[2];
extern LONG ImportIdBase;

// The version this program writes.
constexpr ProjectVersion CurrentProjectVersion = {2, 11};
// The file being read is of the version or later.
bool ProjectVersionAtLeast(LONG major, LONG minor);
// Bytes left in the innermost chunk being read (what a count read there may claim at most);
// the file's rest outside a read.
LONG ProjectChunkLeft(QkFileInfo* file);

// What a group whose stored id is refused holds until the whole file is read: no channel
// chunk can name it (paths take no sign), and the group is then numbered afresh, above every
// id the file gave.
constexpr LONG UNNUMBERED_ID = -1;
// Whether a group of the object being read (a curve point, a gradient tag) may take the id
// its body stores: not below 0, and not one the object or another of its groups took
// already (a second group of the id would take the first one's channels). 1 takes it.
int ClaimStoredId(LONG id);
