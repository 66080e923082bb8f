// The program's own interface with the test modules: what an opened module declares, the
// frame's fields the host fills, selectors left unsent for a disabled effect, the host's
// callbacks (keys, undo, coordinates both ways, frame images, layer lists, the about box),
// and the tagged data of a project: its "FDAT" chunks and the items handed back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/chunkio.h"
#include "effect_scene.h"
#include "objects/project_trip.h"
#include "support/strokes.h"

namespace {

using namespace effectscene;

// Fixture for tests that drive one module through the host. Open chooses an effect and hands back
// its instance, Set pins a parameter to one value, and the tests then render the document or call
// the host's callbacks and read what the module noted in its report.
class Native : public EffectScene {
 protected:
  // The chosen effect is expected at the front of the document, so the instance is reached through
  // Front(). The kind is checked because static_cast makes no check of its own before the record
  // is used as a NativePlugin.
  NativePlugin* Open(const char* name) {
    ChooseEffect(name);
    EffectOp* op = EffectOf(Front());
    EXPECT_NE(op, nullptr);
    EXPECT_NE(op->instance, nullptr);
    EXPECT_EQ(op->instance->kind, PLUGIN_KIND_NATIVE);
    return op ? static_cast<NativePlugin*>(op->instance) : nullptr;
  }
  // Old keys go first, so the key at time 0 is the only one and the value holds at whatever frame
  // a test renders. The ASSERT leaves this helper only; the calling test carries on after a
  // failure.
  void Set(Channel* c, double v) {
    ASSERT_NE(c, nullptr);
    FreeChannelKeys(c);
    *c->value = v;
    SetChannelKey(c, 0, KEY_TAG_VALUE, &v, KEY_TAG_FLAGS, KEY_FORCE, 0);
  }
};

TEST_F(Native, AnOpenedModuleDeclaresEveryTypeItAsksFor) {
  EveryReport* report = Every();
  ASSERT_NE(report, nullptr);
  NativePlugin* p = Open("Every Parameter");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(report->layerChoices, 1);
  EXPECT_EQ(report->previewPending, 1) << "a new instance is to capture its preview";
  EXPECT_EQ(report->countAtZero, 16) << "Count's initial value, asked for at frame 0";
  // One record per parameter (three for the colour, two for the point), in declaration order.
  std::vector<LONG> types;
  // The list ends in a tail node whose successor is null, so the walk stops there and never reads
  // the tail as a record. The cast relies on the list node being the first member of
  // EffectParameter.
  for (MinNode* n = p->parameters.mlh_Head; n && n->mln_Succ; n = n->mln_Succ)
    types.push_back(reinterpret_cast<EffectParameter*>(n)->type);
  // 22 records stand for 19 parameters: the three 10s are the one colour and the two 11s the one
  // point.
  EXPECT_EQ(types, (std::vector<LONG>{1, 2, 3, 4, 5, 6, 4, 6, 7, 8, 9, 10, 10, 10, 11, 11, 12, 13, 14, 15, 16, 5}));
  // What the module holds: the channels AddParameter answered.
  EXPECT_EQ(report->channels[7], nullptr) << "a heading has no channel";
  EXPECT_EQ(report->channels[13], nullptr) << "nor has the preview";
  Channel* group = static_cast<Channel*>(report->channels[5]);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(static_cast<Channel*>(report->channels[6])->parent, group) << "Inner is inside Group";
  EXPECT_EQ(ChannelNamed(p, "Scratch"), nullptr) << "declared and removed again";
  // This lookup goes by id, where ChannelNamed goes by name; the name check below ties the two
  // together.
  Channel* count = FindEffectChannel(p, 4);
  ASSERT_NE(count, nullptr);
  EXPECT_STREQ(count->name, "Count");
  EXPECT_EQ(count->range->maximum, 255);
  EXPECT_FALSE(ChannelNamed(p, "Fine")->flags & CHANNEL_STATIC);
  EXPECT_STREQ(p->displayName, "Every Parameter");
  EXPECT_STREQ(p->passPath, "h");
}

TEST_F(Native, TheFrameSetUpSeesTheContextsScaleTimeAreaAndCoordinatesBothWays) {
  ColorMatrixReport* report = Matrix();
  ASSERT_NE(report, nullptr);
  NativePlugin* p = Open("Color Matrix");
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(Front()->name, "Colour Matrix");
  Set(ChannelNamed(p, "X"), 20);
  Set(ChannelNamed(p, "Y"), 10);
  // The two scales differ and the origin is not 0, so swapped axes or a forgotten offset would
  // change the figures expected below.
  doc->renderContext.scaleX = 2, doc->renderContext.scaleY = 0.5;
  doc->renderContext.originX = 5, doc->renderContext.originY = 7;
  // Both ends count: 2 to 12 is 11 frames. The time reported stays the document's own frame 6, not
  // the 4 frames since the start.
  Front()->timeRange[1] = 2, Front()->timeRange[2] = 12;
  RenderInFull(doc, 6);
  EXPECT_EQ(report->inPlace, 1) << "it works in place and there is no mask";
  EXPECT_EQ(report->scale[0], 2);
  EXPECT_EQ(report->scale[1], 0.5);
  EXPECT_EQ(report->pixelAspect, 1);
  EXPECT_EQ(report->quality, 2);
  EXPECT_EQ(report->time, 6);
  EXPECT_EQ(report->start, 2);
  EXPECT_EQ(report->duration, 11);
  EXPECT_EQ(report->area.width, 64);
  EXPECT_EQ(report->sourceArea.height, 48);
  // Into the source's pixels: (x - origin) x scale; and back to the same document point.
  EXPECT_DOUBLE_EQ(report->centerSource[0], (20 - 5) * 2.0);
  EXPECT_DOUBLE_EQ(report->centerSource[1], (10 - 7) * 0.5);
  EXPECT_DOUBLE_EQ(report->centerBack[0], 20);
  EXPECT_DOUBLE_EQ(report->centerBack[1], 10);
  doc->renderContext.scaleX = doc->renderContext.scaleY = 1;
  doc->renderContext.originX = doc->renderContext.originY = 0;
}

TEST_F(Native, AnEffectOnAShapeAsksForTheShapesRotationAtATime) {
  UseBrush(2, 5);
  ObjectNode* stroke = velmotest::DrawStroke({{10, 10}, {30, 30}});
  Shape* s = ShapeOf(stroke);
  // Linear keys from 0 at frame 0 to 1 at frame 10 make the rotation 0.5 at frame 5, a value that
  // neither key holds itself.
  KeyLinear(&s->rotationChannel, {{0, 0.0}, {10, 1.0}});
  // The current tool decides where a chosen effect goes: with this one it lands on the stroke just
  // drawn, with the freehand tool further down it stands alone.
  CurrentToolIndex = TOOL_EDIT_OBJECTS;
  ChooseEffect("Color Matrix");
  RenderInFull(doc, 5);
  EXPECT_NEAR(Matrix()->rotation, EvaluateChannel(&s->rotationChannel, 5), 1e-12);
  // The plain figure is checked too, since the comparison above would also pass if the channel
  // itself evaluated wrongly.
  EXPECT_NEAR(Matrix()->rotation, 0.5, 1e-12);
  // A standalone effect has no shape: id 6 is its own channel of that id, or nothing.
  CurrentToolIndex = TOOL_FREEHAND;
  ChooseEffect("Color Matrix");
  // The frame is again 5, where the stroke's rotation is 0.5, so a 0 shows that the standalone
  // effect did not pick up the shape.
  RenderInFull(doc, 5);
  EXPECT_EQ(Matrix()->rotation, 0);
}

TEST_F(Native, ADisabledEffectIsNotAskedToRenderAndTheFramePassesUnchanged) {
  ColorMatrixReport* report = Matrix();
  NativePlugin* p = Open("Color Matrix");
  Set(ChannelNamed(p, "Brightness"), 0.5);
  RenderInFull(doc, 0);
  // The count is taken after a render with the effect on; if it is the same after the second
  // render, no set-up was sent in between.
  const int setups = report->frameSetups;
  // Shows that the effect does alter the pixel while enabled; without this, the grey found after
  // disabling would prove nothing.
  EXPECT_NE(At(Frame(), 1, 1), Grey());
  p->flags |= INSTANCE_DISABLED;
  RenderInFull(doc, 0);
  EXPECT_EQ(report->frameSetups, setups);
  EXPECT_EQ(At(Frame(), 1, 1), Grey());
}

TEST_F(Native, TheHostsCallbacksKeyRecordAndAnswer) {
  NativePlugin* p = Open("Every Parameter");
  ASSERT_NE(p, nullptr);
  PluginInterfaceRecord* r = p->record;
  // An ASSERT, because everything below calls through the function pointers of this host table.
  ASSERT_EQ(r->host->signature, 0x12345678u);
  EXPECT_EQ(r->host->sixteen, 16);
  EffectOp* op = EffectOf(Front());
  // ParameterChanged: the channel keyed at the effect's time, the object changed, outlines.
  op->time = 7;
  // Cleared first, so that finding the flag set below can only come from the calls that follow.
  Front()->flags &= ~OBJECT_CHANGED;
  struct Heard {
    ULONG flags = 0;
  } heard;
  // The callback is a lambda without captures, so its state travels through the user pointer. It
  // gathers flags with OR, so several notices add up, and it must be removed before heard goes out
  // of scope.
  ChangeListener* l = AddChangeListener([](ULONG f, void* u) { static_cast<Heard*>(u)->flags |= f; }, &heard, 0);
  r->host->ParameterChanged(r, 2);
  DispatchChanges();
  EXPECT_NE(FindChannelKey(FindEffectChannel(p, 2), 7), nullptr);
  EXPECT_EQ(FindChannelKey(FindEffectChannel(p, 1), 7), nullptr) << "only that channel";
  EXPECT_TRUE(Front()->flags & OBJECT_CHANGED);
  EXPECT_TRUE(heard.flags & CHANGE_OUTLINES_ONLY);
  RemoveChangeListener(l);
  // BeginParameterChange records the undo step when asked to and the channel is there.
  ClearDocumentUndo(doc);
  // An unknown id with recording asked for, then a known id without it: neither may leave an undo
  // step. Only both conditions together do, as the third call shows.
  r->host->BeginParameterChange(r, 99, 1);
  r->host->BeginParameterChange(r, 2, 0);
  EXPECT_EQ(FirstUndoText(doc), nullptr);
  r->host->BeginParameterChange(r, 2, 1);
  EXPECT_STREQ(FirstUndoText(doc), "Effect Parameter Change");
  EXPECT_EQ(r->host->EndParameterChange(r), r);
  // Values at other times, and ids it does not have.
  KeyLinear(FindEffectChannel(p, 2), {{0, 0.0}, {10, 1.0}});
  // The time may be fractional: 2.5 of the 10 frames between 0 and 1 gives 0.25. An id that is not
  // found answers 0.0 rather than failing.
  EXPECT_DOUBLE_EQ(r->host->GetParameterValueAt(r, 2, 2.5), 0.25);
  EXPECT_EQ(r->host->GetParameterValueAt(r, 12345, 2.5), 0.0);
  // A channel of another instance is not this one's to remove.
  NativePlugin* other = Open("Copy");
  ChooseEffect("Separable Blur");
  Channel* foreign = ChannelNamed(EffectOf(Front())->instance, "Radius");
  // The record is that of "Every Parameter" while the channel belongs to the blur, so the host has
  // to compare the owner and leave the channel in place.
  r->host->RemoveChannel(r, reinterpret_cast<VelmoChannel*>(foreign));
  EXPECT_EQ(ChannelNamed(EffectOf(Front())->instance, "Radius"), foreign);
  (void)other;
  // The layer choices: "None" and the current document.
  auto* list = static_cast<List*>(r->host2->MakeLayerChoiceList());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(CountListQk(list), 2);
  EXPECT_STREQ(list->lh_Head->ln_Name, "None");
  EXPECT_EQ(list->lh_Head->ln_Data, nullptr);
  EXPECT_STREQ(list->lh_Head->ln_Succ->ln_Name, doc->name);
  // The data pointer carries the plain number 1 for the current document and null for "None"; it
  // is not an address to follow.
  EXPECT_EQ(list->lh_Head->ln_Succ->ln_Data, reinterpret_cast<void*>(1));
  r->host2->FreeLayerChoiceList(list);
  // Frame images: the frame itself, and an area of it at a size.
  EXPECT_EQ(reinterpret_cast<QkBitmap*>(r->host->GetFrameImage(1, 4, nullptr, nullptr)), Frame());
  EXPECT_EQ(r->host->GetFrameImage(2, 4, nullptr, nullptr), nullptr);
  const VelmoRect area{0, 0, 32, 24};
  const int32_t size[2] = {8, 6};
  // An area of 32 x 24 brought to 8 x 6 is a quarter each way, so pixel (3, 3) of the small image
  // starts at (12, 12) in the frame.
  VelmoBitmap* small = r->host->GetFrameImage(1, 3, &area, size);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->width, 8);
  EXPECT_EQ(small->height, 6);
  EXPECT_EQ(At(reinterpret_cast<QkBitmap*>(small), 3, 3), At(Frame(), 12, 12)) << "the frame is of one colour";
  // The scaled image is a bitmap of its own that the caller gives back, unlike the first call's
  // answer, which is the frame itself and is not freed here.
  r->host->FreeBitmap(small);
  EXPECT_EQ(Every()->frameImageWidth, 64) << "what the module asked for at its frame set-up";
}

