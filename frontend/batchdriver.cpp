#include "frontend/batchdriver.h"

#include <QStandardItemModel>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "engine/encoder/encoderoptions.h"
#include "engine/filters/ownfilters.h"
#include "engine/services/fflog.h"
#include "frontend/autoframerate.h"
#include "frontend/catalogue.h"
#include "frontend/dialogservice.h"
#include "frontend/joblist.h"
#include "frontend/optionsfit.h"

namespace fs = std::filesystem;

namespace {

const QString kInformation = QStringLiteral("Information");
const char* const kAstrict = "astrict=experimental\r\n";

std::string Trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  const auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// A name as the user gave it when a file or folder of that name exists, else
// without the blanks around it: a name may end in a blank, and a folder pasted
// with a stray one still works.
std::string ExistingOrTrimmed(const std::string& name) {
  std::error_code error;
  return fs::exists(fs::path(name), error) ? name : Trim(name);
}

QString MissingFolderText(const std::string& folderText) {
  return QStringLiteral("The output folder \"") + QString::fromStdString(folderText) +
         QStringLiteral("\"\n\rdoes not exist or has been deleted!\n\rPlease choose a new output folder.");
}

bool IsFolder(const std::string& name) {
  std::error_code error;
  return !name.empty() && fs::is_directory(fs::path(name), error);
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

std::string BoxText(const TChoiceBox* box) { return box ? box->Text() : std::string(); }
int BoxIndex(const TChoiceBox* box) { return box ? box->ItemIndex() : -1; }

// The codec lists show names the user knows; the engine wants library names
// (which its lookup translates to today's spelling where they differ).
struct TCodecMapping {
  const char* text;
  const char* codec;
  const char* tag;        // VideoTag, or nullptr
  bool experimental;      // "astrict=experimental" goes in front of ExtOptions
};

const TCodecMapping kVideoCodecs[] = {
    {"h264", "libx264", nullptr, false},      {"xvid", "mpeg4", "xvid", false},
    {"wmv2x", "wmv2", nullptr, false},        {"mpeg4_qt", "mpeg4", nullptr, false},
    {"divx", "mpeg4", "DIVX", false},         {"uncompressed", "rawvideo", nullptr, false},
    {"rawvideo", "rawvideo", nullptr, false}, {"mpeg1", "mpeg1video", nullptr, false},
    {"mpeg 1", "mpeg1video", nullptr, false}, {"mpeg2", "mpeg2video", nullptr, false},
    {"mpeg 2", "mpeg2video", nullptr, false}, {"aac", "libfaac", nullptr, true},
};

const TCodecMapping kAudioCodecs[] = {
    {"aac", "libfaac", nullptr, false},         {"mpeg4aac", "libfaac", nullptr, false},
    {"mpeg4aac_qt", "libfaac", nullptr, false}, {"ac3", "ac3", nullptr, false},
    {"flac", "flac", nullptr, false},           {"asf", "libmp3lame", nullptr, false},
    {"mp3", "libmp3lame", nullptr, false},      {"mp2", "mp2", nullptr, false},
    {"m4a", "mpeg4aac", nullptr, false},        {"ra", "ac3", nullptr, false},
    {"wma7x", "wmav2", nullptr, false},         {"wav", "pcm_s16le", nullptr, false},
    {"amr_nb", "libopencore_amrnb", nullptr, false}, {"vorbis", "libvorbis", nullptr, true},
};

template <size_t N>
const TCodecMapping* FindCodec(const TCodecMapping (&table)[N], const std::string& text) {
  for (const TCodecMapping& row : table)
    if (text == row.text) return &row;
  return nullptr;
}

// Disc targets: the exact format text, and the norm by the frame-rate position.
struct TDiscTarget {
  const char* formatText;
  TOptionTargetType target;
};
const TDiscTarget kDiscTargets[] = {
    {"DVD - DVD Mpeg2 Format (*.mpg)", ttDVD},
    {"Super Video CD (*.mpg)", ttSVCD},
    {"Video CD (*.mpg)", ttVCD},
};
const TOptionNormType kNormByFrameRatePosition[] = {ntNTSC, ntPAL};

bool FileExists(const std::string& name) {
  std::error_code error;
  return fs::exists(fs::path(name), error);
}

// The same file, also under another spelling of its name.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  if (fs::exists(a, error) && fs::exists(b, error)) return fs::equivalent(a, b, error);
  return fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
}

// What the exception being handled says; called inside a catch.
std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown exception";
  }
}

}  // namespace

