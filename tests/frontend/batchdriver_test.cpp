#include "frontend/batchdriver.h"

#include <gtest/gtest.h>

#include <QStandardItemModel>
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

#include "engine/services/registries.h"
#include "frontend/joblist.h"
#include "tests/frontend/frontendfakes.h"
#include "tests/frontend/presettestsupport.h"

namespace {

namespace fs = std::filesystem;

class TFakeBatchWindow : public TBatchWindow {
 public:
  QWidget* DialogParent() override { return nullptr; }
  std::string OutputFolderText() override { return folder; }
  std::string OutputFormatText() override { return format; }
  void ClickBrowseForFolder() override { ++folderPrompts; }
  void DisableButtons() override { ++entered; }
  void EnableButtons() override { ++left; }
  void SetProgressPosition(int position) override { progress = position; }
  void SetFileSizeText(const QString& text) override { status = text; }
  void ScrollToRow(int row) override { scrolledTo = row; }
  bool OverwriteOutput() override { return overwrite; }
  std::string ProgramFolder() override { return "."; }

  std::string folder, format = "Test format (*.avi)";
  bool overwrite = false;
  int folderPrompts = 0, entered = 0, left = 0, progress = -7, scrolledTo = -1;
  QString status;
};

// The driver with fakes around it and a scratch output folder.
struct TDriverRig {
  TDriverRig() {
    static int serial = 0;
    folder_ = fs::temp_directory_path() / ("vq-batch-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    window_.folder = folder_.string();
    InitJobModel(jobs_);
    boxes_.Wire(state_.Presets);
    state_.Presets.CurrentOutputFormat = "AVI";
    Set(boxes_.VideoCodec, {"MPEG4"});
    Set(boxes_.AudioCodec, {"mp3"});
    Set(boxes_.VideoSize, {"320 x 240 (VGA)"});
    Set(boxes_.VideoBitrate, {"1000 Kbps"});
    Set(boxes_.VideoFramerate, {"25.0 fps"});
    Set(boxes_.AudioBitrate, {"128 Kbps"});
    Set(boxes_.SamplingRate, {"44100 Hz"});
    Set(boxes_.AudioChannels, {"Stereo", "Mono"});
    Set(boxes_.AspectRatio, {"Original", "4:3 (Standard", "16:9 (Wide Screen)"});
  }
  ~TDriverRig() { fs::remove_all(folder_); }

  static void Set(TChoiceBox& box, const TItemList& items, int index = 0) {
    TMemoryPresetBoxes::Set(box, items, index);
  }

  // A row for an input the probe knows (unless media is null).
  int AddRow(const std::string& name, const TFakeProbe::Media* media = nullptr, const QString& output = "AVI") {
    const std::string path = (folder_ / "in" / name).string();
    if (media) probe_.files[path] = *media;
    const int row = AppendJobRow(jobs_, QString::fromStdString(path));
    SetJobCell(jobs_, row, jcOutput, output);
    return row;
  }
  QString Progress(int row) const { return JobCell(jobs_, row, jcProgress); }
  // Ends running tasks and ticks until the batch is over.
  void RunToEnd() {
    for (int i = 0; i < 200 && driver_.TimerConvertAgain().isActive(); ++i) {
      if (encoder_.running) encoder_.EndTask();
      driver_.TimerConvertAgainTimer();
    }
    ASSERT_FALSE(driver_.TimerConvertAgain().isActive()) << "the batch did not end";
  }
  // Sets up one row and returns the options handed to the encoder.
  const TOutputOptions& SetUpOne(const TFakeProbe::Media* media = &plain_, const QString& output = "AVI") {
    AddRow("clip.avi", media, output);
    driver_.ButtonConvertClick();
    EXPECT_EQ(encoder_.outputs.size(), 1u) << Progress(0).toStdString();
    static const TOutputOptions none;
    return encoder_.outputs.empty() ? none : encoder_.outputs[0].options;
  }

  TMemoryChoiceBox& Box(const char* which) {
    const std::map<std::string, TMemoryChoiceBox*> boxes = {
        {"video", &boxes_.VideoCodec}, {"audio", &boxes_.AudioCodec}, {"size", &boxes_.VideoSize},
        {"rate", &boxes_.VideoFramerate}, {"channels", &boxes_.AudioChannels}, {"aspect", &boxes_.AspectRatio}};
    return *boxes.at(which);
  }

  static inline const TFakeProbe::Media plain_{};
  fs::path folder_;
  TFormState state_;
  QStandardItemModel jobs_;
  TFakeBatchWindow window_;
  TFakeEncoder encoder_;
  TFakeProbe probe_;
  TScriptedDialogs dialogs_;
  TScopedDialogService scoped_{dialogs_};
  TMemoryPresetBoxes boxes_;
  TBatchDriver driver_{state_, jobs_, window_, encoder_, probe_};
};

class BatchDriverTest : public ::testing::Test, public TDriverRig {};

TEST_F(BatchDriverTest, ScriptedBatchWritesEachRowsResultAndEndsOnce) {
  TFakeProbe::Media noAudio;
  noAudio.audio = false;
  TFakeProbe::Media throws;
  throws.throws = true;
  AddRow("ok.avi", &plain_);
  const int unchecked = AddRow("unchecked.avi", &plain_);
  SetJobChecked(jobs_, unchecked, false);
  AddRow("noaudio.avi", &noAudio);
  encoder_.failAddFor.insert(JobCell(jobs_, AddRow("noadd.avi", &plain_), jcFileName).toStdString());
  encoder_.failOutputFor.insert(JobCell(jobs_, AddRow("nooutput.avi", &plain_), jcFileName).toStdString());
  AddRow("throws.avi", &throws);
  // Its task finishes, but the file is gone from the folder that stays.
  encoder_.fileRemovedFor.insert(JobCell(jobs_, AddRow("removed.avi", &plain_), jcFileName).toStdString());
  AddRow("last.avi", &plain_);

  driver_.ButtonConvertClick();
  EXPECT_EQ(window_.entered, 1);
  EXPECT_TRUE(state_.IsConverting);
  RunToEnd();

  const std::vector<QString> expected = {"Done", "", "Fail-This file has no audio", "Fail", "Fail", "Fail", "Fail",
                                         "Done"};
  for (int row = 0; row < int(expected.size()); ++row) EXPECT_EQ(Progress(row), expected[size_t(row)]) << row;
  EXPECT_EQ(encoder_.Count("RemoveTask"), 2) << "only the tasks added and then failed";
  EXPECT_EQ(encoder_.Count("Start(1)"), 3);
  EXPECT_EQ(dialogs_.Count("All Conversions Completed"), 1);
  EXPECT_EQ(window_.left, 1);
  EXPECT_FALSE(state_.IsConverting);
  EXPECT_EQ(window_.progress, 0);
  ASSERT_EQ(encoder_.outputs.size(), 3u);
  EXPECT_EQ(encoder_.outputs[2].file, (folder_ / "last.avi").string());
}

TEST_F(BatchDriverTest, AllRowsUncheckedStillEndsWithTheMessage) {
  SetJobChecked(jobs_, AddRow("a.avi", &plain_), false);
  SetJobChecked(jobs_, AddRow("b.avi", &plain_), false);
  driver_.ButtonConvertClick();
  RunToEnd();
  EXPECT_EQ(encoder_.Count("Start(1)"), 0);
  EXPECT_EQ(dialogs_.Count("All Conversions Completed"), 1);
}

TEST_F(BatchDriverTest, EachTaskFindsTheEnginesEqualizersRegistered) {
  SetUpOne();
  EXPECT_TRUE(IsFilterRegistered("nativeeq"));
  EXPECT_TRUE(IsFilterRegistered("nativehue"));
}

TEST_F(BatchDriverTest, ValidationsTellTheUserAndStartNothing) {
  driver_.ButtonConvertClick();
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0].text, "Please Add Files To Convert!");
  EXPECT_EQ(dialogs_.messages[0].caption, "Information");

