// The effect operation: effects chosen from the Effects menu as objects of their own or on a
// shape's effects list, rendered with the frame by the compositor, animated by their keyed
// parameters, undone in one step, saved and opened again byte for byte; channel modes and
// field renders; the body's versions; a missing effect's kept data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/chunkio.h"
#include "core/globals.h"
#include "document/objectcommands.h"
#include "effect_scene.h"
#include "engine/drawmodes.h"
#include "objects/project_trip.h"
#include "support/strokes.h"

namespace {

using namespace effectscene;

// A channel's keys as (frame, value).
std::vector<std::pair<LONG, double>> KeysOf(Channel* c) {
  // A null channel gives an empty list, so a test that looks up a parameter by a wrong name fails
  // in the comparison of keys rather than on a null pointer.
  std::vector<std::pair<LONG, double>> out;
  // The loop ends at the node without a successor: that is the list's end marker, which carries no
  // key and must not be read as a Keypoint.
  if (c)
    for (MinNode* n = c->keys.mlh_Head; n && n->mln_Succ; n = n->mln_Succ)
      out.push_back({reinterpret_cast<Keypoint*>(n)->frame, reinterpret_cast<Keypoint*>(n)->value});
  return out;
}

// Fixture for effects applied to a small grey document. Stroke gives an effect something painted
// to work on, Key sets a parameter's values over time, and Pixel renders and then samples the
// result. The body tests below derive from it too.
class Effects : public EffectScene {
 protected:
  // A red stroke across the frame, the current object.
  ObjectNode* Stroke() {
    // The stroke runs level from x 8 to 56 at y 24, so (32, 24) is in the middle of the paint
    // while (2, 2) stays background; the tests sample both places.
    UseBrush(2, 9);
    ObjectNode* o = velmotest::DrawStroke({{8, 24}, {56, 24}});
    EXPECT_NE(o, nullptr);
    return o;
  }
  // ASSERT_NE needs a function returning void, and it leaves only this function. After a null
  // channel the calling test goes on with the parameter not keyed.
  void Key(Channel* c, const std::vector<std::pair<LONG, double>>& keys) {
    ASSERT_NE(c, nullptr);
    KeyLinear(c, keys);
  }
  // Renders the whole document at t before reading, so a change made since the last call is seen.
  // The frame is left at that time for whatever reads it next.
  Px Pixel(double t, LONG x, LONG y) {
    RenderInFull(doc, t);
    return At(Frame(), x, y);
  }
};

// Proves both the picture and the undo step: the frame is copied before the effect exists, and the
// blurred frame is then checked against a blur computed separately from that copy.
TEST_F(Effects, AnEffectFromTheMenuIsAnObjectThatBlursTheFrameAsComposedAndUndoesInOneStep) {
  Stroke();
  RenderInFull(doc, 0);
  QkBitmap* before = AllocBitmapQk(Frame()->width, Frame()->height, 32);
  // Copied row by row because each bitmap has its own rowBytes; only width * 4 bytes of a row are
  // pixels at 32 bits.
  for (LONG y = 0; y < before->height; ++y)
    memcpy(before->base + (size_t)y * before->rowBytes, Frame()->base + (size_t)y * Frame()->rowBytes, (size_t)before->width * 4);
  // The effect is chosen inside the step that CheckUndoStep runs. It gives back one picture for
  // each time listed, here just time 0, hence the size of 1 checked before after[0] is used.
  const auto after = projecttrip::CheckUndoStep(doc, "Separable Blur", [&] { ChooseEffect("Separable Blur"); }, {0});
  ObjectNode* o = Front();
  ASSERT_NE(EffectOf(o), nullptr);
  EXPECT_STREQ(o->name, "Separable Blur");
  PluginInstance* instance = EffectOf(o)->instance;
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->group, o->channels) << "the effect's channels are the object's";
  Channel* radius = ChannelNamed(instance, "Radius");
  ASSERT_NE(radius, nullptr);
  EXPECT_EQ(radius->id, 1);
  EXPECT_EQ(*radius->value, 4);
  ASSERT_EQ(after.size(), 1u);
  // The last argument is the radius, the default of 4 checked just above; a changed default in the
  // module would need both places changed.
  EXPECT_EQ(after[0].frame, ReferenceBlur(Bytes(before), before->width, before->height, 4)) << "the frame blurred as the module defines it";
  FreeBitmapQk(before);
}