std::string MakeUniqueFileName(const std::string& baseName, const std::string& ext,
                               const std::function<bool(const std::string&)>& taken) {
  const std::string stem = fs::path(baseName).replace_extension().string();
  std::string result = stem + ext;
  for (int64_t n = 1; taken(result); ++n) result = stem + "-" + std::to_string(n) + ext;
  return result;
}

std::string MakeUniqueFileName(const std::string& baseName, const std::string& ext) {
  return MakeUniqueFileName(baseName, ext, FileExists);
}

QString FileSizeText(int64_t bytes) {
  // nearbyint rounds in the current mode, to nearest with halves to even.
  const double megabytes = std::nearbyint(double(bytes) / 1000000.0);
  return QStringLiteral("File Size : %1 MBytes").arg(qint64(megabytes));
}

TBatchDriver::TBatchDriver(TFormState& state, QStandardItemModel& jobs, TBatchWindow& window,
                           TEncoderPort& encoder, TProbePort& probe)
    : state_(state), jobs_(jobs), window_(window), encoder_(encoder), probe_(probe) {
  timer_.setObjectName(QStringLiteral("TimerConvertAgain"));
  timer_.setInterval(50);
  encoder_.SetHandlers([this](const TEncoderProgress& info) { ZorvexProgress(info); },
                       [this](const TEncoderTermination& info) { ZorvexTerminate(info); });
}

TBatchDriver::~TBatchDriver() { Detach(); }

void TBatchDriver::Detach() {
  timer_.stop();
  encoder_.SetHandlers({}, {});
}

void TBatchDriver::ButtonConvertClick() {
  if (state_.AddFileInProgress) return;
  SetJobColumn(jobs_, jcProgress, QString());
  SetJobColumn(jobs_, jcFrames, QString());
  QWidget* parent = window_.DialogParent();
  if (jobs_.rowCount() == 0) {
    DialogService().MessageBox(parent, QStringLiteral("Please Add Files To Convert!"), kInformation);
    return;
  }
  const std::string folderText = window_.OutputFolderText();
  if (folderText.empty()) {
    DialogService().MessageBox(parent, QStringLiteral("Please select an output folder!"), kInformation);
    window_.ClickBrowseForFolder();
    return;
  }
  if (!IsFolder(ExistingOrTrimmed(folderText))) {
    DialogService().MessageBox(parent, MissingFolderText(folderText), kInformation, TMsgButtons::OkDialog);
    window_.ClickBrowseForFolder();
    return;
  }
  state_.IsConverting = true;
  timer_.start();
  state_.StopRequested = false;
  batchOn_ = true;
  window_.DisableButtons();
  batchOutputs_.clear();
  awaitingFinalReport_ = false;
  try {
    encoder_.ClearTasks();
  } catch (...) {
    // The first row's set-up clears again and reports what stands in its way.
  }
  state_.ListviewItem = -1;
  ConvertNextFile();
}

void TBatchDriver::FailRow(const std::string& reason) {
  LogRowFailure(reason);
  FinishRow(QStringLiteral("Fail"));
}

// The row's cell only says "Fail"; the log says why.
void TBatchDriver::LogRowFailure(const std::string& reason) {
  const std::string input = ExistingOrTrimmed(JobCell(jobs_, state_.ListviewItem, jcFileName).toStdString());
  FFLogger().Log(nullptr, llError, "Conversion of \"" + input + "\" failed: " + reason);
}

void TBatchDriver::FinishRow(const QString& result) {
  SetJobCell(jobs_, state_.ListviewItem, jcProgress, result);
  window_.SetProgressPosition(0);
  state_.IsConverting = false;
  state_.KountAgain = 0;
  if (state_.ThisIsTheLastItem) state_.NoMoreFilesToConvert = true;
  timer_.start();
}

