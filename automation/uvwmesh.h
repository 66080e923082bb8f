// The texture-coordinate mesh a 3D client hands over: its triangles merged into unique edges,
// kept as the document's mesh lines in document pixels, and drawn over the document windows
// that show it in the mesh colour, from a mask each window keeps until its view changes.
#pragma once

#include <cstdint>

#include "qklib.h"

struct Document;
struct DocumentWindow;
struct DisplayCompositor;

// One mesh line of a document (in Document::uvwMesh), document pixels.
struct UvwLine {
  Node node;
  float x1, y1, x2, y2;
};

// Adds the edge between two texture coordinates (0..1 across the document's width and down
// its height; outside values are kept) to the edges being collected for the document: ends
// that fall on one 1/64 pixel are one vertex, and an edge already collected (either way
// round) or of one vertex is left out. A coordinate that is no finite number adds nothing.
void AddUvwMeshEdge(Document* document, float u1, float v1, float u2, float v2);
// Makes the collected edges the document's mesh lines (appended to what it has), shows the
// mesh in the current window when it is on the document, redraws the document and posts the
// document-state change; also when nothing was collected.
void FinishUvwMesh(Document* document);
// Empties the document's mesh lines and adds the edges of n triangles (six floats each: u1,
// v1, u2, v2, u3, v3), then finishes. Triangles with a coordinate that is no finite number
// are left out.
void SetUvwMeshTriangles(Document* document, LONG n, const float* triangles);
// Empties the mesh lines; the windows that showed them stop and are redrawn; posts the
// document-state change. Nothing when the document has no mesh lines.
void ClearUvwMesh(Document* document);
// Reads n triangles from the shared memory the client named (n x 24 bytes: six
// little-endian 32-bit floats a triangle) and makes them the mesh, after emptying the mesh
// lines; the mesh is finished even when the memory cannot be read (its lines then empty).
void ReadUvwMeshFromSharedMemory(Document* document, LONG n, const char* name);
// The document goes: its mesh, and any edges still being collected, are freed.
void FreeUvwMesh(Document* document);
// Over every rectangle the window compositor recomposes: the window's mesh in the mesh
// colour, from its mask (rebuilt when the view changed), when the window shows the mesh.
void DrawMeshOverlay(DocumentWindow* window, const DisplayCompositor* compositor);

// The largest number of triangles a client may hand over in one go.
constexpr LONG kMaxUvwTriangles = 1 << 24;