// Keys run in a straight line from 0 at frame 0 to 1 at frame 10, so frame 5 must show an amount
// of 0.5.
TEST_F(Effects, KeyedParametersAnimateTheEffect) {
  ChooseEffect("Every Parameter");
  EffectOp* op = EffectOf(Front());
  ASSERT_NE(op, nullptr);
  Key(ChannelNamed(op->instance, "Amount"), {{0, 0.0}, {10, 1.0}});
  // Each channel of the grey 100 goes towards the colour (0.25, 0.5, 1.0) by the amount.
  auto expect = [](double amount) {
    // Adding 0.5 before the cast rounds to the nearest level. At amount 0.5 red is 100 - 18.125 +
    // 0.5 = 82.375, so 82; green is 114.25, so 114; blue is 178. The order in Px is alpha, red,
    // green, blue.
    return Px{255, (UBYTE)(100 + (63.75 - 100) * amount + 0.5), (UBYTE)(100 + (127.5 - 100) * amount + 0.5),
              (UBYTE)(100 + (255 - 100) * amount + 0.5)};
  };
  EXPECT_EQ(Pixel(0, 5, 5), expect(0));
  EXPECT_EQ(Pixel(5, 5, 5), expect(0.5));
  EXPECT_EQ(Pixel(10, 40, 30), expect(1));
  // An object whose time has not come does nothing.
  Front()->timeRange[1] = 3;
  // At time 2 the keys give an amount of 0.2, which would take red to 93. Plain grey therefore
  // shows that the effect was left out, not that it ran with nothing to do.
  EXPECT_EQ(Pixel(2, 5, 5), Grey());
}

TEST_F(Effects, WithEditObjectsAnEffectGoesOnTheSelectedShapesListAndRunsOnWhatItPainted) {
  ObjectNode* stroke = Stroke();
  const Px red = Pixel(0, 32, 24);
  // Guards the later checks: if the stroke had missed this pixel, an effect on the stroke could
  // not be told from an untouched background.
  ASSERT_NE(red, Grey());
  CurrentToolIndex = 22;  // a view tool, with Edit Objects parked behind it
  SavedDrawingToolIndex = TOOL_EDIT_OBJECTS;
  projecttrip::CheckUndoStep(
      doc, "Every Parameter Too",
      [&] {
        // The shape's list is read straight after the choice, and index 0 is its first effect. The
        // key is set within the same step, so undoing and redoing are tried with the keyed
        // parameter in place.
        ChooseEffect("Every Parameter Too...");
        EffectOp* op = AsEffectOp(stroke->shape->EffectAt(0, nullptr));
        ASSERT_NE(op, nullptr);
        Key(ChannelNamed(op->instance, "Amount"), {{0, 1.0}});
        MarkObjectChanged(stroke);
      },
      {0});
  EXPECT_EQ(CountListQk(&doc->objects), 1) << "no object of its own";
  ULONG flags = 0;
  // Looked up again because a failed ASSERT in the lambda ends only the lambda; the checks from
  // here on need their own proof that the effect is there.
  EffectOp* op = AsEffectOp(stroke->shape->EffectAt(0, &flags));
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(flags & 0x1, 0x1u) << "enabled";
  EXPECT_TRUE(op->IsListEffect());
  ASSERT_NE(op->instance, nullptr);
  Shape* s = ShapeOf(stroke);
  // The ownership chain of a list effect: the shape holds one effects group, the instance's
  // channel group is a child of it, and that child's id is also what PluginId returns.
  ASSERT_NE(s->effectsGroup, nullptr);
  EXPECT_EQ(s->effectsGroup->id, 57);
  EXPECT_EQ(op->instance->group->parent, s->effectsGroup);
  EXPECT_EQ(op->instance->group->ownerKind, OWNER_PLUGIN_GROUP);
  EXPECT_GE(op->instance->group->id, FIRST_OBJECT_ID) << "a fresh object id";
  EXPECT_EQ(op->PluginId(), op->instance->group->id);
  // The effect changed the stroke's own pixels only: the background stays grey.
  const Px painted = Pixel(0, 32, 24);
  // At amount 1 the colour replaces what was there whatever its level: 0.25, 0.5 and 1.0 of 255
  // round to 64, 128 and 255, with no trace of the stroke's red.
  EXPECT_EQ(painted, (Px{255, 64, 128, 255}));
  EXPECT_EQ(Pixel(0, 2, 2), Grey());
}