  AddRow("a.avi", &plain_);
  window_.folder = "";
  driver_.ButtonConvertClick();
  EXPECT_EQ(dialogs_.messages.back().text, "Please select an output folder!");
  EXPECT_EQ(window_.folderPrompts, 1);

  window_.folder = "/no/such/folder ";
  driver_.ButtonConvertClick();
  EXPECT_EQ(dialogs_.messages.back().kind, TMsgButtons::OkDialog);
  EXPECT_EQ(dialogs_.messages.back().text,
            "The output folder \"/no/such/folder \"\n\rdoes not exist or has been deleted!\n\r"
            "Please choose a new output folder.");
  EXPECT_EQ(window_.folderPrompts, 2);
  EXPECT_EQ(window_.entered, 0);
  EXPECT_TRUE(encoder_.log.empty());
  EXPECT_FALSE(driver_.TimerConvertAgain().isActive());

  // Adding in progress: nothing at all, not even emptied cells.
  SetJobCell(jobs_, 0, jcProgress, "Error");
  state_.AddFileInProgress = true;
  driver_.ButtonConvertClick();
  EXPECT_EQ(Progress(0), "Error");
}

struct SetUpCase {
  const char* name;
  std::function<void(TDriverRig&)> arrange;
  TFakeProbe::Media media;
  bool probed;
  QString output;
  std::function<void(const TOutputOptions&)> check;
};

