// Output Settings and Save Image through their dialogs: the format (and a new format
// forgetting the file), sizes, channels, fields and pull-down with the rate they give, Cancel
// putting everything back; Save Image writing the current frame (of a document or of the
// active RAM window) through the requester.
#include "render_scene.h"

using namespace rendertest;

namespace {

// Gadget ids of the Output Settings dialog, which the tests pass to the QkSimulate calls and to
// FindItemQk. The Save Image tests use bare numbers instead: 1 for the format, 4 for the size, 5
// and 6 for the custom width and height, 5000 to accept and 5001 to cancel.
enum : LONG {
  OS_FORMAT = 101, OS_OPTIONS = 102, OS_FRAME_START = 103, OS_SIZE = 105, OS_CUSTOM_WIDTH = 106,
  OS_CUSTOM_HEIGHT = 107, OS_COLOR = 108, OS_ALPHA = 109, OS_COLOR_ALPHA = 110, OS_PREMULTIPLY = 111,
  OS_INVERT = 112, OS_NO_FIELDS = 113, OS_UPPER_FIRST = 114, OS_LOWER_FIRST = 115, OS_PULLDOWN_CHECK = 116,
  OS_PULLDOWN_POPUP = 117, OS_OK = 118, OS_CANCEL = 119,
};

// The item of a format in the dialog's pop-up (from 1): the writable formats in the list's order.
LONG FormatItem(const char* name) {
  // Counts offered formats only, so a format left out of the pop-up takes no number: if the second
  // in the list is not offered, the third is item 2. The name is compared without regard to case,
  // and -1 means it is not in the pop-up.
  LONG item = 0;
  for (LONG i = 0; const QkFormat* f = GetFormatQk(i); ++i) {
    if (!IsOfferedOutputFormat(f)) continue;
    ++item;
    if (strcasecmp(f->name, name) == 0) return item;
  }
  return -1;
}

// Sets up a 64 x 48 clip with known settings. The dialog is modal, so each test installs its
// gadget actions in answer before opening it and checks the clip record once the call has
// returned.
class OutputSettings : public RenderScene {
 protected:
  void SetUp() override {
    RenderScene::SetUp();
    doc = ColourFootage(4, 64, 48);
    ASSERT_NE(doc, nullptr);
    clip = doc->outputSettings;
    // At 24 the pull-down's extra quarter gives exactly 30, the rate the tests look for.
    clip->rate = 24;
    // The old spec is released before its pointer is replaced. The tests need a file set here to
    // see whether the dialog forgets it, keeps it or puts it back.
    FreeFileSpecQk(clip->fileSpec);
    clip->fileSpec = MakeFileSpecQk(P("old.mov").c_str());
    clip->format = FindFormatQk("QuickTime");
  }
  // Runs the dialog; act sets the gadgets as a user would, then OK (or Cancel).
  LONG Run(std::function<void(QkPalette*)> act, bool ok = true, bool popup = true) {
    // RunOutputSettings returns only when the dialog closes, so the gadgets must be worked from
    // this hook. It clears itself first, so that it answers one palette only, and clicks OK or
    // Cancel after act has finished.
    answer = [act, ok](QkPalette* p) {
      gScene->answer = nullptr;
      act(p);
      QkSimulateClickQk(p, ok ? OS_OK : OS_CANCEL);
    };
    // With popup false the last entry becomes TAG_IGNORE, which is skipped in a tag list, and the
    // dialog then has the pull-down check box in place of the pop-up.
    const TagItem tags[] = {{OUTPUT_TAG_FRAME_SIZE, 1},
                            {OUTPUT_TAG_REFERENCE_WIDTH, 64},
                            {OUTPUT_TAG_REFERENCE_HEIGHT, 48},
                            {popup ? (uint32_t)OUTPUT_TAG_PULLDOWN_POPUP : (uint32_t)TAG_IGNORE, 1},
                            {TAG_DONE, 0}};
    const LONG result = RunOutputSettings(clip, tags);
    answer = nullptr;
    return result;
  }
  // Runs the action and the events it queued.
  static void Do(std::function<void()> action) {
    // Gadget reactions are queued, so they are run here before the next step; a later action may
    // depend on what this one enabled or changed.
    action();
    QkRunPendingQk(1000);
  }
  Document* doc = nullptr;
  // The document's own record, not a copy: what the dialog changes stays in it from one Run to the
  // next within a test.
  QkClip* clip = nullptr;
};

}  // namespace