// Mixes the two places an effect can live, on a shape's list and as objects of their own, with
// keys, typed text and module data, so one round trip covers them together.
TEST_F(Effects, AProjectWithEffectsSavesOpensAndSavesAgainByteForByte) {
  if (!UseFootage()) GTEST_SKIP() << "ffmpeg could not make footage";
  ObjectNode* stroke = Stroke();
  CurrentToolIndex = TOOL_EDIT_OBJECTS;
  ChooseEffect("Every Parameter");
  EffectOp* onShape = AsEffectOp(stroke->shape->EffectAt(0, nullptr));
  ASSERT_NE(onShape, nullptr);
  Key(ChannelNamed(onShape->instance, "Amount"), {{0, 0.2}, {10, 0.9}});
  EffectParameter* note = nullptr;
  // Runs to the end of the list without stopping, so with several text parameters the last one
  // would be taken. The search after reopening works the same way and so compares like with like.
  for (MinNode* n = onShape->instance->parameters.mlh_Head; n && n->mln_Succ; n = n->mln_Succ)
    if (reinterpret_cast<EffectParameter*>(n)->type == PARAM_TEXT) note = reinterpret_cast<EffectParameter*>(n);
  ASSERT_NE(note, nullptr);
  snprintf(note->text, EFFECT_TEXT_BYTES, "%s", "a text that was typed");
  // Leaving Edit Objects makes the next effects objects of their own; otherwise they would join
  // the stroke's list and Front() would not be an effect.
  CurrentToolIndex = TOOL_FREEHAND;
  ChooseEffect("Separable Blur");
  Key(ChannelNamed(EffectOf(Front())->instance, "Radius"), {{0, 2}, {10, 9}});
  ChooseEffect("Color Matrix");
  EXPECT_STREQ(Front()->name, "Colour Matrix") << "named after its display name";
  Key(ChannelNamed(EffectOf(Front())->instance, "Brightness"), {{0, -0.2}, {10, 0.3}});
  EveryReport* report = Every();
  ASSERT_NE(report, nullptr);
  // The count is taken before reopening because the report keeps adding up; afterwards it only has
  // to have grown.
  const int restores = report->restores;
  const std::vector<double> frames = {0, 4, 10};
  // Time 4 falls between the keys and tests interpolation: the amount there is 0.2 + 0.4 * 0.7 =
  // 0.48 and the radius 2 + 0.4 * 7 = 4.8.
  std::vector<projecttrip::Picture> pictures;
  for (double t : frames) pictures.push_back(projecttrip::Render(doc, t));
  // Without a difference between these pictures, the comparison after reopening would pass even if
  // the keys had been lost.
  EXPECT_FALSE(pictures[0] == pictures[2]) << "the effects animate";
  Document* again = projecttrip::CheckReopen(doc, home, pictures, frames);
  ASSERT_NE(again, nullptr);
  // The reopened shape kept its effect, its text and the module's own data.
  ObjectNode* reopened = LastInList(&again->objects);
  // New effect objects go to the front of the document, which leaves the stroke as the last
  // object.
  ASSERT_NE(reopened->shape, nullptr);
  EffectOp* read = AsEffectOp(reopened->shape->EffectAt(0, nullptr));
  ASSERT_NE(read, nullptr);
  ASSERT_NE(read->instance, nullptr);
  EXPECT_EQ(read->PluginId(), onShape->PluginId());
  bool textKept = false;
  for (MinNode* n = read->instance->parameters.mlh_Head; n && n->mln_Succ; n = n->mln_Succ)
    if (auto* p = reinterpret_cast<EffectParameter*>(n); p->type == PARAM_TEXT)
      textKept = strcmp(p->text, "a text that was typed") == 0;
  EXPECT_TRUE(textKept);
  EXPECT_GT(report->restores, restores);
  EXPECT_EQ(report->restoredLong, 42);
  EXPECT_STREQ(report->restoredText, "kept by Every Parameter");
}