TEST(BatchDriverSetUp, SettingsListsBecomeTheOutputOptions) {
  using B = TDriverRig;
  TFakeProbe::Media wide;
  wide.width = 640;
  wide.height = 360;
  TFakeProbe::Media audioOnly;
  audioOnly.video = false;
  // A phone clip stored landscape, shown portrait or upside down.
  TFakeProbe::Media upright = wide, downward = wide, upsideDown = wide;
  upright.rotation = 90;
  downward.rotation = 270;
  upsideDown.rotation = 180;
  TFakeProbe::Media ntsc, fast, timeBase, unknownRate;
  ntsc.frameRate = {30000, 1001};
  fast.frameRate = {60, 1};
  timeBase.frameRate = {90000, 1};
  unknownRate.frameRate = {0, 0};
  const std::vector<SetUpCase> cases = {
      {"XVid",
       [](B& t) { B::Set(t.Box("video"), {"XVid"}); },
       {},
       true,
       "AVI",
       [](const TOutputOptions& o) {
         EXPECT_EQ(o.VideoCodec, "mpeg4");
         EXPECT_EQ(o.VideoTag, "xvid");
       }},
      {"DIVX",
       [](B& t) { B::Set(t.Box("video"), {"DIVX"}); },
       {},
       true,
       "AVI",
       [](const TOutputOptions& o) {
         EXPECT_EQ(o.VideoCodec, "mpeg4");
         EXPECT_EQ(o.VideoTag, "DIVX");
       }},
      {"Vorbis",
       [](B& t) { B::Set(t.Box("audio"), {"Vorbis"}); },
       {},
       true,
       "AVI",
       [](const TOutputOptions& o) {
         EXPECT_EQ(o.AudioCodec, "libvorbis");
         EXPECT_EQ(o.ExtOptions.rfind("astrict=experimental\r\n", 0), 0u) << o.ExtOptions;
       }},
      {"3GP Mono",
       [](B& t) { t.Box("channels").Select(1); },
       {},
       true,
       "3GP",
       [](const TOutputOptions& o) {
         EXPECT_EQ(o.AudioChannels, 1);
         EXPECT_EQ(o.AudioCodec, "libopencore_amrnb");
         EXPECT_EQ(o.AudioBitrate, 12200);
         EXPECT_EQ(o.AudioSampleRate, 8000);
       }},
      {"3GP Stereo",
       [](B&) {},
       {},
       true,
       "3GP",
       [](const TOutputOptions& o) {
         EXPECT_EQ(o.AudioChannels, 2);
         EXPECT_EQ(o.AudioCodec, "libfaac");
         EXPECT_EQ(o.AudioBitrate, 12200);
         EXPECT_EQ(o.AudioSampleRate, 8000);
       }},
      {"DVD NTSC",
       [](B& t) {
         t.window_.format = "DVD - DVD Mpeg2 Format (*.mpg)";
         B::Set(t.Box("rate"), {"29.97 fps [NTSC]", "25 fps [PAL]"}, 0);
       },
       {},
       true,
       "MPG",
       [](const TOutputOptions& o) {
         EXPECT_EQ(o.TargetType, ttDVD);
         EXPECT_EQ(o.NormType, ntNTSC);
         EXPECT_EQ(o.FrameRate, "29.97");
       }},
      {"SVCD PAL",
       [](B& t) {
         t.window_.format = "Super Video CD (*.mpg)";
         B::Set(t.Box("rate"), {"29.97 fps [NTSC]", "25 fps [PAL]"}, 1);
       },
       {},
       true,
       "MPG",
       [](const TOutputOptions& o) {
         EXPECT_EQ(o.TargetType, ttSVCD);
         EXPECT_EQ(o.NormType, ntPAL);
       }},
      {"VCD PAL",
       [](B& t) {
         t.window_.format = "Video CD (*.mpg)";
         B::Set(t.Box("rate"), {"29.97 fps [NTSC]", "25 fps [PAL]"}, 1);
       },
       {},
       true,
       "MPG",
       [](const TOutputOptions& o) {
         EXPECT_EQ(o.TargetType, ttVCD);
         EXPECT_EQ(o.NormType, ntPAL);
       }},
      // A disc keeps its own size whatever the probe says.
      {"DVD, probe failed",
       [](B& t) {
         t.window_.format = "DVD - DVD Mpeg2 Format (*.mpg)";
         B::Set(t.Box("rate"), {"29.97 fps [NTSC]", "25 fps [PAL]"}, 1);
       },
       {},
       false,
       "MPG",
       [](const TOutputOptions& o) {
         EXPECT_EQ(o.TargetType, ttDVD);
         EXPECT_EQ(o.NormType, ntPAL);
         EXPECT_EQ(o.FrameSize, "");
       }},
      {"DVD VOB, probe failed",
       [](B& t) {
         t.window_.format = "DVD - VOB (*.vob)";
         B::Set(t.Box("rate"), {"29.97 fps [NTSC]", "25 fps [PAL]"}, 0);
       },
       {},
       false,
       "MPG",
       [](const TOutputOptions& o) {
         EXPECT_EQ(o.TargetType, ttDVD);
         EXPECT_EQ(o.NormType, ntNTSC);
         EXPECT_EQ(o.FrameSize, "");
       }},
      {"original size, probed", [](B& t) { B::Set(t.Box("size"), {"Original Video Size"}); }, wide, true, "AVI",
       [](const TOutputOptions& o) { EXPECT_EQ(o.FrameSize, "640x360"); }},
      {"original size, turned by 90", [](B& t) { B::Set(t.Box("size"), {"Original Video Size"}); }, upright, true,
       "AVI", [](const TOutputOptions& o) { EXPECT_EQ(o.FrameSize, "360x640"); }},
      {"original size, turned by 270", [](B& t) { B::Set(t.Box("size"), {"Original Video Size"}); }, downward, true,
       "AVI", [](const TOutputOptions& o) { EXPECT_EQ(o.FrameSize, "360x640"); }},
      {"original size, upside down", [](B& t) { B::Set(t.Box("size"), {"Original Video Size"}); }, upsideDown, true,
       "AVI", [](const TOutputOptions& o) { EXPECT_EQ(o.FrameSize, "640x360"); }},
      {"original size, probe failed",
       [](B& t) { B::Set(t.Box("size"), {"Original Video Size"}); },
       {},
       false,
       "AVI",
       [](const TOutputOptions& o) { EXPECT_EQ(o.FrameSize, "640x480"); }},
      {"failed probe overrides any size",
       [](B&) {},
       {},
       false,
       "AVI",
       [](const TOutputOptions& o) { EXPECT_EQ(o.FrameSize, "640x480"); }},
      {"original size, no video", [](B& t) { B::Set(t.Box("size"), {"Original Video Size"}); }, audioOnly, true, "AVI",
       [](const TOutputOptions& o) { EXPECT_NE(o.FrameSize, "-1x-1"); }},
      // "Auto" keeps the source's rate, up to the highest the list offers.
      {"Auto rate",
       [](B& t) { B::Set(t.Box("rate"), {"Auto"}); },
       {},
       true,
       "AVI",
       [](const TOutputOptions& o) { EXPECT_EQ(o.FrameRate, "25/1"); }},
      {"Auto rate, NTSC source",
       [](B& t) {
         B::Set(t.Box("rate"), {"Auto", "25 fps", "30 fps"});
       },
       ntsc, true, "AVI", [](const TOutputOptions& o) { EXPECT_EQ(o.FrameRate, "30000/1001"); }},
      {"Auto rate above the list",
       [](B& t) {
         B::Set(t.Box("rate"), {"Auto", "12 fps", "15 fps"});
       },
       fast, true, "3GP", [](const TOutputOptions& o) { EXPECT_EQ(o.FrameRate, "15"); }},
      {"Auto rate, a time base for a rate", [](B& t) { B::Set(t.Box("rate"), {"Auto"}); }, timeBase, true, "AVI",
       [](const TOutputOptions& o) { EXPECT_EQ(o.FrameRate, "29.97"); }},
      {"Auto rate, unknown", [](B& t) { B::Set(t.Box("rate"), {"Auto"}); }, unknownRate, true, "AVI",
       [](const TOutputOptions& o) { EXPECT_EQ(o.FrameRate, "29.97"); }},
      {"aspect 16:9, rate word",
       [](B& t) { t.Box("aspect").Select(2); },
       {},
       true,
       "AVI",
       [](const TOutputOptions& o) {
         EXPECT_EQ(o.FrameAspectRatio, "16:9");
         EXPECT_EQ(o.FrameRate, "25.0");
       }},
      {"audio only",
       [](B& t) {
         t.Box("video").Clear();
         t.Box("size").Clear();
       },
       audioOnly, true, "AVI",
       [](const TOutputOptions& o) {
         EXPECT_TRUE(o.DisableVideo);
         EXPECT_EQ(o.VideoCodec, "");
       }},
      {"volume",
       [](B& t) { t.state_.AudioVolumeValue = 450; },
       {},
       true,
       "AVI",
       [](const TOutputOptions& o) {
         EXPECT_EQ(o.AudioVolume, 450);
         EXPECT_EQ(o.AudioCodec, "libmp3lame");
         EXPECT_FALSE(o.DisableVideo);
       }},
  };
  for (const SetUpCase& c : cases) {
    SCOPED_TRACE(c.name);
    TDriverRig t;
    c.arrange(t);
    c.check(t.SetUpOne(c.probed ? &c.media : nullptr, c.output));
  }
}

