/*
 * Ties the names in a list to files in the user's folder: a name is checked before a path is built
 * from it, and a folder scan adds the names of the files it accepts. Two tables last for the whole
 * run: the nodes made for each list, keyed by the list's address, and the paths that could not be
 * kept aside. Code that adds or frees nodes has to update the first, because FreeForgottenSetNames
 * frees what it holds that the list does not. Writing goes through CreateSetFile, which refuses
 * the paths in the second table, and then FinishSetFile.
 */
#include "core/setnames.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// Every node made for each list, so that nodes a list lost to a NewList are found again.
std::map<const List*, std::vector<Node*>>& Made() {
  static std::map<const List*, std::vector<Node*>> made;
  return made;
}

void Forget(const List* list, Node* node) {
  auto& nodes = Made()[list];
  nodes.erase(std::remove(nodes.begin(), nodes.end(), node), nodes.end());
}

void FreeNode(Node* node) {
  // The name hangs on the node, so it goes first; the node must already be out of its list.
  FreeNodeNameQk(node);
  FreeMemoryQk(node);
}

bool Contains(const List* list, const Node* node) {
  // A null lh_TailPred marks a list NewList has not touched, whose other fields cannot be walked.
  // In a made list the end marker is the node without a successor, hence the ln_Succ test in the
  // loops here.
  if (!list->lh_TailPred) return false;
  for (Node* n = list->lh_Head; n && n->ln_Succ; n = n->ln_Succ)
    if (n == node) return true;
  return false;
}

void MakeList(List* list) {
  if (!list->lh_TailPred) NewList(list);
}

std::vector<std::string>& Untouchable() {
  static std::vector<std::string> files;
  return files;
}

}  // namespace

int IsValidSetName(const char* name) {
  if (!name || !*name || name[0] == '.') return 0;
  if (strchr(name, '/') || strchr(name, '\\') || strstr(name, "..")) return 0;
  // The cast matters where char is signed: bytes from 0x80 up would be negative and fail the test,
  // and with them every UTF-8 name that is not plain ASCII.
  for (const char* p = name; *p; ++p)
    if ((unsigned char)*p < 0x20 || *p == 0x7f) return 0;
  return 1;
}

void CopySetName(char* out, size_t size, const char* text) {
  if (!out || !size) return;
  size_t n = text ? strlen(text) : 0;
  // With a two-byte character at bytes 29 and 30, n starts at 30, finds a continuation byte there
  // and steps back to 29, so the whole character is dropped.
  if (n > (size_t)SET_NAME_CHARS) {
    n = SET_NAME_CHARS;
    // Back to the start of a character: continuation bytes are 10xxxxxx.
    while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) --n;
  }
  if (n >= size) n = size - 1;
  if (n) memcpy(out, text, n);
  out[n] = 0;
}

QkFileSpec SetFolderSpec(const char* folder, int create) {
  QkEnvironment* env = GetEnvironmentQk();
  if (!env || !env->userFolder || !folder) return nullptr;
  QkFileSpec spec = MakeFileSpecInQk(env->userFolder, folder);
  if (spec && create) CreateDirQk(spec);
  return spec;
}

QkFileSpec SetFileSpec(const char* folder, const char* name) {
  if (!IsValidSetName(name)) return nullptr;
  QkFileSpec dir = SetFolderSpec(folder, 0);
  if (!dir) return nullptr;
  QkFileSpec spec = MakeFileSpecInQk(dir, name);
  FreeFileSpecQk(dir);
  return spec;
}

Node* FindSetName(List* list, const char* name) {
  if (!list || !name || !list->lh_TailPred) return nullptr;
  for (Node* n = list->lh_Head; n && n->ln_Succ; n = n->ln_Succ)
    if (n->ln_Name && strcasecmp(n->ln_Name, name) == 0) return n;
  return nullptr;
}

int AddSetName(List* list, const char* name) {
  if (!list || !name) return 0;
  MakeList(list);
  if (FindSetName(list, name)) return 1;
  auto* n = static_cast<Node*>(AllocMemoryQk(sizeof(Node), 1));
  if (!n) return 0;
  // Until the name is set the node is in neither the list nor Made, so a failure has only the node
  // itself to free.
  if (!AddName(n, name)) {
    FreeMemoryQk(n);
    return 0;
  }
  AddTail(list, n);
  Made()[list].push_back(n);
  return 1;
}

void RemoveSetName(List* list, const char* name) {
  Node* n = FindSetName(list, name);
  if (!n) return;
  // Unlinked and forgotten before it is freed, so neither the list nor Made keeps a dangling
  // pointer. The name passed in may be the node's own, as it is not read after the search.
  Remove(n);
  Forget(list, n);
  FreeNode(n);
}

void FreeSetNames(List* list) {
  if (!list || !list->lh_TailPred) return;
  while (Node* n = RemHead(list)) {
    Forget(list, n);
    FreeNode(n);
  }
}

void FreeForgottenSetNames(List* list) {
  auto& nodes = Made()[list];
  for (size_t i = 0; i < nodes.size();) {
    // After a NewList the list is empty, so each node of the earlier run fails this test and is
    // freed. The index stays put after an erase because the next node moves into that slot.
    if (Contains(list, nodes[i])) {
      ++i;
      continue;
    }
    FreeNode(nodes[i]);
    nodes.erase(nodes.begin() + (long)i);
  }
}

