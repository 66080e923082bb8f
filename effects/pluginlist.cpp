/*
 * Builds the list of available effects and the Effects menu together, so that each PluginEntry
 * registered here also has a menu item pointing back at it. A folder scan passes file after file
 * to ProbePluginFile: an own-interface module is loaded and questioned in a child process that
 * answers with a block of bytes, while Photoshop and After Effects plug-ins are judged from their
 * resources without running any code. Built-in effect procedures are questioned directly in this
 * process. All these routes end in AddPluginMenuEntry, which uses the list, menu, next item id and
 * current file held in the shared PluginScanRecord. Sorting works on the finished menu through the
 * items' entry pointers, and FreePluginList takes items and entries down again.
 */
#include "effects/pluginlist.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/textutil.h"
#include "effects/native.h"

List PluginList;

namespace {

// The category used when an own-interface description or a PiMI text is empty, and when a PiPL has
// no category property.
const char kOther[] = "Other";
// What a module may declare and still be taken for one of this system.
constexpr LONG kMostEffects = 256;
// Cursor::Text rejects anything longer, so every text sent by the child must be cut to this first,
// as ModuleText does and as ProbeInChild does for the loader's error.
constexpr size_t kLongestText = 255;
// PiPL properties a resource may hold.
constexpr LONG kMostProperties = 1024;

// Serves both as the file type of own-interface modules and as the type of the resource that
// declares their version.
const ULONG kTypeQfx = QK_FOURCC('Q', 'F', 'X', ' ');

// Null equals nothing, not even another null.
bool SameText(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

char* Copy(const char* text) { return DuplicateString(text ? text : ""); }

// The menu shows "&" as it is written.
std::string MenuText(const char* text) {
  std::string out;
  for (const char* p = text; p && *p; ++p) {
    // "Black & White" goes to the menu as "Black && White". The entry keeps the plain text, so
    // lookups in the list compare names without the doubling, while submenu lookups must use the
    // doubled form.
    if (*p == '&') out += '&';
    out += *p;
  }
  return out;
}

// A duplicate needs both category and name to match, ignoring case; callers then keep the entry
// registered first. The walk ends at the node without a successor, which is the list's own tail
// and not an entry.
bool EntryExists(List* list, const char* category, const char* name) {
  for (Node* n = list->lh_Head; n && n->ln_Succ; n = n->ln_Succ) {
    auto* e = reinterpret_cast<PluginEntry*>(n);
    if (SameText(e->category, category) && SameText(e->name, name)) return true;
  }
  return false;
}

PluginEntry* NewEntry(LONG kind) {
  auto* e = static_cast<PluginEntry*>(AllocMemoryQk(sizeof(PluginEntry), 1));
  if (e) e->kind = kind;
  return e;
}

// The entry's kind must still be right when this runs, because it alone tells that the data is a
// Photoshop record with a list of owned parameters to free before the block itself.
void FreeKindData(PluginEntry* e) {
  if (!e->kindData) return;
  if (e->kind == PLUGIN_KIND_PHOTOSHOP) {
    auto* data = static_cast<PhotoshopFilterData*>(e->kindData);
    // Each parameter is unlinked before it is freed, so the loop never reads a link from freed
    // memory.
    while (MinNode* n = RemHead(&data->parameters)) {
      auto* p = reinterpret_cast<InterpretedParameter*>(n);
      FreeMemoryQk(p->label);
      FreeMemoryQk(p->choices);
      FreeMemoryQk(p);
    }
  }
  FreeMemoryQk(e->kindData);
  e->kindData = nullptr;
}

// Touches neither the list nor the menu: an entry that was registered must be taken out of both
// first, as FreePluginList does.
void FreeEntry(PluginEntry* e) {
  FreeKindData(e);
  FreeMemoryQk(e->category);
  FreeMemoryQk(e->name);
  FreeMemoryQk(e->shownName);
  FreeFileSpecQk(e->plugin.spec);
  FreeMemoryQk(e->plugin.entryName);
  FreeMemoryQk(e);
}

PhotoshopFilterData* NewFilterData() {
  auto* data = static_cast<PhotoshopFilterData*>(AllocMemoryQk(sizeof(PhotoshopFilterData), 1));
  // RemHead in FreeKindData needs a set-up list even when the filter has no parameters.
  if (data) NewList(&data->parameters);
  return data;
}

// --- One effect as a procedure describes it -----------------------------------------------

struct Described {
  LONG answered = 0;   // the procedure's answer
  LONG interfaceVersion = 0;
  LONG major = 0, minor = 0, priority = 0;
  std::string name, category;
  LONG opened = -1;    // the trial open's answer (-1: not tried)
};

struct Description {
  // Starts at 1 so that the first effect is asked about; its answer then brings the real count.
  LONG count = 1;
  std::vector<Described> effects;
};

// A text of the module's, read only as far as the limit.
std::string ModuleText(const char* text) { return text ? std::string(text, strnlen(text, kLongestText)) : std::string(); }

// The describe questions, index by index; with trialOpen each accepted effect is also
// opened and closed once (only ever in a child process).
Description Describe(EffectEntryProc procedure, bool trialOpen) {
  Description d;
  // Only the answer to index 0 can change the count: 3 leads to questions 0, 1 and 2, and 0 ends
  // the loop after the first. A count of 5000 stops at 256 questions but stays 5000 in the result,
  // so CheckDescription can refuse it.
  for (LONG index = 0; index < d.count && index < kMostEffects; ++index) {
    // A record of no instance: the host's callbacks answer it with nothing.
    PluginInterfaceRecord r{};
    VelmoHostBlock1 host1{};
    VelmoHostBlock2 host2{};
    VelmoGadgetHooks hooks{};
    FillHostBlocks(&host1, &host2);
    r.host = &host1, r.host2 = &host2, r.hooks = &hooks;
    // A procedure that leaves the count alone is taken to have one effect. The record is made anew
    // for each index, so an unset field cannot show the previous effect's answer.
    r.count = d.count;
    r.index = index;
    // Preset above 1, so a procedure that accepts the question without stating its version fails
    // the version test instead of passing by default.
    r.interfaceVersion = 1000;
    r.hostVersion = 1000;
    r.priority = 0;
    Described e;
    e.answered = (LONG)procedure(&r, VELMO_DESCRIBE);
    if (index == 0) d.count = r.count;
    e.interfaceVersion = r.interfaceVersion;
    e.major = r.versionMajor, e.minor = r.versionMinor, e.priority = r.priority;
    // Copied at once, since the record goes out of scope at the end of this pass.
    e.name = ModuleText(r.name);
    e.category = ModuleText(r.category);
    // Refused effects are kept as well: the position in the vector is the index by which the
    // module knows the effect, and both the trial open and RegisterDescribed rely on that.
    d.effects.push_back(e);
  }
  if (trialOpen) {
    for (size_t i = 0; i < d.effects.size(); ++i) {
      Described& e = d.effects[i];
      if (!e.answered || e.interfaceVersion > 1 || e.name.empty()) continue;
      PluginEntry entry{};
      entry.kind = PLUGIN_KIND_NATIVE;
      entry.index = (LONG)i;
      // Borrowed, not owned: the vector no longer grows, so the string stays put, and this entry
      // on the stack is never passed to FreeEntry.
      entry.name = const_cast<char*>(e.name.c_str());
      entry.versionMajor = e.major, entry.versionMinor = e.minor;
      PluginInstance* instance = NewNativePlugin();
      if (!instance) continue;
      instance->entry = &entry;
      // A crash in here ends only the child; ProbeOwnModule then reports it and skips the file.
      e.opened = instance->Open(reinterpret_cast<void*>(procedure));
      instance->entry = nullptr;  // the entry is no module's: nothing to mark idle
      ReleasePluginInstance(instance);
    }
  }
  return d;
}

// --- The answer of a child --------------------------------------------------------------------

void PutLong(std::vector<UBYTE>& out, LONG v) {
  // Bytes go out in the machine's own order and Cursor::Long copies them back the same way, as
  // both ends run on the same machine.
  const UBYTE* b = reinterpret_cast<const UBYTE*>(&v);
  out.insert(out.end(), b, b + 4);
}
void PutText(std::vector<UBYTE>& out, const std::string& s) {
  // The length goes first and no closing zero follows, so "Blur" takes 4 + 4 = 8 bytes.
  PutLong(out, (LONG)s.size());
  out.insert(out.end(), s.begin(), s.end());
}

// Once ok is false it never becomes true again, so a caller may read a whole record and test once
// at the end. Until that test the values mean nothing, because failed reads yield 0 or an empty
// string.
struct Cursor {
  const UBYTE* p;
  LONG left;
  bool ok = true;
  LONG Long() {
    if (left < 4) {
      ok = false;
      return 0;
    }
    LONG v;
    memcpy(&v, p, 4);
    p += 4, left -= 4;
    return v;
  }
  std::string Text() {
    const LONG n = Long();
    // The negative test comes before the cast to size_t, and the comparison with left keeps the
    // string from reaching past the reply.
    if (!ok || n < 0 || n > left || (size_t)n > kLongestText) {
      ok = false;
      return {};
    }
    std::string s(reinterpret_cast<const char*>(p), (size_t)n);
    p += n, left -= n;
    return s;
  }
};

// The first number of the reply. After PROBE_NOT_LOADED comes one text; after PROBE_DESCRIBED come
// the declared count, the number of records and the records themselves.
enum : LONG { PROBE_DESCRIBED = 0, PROBE_NOT_LOADED = 1 };
constexpr LONG kProbeReplyBytes = 64 * 1024;

struct ProbeJob {
  QkPlugin* plugin;
};

// In the child: load the module, describe its effects and open each once.
LONG ProbeInChild(void* data, void* reply, LONG capacity) {
  auto* job = static_cast<ProbeJob*>(data);
  std::vector<UBYTE> out;
  auto procedure = reinterpret_cast<EffectEntryProc>(LoadPluginQk(job->plugin, 0));
  if (!procedure) {
    PutLong(out, PROBE_NOT_LOADED);
    // Cut to the limit because the parent would otherwise reject the text and log an empty reason.
    PutText(out, std::string(PluginErrorQk()).substr(0, kLongestText));
  } else {
    const Description d = Describe(procedure, true);
    PutLong(out, PROBE_DESCRIBED);
    PutLong(out, d.count);
    // Sent apart from the declared count, which may be larger when Describe stopped at its limit,
    // or zero or negative.
    PutLong(out, (LONG)d.effects.size());
    for (const Described& e : d.effects) {
      // ProbeOwnModule reads these fields back in exactly this order; a field added here must be
      // added there at the same place.
      PutLong(out, e.answered ? 1 : 0);
      PutLong(out, e.interfaceVersion);
      PutLong(out, e.major);
      PutLong(out, e.minor);
      PutLong(out, e.priority);
      PutLong(out, e.opened);
      PutText(out, e.name);
      PutText(out, e.category);
    }
  }
  // A record takes 8 numbers, 32 bytes, plus its texts, after 12 bytes of header. With 256
  // effects, 64 KB leaves room for about 223 bytes of text each; an answer that does not fit is
  // given up whole, never sent in part.
  if ((LONG)out.size() > capacity) return -1;
  memcpy(reply, out.data(), out.size());
  return (LONG)out.size();
}

void Skip(QkFileSpec file, const std::string& why) {
  // Only logs the reason; the caller itself must return without registering anything.
  DebugTraceQk("plug-in scan: skipped %s: %s", FileSpecToDosQk(file), why.c_str());
}

// Registers the described effects; false (with the reason) when the description is nonsense.
bool CheckDescription(const Description& d, std::string* why) {
  // Registers nothing itself, so it must pass before RegisterDescribed runs.
  if (d.count < 1 || d.count > kMostEffects) {
    *why = "declares " + std::to_string(d.count) + " effects";
    return false;
  }
  // One accepted effect with a newer interface version rejects the whole module, whereas effects
  // the procedure did not answer for are merely passed over later.
  for (const Described& e : d.effects)
    if (e.answered && e.interfaceVersion > 1) {
      *why = "answers interface version " + std::to_string(e.interfaceVersion) + " (1 is this program's)";
      return false;
    }
  return true;
}

// Effects of a module come with plugin set and are loaded later by file and entry name; built-in
// ones come with plugin null and keep the procedure pointer itself.
void RegisterDescribed(const Description& d, PluginScanRecord* record, QkPlugin* plugin, EffectEntryProc procedure) {
  for (size_t index = 0; index < d.effects.size(); ++index) {
    const Described& e = d.effects[index];
    if (!e.answered || e.interfaceVersion > 1 || e.name.empty()) continue;
    const char* category = e.category.empty() ? kOther : e.category.c_str();
    // Earlier effects of the same module are already in the list, so a name repeated within one
    // module is caught too.
    if (EntryExists(record->pluginList, category, e.name.c_str())) continue;
    PluginEntry* entry = NewEntry(PLUGIN_KIND_NATIVE);
    if (!entry) return;
    entry->index = (LONG)index;
    entry->priority = e.priority;
    entry->versionMajor = e.major, entry->versionMinor = e.minor;
    // An effect that states version 0.0 is registered as 1.0.
    if (e.major == 0 && e.minor == 0) entry->versionMajor = 1;
    if (plugin) {
      entry->plugin.loadFlags = plugin->loadFlags;
      // Duplicated because the caller's QkPlugin may be a local whose name sits in a stack buffer.
      // The file is not set here: AddPluginMenuEntry takes it from the record's current file.
      entry->plugin.entryName = plugin->entryName ? DuplicateString(plugin->entryName) : nullptr;
    } else {
      entry->procedure = procedure;
    }
    if (!AddPluginMenuEntry(record, entry, category, e.name.c_str())) {
      FreeEntry(entry);
      continue;
    }
    // Must follow AddPluginMenuEntry, which fills in the category and name shown.
    ShowScanProgress(entry, record);
  }
}

// --- PiPL and PiMI ----------------------------------------------------------------------------

struct PiplReader {
  const UBYTE* p;
  LONG size;
  bool little;
  // Checks no bounds; callers test the range first. Reading byte by byte also works at unaligned
  // places. The bytes 00 0B give 11 when big-endian: i = 0 takes the second byte, i = 1 shifts the
  // first up by 8.
  uint32_t At(LONG at, int width) const {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v |= (uint32_t)p[at + (little ? i : width - 1 - i)] << (8 * i);
    return v;
  }
};

std::string Pascal(const UBYTE* data, LONG length) {
  if (length < 1) return {};
  LONG n = data[0];
  // The length byte is not to be believed beyond the property: with 4 bytes of data and a length
  // byte of 9, only 3 characters are taken.
  if (n > length - 1) n = length - 1;
  return std::string(reinterpret_cast<const char*>(data + 1), (size_t)n);
}

// Takes over data in every case: it is either freed here or belongs to the entry, so the caller
// must not touch it afterwards.
void AddForeignEntry(PluginScanRecord* record, LONG kind, const std::string& category, const std::string& name,
                     ULONG loadFlags, const char* entryName, LONG priority, void* data) {
  if (EntryExists(record->pluginList, category.c_str(), name.c_str())) {
    // A plain free is enough, as the parameter list of a new filter record is still empty.
    FreeMemoryQk(data);
    return;
  }
  PluginEntry* entry = NewEntry(kind);
  if (!entry) {
    FreeMemoryQk(data);
    return;
  }
  // Attached before the entry is registered, so that FreeEntry releases it too if registering
  // fails.
  entry->kindData = data;
  entry->priority = priority;
  entry->plugin.loadFlags = loadFlags;
  entry->plugin.entryName = entryName ? DuplicateString(entryName) : nullptr;
  if (!AddPluginMenuEntry(record, entry, category.c_str(), name.c_str())) {
    FreeEntry(entry);
    return;
  }
  ShowScanProgress(entry, record);
}

// The count stands at byte 4 and the properties start at byte 8. Each has a 16-byte head, with its
// key at 4 and its length at 12, then data padded to a multiple of 4. Values are only gathered in
// the loop, so a resource that breaks off midway registers nothing.
void ReadPipl(PluginScanRecord* record, const UBYTE* bytes, LONG size, bool little) {
  PiplReader r{bytes, size, little};
  if (size < 8) return;
  const LONG count = (LONG)r.At(4, 4);
  if (count < 0 || count > kMostProperties) return;
  ULONG kind = 0;
  std::string category = kOther, name, entryName;
  LONG priority = 0;
  bool refused = false, x86 = false;
  PhotoshopFilterCase cases[7] = {};
  ULONG modes = 0;
  AfterEffectsData ae{};
  LONG at = 8;
  for (LONG i = 0; i < count; ++i) {
    if (size - at < 16) return;
    const ULONG key = r.At(at + 4, 4);
    const LONG length = (LONG)r.At(at + 12, 4);
    const LONG data = at + 16;
    // The test before it ensures that data is not past size, so the subtraction cannot go
    // negative, and no sum with an untrusted length can overflow. With size 40 and a property at
    // 8, data is 24 and the length may be at most 16.
    if (length < 0 || length > size - data) return;
    const UBYTE* d = bytes + data;
    switch (key) {
      case QK_FOURCC('k', 'i', 'n', 'd'):
        // Taken in stored order whatever the resource's byte order, unlike the keys and numbers,
        // which go through At.
        if (length >= 4) kind = QK_FOURCC(d[0], d[1], d[2], d[3]);
        break;
      case QK_FOURCC('c', 'a', 't', 'g'): category = Pascal(d, length); break;
      case QK_FOURCC('n', 'a', 'm', 'e'): name = Pascal(d, length); break;
      case QK_FOURCC('p', 'r', 't', 'y'):
        // The cast to WORD keeps the sign: 0xFFFF becomes priority -1.
        if (length >= 2) priority = (WORD)r.At(data, 2);
        break;
      case QK_FOURCC('w', 'x', '8', '6'):
        x86 = true;
        // Ends at the first zero, or at the property's end when there is none.
        entryName.assign(reinterpret_cast<const char*>(d), strnlen(reinterpret_cast<const char*>(d), (size_t)length));
        break;
      case QK_FOURCC('m', 'o', 'd', 'e'):
        if (length >= 4) modes = r.At(data, 4);
        break;
      case QK_FOURCC('f', 'i', 'c', 'i'):
        // Only whole groups of four bytes count: 10 bytes fill two cases and the others stay zero.
        for (LONG c = 0; c < 7 && (c + 1) * 4 <= length; ++c) cases[c] = {d[c * 4], d[c * 4 + 1], d[c * 4 + 2], d[c * 4 + 3]};
        break;
      case QK_FOURCC('e', 'V', 'E', 'R'):
        if (length >= 4) ae.version = r.At(data, 4);
        break;
      case QK_FOURCC('a', 'e', 'F', 'L'):
        if (length >= 4) ae.flags = r.At(data, 4);
        break;
      case QK_FOURCC('e', 'G', 'L', 'O'):
        if (length >= 4) ae.globalFlags = r.At(data, 4);
        // Refusal is only noted here and acted on after the loop, like a failed version test.
        if (ae.globalFlags & 0x200000) refused = true;
        break;
      case QK_FOURCC('e', 'I', 'N', 'F'):
        if (length >= 2) ae.information = (UWORD)r.At(data, 2);
        break;
      case QK_FOURCC('e', 'S', 'V', 'R'):
        // Two 16-bit numbers that must read 11 and 0. A resource without this property is not
        // refused, but one too short to hold both is; the next case does the same with 2 and 0.
        if (length < 4 || r.At(data, 2) != 11 || r.At(data + 2, 2) != 0) refused = true;
        break;
      case QK_FOURCC('e', 'P', 'V', 'R'):
        if (length < 4 || r.At(data, 2) != 2 || r.At(data + 2, 2) != 0) refused = true;
        break;
      default: break;
    }
    // Rounds up to a multiple of 4, so a length of 5 advances by 8.
    at = data + ((length + 3) & ~3);
    // The last property may lack its padding. Stopping at size accepts that, and if further
    // properties were declared, the size test of the next pass ends the reading.
    if (at > size) at = size;
  }
  if (refused || name.empty()) return;
  // Null for "ENTRYPOINT1" as for a missing name; the PiMI route likewise passes null for its
  // first filter.
  const char* entry = x86 && !entryName.empty() && entryName != "ENTRYPOINT1" ? entryName.c_str() : nullptr;
  const ULONG native = x86 ? (ULONG)QK_PLUGIN_NATIVE_ENTRY : 0u;
  if (kind == QK_FOURCC('8', 'B', 'F', 'M')) {
    PhotoshopFilterData* data = NewFilterData();
    if (!data) return;
    data->modes = modes;
    memcpy(data->cases, cases, sizeof cases);
    // The prefix is part of the registered name, so a native "Blur" and a Photoshop "Blur" can
    // share a category without counting as duplicates.
    AddForeignEntry(record, PLUGIN_KIND_PHOTOSHOP, category, "PS " + name, QK_PLUGIN_PHOTOSHOP | native, entry, priority,
                    data);
  } else if (kind == QK_FOURCC('e', 'F', 'K', 'T')) {
    auto* data = static_cast<AfterEffectsData*>(AllocMemoryQk(sizeof(AfterEffectsData), 1));
    if (!data) return;
    *data = ae;
    // Puts these effects under the "Blur/Sharpen" category instead of a second submenu for the
    // same subject.
    if (strcasecmp(category.c_str(), "blur & sharpen") == 0) category = "Blur/Sharpen";
    AddForeignEntry(record, PLUGIN_KIND_AFTER_EFFECTS, category, "AE " + name, QK_PLUGIN_AFTER_EFFECTS | native, entry,
                    priority, data);
  }
}

std::string ResourceText(const UBYTE* bytes, LONG length) {
  return std::string(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), (size_t)length));
}