TEST_F(Native, TheAboutBoxNamesTheEffectItsVersionAndItsDescription) {
  char text[1024];
  NativePlugin* blur = Open("Separable Blur");
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with".
  // Whatever text follows the prefix is left unchecked.
  EXPECT_EQ(std::string(AboutBoxText(blur->record, text, sizeof text)).rfind("Separable Blur v1.2\nThree box blurs, rows then columns.\n\n", 0),
            0u)
      << text;
  // The three dots belong to the name the effect is chosen by; the box's title is expected without
  // them.
  NativePlugin* every = Open("Every Parameter Too...");
  EXPECT_EQ(std::string(AboutBoxText(every->record, text, sizeof text)).rfind("Every Parameter Too v1.1\nAn awesome plug-in for Velmo.\n\n", 0),
            0u)
      << text;
  // Emptied so that the single message counted below is the one About shows; it must equal the
  // text built just above for the same instance.
  messages.clear();
  every->About();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], text);
}

TEST_F(Native, TheQueryAnswersComeFromTheModuleWithItsPresets) {
  // Static, because the render procedure is a plain function pointer and its lambda can capture
  // nothing.
  static ULONG answer1 = 0, answer2 = 0;
  PluginScanRecord record = ScanRecord();
  RegisterInfoProcEffects(
      [](PluginInterfaceRecord* r, int32_t selector) -> intptr_t {
        if (selector == VELMO_DESCRIBE) {
          // String literals last for the whole program, so the record may go on pointing at them
          // after the call returns.
          r->name = const_cast<char*>("Asker");
          r->category = const_cast<char*>("Velmo Tests");
          r->interfaceVersion = 1;
          return 1;
        }
        if (selector != VELMO_OPEN) return 0;
        r->renderProc = [](PluginInterfaceRecord* rec, int32_t s) -> intptr_t {
          if (s != VELMO_QUERY) return 1;
          // The comma operator keeps the order: the preset is read out of the answer before the
          // module's reply overwrites it.
          if (rec->queryWhat == 1) answer1 = *rec->queryAnswer, *rec->queryAnswer = 0x1FF;
          if (rec->queryWhat == 2) answer2 = *rec->queryAnswer, *rec->queryAnswer = 3;
          return 1;
        };
        return 1;
      },
      &record, nullptr);
  NativePlugin* p = Open("Asker");
  // 77 is neither a preset nor a reply, so it would show up if Query passed the caller's value in
  // or left it unanswered.
  ULONG a = 77, b = 77;
  p->Query(1, &a);
  p->Query(2, &b);
  EXPECT_EQ(answer1, 0u) << "preset 0";
  EXPECT_EQ(answer2, 1u) << "preset 1";
  // The module wrote 0x1FF; for question 1 only 0x1FF & 0xFF = 0xFF comes back.
  EXPECT_EQ(a, 0xFFu) << "the low eight bits";
  EXPECT_EQ(b, 3u);
  // The answer pointer is set for the length of a query only, so the record keeps no pointer to
  // storage that may be gone.
  EXPECT_EQ(p->record->queryAnswer, nullptr);
}