// Three saves in a chain: the first with the modules present, the second and third by a program
// without them. Comparing after the third shows that data survives being read and written
// repeatedly by a program that cannot interpret it.
TEST_F(Effects, AMissingEffectOpensSaysSoAndKeepsItsDataForTheNextSave) {
  if (!UseFootage()) GTEST_SKIP() << "ffmpeg could not make footage";
  ObjectNode* stroke = Stroke();
  CurrentToolIndex = TOOL_EDIT_OBJECTS;
  ChooseEffect("Every Parameter");
  CurrentToolIndex = TOOL_FREEHAND;
  ChooseEffect("Separable Blur");
  // Keyed parameters of both effects, one of them inside a parameter group.
  const std::vector<std::pair<LONG, double>> radiusKeys{{0, 4}, {10, 9}}, amountKeys{{0, 10}, {5, 60}},
      innerKeys{{2, 3}, {8, 7}};
  Key(ChannelNamed(AsEffectOp(Front()->operation)->instance, "Radius"), radiusKeys);
  PluginInstance* every = AsEffectOp(stroke->shape->EffectAt(0, nullptr))->instance;
  Key(ChannelNamed(every, "Amount"), amountKeys);
  Key(ChannelNamed(every, "Inner"), innerKeys);
  const std::string first = home.file("with.qzp"), second = home.file("without.qzp"), third = home.file("again.qzp");
  ASSERT_TRUE(projecttrip::Save(doc, first));
  // Without the plug-ins: the project opens, names each missing effect once, and renders
  // what it can.
  while (!IsListEmpty(&doc->objects)) FreeObjectNode(reinterpret_cast<ObjectNode*>(doc->objects.lh_Head));
  // The objects and the undo steps go before the plug-in list, since either can hold instances,
  // and an instance points at its entry in that list.
  ClearDocumentUndo(doc);
  FreePluginList(&PluginList);
  messages.clear();
  Document* opened = projecttrip::Open(first);
  ASSERT_NE(opened, nullptr);
  // Sorted so that the test does not depend on the order in which the missing effects are met.
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages, (std::vector<std::string>{"Can't Find Effect 'Velmo Tests/Every Parameter",
                                                 "Can't Find Effect 'Velmo Tests/Separable Blur"}));
  ASSERT_EQ(CountListQk(&opened->objects), 2);
  EffectOp* blur = AsEffectOp(FirstInList(&opened->objects)->operation);
  ASSERT_NE(blur, nullptr);
  // A null instance marks a missing effect: the operation itself stays on the object and carries
  // the data on.
  EXPECT_EQ(blur->instance, nullptr);
  const projecttrip::Picture shown = projecttrip::Render(opened, 0);
  EXPECT_FALSE(shown.frame.empty());
  ASSERT_TRUE(projecttrip::Save(opened, second));
  // Saved once more without them, from what the first save without them wrote.
  Document* again = projecttrip::Open(second);
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(projecttrip::Save(again, third));
  // With them again, the last save holds the effects, their keys and the module's data unchanged.
  ScanFolder(kModules);
  // Cleared after the rescan so that the emptiness checked below speaks for the last opening
  // alone.
  messages.clear();
  Document* back = projecttrip::Open(third);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(messages.empty());
  EffectOp* list = AsEffectOp(LastInList(&back->objects)->shape->EffectAt(0, nullptr));
  ASSERT_NE(list, nullptr);
  EXPECT_NE(list->instance, nullptr);
  PluginInstance* blurBack = AsEffectOp(FirstInList(&back->objects)->operation)->instance;
  ASSERT_NE(blurBack, nullptr);
  EXPECT_EQ(KeysOf(ChannelNamed(blurBack, "Radius")), radiusKeys);
  EXPECT_EQ(KeysOf(ChannelNamed(list->instance, "Amount")), amountKeys);
  EXPECT_EQ(KeysOf(ChannelNamed(list->instance, "Inner")), innerKeys);
  // Makes the fixture's own document current again after the ones opened here.
  CurrentDocument = doc;
}