TEST_F(OutputSettings, AnotherFormatForgetsTheFileAndTheOptions) {
  // Gives the clip codec options, so that finding none afterwards shows that the change of format
  // dropped them.
  ASSERT_TRUE(SetClipCodecQk(clip, QK_CODEC_H264, 70));
  ASSERT_EQ(Run([](QkPalette* p) { Do([p] { QkSimulatePopupQk(p, OS_FORMAT, FormatItem("PNG")); }); }), 1);
  EXPECT_STREQ(clip->format->name, "PNG");
  EXPECT_EQ(clip->fileSpec, nullptr) << "the file must be chosen again";
  EXPECT_EQ(clip->formatOptions, nullptr);
  // The same format chosen again keeps them.
  clip->fileSpec = MakeFileSpecQk(P("keep.png").c_str());
  ASSERT_EQ(Run([](QkPalette* p) { Do([p] { QkSimulatePopupQk(p, OS_FORMAT, FormatItem("PNG")); }); }), 1);
  EXPECT_NE(clip->fileSpec, nullptr);
}

TEST_F(OutputSettings, CustomSizesAreAtLeastEightAndMayExceedTheDocument) {
  ASSERT_EQ(Run([](QkPalette* p) {
              // Item 5 is the custom size, chosen before anything is typed into its two fields.
              Do([p] { QkSimulatePopupQk(p, OS_SIZE, 5); });
              Do([p] { QkSimulateTypingQk(p, OS_CUSTOM_WIDTH, "5"); });
              Do([p] { QkSimulateTypingQk(p, OS_CUSTOM_HEIGHT, "500"); });
            }),
            1);
  EXPECT_EQ(clip->sizeMode, QK_SIZE_CUSTOM);
  EXPECT_EQ(clip->customWidth, 8);
  EXPECT_EQ(clip->customHeight, 500) << "Output Settings keeps a size above the frame's";
  EXPECT_EQ(clip->outputWidth, 8);
  EXPECT_EQ(clip->outputHeight, 500);
  // Items 1 to 4 are the full frame, a half, a quarter and an eighth. The last gives 64 / 8 = 8 by
  // 48 / 8 = 6, so the minimum of eight holds for typed sizes only.
  struct Row {
    LONG item, w, h;
  } rows[] = {{1, 64, 48}, {2, 32, 24}, {3, 16, 12}, {4, 8, 6}};
  for (const Row& r : rows) {
    ASSERT_EQ(Run([&](QkPalette* p) { Do([&] { QkSimulatePopupQk(p, OS_SIZE, r.item); }); }), 1);
    EXPECT_EQ(clip->outputWidth, r.w) << r.item;
    EXPECT_EQ(clip->outputHeight, r.h) << r.item;
  }
}