void ReadForeignResources(PluginScanRecord* record, QkResources* res) {
  const ULONG pipl = QK_FOURCC('P', 'i', 'P', 'L'), pimi = QK_FOURCC('P', 'i', 'M', 'I'), titles = QK_FOURCC('8', 'B', 'F', 'M');
  const bool little = ResourcesLittleEndianQk(res) != 0;
  const LONG piplCount = CountResourcesQk(res, pipl);
  // A single PiPL is enough to make the PiMI resources be ignored, even if no PiPL leads to an
  // entry.
  if (piplCount > 0) {
    for (LONG i = 1; i <= piplCount; ++i) {
      LONG length = 0;
      if (const UBYTE* data = GetResourceQk(res, pipl, i, &length, nullptr)) ReadPipl(record, data, length, little);
    }
    return;
  }
  const LONG pimiCount = CountResourcesQk(res, pimi), titleCount = CountResourcesQk(res, titles);
  for (LONG i = 1; i <= pimiCount && titleCount > 0; ++i) {
    LONG titleLength = 0, length = 0;
    // When titles run short the last one is reused: with three PiMI and two titles, the filters
    // take titles 1, 2 and 2. Those sharing a title are told apart by category alone, and a full
    // match is dropped as a duplicate.
    const UBYTE* title = GetResourceQk(res, titles, i < titleCount ? i : titleCount, &titleLength, nullptr);
    const UBYTE* text = GetResourceQk(res, pimi, i, &length, nullptr);
    if (!title || !text) continue;
    std::string name = ResourceText(title, titleLength);
    // Only a leading "&" is dropped; later ones stay and are doubled for the menu.
    if (!name.empty() && name[0] == '&') name.erase(0, 1);
    if (name.empty()) continue;
    std::string category = ResourceText(text, length);
    if (category.empty()) category = kOther;
    PhotoshopFilterData* data = NewFilterData();
    if (!data) return;
    // This route reads no modes or cases from the resource, so all sixteen low mode bits are set
    // and the first three cases get fixed values.
    data->modes = 0xFFFF;
    for (int c = 0; c < 3; ++c) data->cases[c] = {1, 1, 0, 0};
    char entryName[32];
    snprintf(entryName, sizeof entryName, "ENTRYPOINT%d", (int)i);
    AddForeignEntry(record, PLUGIN_KIND_PHOTOSHOP, category, "PS " + name, QK_PLUGIN_NATIVE_ENTRY | QK_PLUGIN_PHOTOSHOP,
                    i != 1 ? entryName : nullptr, 0, data);
  }
}

