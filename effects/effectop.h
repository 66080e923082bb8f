// The effect operation: an effect reaches a document as an entry of a shape's effects list
// (it processes what the shape has just painted, before that is blended into the frame) or
// as an object of its own (it processes the frame as composed up to that object). Either
// way it is an EffectOp, operation kind 6, owning one PluginInstance.
#pragma once

#include "effects/plugininstance.h"
#include "objects/operation.h"
#include "objects/shape.h"
#include "qklib.h"

struct PluginEntry;

struct EffectOp : Operation {
  PluginInstance* instance = nullptr;  // null when creation failed or the effect is missing
  EffectEntry* listEntry = nullptr;    // the shape's effects-list entry, or null standalone
  LONG channelMode = 1;                // 1 RGBA ... 7 Inverted Alpha
  LONG firstEdit = 1;
  LONG pluginId = 0;                   // a list effect's group id, read before its body

  // A missing effect's body, kept to be written back as it was read.
  char* keptCategory = nullptr;
  char* keptName = nullptr;
  LONG keptVersion[2] = {0, 0};
  LONG keptHasData = 0;
  UBYTE* keptData = nullptr;
  LONG keptDataLength = 0;

  // Takes the current channel mode; with no shape in the object it is the object's
  // operation.
  EffectOp(ObjectNode* object, LONG loading);
  ~EffectOp() override;
  // Runs the effect over the frame (budget unused: an effect runs to completion); 1.
  LONG Apply(LONG budget) override;
  void SetTime(double t) override;
  int CopyFrom(OperationBody* source, LONG keepIds) override;
  LONG Edit() override;
  int Write(QkFileInfo* file) override;
  int Read(QkFileInfo* file) override;
  LONG PluginId() const override;
  void SetPluginId(LONG id) override;
  bool KeepsUnreadChannels() const override { return instance == nullptr; }

  // The entry of the object's shape's effects list holding this operation, or null.
  EffectEntry* FindListEntry() const;
  bool IsListEffect() const;
};

// The Effects menu command for one entry: a new entry of the selected shape's effects list
// (with the Edit Objects tool current or parked) or an effect object of its own, opened and
// recorded for undo.
void ApplyEffectToSelection(PluginEntry* entry);
// Makes the operation's instance for the entry; with noEdit 0 it then runs Edit. 1 or 0.
LONG CreatePluginInstance(EffectOp* operation, PluginEntry* entry, LONG noEdit);
// The next effect operation of the current document after previous (null: the first), in
// tree order; the cursor holds the object of the one returned.
EffectOp* NextEffectOp(EffectOp* previous, ObjectNode** cursor);
// Hides (0) or re-opens (1) every effect palette of the current document.
void SetEffectPalettesShown(LONG shown);
// Points every instance of the current document at the context.
void SetEffectsHostContext(EffectContext* context);
// Closes the palettes of an object that leaves the document, and of one instance.
void CloseObjectEffectPalettes(ObjectNode* object);
void CloseEffectPalette(PluginInstance* instance);
// Gives the instance's undo and redo snapshots its palette state (the palette they share).
void HandEffectPaletteState(PluginInstance* instance);
// The G-buffer channels the document's effects (and G-buffer selections) need at the time.
ULONG CollectEffectGBufferNeeds(Document* document, double time);

// A new effect operation for the object (the shape reader's and the copies' maker); null
// when memory runs out.
OperationBody* NewEffectOp(ObjectNode* object, LONG loading);
// The operation an object or effects-list entry holds, when it is an effect.
EffectOp* AsEffectOp(OperationBody* operation);

// Texts of the effects.
extern const char* const kEffectParameterChange;  // "Effect Parameter Change"
extern const char* const kCantFindEffect;         // "Can't Find Effect '%s/%s"