TEST_F(Effects, AMissingEffectOfAGroupMemberKeepsItsKeysAndTheMembersAfterItTheirs) {
  ObjectNode* first = Stroke();
  CurrentToolIndex = TOOL_EDIT_OBJECTS;
  ChooseEffect("Every Parameter");
  ObjectNode* second = Stroke();
  ChooseEffect("Every Parameter");
  CurrentToolIndex = TOOL_FREEHAND;
  auto every = [](ObjectNode* o) { return AsEffectOp(o->shape->EffectAt(0, nullptr))->instance; };
  // The members key different parameters with different values, so keys that slipped to the
  // neighbouring parameter or to the other member would show up.
  const std::vector<std::pair<LONG, double>> firstKeys{{0, 20}, {4, 40}}, secondKeys{{1, 5}, {9, 90}};
  Key(ChannelNamed(every(first), "Amount"), firstKeys);
  Key(ChannelNamed(every(second), "Inner"), secondKeys);
  // The selection is rebuilt by hand so that exactly the two strokes are marked when MakeGroup
  // runs; the parent checked afterwards proves that the group was made.
  DeselectAllObjects();
  first->flags |= OBJECT_SELECTED;
  second->flags |= OBJECT_SELECTED;
  doc->currentObject = first;
  MakeGroup();
  ASSERT_NE(first->parent, nullptr);
  const std::string with = home.file("group.qzp"), without = home.file("group-without.qzp");
  ASSERT_TRUE(projecttrip::Save(doc, with));
  while (!IsListEmpty(&doc->objects)) FreeObjectNode(reinterpret_cast<ObjectNode*>(doc->objects.lh_Head));
  ClearDocumentUndo(doc);
  FreePluginList(&PluginList);
  Document* opened = projecttrip::Open(with);
  ASSERT_NE(opened, nullptr);
  ASSERT_TRUE(projecttrip::Save(opened, without));
  ScanFolder(kModules);
  Document* back = projecttrip::Open(without);
  ASSERT_NE(back, nullptr);
  ObjectNode* group = FirstInList(&back->objects);
  ASSERT_NE(group->shape, nullptr);
  List* members = group->shape->GroupMembers();
  ASSERT_NE(members, nullptr);
  ASSERT_EQ(CountListQk(members), 2);
  std::vector<std::vector<std::pair<LONG, double>>> amounts, inners;
  for (ObjectNode* o = FirstInList(members); o; o = NextInList(o)) {
    ASSERT_NE(every(o), nullptr);
    amounts.push_back(KeysOf(ChannelNamed(every(o), "Amount")));
    inners.push_back(KeysOf(ChannelNamed(every(o), "Inner")));
  }
  // Each member's keys on its own parameter; the other parameter keeps its single default key.
  std::sort(amounts.begin(), amounts.end());
  // Sorting frees the checks from the order of the members. Lists compare by their first frame and
  // then its value, so secondKeys, starting at frame 1, sort after a list that starts at frame 0.
  std::sort(inners.begin(), inners.end());
  EXPECT_EQ(amounts.back(), firstKeys);
  EXPECT_EQ(inners.back(), secondKeys);
  // The other member must not hold the same keys, which rules out one member's data having been
  // read into both.
  EXPECT_NE(amounts.front(), firstKeys);
  EXPECT_NE(inners.front(), secondKeys);
  CurrentDocument = doc;
}

TEST_F(Effects, InAChannelModeTheEffectSeesThatChannelAndChangesOnlyIt) {
  const struct {
    LONG mode;
    Px expected;
  } cases[] = {
      {2, {255, 82, 114, 178}},   // RGB: the colour from the effect, alpha kept
      {3, {255, 82, 100, 100}},   // Red: red of the effect on a grey of the red
      {4, {255, 100, 114, 100}},  // Green
      {5, {255, 100, 100, 178}},  // Blue
      {6, {201, 100, 100, 100}},  // Alpha: (159 + 191 + 255) / 3 of the effect on a grey of the alpha
      {7, {181, 100, 100, 100}},  // Inverted Alpha: 255 - (32 + 64 + 128) / 3 on a grey of 255 - alpha
  };
  for (const auto& c : cases) {
    // Set before the effect is chosen because the operation takes over the global mode when it is
    // made, as the check on op->channelMode shows.
    ChannelMode = c.mode;
    ChooseEffect("Every Parameter");
    EffectOp* op = EffectOf(Front());
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->channelMode, c.mode);
    Key(ChannelNamed(op->instance, "Amount"), {{0, 0.5}});
    // The cases assume an amount of 0.5 on grey 100 with alpha 255. For alpha, the effect on a
    // grey of 255 gives 159, 191 and 255, whose mean is 201; inverted, a grey of 0 gives 32, 64
    // and 128, mean 74, and 255 - 74 = 181.
    EXPECT_EQ(Pixel(0, 10, 10), c.expected) << "mode " << c.mode;
    // Removed before the next mode, or the effects would pile up and each case would start from
    // the previous result.
    FreeObjectNode(Front());
  }
  // The mode is global, so it is put back for the tests that follow.
  ChannelMode = CHANNEL_RGBA;
}