TEST_F(OutputSettings, PullDownGivesAQuarterMoreFramesAndNoFieldsTakesItAway) {
  ASSERT_EQ(Run([](QkPalette* p) {
              // Fields come first, because the pull-down is disabled while the clip has none.
              Do([p] { QkSimulateClickQk(p, OS_UPPER_FIRST); });
              Do([p] { QkSimulatePopupQk(p, OS_PULLDOWN_POPUP, 5); });  // SSWWW
            }),
            1);
  EXPECT_EQ(clip->fieldOrder, QK_FIELDS_UPPER_FIRST);
  // Pop-up items count from 1 and the record from 0, so item 5 is stored as 4. Five frames come
  // out for every four: 24 * 5 / 4 = 30.
  EXPECT_EQ(clip->pullDown, 4);
  EXPECT_DOUBLE_EQ(clip->outputRate, 30.0);
  ASSERT_EQ(Run([](QkPalette* p) { Do([p] { QkSimulateClickQk(p, OS_NO_FIELDS); }); }), 1);
  EXPECT_EQ(clip->pullDown, 0);
  EXPECT_DOUBLE_EQ(clip->outputRate, 24.0);
  // The check box form turns WSSWW on and off.
  ASSERT_EQ(Run(
                [](QkPalette* p) {
                  Do([p] { QkSimulateClickQk(p, OS_LOWER_FIRST); });
                  Do([p] { QkSimulateClickQk(p, OS_PULLDOWN_CHECK); });
                },
                true, false),
            1);
  EXPECT_EQ(clip->pullDown, 3);
  EXPECT_DOUBLE_EQ(clip->outputRate, 30.0);
  // Without fields the pull-down is not offered.
  bool disabled = false;
  // Set directly in the record while pullDown is still 3 from the run before, so the dialog itself
  // has to clear the leftover value.
  clip->fieldOrder = QK_FIELDS_NONE;
  Run([&](QkPalette* p) {
    SetCurrentPaletteObjQk(p);
    disabled = FindItemQk(OS_PULLDOWN_POPUP)->disabled != 0;
  });
  EXPECT_TRUE(disabled);
  EXPECT_EQ(clip->pullDown, 0) << "a clip without fields has no pull-down";
}

TEST_F(OutputSettings, AFormatWithoutAlphaOffersNoColorPlusAlpha) {
  clip->format = FindFormatQk("BMP");
  // A combination the dialog does not offer for BMP, put straight into the record to see how the
  // dialog opens on it.
  clip->alphaMode = QK_ALPHA_COLOR_ALPHA;
  // Each flag starts at the opposite of what is expected, so the test fails if the hook never
  // runs.
  bool offered = true, premultiplyOff = false, invertOff = false;
  ASSERT_EQ(Run([&](QkPalette* p) {
              SetCurrentPaletteObjQk(p);
              offered = !FindItemQk(OS_COLOR_ALPHA)->disabled;
              invertOff = FindItemQk(OS_INVERT)->disabled != 0;
              Do([p] { QkSimulateClickQk(p, OS_ALPHA); });
              // FindItemQk takes no palette and searches the current one, so the dialog is made
              // current again after the queued events have run.
              SetCurrentPaletteObjQk(p);
              premultiplyOff = FindItemQk(OS_PREMULTIPLY)->disabled != 0;
            }),
            1);
  EXPECT_FALSE(offered);
  EXPECT_TRUE(invertOff) << "the record fell back to Color";
  EXPECT_TRUE(premultiplyOff) << "Alpha has nothing to premultiply";
  EXPECT_EQ(clip->alphaMode, QK_ALPHA_ALPHA);
}

TEST_F(OutputSettings, CancelPutsEverythingBack) {
  ASSERT_TRUE(SetClipCodecQk(clip, QK_CODEC_MJPEG, 40));
  // Copied to a string before the dialog opens, since choosing another format discards the file
  // spec.
  const std::string file = FileSpecToDosQk(clip->fileSpec);
  ASSERT_EQ(Run(
                [](QkPalette* p) {
                  // Touches the format, size, channels, fields and pull-down in turn, so that
                  // Cancel has something to restore in each. The format also takes the file and
                  // codec options with it.
                  Do([p] { QkSimulatePopupQk(p, OS_FORMAT, FormatItem("Targa")); });
                  Do([p] { QkSimulatePopupQk(p, OS_SIZE, 2); });
                  Do([p] { QkSimulateClickQk(p, OS_COLOR_ALPHA); });
                  Do([p] { QkSimulateClickQk(p, OS_UPPER_FIRST); });
                  Do([p] { QkSimulatePopupQk(p, OS_PULLDOWN_POPUP, 2); });
                },
                false),
            0);
  EXPECT_STREQ(clip->format->name, "QuickTime");
  ASSERT_NE(clip->fileSpec, nullptr);
  EXPECT_EQ(std::string(FileSpecToDosQk(clip->fileSpec)), file);
  LONG quality = 0;
  EXPECT_EQ(GetClipCodecQk(clip, &quality), QK_CODEC_MJPEG);
  EXPECT_EQ(quality, 40);
  EXPECT_EQ(clip->sizeMode, QK_SIZE_FULL);
  EXPECT_EQ(clip->outputWidth, 64);
  EXPECT_EQ(clip->alphaMode, QK_ALPHA_COLOR);
  EXPECT_EQ(clip->fieldOrder, QK_FIELDS_NONE);
  EXPECT_EQ(clip->pullDown, 0);
  EXPECT_DOUBLE_EQ(clip->outputRate, 24.0);
}