TEST(MakeUniqueFileName, CountsUpPastExistingNames) {
  const std::set<std::string> existing = {"/o/clip.mp4", "/o/clip-1.mp4"};
  auto taken = [&](const std::string& name) { return existing.count(name) > 0; };
  EXPECT_EQ(MakeUniqueFileName("/o/clip.avi", ".mp4", taken), "/o/clip-2.mp4");
  EXPECT_EQ(MakeUniqueFileName("/o/other.avi", ".mp4", taken), "/o/other.mp4");
}

TEST_F(BatchDriverTest, OutputNamesNeverReplaceTheInputOrThisBatchsOutputs) {
  state_.Presets.CurrentOutputFormat = "MP4";
  std::ofstream(folder_ / "clip.mp4") << "old";
  std::ofstream(folder_ / "clip-1.mp4") << "old";
  // Overwrite off: the first free name.
  AddRow("clip.avi", &plain_, "MP4");
  // Overwrite on: an input already in the output folder under the target
  // extension, and two rows of the same base name.
  const std::string inPlace = (folder_ / "clip.mp4").string();
  probe_.files[inPlace] = plain_;
  driver_.ButtonConvertClick();
  RunToEnd();
  ASSERT_EQ(encoder_.outputs.size(), 1u);
  EXPECT_EQ(encoder_.outputs[0].file, (folder_ / "clip-2.mp4").string());

  jobs_.removeRows(0, jobs_.rowCount());
  encoder_.outputs.clear();
  fs::remove(folder_ / "clip-2.mp4");  // the first batch's output
  window_.overwrite = true;
  std::ofstream(folder_ / "old.mp4") << "old";
  AppendJobRow(jobs_, QString::fromStdString(inPlace));
  AddRow("clip.avi", &plain_, "MP4");
  AddRow("other/clip.avi", &plain_, "MP4");
  AddRow("old.avi", &plain_, "MP4");
  driver_.ButtonConvertClick();
  RunToEnd();
  ASSERT_EQ(encoder_.outputs.size(), 4u);
  EXPECT_EQ(encoder_.outputs[0].file, (folder_ / "clip-2.mp4").string()) << "never the input itself";
  EXPECT_EQ(encoder_.outputs[1].file, (folder_ / "clip-3.mp4").string()) << "never another row's input";
  EXPECT_EQ(encoder_.outputs[2].file, (folder_ / "clip-4.mp4").string()) << "not this batch's earlier output";
  EXPECT_EQ(encoder_.outputs[3].file, (folder_ / "old.mp4").string()) << "overwrite replaces a file no row reads";
}