TEST_F(Effects, InAFieldRenderOnlyTheRowsOfTheFieldBeingRenderedChange) {
  // Odd heights: rows of parity 0 number one more than rows of parity 1.
  for (ULONG parity : {0u, 1u}) {
    // Seven rows make the fields uneven: rows 0, 2, 4 and 6 against 1, 3 and 5. A fresh document
    // for each parity starts both from plain grey.
    MakeDocument(20, 7, 100);
    ChooseEffect("Every Parameter");
    EffectOp* op = EffectOf(Front());
    ASSERT_NE(op, nullptr);
    Key(ChannelNamed(op->instance, "Amount"), {{0, 1.0}});
    // Apply is called directly below, so the keyed amount has to be brought to time 0 by hand.
    op->SetTime(0);
    RenderInFull(doc, 0);
    SnapshotFrameBuffers();
    // The order matters: the full render has already put the effect in the frame, so the
    // background is filled and the snapshot taken again before Apply, which then starts from grey.
    doc->flags |= DOC_RENDERING_FIELDS;
    FieldParity = parity;
    FillFrameBackground();
    SnapshotFrameBuffers();
    ASSERT_EQ(op->Apply(NO_BUDGET), 1);
    for (LONG y = 0; y < 7; ++y) {
      const Px p = At(Frame(), 3, y);
      // Rows whose parity equals FieldParity stay as they were and the others take the effect:
      // with parity 0, rows 1, 3 and 5 become the full colour.
      if (((ULONG)y & 1u) == parity) EXPECT_EQ(p, Grey()) << "kept row " << y << ", parity " << parity;
      else EXPECT_EQ(p, (Px{255, 64, 128, 255})) << "row " << y << ", parity " << parity;
    }
    // Both the flag and the parity are put back, since a later render would otherwise still work
    // by fields.
    doc->flags &= ~DOC_RENDERING_FIELDS;
    FieldParity = 0;
    while (!IsListEmpty(&doc->objects)) FreeObjectNode(reinterpret_cast<ObjectNode*>(doc->objects.lh_Head));
  }
}

// --- The body in a project file ---------------------------------------------------------------

struct Body {
  // Builds a body by hand in the file's layout: text ends with a zero byte, and a long is four
  // bytes, highest first, so Long(7) adds 00 00 00 07.
  std::string bytes;
  void Text(const std::string& s) { bytes += s, bytes += '\0'; }
  void Long(LONG v) {
    for (int i = 3; i >= 0; --i) bytes += (char)((ULONG)v >> (8 * i));
  }
};

// Fixture that runs an effect's Read and Write on bare files holding nothing but the body, so a
// test can state each byte itself and see how many were consumed.
class EffectBodies : public Effects {
 protected:
  // Reads the body as a project of the version would, into a new effect object; the bytes
  // left unread.
  LONG ReadBody(const Body& body, ProjectVersion version, EffectOp** out) {
    const std::string path = home.file("body.bin");
    velmotest::WriteWholeFile(path, body.bytes);
    QkFileSpec spec = MakeFileSpecQk(path.c_str());
    QkFileInfo* f = OpenFileQk(spec, QK_READ);
    FreeFileSpecQk(spec);
    EXPECT_NE(f, nullptr);
    ObjectNode* o = CreateObjectNode("Effect", 0, 1);
    auto* op = static_cast<EffectOp*>(NewEffectOp(o, 1));
    // Read takes its layout from this global, so it is set just for the call and put back at once,
    // before any check.
    ProjectFileVersion = version;
    const int ok = op->Read(f);
    ProjectFileVersion = CurrentProjectVersion;
    EXPECT_EQ(ok, 1);
    // File size less the current position: 0 means that Read consumed exactly the body, neither
    // stopping short nor leaving a field of another version behind.
    const LONG left = FileSizeQk(f) - SeekFileQk(f, 0, QK_SEEK_CURRENT);
    CloseFileQk(f);
    *out = op;
    return left;
  }
  // The file is closed, and the closing checked, before it is read back, so the bytes returned are
  // those of the finished file.
  std::string Written(EffectOp* op) {
    const std::string path = home.file("written.bin");
    QkFileSpec spec = MakeFileSpecQk(path.c_str());
    QkFileInfo* f = CreateFileQk(spec, QK_WRITE, QK_FOURCC('T', 'E', 'S', 'T'), QK_FOURCC('T', 'E', 'S', 'T'));
    FreeFileSpecQk(spec);
    EXPECT_EQ(op->Write(f), 1);
    EXPECT_EQ(CloseFileQk(f), 1);
    return velmotest::ReadWholeFile(path);
  }
};