// An own-interface module, probed in a child process before anything of it runs here.
void ProbeOwnModule(QkFileSpec file, QkResources* res, PluginScanRecord* record) {
  LONG length = 0;
  const UBYTE* declared = GetResourceQk(res, kTypeQfx, 1, &length, nullptr);
  uint32_t version = 0;
  // The resource starts with a four-byte version, optionally followed by the name of the entry
  // procedure.
  if (declared && length >= 4) memcpy(&version, declared, 4);
  if (!declared || length < 4 || version != 1) {
    Skip(file, "its \"QFX \" resource is not of interface version 1");
    return;
  }
  char entryName[64] = {};
  if (length > 4) {
    // At most 63 characters are copied into the zero-filled buffer, which leaves room for the
    // closing zero; a resource of 14 bytes gives a name of up to 10.
    const LONG n = length - 4 < (LONG)sizeof entryName - 1 ? length - 4 : (LONG)sizeof entryName - 1;
    memcpy(entryName, declared + 4, (size_t)n);
    entryName[strnlen(entryName, (size_t)n)] = 0;
  }
  QkPlugin plugin{file, QK_PLUGIN_OWN | QK_PLUGIN_NATIVE_ENTRY, entryName[0] ? entryName : nullptr};
  ProbeJob job{&plugin};
  std::vector<UBYTE> reply(kProbeReplyBytes);
  LONG got = 0, detail = 0;
  const LONG status = RunInChildQk(ProbeInChild, &job, reply.data(), (LONG)reply.size(), 0, &got, &detail);
  // The meaning of detail follows the status: a signal number, an exit status or a system error
  // number.
  switch (status) {
    case QK_CHILD_CRASHED: Skip(file, "crashed while it was probed (signal " + std::to_string(detail) + ")"); return;
    case QK_CHILD_EXITED:
      Skip(file, "ended without answering while it was probed (exit status " + std::to_string(detail) + ")");
      return;
    case QK_CHILD_TIMED_OUT:
      Skip(file, "did not answer within " + std::to_string(QkChildTimeoutQk()) + " ms");
      return;
    case QK_CHILD_FAILED: Skip(file, "could not be probed (" + std::string(strerror(detail)) + ")"); return;
    default: break;
  }
  Cursor c{reply.data(), got};
  // An empty reply reads as 0, the same as PROBE_DESCRIBED, but also clears ok, so the test below
  // still turns it away.
  const LONG what = c.Long();
  if (what == PROBE_NOT_LOADED) {
    Skip(file, c.Text());
    return;
  }
  Description d;
  d.count = c.Long();
  const LONG n = c.Long();
  if (!c.ok || n < 0 || n > kMostEffects) {
    Skip(file, "gave an answer that cannot be read");
    return;
  }
  for (LONG i = 0; i < n && c.ok; ++i) {
    Described e;
    e.answered = c.Long();
    e.interfaceVersion = c.Long();
    e.major = c.Long();
    e.minor = c.Long();
    e.priority = c.Long();
    e.opened = c.Long();
    e.name = c.Text();
    e.category = c.Text();
    d.effects.push_back(e);
  }
  if (!c.ok) {
    Skip(file, "gave an answer that cannot be read");
    return;
  }
  std::string why;
  if (!CheckDescription(d, &why)) {
    Skip(file, why);
    return;
  }
  // No procedure is passed, since an address from the child would mean nothing in this process.
  RegisterDescribed(d, record, &plugin, nullptr);
  // Nothing of the module ran here; were it loaded, it would be idle now.
  PluginIdleQk(&plugin, 1);
}