// Overwrite on: a.avi's output name is the next row's input, a.mp4; that row
// is unchecked, and its input must still be there for a later batch.
TEST_F(BatchDriverTest, OverwriteNeverReplacesAnotherRowsInputCheckedOrNot) {
  state_.Presets.CurrentOutputFormat = "MP4";
  window_.overwrite = true;
  for (const char* name : {"a.avi", "a.mp4"}) {
    const std::string path = (folder_ / name).string();
    std::ofstream(path) << name;
    probe_.files[path] = plain_;
    SetJobCell(jobs_, AppendJobRow(jobs_, QString::fromStdString(path)), jcOutput, "MP4");
  }
  SetJobChecked(jobs_, 1, false);
  driver_.ButtonConvertClick();
  RunToEnd();
  ASSERT_EQ(encoder_.outputs.size(), 1u);
  EXPECT_EQ(encoder_.outputs[0].file, (folder_ / "a-1.mp4").string());
}

TEST_F(BatchDriverTest, ProgressReportsFillTheRowBarAndStatus) {
  AddRow("a.avi", &plain_);
  driver_.ButtonConvertClick();
  ASSERT_TRUE(encoder_.running);
  struct Case {
    int64_t current, total, size;
    int frame;
    QString cell, frames, status;
    int bar;
  };
  const Case cases[] = {
      {500, 1000, 2500000, 12, "50%", "12", "File Size : 2 MBytes", 50},
      {700, 1000, 3500000, -1, "70%", " ", "File Size : 4 MBytes", 70},
      {1500, 1000, 0, 40, "100%", "40", "File Size : 0 MBytes", 100},
      {900, 0, 1000000, 41, "100%", "41", "File Size : 1 MBytes", 100},
      {900, -1, 2000000, 42, "100%", "42", "File Size : 2 MBytes", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell.toStdString() + "/" + std::to_string(c.total));
    encoder_.onProgress({0, c.frame, c.size, c.current, c.total});
    EXPECT_EQ(Progress(0), c.cell);
    EXPECT_EQ(JobCell(jobs_, 0, jcFrames), c.frames);
    EXPECT_EQ(window_.status, c.status);
    EXPECT_EQ(window_.progress, c.bar);
    EXPECT_EQ(window_.scrolledTo, 0);
  }
}