// The three bodies share the same start and differ in what follows: nothing, four longs, or the
// mode and then four longs. Where the file has no mode, 1 is expected.
TEST_F(EffectBodies, TheVersionDecidesWhatFollowsTheNameAndVersion) {
  Body old;  // 2.2: nothing after the version longs
  old.Text("Velmo Tests"), old.Text("Copy"), old.Long(1), old.Long(0);
  Body v25 = old;  // 2.5: no channel mode; data as a filter would have it
  v25.Long(1), v25.Long(0), v25.Long(0), v25.Long(0);
  Body v26 = old;  // 2.6: the channel mode
  v26.Long(4), v26.Long(0), v26.Long(0), v26.Long(0), v26.Long(0);
  const struct {
    const Body* body;
    ProjectVersion version;
    LONG mode;
  } cases[] = {{&old, {2, 2}, 1}, {&v25, {2, 5}, 1}, {&v26, {2, 6}, 4}};
  for (const auto& c : cases) {
    EffectOp* op = nullptr;
    EXPECT_EQ(ReadBody(*c.body, c.version, &op), 0) << c.version.major << "." << c.version.minor;
    ASSERT_NE(op, nullptr);
    EXPECT_NE(op->instance, nullptr) << "the effect was found";
    EXPECT_EQ(op->channelMode, c.mode);
    FreeObjectNode(op->object);
  }
  EXPECT_TRUE(messages.empty());
}

TEST_F(EffectBodies, AMissingEffectWritesBackTheBodyItRead) {
  Body b;
  b.Text("Somewhere"), b.Text("Gone..."), b.Long(3), b.Long(7), b.Long(5);
  b.Long(1), b.Long(0), b.Long(0), b.Long(0);  // has data
  // The length counts the three longs after it, 12 bytes, as well as the data, so five bytes of
  // data are stored as 17.
  b.Long(12 + 5), b.Long(0), b.Long(0), b.Long(0);
  b.bytes += std::string("\x01\x02\x03\x04\x05", 5);
  EffectOp* op = nullptr;
  EXPECT_EQ(ReadBody(b, CurrentProjectVersion, &op), 0);
  EXPECT_EQ(op->instance, nullptr);
  EXPECT_EQ(messages, (std::vector<std::string>{"Can't Find Effect 'Somewhere/Gone..."}));
  // Write must return the unknown block, the versions and the mode untouched, since there is no
  // instance to rebuild them from.
  EXPECT_EQ(Written(op), b.bytes);
  // An empty block is a data length of 12.
  Body empty;
  empty.Text("Somewhere"), empty.Text("Empty"), empty.Long(1), empty.Long(0), empty.Long(1);
  empty.Long(1), empty.Long(0), empty.Long(0), empty.Long(0), empty.Long(12), empty.Long(0), empty.Long(0), empty.Long(0);
  EffectOp* e = nullptr;
  EXPECT_EQ(ReadBody(empty, CurrentProjectVersion, &e), 0);
  EXPECT_EQ(Written(e), empty.bytes);
  FreeObjectNode(op->object);
  FreeObjectNode(e->object);
}

TEST_F(EffectBodies, ADataBlockLongerThanTheFileIsDamage) {
  Body b;
  b.Text("Somewhere"), b.Text("Gone"), b.Long(1), b.Long(0), b.Long(1), b.Long(1), b.Long(0), b.Long(0), b.Long(0);
  // The length claims a million bytes where only the three longs follow, so Read has to fail with
  // 0.
  b.Long(1000000), b.Long(0), b.Long(0), b.Long(0);
  const std::string path = home.file("damaged.bin");
  velmotest::WriteWholeFile(path, b.bytes);
  QkFileSpec spec = MakeFileSpecQk(path.c_str());
  QkFileInfo* f = OpenFileQk(spec, QK_READ);
  FreeFileSpecQk(spec);
  ObjectNode* o = CreateObjectNode("Effect", 0, 1);
  auto* op = static_cast<EffectOp*>(NewEffectOp(o, 1));
  // Called directly because ReadBody expects success. The object still has to be freed after the
  // failure.
  EXPECT_EQ(op->Read(f), 0);
  CloseFileQk(f);
  FreeObjectNode(o);
}