std::string TBatchDriver::OutputFileName(const std::string& input, const std::string& ext) {
  const fs::path folder = fs::path(ExistingOrTrimmed(window_.OutputFolderText()));
  const std::string base = (folder / fs::path(input).filename()).string();
  // Outputs of this batch count as taken even when the encoder has not
  // created them yet; no row's input is ever an output, checked or not: a
  // later row would find its input replaced.
  auto takenByBatch = [&](const std::string& name) {
    for (int row = 0; row < jobs_.rowCount(); ++row)
      if (SameFile(name, ExistingOrTrimmed(JobCell(jobs_, row, jcFileName).toStdString()))) return true;
    return std::any_of(batchOutputs_.begin(), batchOutputs_.end(),
                       [&](const std::string& used) { return SameFile(used, name); });
  };
  if (window_.OverwriteOutput()) {
    const std::string direct = fs::path(base).replace_extension(ext).string();
    if (!takenByBatch(direct)) return direct;
  }
  return MakeUniqueFileName(base, ext, [&](const std::string& name) { return FileExists(name) || takenByBatch(name); });
}

void TBatchDriver::SetUpOptions(const std::string& sourceSize, TAVRational sourceRate, bool probed) {
  TPresetContext& presets = state_.Presets;
  TOutputOptions& options = presets.OutputOptions;
  InitOutputOptions(options);
  options.VideoFilters.clear();
  ApplySettingsForFormat(window_.OutputFormatText(), presets);
  options.VideoTag.clear();

  const std::string videoText = Lower(Trim(BoxText(presets.ComboVideoCodec)));
  if (const TCodecMapping* video = FindCodec(kVideoCodecs, videoText)) {
    options.VideoCodec = video->codec;
    if (video->tag) options.VideoTag = video->tag;
    if (video->experimental) options.ExtOptions = kAstrict + options.ExtOptions;
  } else {
    options.VideoCodec = videoText;
  }
  const std::string audioText = Lower(Trim(BoxText(presets.ComboAudioCodec)));
  if (const TCodecMapping* audio = FindCodec(kAudioCodecs, audioText)) {
    options.AudioCodec = audio->codec;
    if (audio->experimental) options.ExtOptions = kAstrict + options.ExtOptions;
  } else {
    options.AudioCodec = audioText;
  }

  static const char* const kAspectByPosition[] = {nullptr, "4:3", "16:9"};
  const int aspect = BoxIndex(presets.ComboAspectRatio);
  if (aspect >= 1 && aspect <= 2) options.FrameAspectRatio = kAspectByPosition[aspect];

  // Without a video stream there is no source size to keep; a guess is only
  // made for inputs the decoder could not open at all.
  const std::string sizeText = BoxText(presets.ComboVideoSize);
  if (sizeText == "Original Video Size" && !sourceSize.empty()) options.FrameSize = sourceSize;
  if (!probed) options.FrameSize = "640x480";

  const std::string rateText = BoxText(presets.ComboVideoFramerate);
  if (rateText == "Auto") {
    options.FrameRate = AutoFrameRate(sourceRate, presets.ComboVideoFramerate);
  } else {
    options.FrameRate = FirstWord(rateText);
  }

  options.AudioVolume = state_.AudioVolumeValue;
  const bool stereo = BoxText(presets.ComboAudioChannels) == "Stereo";
  options.AudioChannels = stereo ? 2 : 1;

  if (JobCell(jobs_, state_.ListviewItem, jcOutput) == QLatin1String("3GP")) {
    options.AudioChannels = stereo ? 2 : 1;
    options.AudioCodec = stereo ? "libfaac" : "libopencore_amrnb";
    options.AudioBitrate = 12200;
    options.AudioSampleRate = 8000;
  }

  const std::string formatText = window_.OutputFormatText();
  for (const TDiscTarget& disc : kDiscTargets) {
    if (formatText != disc.formatText) continue;
    options.TargetType = disc.target;
    const int position = BoxIndex(presets.ComboVideoFramerate);
    if (position >= 0 && position < int(std::size(kNormByFrameRatePosition)))
      options.NormType = kNormByFrameRatePosition[position];
  }
  // A disc has its own picture size; the size guessed for an unprobed input
  // would come after the target and break it.
  if (options.TargetType != ttIgnore) options.FrameSize.clear();

  if (BoxText(presets.ComboVideoCodec).empty() && sizeText.empty()) options.DisableVideo = true;
}

