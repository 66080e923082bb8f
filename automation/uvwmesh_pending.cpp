// Least bodies until the 3D link is built; weak, so the real ones replace them.
#include "document/document_services.h"

// Will free the document's texture-coordinate mesh lines.
[[gnu::weak]] void ClearUvwMesh(Document*) {}
// Will tell the attached 3D client that the document closes.
[[gnu::weak]] void DisconnectMaxClient(Document*) {}
