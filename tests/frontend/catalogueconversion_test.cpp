// Every offered output format converts a real clip at its defaults and with
// each item of each list the user sees, through the window's handlers, the
// batch driver's set-up (probe and fit included) and the encoder component,
// and the file it writes holds what the record asked for.
//
// One case per format; the instantiation prefix "Slow" gives the cases their
// CTest label.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QComboBox>
#include <QCoreApplication>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/binding/ffapi.h"
#include "engine/decoder/ffdecoder.h"
#include "engine/encoder/encodernames.h"
#include "frontend/catalogue.h"
#include "frontend/encoderport.h"
#include "frontend/qtmainthreadhost.h"
#include "tests/frontend/windowrecord.h"
#include "tests/support/mediagen.h"
#include "tests/support/testmedia.h"

namespace {

namespace fs = std::filesystem;

struct TOfferedEntry {
  std::string text;
  std::string key;
};

void PrintTo(const TOfferedEntry& entry, std::ostream* out) {
  *out << entry.text;
}

// The list's entries that have a preset, in list order.
std::vector<TOfferedEntry> OfferedEntries() {
  TMemoryChoiceBox combo;
  FillComboOutputFormat(combo);
  std::vector<TOfferedEntry> entries;
  for (int i = 0; i < combo.Count(); ++i) {
    const TheAVCodec* row = FindCatalogueRow(combo.ItemText(i));
    if (row && HasPresetFill(row->Number)) entries.push_back({row->ComboText, row->OutFormat});
  }
  return entries;
}

std::string CaseName(const ::testing::TestParamInfo<TOfferedEntry>& info) {
  std::string name;
  for (char c : info.param.text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

struct TSize {
  int width = 0;
  int height = 0;
};

std::optional<TSize> ParseSize(const std::string& text) {
  TSize size;
  const size_t x = text.find('x');
  if (x == std::string::npos) return std::nullopt;
  const char* begin = text.data();
  const char* end = begin + text.size();
  const auto w = std::from_chars(begin, begin + x, size.width);
  const auto h = std::from_chars(begin + x + 1, end, size.height);
  if (w.ec != std::errc() || w.ptr != begin + x || h.ec != std::errc() || h.ptr != end) return std::nullopt;
  return size;
}

// The source clips: 213x120 has an odd width and a height that is no multiple
// of 16; the HD one is larger than RealMedia takes.
struct TClip {
  const char* name;
  TSize size;
};
constexpr TClip kSmallClip = {"catalogue-213x120.avi", {213, 120}};
constexpr TClip kHdClip = {"catalogue-1280x720.avi", {1280, 720}};
constexpr int kClipChannels = 2;
constexpr int kClipSampleRate = 44100;

// Made once per run beside the standard clips; parallel cases race
// harmlessly, each renaming a whole file into place.
std::string ClipPath(const TClip& clip) {
  const fs::path path = fs::path(TestMedia("av.avi")).parent_path() / clip.name;
  std::error_code error;
  if (fs::exists(path, error)) return path.string();
  ClipRecipe recipe;
  recipe.format = "avi";
  recipe.duration = 0.4;
  recipe.frameRate = 25;
  recipe.videoCodec = "mpeg4";
  recipe.width = clip.size.width;
  recipe.height = clip.size.height;
  recipe.oddSizeAllowed = true;
  recipe.channels = kClipChannels;
  recipe.sampleRate = kClipSampleRate;
  const fs::path partial = path.string() + "." + std::to_string(::getpid()) + ".part";
  std::string reason;
  if (!WriteClip(recipe, partial.string(), reason))
    throw std::runtime_error("cannot write " + path.string() + ": " + reason);
  fs::rename(partial, path);
  return path.string();
}

// A row of the table: the defaults, or one list's item chosen.
struct TRowChoice {
  int list = -1;  // index into kSettingsLists; -1 for the defaults
  int item = -1;
  std::string label;
};

std::vector<TRowChoice> RowChoices(const TOfferedEntry& entry) {
  std::vector<TRowChoice> rows = {{-1, -1, "defaults"}};
  TWindowRecord window;
  if (!window.ChooseFormat(entry.text)) throw std::runtime_error("the list lacks " + entry.text);
  for (int list = 0; list < int(std::size(kSettingsLists)); ++list) {
    QComboBox* combo = window.Form().*kSettingsLists[list].combo;
    for (int item = 0; item < combo->count(); ++item)
      rows.push_back({list, item, std::string(kSettingsLists[list].name) + "=" + combo->itemText(item).toStdString()});
  }
  return rows;
}

// Everything a set-up may have written; two records alike here convert alike.
std::string RecordKey(const TOutputOptions& r) {
  std::ostringstream key;
  key << r.FileExt << '|' << r.ForceFormat << '|' << r.PacketSize << '|' << r.MuxRate << '|' << r.MuxDelay << '|'
      << r.MuxPreload << '|' << r.AudioCodec << '|' << r.DisableAudio << '|' << r.AudioVolume << '|' << r.AudioChannels
      << '|' << r.AudioSampleRate << '|' << r.AudioBitrate << '|' << r.AudioBitRateTolerance << '|' << r.AudioLanguage
      << '|' << r.AudioSyncMethod << '|' << r.AudioTag << '|' << r.VideoCodec << '|' << r.DisableVideo << '|'
      << r.FrameRate << '|' << r.FrameSize << '|' << r.FrameAspectRatio << '|' << r.GroupPictureSize << '|'
      << r.VideoBitrate << '|' << r.VideoMaxRate << '|' << r.VideoMinRate << '|' << r.VideoBitRateTolerance << '|'
      << r.VideoBufSize << '|' << r.VideoSyncMethod << '|' << r.VideoTag << '|' << r.VideoFilters << '|'
      << r.VideoLanguage << '|' << r.SubtitleCodec << '|' << r.DisableSubtitle << '|' << r.DataCodec << '|'
      << r.FilePreset << '|' << r.InputSync << '|' << r.CopyTimestamp << '|' << r.TimeStart << '|' << r.TimeLength
      << '|' << int(r.TargetType) << '|' << int(r.NormType) << '|' << int(r.NormDefault) << '|' << r.Join << '|'
      << r.ExtOptions;
  return key.str();
}

std::string Describe(const TOutputOptions& r) {
  std::ostringstream text;
  text << "video " << (r.DisableVideo ? "disabled" : r.VideoCodec) << " tag '" << r.VideoTag << "' size '"
       << r.FrameSize << "' rate '" << r.FrameRate << "' " << r.VideoBitrate << " b/s; audio " << r.AudioCodec << ' '
       << r.AudioChannels << " ch " << r.AudioSampleRate << " Hz " << r.AudioBitrate << " b/s";
  return text.str();
}

// One record to convert, with the rows that gave it.
struct TTask {
  TOutputOptions record;
  const TClip* clip = nullptr;
  std::string input;
  std::vector<std::string> rows;
  bool defaults = false;  // one of the rows is the entry's defaults
  std::string output;
};

// What the written file holds.
struct TProbed {
  int videoStreams = 0, audioStreams = 0;
  AVCodecID videoId = AV_CODEC_ID_NONE, audioId = AV_CODEC_ID_NONE;
  int width = 0, height = 0, channels = 0, sampleRate = 0;
};

bool ProbeOutput(const std::string& file, TProbed& probed) {
  TFFDecoder decoder;
  if (!decoder.LoadFile(file)) return false;
  const AVFormatContext* context = decoder.FileHandle();
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVCodecParameters* par = context->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && ++probed.videoStreams == 1) {
      probed.videoId = par->codec_id;
      probed.width = par->width;
      probed.height = par->height;
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && ++probed.audioStreams == 1) {
      probed.audioId = par->codec_id;
      probed.channels = par->ch_layout.nb_channels;
      probed.sampleRate = par->sample_rate;
    }
  }
  return true;
}

AVCodecID EncoderCodecId(const std::string& name) {
  const TEncoderLookup lookup = FindEncoderByAskedName(name);
  return lookup.codec ? lookup.codec->id : AV_CODEC_ID_NONE;
}

std::string CodecIdName(AVCodecID id) {
  return ff::avcodec.avcodec_get_name(id);
}

// What the record and the source promise about the written file.
void ExpectAsRecorded(const TTask& task, const TProbed& p) {
  const TOutputOptions& r = task.record;
  if (r.DisableVideo) {
    EXPECT_EQ(p.videoStreams, 0);
  } else {
    EXPECT_EQ(p.videoStreams, 1);
    EXPECT_EQ(CodecIdName(p.videoId), CodecIdName(EncoderCodecId(r.VideoCodec)));
    const TSize size = ParseSize(r.FrameSize).value_or(task.clip->size);
    EXPECT_EQ(std::to_string(p.width) + "x" + std::to_string(p.height),
              std::to_string(size.width) + "x" + std::to_string(size.height));
  }
  EXPECT_EQ(p.audioStreams, 1);
  EXPECT_EQ(CodecIdName(p.audioId), CodecIdName(EncoderCodecId(r.AudioCodec)));
  EXPECT_EQ(p.channels, r.AudioChannels > 0 ? r.AudioChannels : kClipChannels);
  EXPECT_EQ(p.sampleRate, r.AudioSampleRate > 0 ? r.AudioSampleRate : kClipSampleRate);
}

// What the defaults of some entries must give, written down by hand.
struct TDefaultExpectation {
  const char* entry;
  const TClip* clip;
  AVCodecID video;
  TSize size;
  AVCodecID audio;
  int channels, sampleRate;  // checked with the audio codec
};
const TDefaultExpectation kDefaultExpectations[] = {
    {"3GP - Mobile Video Format (*.3gp)", &kSmallClip, AV_CODEC_ID_MPEG4, {176, 144}, AV_CODEC_ID_AAC, 1, 8000},
    {"RM - Real Video (*.rm)", &kSmallClip, AV_CODEC_ID_RV10, {208, 112}, AV_CODEC_ID_NONE, 0, 0},
    {"RM - Real Video (*.rm)", &kHdClip, AV_CODEC_ID_RV10, {720, 400}, AV_CODEC_ID_NONE, 0, 0},
};

void ExpectHandWritten(const TOfferedEntry& entry, const TTask& task, const TProbed& p) {
  if (!task.defaults) return;
  for (const TDefaultExpectation& e : kDefaultExpectations) {
    if (entry.text != e.entry || task.clip != e.clip) continue;
    SCOPED_TRACE("hand-written defaults");
    EXPECT_EQ(CodecIdName(p.videoId), CodecIdName(e.video));
    EXPECT_EQ(p.width, e.size.width);
    EXPECT_EQ(p.height, e.size.height);
    if (e.audio != AV_CODEC_ID_NONE) {
      EXPECT_EQ(CodecIdName(p.audioId), CodecIdName(e.audio));
      EXPECT_EQ(p.channels, e.channels);
      EXPECT_EQ(p.sampleRate, e.sampleRate);
    }
  }
}

class CatalogueConversion : public ::testing::TestWithParam<TOfferedEntry> {
 protected:
  void SetUp() override {
    LoadMediaLibrariesForTest();
    folder_ = fs::temp_directory_path() / ("vq-catalogue-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code error;
    fs::remove_all(folder_, error);
  }

  // The final records of every row on the clip, equal ones merged.
  void BuildTasks(const TOfferedEntry& entry, const std::vector<TRowChoice>& rows, const TClip& clip) {
    const std::string input = ClipPath(clip);
    for (const TRowChoice& row : rows) {
      TWindowRecord window;
      window.AddInput(input);
      ASSERT_TRUE(window.ChooseFormat(entry.text));
      if (row.list >= 0) {
        ASSERT_TRUE(TWindowRecord::Choose(window.Form().*kSettingsLists[row.list].combo, row.item)) << row.label;
      }
      TOutputOptions record;
      std::string why;
      const std::string label = row.label + " (" + clip.name + ")";
      if (!window.Convert(record, why)) {
        ADD_FAILURE() << label << ": " << why;
        continue;
      }
      const std::string key = RecordKey(record) + '|' + clip.name;
      const auto [it, added] = index_.emplace(key, tasks_.size());
      if (added) tasks_.push_back({record, &clip, input, {}, false, {}});
      tasks_[it->second].rows.push_back(label);
      tasks_[it->second].defaults |= row.list < 0;
    }
  }

  // Runs every task side by side; the terminations by task index.
  std::map<int, TEncoderTermination> RunAll(const std::string& extension) {
    std::unique_ptr<TEncoderPort> encoder = MakeEngineEncoder();
    std::map<int, TEncoderTermination> ends;
    bool allDone = false;
    encoder->SetHandlers({}, [&](const TEncoderTermination& info) {
      if (info.TaskIndex < 0)
        allDone = true;
      else
        ends[info.TaskIndex] = info;
    });
    if (!encoder->LoadAVLib(QCoreApplication::applicationDirPath().toStdString())) {
      ADD_FAILURE() << encoder->LastErrMsg();
      return ends;
    }
    for (size_t i = 0; i < tasks_.size(); ++i) {
      TTask& task = tasks_[i];
      TInputOptions input;
      InitInputOptions(input);
      input.FileName = task.input;
      const int index = encoder->AddTask(task.input, input);
      EXPECT_EQ(index, int(i));
      task.output = (folder_ / ("task" + std::to_string(i) + extension)).string();
      TOutputOptions record = task.record;
      EXPECT_TRUE(encoder->SetOutputFile(index, task.output, record))
          << task.rows.front() << ": " << encoder->LastErrMsg();
    }
    encoder->Start(int(std::max(1u, std::thread::hardware_concurrency())));
    EXPECT_TRUE(WaitFor([&] { return allDone; }, 100000)) << "the conversions did not end";
    if (!allDone) encoder->Stop(true);
    encoder->SetHandlers({}, {});
    return ends;
  }

  TQtMainThreadHost host_;
  fs::path folder_;
  std::vector<TTask> tasks_;
  std::map<std::string, size_t> index_;
};

TEST_P(CatalogueConversion, EveryChoiceConvertsAsItsRecordSays) {
  const TOfferedEntry& entry = GetParam();
  const std::vector<TRowChoice> rows = RowChoices(entry);
  BuildTasks(entry, rows, kSmallClip);
  // RealMedia caps the size of large sources.
  if (entry.key == "RM") BuildTasks(entry, rows, kHdClip);
  ASSERT_FALSE(tasks_.empty());

  std::string extension = "." + entry.key;
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  const std::map<int, TEncoderTermination> ends = RunAll(extension);

  for (size_t i = 0; i < tasks_.size(); ++i) {
    const TTask& task = tasks_[i];
    std::string rowList;
    for (const std::string& row : task.rows) rowList += "\n  " + row;
    SCOPED_TRACE(Describe(task.record) + rowList);
    const auto end = ends.find(int(i));
    ASSERT_NE(end, ends.end()) << "no termination report";
    EXPECT_FALSE(end->second.Exception) << end->second.ExceptionMsg;
    EXPECT_TRUE(end->second.Finished);
    TProbed probed;
    if (!ProbeOutput(task.output, probed)) {
      ADD_FAILURE() << "the output does not open";
      continue;
    }
    ExpectAsRecorded(task, probed);
    ExpectHandWritten(entry, task, probed);
  }
  RecordProperty("rows", int(rows.size()));
  RecordProperty("conversions", int(tasks_.size()));
}

INSTANTIATE_TEST_SUITE_P(Slow, CatalogueConversion, ::testing::ValuesIn(OfferedEntries()), CaseName);

}  // namespace