TEST_F(BatchDriverTest, StopAsksWhileATaskRunsAndEndsTheBatch) {
  AddRow("a.avi", &plain_);
  AddRow("b.avi", &plain_);
  driver_.ButtonConvertClick();
  ASSERT_TRUE(encoder_.running);

  dialogs_.answers = {TMsgResult::No};
  driver_.ButtonStopConvertClick();
  EXPECT_EQ(dialogs_.messages.back().text, "Stop all conversions?");
  EXPECT_EQ(dialogs_.messages.back().caption, "Confirmation");
  const std::vector<std::string> tail(encoder_.log.end() - 2, encoder_.log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Pause", "Resume"}));
  EXPECT_TRUE(encoder_.running);
  EXPECT_TRUE(driver_.TimerConvertAgain().isActive());

  dialogs_.answers = {TMsgResult::Yes};
  driver_.ButtonStopConvertClick();
  EXPECT_EQ(Progress(0), "Abort");
  EXPECT_EQ(Progress(1), "");
  EXPECT_FALSE(driver_.TimerConvertAgain().isActive());
  EXPECT_FALSE(state_.IsConverting);
  EXPECT_EQ(window_.left, 1);
  EXPECT_EQ(dialogs_.Count("All Conversions Completed"), 0);
}

TEST_F(BatchDriverTest, StopBetweenTasksAsksNothing) {
  AddRow("a.avi", &plain_);
  AddRow("b.avi", &plain_);
  driver_.ButtonConvertClick();
  encoder_.EndTask();
  driver_.ButtonStopConvertClick();  // an unexpected question fails the test
  EXPECT_EQ(Progress(0), "Done");
  EXPECT_FALSE(driver_.TimerConvertAgain().isActive());
  EXPECT_EQ(window_.left, 1);
  EXPECT_EQ(encoder_.Count("Start(1)"), 1);
}

TEST_F(BatchDriverTest, AFolderGoneDuringTheBatchFailsTheRowAndStopsTheRest) {
  window_.folder = (folder_ / "out").string();
  fs::create_directories(window_.folder);
  AddRow("a.avi", &plain_);
  AddRow("b.avi", &plain_);
  AddRow("c.avi", &plain_);
  driver_.ButtonConvertClick();
  fs::remove_all(window_.folder);
  RunToEnd();
  // The task finished, but its file went with the folder.
  EXPECT_EQ(Progress(0), "Fail");
  EXPECT_EQ(Progress(1), "");
  EXPECT_EQ(Progress(2), "");
  EXPECT_EQ(encoder_.Count("Start(1)"), 1);
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0].kind, TMsgButtons::OkDialog);
  EXPECT_EQ(dialogs_.messages[0].text.toStdString(),
            "The output folder \"" + window_.folder +
                "\"\n\rdoes not exist or has been deleted!\n\rPlease choose a new output folder.");
  EXPECT_EQ(window_.folderPrompts, 1);
  EXPECT_EQ(window_.left, 1);
  EXPECT_FALSE(state_.IsConverting);
}