TEST_F(OutputSettings, OptionsAndNumberingFollowTheFormat) {
  struct Row {
    const char* format;
    bool options, numbering;
  } rows[] = {{"QuickTime", true, false}, {"JPEG", true, true}, {"PNG", false, true}, {"Video for Windows", true, false}};
  for (const Row& r : rows) {
    clip->format = FindFormatQk(r.format);
    bool options = false, numbering = false;
    Run([&](QkPalette* p) {
      SetCurrentPaletteObjQk(p);
      options = !FindItemQk(OS_OPTIONS)->disabled;
      numbering = !FindItemQk(OS_FRAME_START)->disabled;
    });
    EXPECT_EQ(options, r.options) << r.format;
    EXPECT_EQ(numbering, r.numbering) << r.format;
  }
  // The options dialog of the format, from its button; OK in both keeps what it set, Cancel
  // of the settings takes it back.
  for (bool keep : {true, false}) {
    clip->format = FindFormatQk("QuickTime");
    // Both rounds start without options. Otherwise the H.264 kept by the first would still be
    // there in the second, and Cancel could not be seen to return to the default codec.
    FreeMemoryQk(clip->formatOptions);
    clip->formatOptions = nullptr;
    clip->formatOptionsSize = 0;
    std::vector<std::string> titles;
    QkPalette* settings = nullptr;
    // Called once for each of two nested dialogs, so it must stay installed after the first call.
    // That call remembers the settings palette and opens the options; the second picks the codec,
    // accepts the options, then closes the remembered palette with OK or Cancel.
    answer = [&, keep](QkPalette* p) {
      titles.push_back(QkPaletteTitleQk(p));
      if (titles.size() == 1) {
        settings = p;
        QkSimulateClickQk(p, OS_OPTIONS);
      } else {
        QkSimulatePopupQk(p, 1, 5);  // H.264
        QkSimulateClickQk(p, 10);
        QkSimulateClickQk(settings, keep ? OS_OK : OS_CANCEL);
        gScene->answer = nullptr;
      }
    };
    const TagItem tags[] = {{TAG_DONE, 0}};
    EXPECT_EQ(RunOutputSettings(clip, tags), keep ? 1 : 0);
    answer = nullptr;
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_EQ(titles[1], "QuickTime Options");
    EXPECT_EQ(GetClipCodecQk(clip, nullptr), keep ? QK_CODEC_H264 : QK_CODEC_DEFAULT) << keep;
  }
}

// ---------------------------------------------------------------------------------------
// Save Image

TEST_F(OutputSettings, SaveImageWritesTheCurrentFrameAsComposed) {
  ForegroundColor = {0.9, 0.1, 0.2, 1};
  ObjectNode* o = velmotest::DrawStroke({{5, 5}, {50, 40}}, false);
  ASSERT_NE(o, nullptr);
  o->timeRange[1] = 0, o->timeRange[2] = 3;
  const Bytes composed = Composed(doc, 2);
  // The requester opens inside RunSaveImageDialog, so its answer is set beforehand. The name has
  // no extension; the file is read back as still.png, the ending coming from the chosen format.
  QkScriptRequesterQk(P("still").c_str());
  answer = [](QkPalette* p) {
    gScene->answer = nullptr;
    QkSimulatePopupQk(p, 1, FormatItem("PNG"));
    QkSimulateClickQk(p, 5000);
  };
  EXPECT_EQ(RunSaveImageDialog(doc), 1);
  EXPECT_EQ(shown.back(), "Image Output Options");
  const std::vector<Bytes> back = Decode(P("still.png"));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_TRUE(back[0] == composed) << "the frame as the compositor made it";
  EXPECT_EQ(std::string(LastRenderFolder), dir + "/") << "the folder is remembered";
  // The settings stay with the document: Half gives half the frame.
  QkScriptRequesterQk(P("half.png").c_str());
  // Only the size is chosen this time; the PNG format has to come from the settings kept by the
  // first save.
  answer = [](QkPalette* p) {
    gScene->answer = nullptr;
    QkSimulatePopupQk(p, 4, 2);
    QkSimulateClickQk(p, 5000);
  };
  EXPECT_EQ(RunSaveImageDialog(doc), 1);
  const std::vector<Bytes> half = Decode(P("half.png"));
  ASSERT_EQ(half.size(), 1u);
  // Half of 64 x 48 is 32 x 24, at four bytes a decoded pixel.
  EXPECT_EQ(half[0].size(), 32u * 24 * 4);
  EXPECT_STREQ(doc->stillSettings->format->name, "PNG");
}