TEST_F(Native, ASavedEffectKeepsItsTextAndItsModulesDataInFdatChunks) {
  NativePlugin* p = Open("Every Parameter");
  Set(FindEffectChannel(p, 5), 2.5);
  const std::string path = home.file("data.qzp");
  ASSERT_TRUE(projecttrip::Save(doc, path));
  const std::string bytes = velmotest::ReadWholeFile(path);
  // The text parameter's chunk, then the module's own.
  const size_t first = bytes.find("FDAT");
  ASSERT_NE(first, std::string::npos);
  // Reads a big-endian long. Each byte passes through UBYTE first, since a signed char of 0x80 or
  // more would otherwise spread its sign over the higher bytes.
  auto be = [&](size_t at) {
    return (LONG)(((ULONG)(UBYTE)bytes[at] << 24) | ((ULONG)(UBYTE)bytes[at + 1] << 16) | ((ULONG)(UBYTE)bytes[at + 2] << 8) |
                  (ULONG)(UBYTE)bytes[at + 3]);
  };
  const LONG length = be(first + 4);
  EXPECT_EQ(be(first + 8), p->group->id);
  EXPECT_EQ(be(first + 12), 0);
  // The chunk's length counts from offset 8 and takes in the two longs there, the group id and the
  // 0, so the items begin at 16 and run for length - 8 bytes.
  const std::string items = bytes.substr(first + 16, (size_t)length - 8);
  // Tag 1 is followed by a four-byte long, tag 3 by a text with its closing 0: 5 + 5 + 7 = 17
  // bytes. The size is given outright because the zeros inside would otherwise end the string
  // early.
  EXPECT_EQ(items, std::string("\x01\x19\x95\x19\x98\x01\0\0\0\0\x03hello\0", 17));
  // The search starts past the first chunk's data, so it cannot find the same chunk again.
  const size_t second = bytes.find("FDAT", first + 8 + (size_t)length);
  ASSERT_NE(second, std::string::npos);
  const std::string mine = bytes.substr(second + 16, (size_t)be(second + 4) - 8);
  ASSERT_GE(mine.size(), 6u);
  // Tag 1 and the long 0x2A, which is 42. The tag 2 after it opens a packed double of varying
  // length, so the text behind is searched for rather than read at a fixed place.
  EXPECT_EQ(mine.substr(0, 5), std::string("\x01\0\0\0\x2a", 5));
  EXPECT_EQ(mine[5], '\x02');
  EXPECT_NE(mine.find(std::string("\x03kept by Every Parameter\0", 25)), std::string::npos);
}