void TBatchDriver::ConvertNextFile() {
  window_.SetProgressPosition(0);
  const std::string ext = "." + Lower(state_.Presets.CurrentOutputFormat);
  state_.ThisIsTheLastItem = false;
  state_.NoMoreFilesToConvert = false;
  state_.IsConverting = false;
  timer_.stop();

  state_.ListviewItem += 1;
  const int row = state_.ListviewItem;
  if (row >= jobs_.rowCount() - 1) state_.ThisIsTheLastItem = true;
  if (row >= jobs_.rowCount() || !JobChecked(jobs_, row)) {
    timer_.start();
    if (state_.ThisIsTheLastItem) state_.NoMoreFilesToConvert = true;
    return;
  }
  // The folder may have gone since Convert: the rows left get the message a
  // missing folder gets there, once, instead of failing one by one.
  if (!IsFolder(ExistingOrTrimmed(window_.OutputFolderText()))) {
    EndBatchForMissingFolder();
    return;
  }
  // The engine's own filters register themselves with the chain parser.
  RegisterEqFilter();
  RegisterHueFilter();

  int taskIndex = -1;
  std::string output;
  try {
    const std::string input = ExistingOrTrimmed(JobCell(jobs_, row, jcFileName).toStdString());
    output = OutputFileName(input, ext);
    encoder_.ClearTasks();
    TInputOptions inputOptions;
    InitInputOptions(inputOptions);
    inputOptions.FileName = input;
    taskIndex = encoder_.AddTask(input, inputOptions);
    if (taskIndex < 0) {
      FailRow(encoder_.LastErrMsg());
      return;
    }
    if (!probe_.LoadAVLib(window_.ProgramFolder())) {
      // Nothing can be converted: the batch halts until the user stops it.
      DialogService().MessageBox(window_.DialogParent(),
                                 QStringLiteral("Some files are missing. Please re-install this software"),
                                 kInformation);
      return;
    }
    std::string sourceSize;
    TAVRational sourceRate{0, 0};
    const bool probed = probe_.LoadFile(input);
    if (probed) {
      const int videoIndex = probe_.FirstVideoStreamIndex();
      if (videoIndex >= 0) {
        const TVideoStreamInfo info = probe_.GetVideoStreamInfo(videoIndex);
        // The size the source is shown at: a phone clip turned upright.
        const bool turned = info.Rotation == 90 || info.Rotation == 270;
        const int width = turned ? info.Height : info.Width;
        const int height = turned ? info.Width : info.Height;
        if (width > 0 && height > 0) sourceSize = std::to_string(width) + "x" + std::to_string(height);
        sourceRate = info.FrameRate;
      }
      if (probe_.FirstAudioStreamIndex() == -1) {
        // The task stays in the list until the next row clears it.
        FinishRow(QStringLiteral("Fail-This file has no audio"));
        return;
      }
    }
    SetUpOptions(sourceSize, sourceRate, probed);
    // An input the decoder cannot open keeps the size guessed for it; its
    // task fails in the engine with the decoder's message.
    if (probed)
      FitOptionsToLibraries(state_.Presets.OutputOptions, state_.Presets.CurrentOutputFormat, sourceSize,
                            InstalledLibraries());
    if (!encoder_.SetOutputFile(taskIndex, output, state_.Presets.OutputOptions)) {
      const std::string reason = encoder_.LastErrMsg();
      encoder_.RemoveTask(taskIndex);
      FailRow(reason);
      return;
    }
  } catch (...) {
    // A set-up that went wrong halfway must not start the encoder with
    // half the options (or with no task at all, which never reports).
    const std::string reason = CurrentExceptionText();
    if (taskIndex >= 0) {
      try {
        encoder_.RemoveTask(taskIndex);
      } catch (...) {
      }
    }
    FailRow(reason);
    return;
  }

  batchOutputs_.insert(output);
  currentOutput_ = output;
  state_.IsConverting = true;
  timer_.start();
  awaitingFinalReport_ = true;
  try {
    encoder_.Start(1);
  } catch (...) {
    const std::string reason = CurrentExceptionText();
    awaitingFinalReport_ = false;
    try {
      encoder_.Stop(true);
    } catch (...) {
    }
    FailRow(reason);
    return;
  }
  if (state_.ThisIsTheLastItem) state_.NoMoreFilesToConvert = true;
}