// The Windows module files (filters, effects, libraries) this system never loads.
bool WindowsModule(QkFileSpec file, ULONG type) {
  if (type == QK_FOURCC('8', 'B', 'F', ' ') || type == QK_FOURCC('8', 'B', 'F', 'M') || type == QK_FOURCC('A', 'E', 'X', ' '))
    return true;
  const char* path = FileSpecToDosQk(file);
  const size_t n = strlen(path);
  // The length test keeps the pointer from starting before a path shorter than four characters.
  return n >= 4 && strcasecmp(path + n - 4, ".dll") == 0;
}

}  // namespace

// --- The scan -------------------------------------------------------------------------------

int ProbePluginFile(QkFileSpec file, ULONG type, PluginScanRecord* record) {
  // Returns 1 whatever becomes of the file; failures appear only in the trace.
  if (!file || !record) return 1;
  // 1.
  record->currentFile = file;
  // 2, 3.
  if (WindowsModule(file, type)) {
    Skip(file, "a Windows plug-in module, which this system does not load");
  } else if (type == kTypeQfx) {
    if (QkResources* res = BeginResourceAccessQk(file)) {
      if (CountResourcesQk(res, kTypeQfx) > 0) ProbeOwnModule(file, res, record);
      else if (CountResourcesQk(res, QK_FOURCC('P', 'i', 'P', 'L')) || CountResourcesQk(res, QK_FOURCC('P', 'i', 'M', 'I')))
        ReadForeignResources(record, res);
      else Skip(file, "declares no effect");
      // Has to wait until the reader is done, as it works on pointers into the opened resources.
      EndResourceAccessQk(res);
    } else {
      Skip(file, PluginErrorQk());
    }
  }
  // Otherwise effects registered later with the same record, such as built-in ones, would be given
  // this file as theirs.
  record->currentFile = nullptr;
  return 1;
}