TEST(TaggedItems, ItemsConvertToThisMachinesValuesAndDamageIsRefused) {
  UBYTE packed[PACKED_DOUBLE_MAX_BYTES];
  const LONG n = EncodePackedDouble(-2.5, packed);
  // The literals are split on purpose: in one piece, "\x03abc" would be read as a single long hex
  // escape, because a, b and c are hex digits.
  std::string items = std::string("\x01\x00\x00\x01\x02", 5) + "\x02" + std::string((const char*)packed, (size_t)n) + "\x03" +
                      std::string("abc\0", 4) + "\x03" + std::string("\0", 1);
  UBYTE* out = nullptr;
  LONG size = 0;
  ASSERT_EQ(ConvertTaggedItems(reinterpret_cast<const UBYTE*>(items.data()), (LONG)items.size(), &out, &size), 1);
  // The tags drop out and nothing is padded: a long, a double, "abc" with its 0, and the empty
  // text's 0 make 17 bytes. The double therefore sits at offset 4, which is why the values are
  // copied out with memcpy.
  ASSERT_EQ(size, 4 + 8 + 4 + 1);
  LONG l;
  double d;
  memcpy(&l, out, 4);
  memcpy(&d, out + 4, 8);
  EXPECT_EQ(l, 0x102);
  EXPECT_EQ(d, -2.5);
  EXPECT_STREQ(reinterpret_cast<const char*>(out + 12), "abc");
  EXPECT_EQ(out[16], 0) << "a null text is its 0 alone";
  // The converter allocates the result and the caller frees it.
  FreeMemoryQk(out);
  // In turn: a long with two of its four bytes, a text without its closing 0, an unknown tag, and
  // a tag 2 number that is incomplete. The explicit sizes keep the literals' own final 0 out of
  // the data.
  const std::string damaged[] = {std::string("\x01\x00\x00", 3), std::string("\x03no end", 7), std::string("\x07", 1),
                                 std::string("\x02\x12\x34", 3)};
  for (const std::string& bad : damaged) {
    // Reset each round, so the null check proves that a refusal leaves no buffer behind to free.
    out = nullptr;
    EXPECT_EQ(ConvertTaggedItems(reinterpret_cast<const UBYTE*>(bad.data()), (LONG)bad.size(), &out, &size), 0);
    EXPECT_EQ(out, nullptr);
  }
  // No items at all is a success of size 0, not damage, even with a null source.
  EXPECT_EQ(ConvertTaggedItems(nullptr, 0, &out, &size), 1);
  EXPECT_EQ(size, 0);
}

}  // namespace