void TBatchDriver::ZorvexProgress(const TEncoderProgress& info) {
  const int row = state_.ListviewItem;
  window_.ScrollToRow(row);
  const bool knownLength = info.TotalDuration > 0;
  const int64_t percent = knownLength ? std::clamp<int64_t>(info.CurrentDuration * 100 / info.TotalDuration, 0, 100) : 0;
  if (knownLength) SetJobCell(jobs_, row, jcProgress, QString::number(percent) + QLatin1Char('%'));
  window_.SetFileSizeText(FileSizeText(info.CurrentSize));
  SetJobCell(jobs_, row, jcFrames, info.FrameNumber == -1 ? QStringLiteral(" ") : QString::number(info.FrameNumber));
  if (knownLength) window_.SetProgressPosition(int(percent));
}

void TBatchDriver::ZorvexTerminate(const TEncoderTermination& info) {
  state_.IsConverting = false;
  if (info.TaskIndex >= 0) {
    QString result = info.Exception          ? QStringLiteral("Fail")
                     : state_.StopRequested ? QStringLiteral("Abort")
                                            : QStringLiteral("Done");
    std::string reason = info.ExceptionMsg;
    // A file written into a folder deleted meanwhile is gone with it.
    std::error_code error;
    if (result == QLatin1String("Done") && !fs::exists(fs::path(currentOutput_), error)) {
      result = QStringLiteral("Fail");
      reason = currentOutput_ + ": " +
               (error ? error : std::make_error_code(std::errc::no_such_file_or_directory)).message();
    }
    SetJobCell(jobs_, state_.ListviewItem, jcProgress, result);
    if (result == QLatin1String("Fail")) LogRowFailure(reason);
    return;
  }
  awaitingFinalReport_ = false;
  if (state_.NoMoreFilesToConvert) window_.SetProgressPosition(0);
}

void TBatchDriver::EndOfBatch() {
  timer_.stop();
  batchOn_ = false;
  DialogService().MessageBox(window_.DialogParent(), QStringLiteral("All Conversions Completed"), kInformation);
  window_.SetProgressPosition(0);
  window_.EnableButtons();
  state_.IsConverting = false;
}

void TBatchDriver::TimerConvertAgainTimer() {
  if (state_.IsConverting || awaitingFinalReport_) return;
  if (state_.NoMoreFilesToConvert) {
    EndOfBatch();
    return;
  }
  state_.KountAgain += 1;
  if (state_.KountAgain < 2) return;
  state_.KountAgain = 0;
  state_.IsConverting = true;
  try {
    encoder_.ClearTasks();
  } catch (...) {
    // The row that was due cannot be set up; it fails and the batch goes on.
    const std::string reason = CurrentExceptionText();
    state_.ListviewItem += 1;
    state_.ThisIsTheLastItem = state_.ListviewItem >= jobs_.rowCount() - 1;
    FailRow(reason);
    return;
  }
  ConvertAgain();
}

void TBatchDriver::ButtonStopConvertClick() {
  if (state_.IsConverting) {
    encoder_.Pause();
    const uint64_t stopsBefore = stops_;
    const TMsgResult answer = DialogService().MessageBox(
        window_.DialogParent(), QStringLiteral("Stop all conversions?"), QStringLiteral("Confirmation"),
        TMsgButtons::YesNo);
    if (stops_ != stopsBefore) return;
    if (answer != TMsgResult::Yes) {
      encoder_.Resume();
      return;
    }
    state_.StopRequested = true;
  }
  EndStoppedBatch();
}

void TBatchDriver::EndBatchForMissingFolder() {
  const std::string folderText = window_.OutputFolderText();
  EndStoppedBatch();
  DialogService().MessageBox(window_.DialogParent(), MissingFolderText(folderText), kInformation,
                             TMsgButtons::OkDialog);
  window_.ClickBrowseForFolder();
}

void TBatchDriver::StopWithoutQuestion() {
  if (!batchOn_) return;
  if (state_.IsConverting) state_.StopRequested = true;
  EndStoppedBatch();
}

void TBatchDriver::EndStoppedBatch() {
  ++stops_;
  batchOn_ = false;
  state_.NoMoreFilesToConvert = true;
  timer_.stop();
  awaitingFinalReport_ = false;
  encoder_.Stop(true);
  window_.SetProgressPosition(0);
  window_.EnableButtons();
  state_.IsConverting = false;
}