const char* SetNameAt(List* list, LONG n) {
  if (!list || !list->lh_TailPred || n < 0) return nullptr;
  for (Node* node = list->lh_Head; node && node->ln_Succ; node = node->ln_Succ)
    if (n-- == 0) return node->ln_Name;
  return nullptr;
}

void KeepSetFileAside(QkFileSpec spec, LONG why, LONG maxBytes) {
  // The path is stored as text, so the entry outlives the caller's spec and matches any later spec
  // that gives the same text.
  if (spec && !KeepUnusableFileQk(spec, why, maxBytes)) Untouchable().push_back(FileSpecToDosQk(spec));
}

bool SetFileUntouchable(QkFileSpec spec) {
  const auto& v = Untouchable();
  return spec && std::find(v.begin(), v.end(), FileSpecToDosQk(spec)) != v.end();
}

int LoadStartupSet(List* list, const char* current, int (*load)(const char* name)) {
  const char* named = FindSetName(list, current) ? current : SetNameAt(list, 0);
  // A copy, so the name stays readable even if load changes the list it came from.
  const std::string first = named ? named : "";
  if (!first.empty() && load(first.c_str())) return 1;
  // Avoids trying the same file twice. If current is not listed and the list starts with "Chalk",
  // the order is "Chalk", then "Default".
  return first != "Default" && load("Default");
}

int DeleteSetFile(const char* folder, const char* name) {
  OwnedFileSpec spec(SetFileSpec(folder, name));
  if (!spec.spec) return 0;
  if (!FileExistsQk(spec.spec)) return 1;
  return DeleteFileQk(spec.spec);
}

namespace {

struct Scan {
  List* list;
  LONG maxBytes;
  bool (*isSet)(QkFileInfo*);
};

int ScanOne(QkFileSpec file, ULONG, void* user) {
  const Scan* scan = static_cast<const Scan*>(user);
  char name[256];
  GetFileNameQk(file, name);
  // Checked before opening, so hidden and temporary files with a leading dot are never read.
  if (!IsValidSetName(name) || IsDirectoryQk(file)) return 1;
  // Only regular files of a set's size: a FIFO here would block the scan for ever.
  QkFileInfo* f = OpenSettingsFileQk(file, scan->maxBytes);
  if (!f) return 1;
  const bool ok = scan->isSet(f);
  CloseFileQk(f);
  if (ok) AddSetName(scan->list, name);
  return 1;
}

}  // namespace

void ScanSetFolder(List* list, const char* folder, LONG maxBytes, bool (*isSet)(QkFileInfo* file)) {
  // Names already in the list stay, and the scan adds to them; a file that has gone does not lose
  // its entry here.
  FreeForgottenSetNames(list);
  MakeList(list);
  OwnedFileSpec dir(SetFolderSpec(folder, 1));
  if (!dir.spec) return;
  Scan scan{list, maxBytes, isSet};
  EnumFilesQk(dir.spec, ScanOne, &scan, 0);
  // AddSetName appends at the tail, so one sort after the scan puts everything in order.
  Sort_List(list);
}

QkFileInfo* CreateSetFile(const char* folder, const char* name, ULONG type, const char* errorText) {
  OwnedFileSpec spec(SetFileSpec(folder, name));
  // An invalid name gives a null spec, which passes this test, skips the creation below and ends
  // in the error message.
  if (SetFileUntouchable(spec.spec)) {
    DebugTraceQk("%s was not kept aside: not written over", FileSpecToDosQk(spec.spec));
    return nullptr;
  }
  OwnedFileSpec dir(SetFolderSpec(folder, 1));
  QkFileInfo* f = spec.spec && dir.spec ? CreateFileQk(spec.spec, QK_WRITE, type, QK_FOURCC('Q', 'Z', 'R', 'V')) : nullptr;
  if (!f) UserFileErrorQk(errorText, spec.spec);
  return f;
}

int FinishSetFile(QkFileInfo* file, bool written, const char* errorText) {
  if (!file) return 0;
  // Copied first, because the messages below name the file after it has been closed or discarded.
  OwnedFileSpec spec(CopyFileSpecQk(GetFileSpecOfQk(file)));
  if (!written) {
    DiscardFileQk(file);
    UserFileErrorQk(errorText, spec.spec);
    return 0;
  }
  if (!CloseFileQk(file)) {
    UserFileErrorQk(errorText, spec.spec);
    return 0;
  }
  return 1;
}

QkFileInfo* OpenSetFile(QkFileSpec spec, LONG maxBytes, bool startup) {
  QkFileInfo* f = OpenSettingsFileQk(spec, maxBytes);
  if (f) return f;
  // Read straight after the failed open, before another file call can replace the reason.
  const LONG why = FileErrorQk();
  if (startup) KeepSetFileAside(spec, why, maxBytes);
  else ReportRefusedFileQk(spec, why, maxBytes);
  return nullptr;
}

void RefuseSetFile(QkFileSpec spec, QkFileInfo* file, LONG why, LONG maxBytes, bool startup) {
  // The size has to be read while the file is open; the close then comes before any attempt to
  // keep the file aside.
  const bool empty = FileSizeQk(file) == 0;
  CloseFileQk(file);
  if (!startup) ReportRefusedFileQk(spec, why, maxBytes);
  else if (!empty) KeepSetFileAside(spec, why, maxBytes);
}