void ScanEffectModules(QkFileSpec folder, PluginScanRecord* record) {
  if (!folder || !record || !IsDirectoryQk(folder)) return;
  EnumFilesQk(
      folder, [](QkFileSpec file, ULONG type, void* user) { return ProbePluginFile(file, type, static_cast<PluginScanRecord*>(user)); },
      record, 1);
}

void RegisterInfoProcEffects(EffectEntryProc procedure, PluginScanRecord* record, QkPlugin* plugin) {
  if (!procedure || !record) return;
  // Runs the procedure in this process, hence without the trial open.
  const Description d = Describe(procedure, false);
  std::string why;
  if (!CheckDescription(d, &why)) {
    DebugTraceQk("plug-in scan: a built-in effect %s", why.c_str());
    return;
  }
  RegisterDescribed(d, record, plugin, plugin ? nullptr : procedure);
}

// On 0 the entry is unchanged and still the caller's to free. On 1 it belongs to the list, and its
// menu item points at it.
int AddPluginMenuEntry(PluginScanRecord* record, PluginEntry* entry, const char* category, const char* name) {
  if (!record || !entry || !category || !name) return 0;
  QkMenu* submenu = FindSubMenuQk(record->effectsMenuId, MenuText(category).c_str());
  if (!submenu) submenu = AddSubMenuQk(record->effectsMenuId, 0, MenuText(category).c_str(), nullptr);
  if (!submenu) return 0;
  const TagItem tags[] = {{QK_TAG_USER_DATA_ITEM, QkTagValue(entry)},
                          {QK_TAG_MENU_ITEM_ID, (uintptr_t)record->nextMenuItemId},
                          {TAG_DONE, 0}};
  QkMenuItem* item = InsertMenuItemQk(MenuIdQk(submenu), MenuText(name).c_str(), EFFECT_MENU_COMMAND, tags);
  if (!item) return 0;
  // Counted up only on success, so a failed insertion uses up no id.
  ++record->nextMenuItemId;
  entry->category = Copy(category);
  entry->name = Copy(name);
  // Copied because FreeEntry frees it with the entry; a file set beforehand is kept.
  if (!entry->plugin.spec && record->currentFile) entry->plugin.spec = CopyFileSpecQk(record->currentFile);
  entry->menuItem = item;
  AddTail(record->pluginList, &entry->node);
  return 1;
}