TEST_F(OutputSettings, SaveImageKeepsCustomSizesWithinTheFrameAndCancelWritesNothing) {
  QkScriptRequesterQk(P("custom.tga").c_str());
  answer = [](QkPalette* p) {
    gScene->answer = nullptr;
    QkSimulatePopupQk(p, 1, FormatItem("Targa"));
    QkSimulatePopupQk(p, 4, 5);
    QkSimulateTypingQk(p, 5, "5");
    // 900 is cut to the frame's 48 here, whereas Output Settings keeps a height above the frame's.
    QkSimulateTypingQk(p, 6, "900");
    QkSimulateClickQk(p, 5000);
  };
  EXPECT_EQ(RunSaveImageDialog(doc), 1);
  EXPECT_EQ(doc->stillSettings->customWidth, 8);
  EXPECT_EQ(doc->stillSettings->customHeight, 48) << "no taller than the frame";
  const std::vector<Bytes> back = Decode(P("custom.tga"));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].size(), 8u * 48 * 4);
  // Cancel in the dialog, then in the requester: nothing written, the settings as they were.
  answer = [](QkPalette* p) {
    gScene->answer = nullptr;
    QkSimulatePopupQk(p, 1, FormatItem("BMP"));
    QkSimulateClickQk(p, 5001);
  };
  EXPECT_EQ(RunSaveImageDialog(doc), 0);
  EXPECT_STREQ(doc->stillSettings->format->name, "Targa");
  // With no name scripted the requester counts as cancelled, so the dialog returns 0 although its
  // own button accepted.
  QkScriptRequesterQk(nullptr);
  answer = [](QkPalette* p) {
    gScene->answer = nullptr;
    QkSimulateClickQk(p, 5000);
  };
  EXPECT_EQ(RunSaveImageDialog(doc), 0);
  EXPECT_EQ(fs::directory_iterator(dir)->path().filename(), "custom.tga");
}

TEST_F(OutputSettings, SaveImageOfTheActiveRamWindowHasNoChannelsAndWritesItsFrame) {
  Render(1);
  RamPlayerWindow* w = RamPlayer::NextWindow(nullptr);
  ASSERT_NE(w, nullptr);
  // SetTime is given no window, so the RAM window is made the active one first.
  RamPlayerActive = w;
  RamPlayer::SetTime(2);
  const Bytes composed = Composed(doc, 2);
  QkScriptRequesterQk(P("ram.png").c_str());
  bool channels = true;
  answer = [&](QkPalette* p) {
    gScene->answer = nullptr;
    SetCurrentPaletteObjQk(p);
    // Looks for the gadget's absence, not for a disabled one: a RAM window's dialog is built
    // without the channel choice.
    channels = FindItemQk(7) != nullptr;
    QkSimulatePopupQk(p, 1, FormatItem("PNG"));
    QkSimulateClickQk(p, 5000);
  };
  // With no current document and none passed in, the picture can come only from the active RAM
  // window. The expected frame was composed earlier, while the document was still current.
  CurrentDocument = nullptr;
  EXPECT_EQ(RunSaveImageDialog(nullptr), 1);
  RamPlayerActive = nullptr;
  EXPECT_FALSE(channels);
  const std::vector<Bytes> back = Decode(P("ram.png"));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_TRUE(back[0] == composed) << "the RAM window's frame at its time";
}