TEST_F(BatchDriverTest, NamesEndingInABlankAreTakenAsTheyAreOnlyWhenTheyExist) {
  fs::create_directories(folder_ / "in");
  fs::create_directories(folder_ / "out ");
  fs::create_directories(folder_ / "stray");
  std::ofstream(folder_ / "in" / "blank.avi ") << "x";
  std::ofstream(folder_ / "in" / "plain.avi") << "x";
  struct Case {
    const char *caption, *folder, *input, *output;
  };
  const Case cases[] = {
      {"blank.avi ", "out ", "blank.avi ", "out /blank.avi"},
      {"plain.avi ", "stray ", "plain.avi", "stray/plain.avi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    jobs_.removeRows(0, jobs_.rowCount());
    encoder_.outputs.clear();
    window_.folder = (folder_ / c.folder).string();
    const std::string input = (folder_ / "in" / c.input).string();
    probe_.files[input] = plain_;
    SetJobCell(jobs_, AppendJobRow(jobs_, QString::fromStdString((folder_ / "in" / c.caption).string())), jcOutput,
               "AVI");
    driver_.ButtonConvertClick();
    RunToEnd();
    ASSERT_EQ(encoder_.outputs.size(), 1u);
    EXPECT_EQ(encoder_.outputs[0].input, input);
    EXPECT_EQ(encoder_.outputs[0].file, (folder_ / c.output).string());
    EXPECT_EQ(Progress(0), "Done");
  }
}

TEST_F(BatchDriverTest, LateFinalReportHoldsTheNextRowBack) {
  AddRow("a.avi", &plain_);
  AddRow("b.avi", &plain_);
  driver_.ButtonConvertClick();
  encoder_.EndTask(true, false, /*holdFinal=*/true);
  for (int i = 0; i < 5; ++i) driver_.TimerConvertAgainTimer();
  EXPECT_EQ(encoder_.Count("ClearTasks"), 2) << "only the batch start and the first set-up";
  EXPECT_EQ(Progress(1), "");
  encoder_.DeliverFinal();
  RunToEnd();
  EXPECT_EQ(Progress(0), "Done");
  EXPECT_EQ(Progress(1), "Done");
}

TEST_F(BatchDriverTest, FailedTaskAndFailedStartReadFail) {
  AddRow("a.avi", &plain_);
  AddRow("b.avi", &plain_);
  driver_.ButtonConvertClick();
  encoder_.EndTask(false, /*exception=*/true);
  encoder_.startThrows = true;
  RunToEnd();
  EXPECT_EQ(Progress(0), "Fail");
  EXPECT_EQ(Progress(1), "Fail");
  EXPECT_EQ(encoder_.Count("Stop(true)"), 1);
  EXPECT_EQ(dialogs_.Count("All Conversions Completed"), 1);
}

TEST(FileSizeText, RoundsHalvesToEven) {
  EXPECT_EQ(FileSizeText(2500000), "File Size : 2 MBytes");
  EXPECT_EQ(FileSizeText(3500000), "File Size : 4 MBytes");
  EXPECT_EQ(FileSizeText(3600000), "File Size : 4 MBytes");
}

}  // namespace