void ShowScanProgress(PluginEntry* entry, PluginScanRecord* record) {
  if (!entry || !record || !record->splashInfo) return;
  char text[600];
  snprintf(text, sizeof text, "Scanning for Effect Plug-ins: %s/%s", entry->category ? entry->category : "",
           entry->name ? entry->name : "");
  QkDrawInfo* info = record->splashInfo;
  SetBackPenQk(info, 17);
  SetPenQk(info, 18);
  // Clears the previous text, which would show behind a shorter one.
  EraseRectQk(info, record->statusX, record->statusY, record->statusX + record->statusWidth,
              record->statusY + record->statusHeight);
  DrawTextQk(info, text, record->statusX, record->statusY);
}

PluginEntry* FindPluginEntry(List* list, const char* category, const char* name) {
  if (!list || !category || !name) return nullptr;
  auto find = [list](const std::string& c, const std::string& n) -> PluginEntry* {
    // A search for "Glow" also finds "Glow...", but not the other way round.
    const std::string dotted = n + "...";
    for (Node* node = list->lh_Head; node && node->ln_Succ; node = node->ln_Succ) {
      auto* e = reinterpret_cast<PluginEntry*>(node);
      if (SameText(e->category, c.c_str()) && (SameText(e->name, n.c_str()) || SameText(e->name, dotted.c_str())))
        return e;
    }
    return nullptr;
  };
  // 1.
  if (PluginEntry* e = find(category, name)) return e;
  // 2.
  if (strcasecmp(category, "MAX Filters") != 0) return nullptr;
  // Old names that live on under the "3D Post" category. "MAX Glow..." matches the third row,
  // becomes "3D Glow" and so finds an entry with or without dots.
  static const char* const kRenames[][2] = {{"MAX Fog", "3D Fog"},
                                            {"MAX Depth of Field", "3D Depth of Field"},
                                            {"MAX Glow", "3D Glow"},
                                            {"MAX Lens Flare", "3D Lens Flare"}};
  // A name not in the table is still looked for, unchanged, in the new category.
  std::string n = name;
  for (const auto& r : kRenames)
    if (strcasecmp(name, r[0]) == 0 || strcasecmp(name, (std::string(r[0]) + "...").c_str()) == 0) n = r[1];
  return find("3D Post", n);
}