// --- Walking the effects ----------------------------------------------------------------------

TEST_F(Effects, TheEffectsOfADocumentAreWalkedInTreeOrder) {
  ObjectNode* stroke = Stroke();
  CurrentToolIndex = TOOL_EDIT_OBJECTS;
  ChooseEffect("Copy");
  ChooseEffect("Every Parameter");
  CurrentToolIndex = TOOL_FREEHAND;
  ChooseEffect("Separable Blur");
  std::vector<std::string> seen;
  // The cursor carries the walk's place among the objects from call to call. It starts null and
  // then names the object that owns the effect just returned.
  ObjectNode* cursor = nullptr;
  for (EffectOp* op = NextEffectOp(nullptr, &cursor); op; op = NextEffectOp(op, &cursor)) {
    seen.push_back(op->instance->entry->name);
    EXPECT_EQ(cursor, op->object);
  }
  // The blur was added last but stands at the front as an object; the stroke behind it then gives
  // its list in the order the effects were chosen.
  EXPECT_EQ(seen, (std::vector<std::string>{"Separable Blur", "Copy", "Every Parameter"}));
  EXPECT_EQ(ShapeOf(stroke)->effects.mlh_Head != nullptr, true);
  // The G-buffer channels of what is visible at a time: a G-buffer selection asks for the
  // object id and its coverage.
  EXPECT_EQ(CollectEffectGBufferNeeds(doc, 0), 0u);
  ObjectNode* g = CreateObjectNode("G", 0, 1);
  new GBufferSelectOp(g, 1);
  EXPECT_EQ(CollectEffectGBufferNeeds(doc, 0), (ULONG)(QK_GB_OBJECT | QK_GB_COVERAGE));
  // A hidden object asks for nothing, so the needs fall back to 0 although the operation is still
  // there.
  g->flags &= ~OBJECT_VISIBLE;
  EXPECT_EQ(CollectEffectGBufferNeeds(doc, 0), 0u);
}

}  // namespace

namespace {

using namespace effectscene;

// A separate suite on the plain scene, without the stroke, key and pixel helpers of Effects.
class EffectsInASelection : public EffectScene {};

TEST_F(EffectsInASelection, AnEffectObjectChangesOnlyTheSelectedPixelsBlendedAtTheEdge) {
  ChooseEffect("Every Parameter");
  EffectOp* op = AsEffectOp(FirstInList(&doc->objects)->operation);
  ASSERT_NE(op, nullptr);
  KeyLinear(ChannelNamed(op->instance, "Amount"), {{0, 1.0}});
  op->SetTime(0);
  // Starts a selection whose mask holds one byte per pixel: 255 takes the effect fully, 0 not at
  // all. The rectangle covers x 20 to 39 and y 10 to 19, so (40, 15) is the first pixel outside.
  ASSERT_EQ(SelectionBegin(), 1);
  QkBitmap* mask = doc->activeMask->mask;
  for (LONG y = 10; y < 20; ++y)
    for (LONG x = 20; x < 40; ++x) mask->base[(size_t)y * mask->rowBytes + x] = 255;
  // One pixel on the right edge is set to half coverage to exercise the blend.
  mask->base[15 * mask->rowBytes + 39] = 128;
  FillFrameBackground();
  SnapshotFrameBuffers();
  ASSERT_EQ(op->Apply(NO_BUDGET), 1);
  const Px colour{255, 64, 128, 255};
  EXPECT_EQ(At(Frame(), 25, 12), colour);
  EXPECT_EQ(At(Frame(), 5, 5), Grey());
  EXPECT_EQ(At(Frame(), 40, 15), Grey());
  // (s (255 - m) + d m + 255) >> 8 with m = 128.
  const auto blend = [](int s, int d) { return (UBYTE)((s * 127 + d * 128 + 255) >> 8); };
  // Red is (100 * 127 + 64 * 128 + 255) >> 8 = 82, green 114 and blue 178. Adding 255 before the
  // shift keeps equal inputs whole: alpha 255 over 255 stays 255.
  EXPECT_EQ(At(Frame(), 39, 15), (Px{blend(255, 255), blend(100, 64), blend(100, 128), blend(100, 255)}));
  SelectionDeselect();
}

}  // namespace