void SortEffectsMenu(UWORD menuId) {
  SortSubMenusQk(menuId);
  for (LONG s = 0; s < CountMenuEntriesQk(menuId); ++s) {
    QkMenu* submenu = MenuEntrySubMenuQk(MenuEntryQk(menuId, s));
    if (!submenu) continue;
    const LONG id = MenuIdQk(submenu);
    const LONG n = CountMenuEntriesQk(id);
    // Asks the menu anew each time, because every move changes which entry stands at a position.
    auto entryAt = [id](LONG i) {
      QkMenuItem* item = MenuEntryQk(id, i);
      return item ? static_cast<PluginEntry*>(item->userData) : nullptr;
    };
    // The items with entries (an item without one ends the sorting).
    LONG count = 0;
    while (count < n && entryAt(count)) ++count;
    // Larger priorities first; equal ones keep their order.
    for (LONG pass = 0; pass < count; ++pass)
      for (LONG i = 0; i + 1 < count - pass; ++i)
        if (entryAt(i + 1)->priority > entryAt(i)->priority) MoveMenuEntryQk(id, i + 1, i);
    // The other interfaces' effects last, in their order.
    LONG moved = 0;
    // After a move i stays, as the next item has slid into its place, and the shrinking limit
    // keeps moved items from being visited again. Photoshop P, native N, After Effects A becomes N
    // A P, then N P A: native first, the others in their old order.
    for (LONG i = 0; i < count - moved;) {
      const LONG kind = entryAt(i)->kind;
      if (kind == PLUGIN_KIND_PHOTOSHOP || kind == PLUGIN_KIND_AFTER_EFFECTS) {
        MoveMenuEntryQk(id, i, count - 1);
        ++moved;
      } else {
        ++i;
      }
    }
  }
  MakeMenuBarQk();
}

void FreePluginList(List* list) {
  // A null head means the list was never set up, so RemHead must not be tried on it.
  if (!list || !list->lh_Head) return;
  while (Node* n = RemHead(list)) {
    auto* e = reinterpret_cast<PluginEntry*>(n);
    // The item goes first because its user data points at the entry.
    if (e->menuItem) RemoveMenuItemQk(e->menuItem->id);
    FreeEntry(e);
  }
  // The Effects submenus left empty go too.
  for (LONG i = CountMenuEntriesQk(EFFECTS_MENU_ID) - 1; i >= 0; --i) {
    // Going from the last title to the first, a removal does not shift those still to be visited.
    QkMenuItem* title = MenuEntryQk(EFFECTS_MENU_ID, i);
    QkMenu* submenu = MenuEntrySubMenuQk(title);
    if (submenu && CountMenuEntriesQk(MenuIdQk(submenu)) == 0) RemoveMenuItemQk(title->id);
  }
}
