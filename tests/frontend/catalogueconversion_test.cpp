// Every catalogue row with a preset converts a real clip at its defaults and
// with each item of each list the user sees, through the window's handlers,
// the batch driver's set-up (probe and fit included) and the encoder
// component, and the file it writes is of its container, decodes cleanly,
// lasts as long as the clip and holds what the record asked for. Rows the
// installed libraries cannot produce end as the table of failures says.
//
// A few cases per row, each for a group of lists; the instantiation prefix
// "Slow" gives the cases their CTest label.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QComboBox>
#include <QCoreApplication>
#include <algorithm>
#include <atomic>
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
#include "engine/services/fflog.h"
#include "frontend/catalogue.h"
#include "frontend/encoderport.h"
#include "frontend/qtmainthreadhost.h"
#include "tests/frontend/recordkey.h"
#include "tests/frontend/windowrecord.h"
#include "tests/support/avptr.h"
#include "tests/support/mediagen.h"
#include "tests/support/testmedia.h"

namespace {

namespace fs = std::filesystem;

// The lists of one case: a row's conversions are shared out among a few
// cases so that none takes too long. The first also converts the defaults.
struct TListGroup {
  const char* name;
  int first, last;  // indices into kSettingsLists
};
constexpr TListGroup kListGroups[] = {{"Video", 0, 3}, {"AudioBitrate", 4, 5}, {"AudioRate", 6, 7}, {"Aspect", 8, 8}};
// The aspect list is varied only where the target has a default of its own.
constexpr const TListGroup* kAspectGroup = &kListGroups[3];

// The entries whose record carries a disc target (the driver's by the format
// text, the VOB row's by its apply), and what the target makes of the file.
const char* const kDiscEntries[] = {"Video CD (*.mpg)", "Super Video CD (*.mpg)", "DVD - VOB (*.vob)",
                                    "DVD - DVD Mpeg2 Format (*.mpg)"};
bool IsDiscEntry(const std::string& text) {
  return std::find(std::begin(kDiscEntries), std::end(kDiscEntries), text) != std::end(kDiscEntries);
}

struct TCatalogueEntry {
  std::string text;
  std::string key;
  const TListGroup* group;
};

void PrintTo(const TCatalogueEntry& entry, std::ostream* out) {
  *out << entry.text << ", " << entry.group->name;
}

// Every row that has a preset, offered by the list or not (those are chosen
// by their text all the same).
std::vector<TCatalogueEntry> CatalogueEntries() {
  std::vector<TCatalogueEntry> entries;
  for (const TheAVCodec& row : AVCodecTable)
    if (HasPresetFill(row.Number))
      for (const TListGroup& group : kListGroups)
        if (&group != kAspectGroup || IsDiscEntry(row.ComboText))
          entries.push_back({row.ComboText, row.OutFormat, &group});
  return entries;
}

std::string CaseName(const ::testing::TestParamInfo<TCatalogueEntry>& info) {
  std::string name;
  for (char c : info.param.text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name + "_" + info.param.group->name;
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

// What a disc target writes, by the norm; the frame rate follows the norm.
// The aspect ratio when the user chose none: the Video CD knows only 4:3, the
// others take the source's shape, and the clips are wide pictures.
struct TDiscOutput {
  TOptionTargetType type;
  AVCodecID video;
  TSize pal, ntsc;
  AVCodecID audio;
  int sampleRate;
  double aspect;
};
const TDiscOutput kDiscOutputs[] = {
    {ttVCD, AV_CODEC_ID_MPEG1VIDEO, {352, 288}, {352, 240}, AV_CODEC_ID_MP2, 44100, 4.0 / 3},
    {ttSVCD, AV_CODEC_ID_MPEG2VIDEO, {480, 576}, {480, 480}, AV_CODEC_ID_MP2, 44100, 16.0 / 9},
    {ttDVD, AV_CODEC_ID_MPEG2VIDEO, {720, 576}, {720, 480}, AV_CODEC_ID_AC3, 48000, 16.0 / 9},
};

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
constexpr double kClipSeconds = 0.4;

// Made once per run beside the standard clips; parallel cases race
// harmlessly, each renaming a whole file into place.
std::string ClipPath(const TClip& clip) {
  const fs::path path = fs::path(TestMedia("av.avi")).parent_path() / clip.name;
  std::error_code error;
  if (fs::exists(path, error)) return path.string();
  ClipRecipe recipe;
  recipe.format = "avi";
  recipe.duration = kClipSeconds;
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

// A list's item, by the list's name in kSettingsLists and the item's text.
struct TChoice {
  std::string list;
  std::string item;
};

// A row of the table: the defaults, or items chosen one after the other.
struct TRowChoice {
  std::vector<TChoice> choices;
  std::string label;
};

std::string RowLabel(const std::vector<TChoice>& choices) {
  if (choices.empty()) return "defaults";
  std::string label;
  for (const TChoice& choice : choices) label += (label.empty() ? "" : ", ") + choice.list + "=" + choice.item;
  return label;
}

QComboBox* SettingsList(TForm1& form, const std::string& name) {
  for (const TSettingsList& list : kSettingsLists)
    if (name == list.name) return form.*list.combo;
  throw std::runtime_error("no settings list " + name);
}

// ---- What some rows must give, written down by hand ----

struct THandWritten {
  const char* entry;
  std::vector<TChoice> choices;  // none: the defaults
  const TClip* clip;
  AVCodecID video;  // AV_CODEC_ID_NONE: no video stream at all
  TSize size;
  AVCodecID audio;  // AV_CODEC_ID_NONE: the audio is not checked
  int channels, sampleRate;
  int64_t audioBitrate;  // 0: not checked
  const char* videoTag;  // the stream's four characters, or nullptr
  const char* note;      // a start of a line the fit must log, or nullptr
};
const THandWritten kHandWritten[] = {
    // The phone containers carry AMR-NB in one channel at 8000 Hz; the 3GP
    // ones at 12200 bit/s whatever the list shows, and AAC for "Stereo".
    {"3GP - Mobile Video Format (*.3gp)",
     {},
     &kSmallClip,
     AV_CODEC_ID_MPEG4,
     {176, 144},
     AV_CODEC_ID_AMR_NB,
     1,
     8000,
     12200,
     nullptr,
     nullptr},
    {"3GP - Mobile Video Format (*.3gp)",
     {{"AudioChannels", "Stereo"}},
     &kSmallClip,
     AV_CODEC_ID_MPEG4,
     {176, 144},
     AV_CODEC_ID_AAC,
     2,
     8000,
     0,
     nullptr,
     nullptr},
    {"3G2 - Mobile Video Format (*.3g2)",
     {},
     &kSmallClip,
     AV_CODEC_ID_MPEG4,
     {176, 144},
     AV_CODEC_ID_AMR_NB,
     1,
     8000,
     7400,
     nullptr,
     nullptr},
    {"3G2 - Mobile Video Format (*.3g2)",
     {{"AudioBitrate", "4750 bps"}},
     &kSmallClip,
     AV_CODEC_ID_MPEG4,
     {176, 144},
     AV_CODEC_ID_AMR_NB,
     1,
     8000,
     4750,
     nullptr,
     nullptr},
    {"BlackBerry 3GP Video (*.3gp)",
     {},
     &kSmallClip,
     AV_CODEC_ID_MPEG4,
     {176, 144},
     AV_CODEC_ID_AMR_NB,
     1,
     8000,
     12200,
     nullptr,
     nullptr},
    {"BlackBerry 3GP Video (*.3gp)",
     {{"AudioChannels", "Stereo"}},
     &kSmallClip,
     AV_CODEC_ID_MPEG4,
     {176, 144},
     AV_CODEC_ID_AAC,
     2,
     8000,
     0,
     nullptr,
     nullptr},
    {"BlackBerry AMR Audio", {}, &kSmallClip, AV_CODEC_ID_NONE, {}, AV_CODEC_ID_AMR_NB, 1, 8000, 5900, nullptr, nullptr},
    {"BlackBerry AMR Audio",
     {{"AudioBitrate", "10200 bps"}},
     &kSmallClip,
     AV_CODEC_ID_NONE,
     {},
     AV_CODEC_ID_AMR_NB,
     1,
     8000,
     10200,
     nullptr,
     nullptr},
    {"RM - Real Video (*.rm)",
     {},
     &kSmallClip,
     AV_CODEC_ID_RV10,
     {208, 112},
     AV_CODEC_ID_NONE,
     0,
     0,
     0,
     nullptr,
     nullptr},
    {"RM - Real Video (*.rm)", {}, &kHdClip, AV_CODEC_ID_RV10, {720, 400}, AV_CODEC_ID_NONE, 0, 0, 0, nullptr, nullptr},
    // Audio-only entries write no video stream, whatever the source holds.
    {"AAC - Advance Audio Coding (*.aac)",
     {},
     &kSmallClip,
     AV_CODEC_ID_NONE,
     {},
     AV_CODEC_ID_AAC,
     2,
     48000,
     0,
     nullptr,
     nullptr},
    {"M4A - Mpeg4 Audio File (*.m4a)",
     {},
     &kSmallClip,
     AV_CODEC_ID_NONE,
     {},
     AV_CODEC_ID_AAC,
     2,
     48000,
     0,
     nullptr,
     nullptr},
    {"OGG - Ogg Vorbis Audio (*.ogg)",
     {{"AudioChannels", "Mono"}},
     &kSmallClip,
     AV_CODEC_ID_NONE,
     {},
     AV_CODEC_ID_VORBIS,
     1,
     48000,
     0,
     nullptr,
     nullptr},
    // Rates the encoders do not list move to the nearest they take.
    {"WMA - Windows Media Audio (*.wma)",
     {{"SamplingRate", "96000 Hz"}},
     &kSmallClip,
     AV_CODEC_ID_NONE,
     {},
     AV_CODEC_ID_WMAV2,
     2,
     48000,
     0,
     nullptr,
     "Adjusted for the installed libraries: AudioSampleRate 96000 -> 48000"},
    {"MP3 - Mpeg Layer3 Audio (*.mp3)",
     {{"SamplingRate", "96000 Hz"}},
     &kSmallClip,
     AV_CODEC_ID_NONE,
     {},
     AV_CODEC_ID_MP3,
     2,
     48000,
     0,
     nullptr,
     "Adjusted for the installed libraries: AudioSampleRate 96000 -> 48000"},
    {"PS3 Video (*.mp4)",
     {},
     &kSmallClip,
     AV_CODEC_ID_H264,
     {720, 480},
     AV_CODEC_ID_AAC,
     2,
     44100,
     0,
     nullptr,
     nullptr},
    // The mp4 muxer takes no "xvid" tag: the stream keeps the container's own.
    {"PSP Video (*.mp4)",
     {{"VideoCodec", "XVID"}},
     &kSmallClip,
     AV_CODEC_ID_MPEG4,
     {368, 208},
     AV_CODEC_ID_AAC,
     2,
     24000,
     0,
     "mp4v",
     "Adjusted for the installed libraries: VideoTag xvid -> (none)"},
    // Layer 2 at the lower rates stops at 160 kbit/s.
    {"Archos AV700 (*.avi)",
     {{"AudioCodec", "mp2"}, {"AudioBitrate", "320 Kbps"}, {"SamplingRate", "16000 Hz"}},
     &kSmallClip,
     AV_CODEC_ID_MPEG4,
     {720, 480},
     AV_CODEC_ID_MP2,
     2,
     16000,
     160000,
     nullptr,
     "Adjusted for the installed libraries: AudioBitrate 320000 -> 160000"},
    {"MP2 - Mpeg Layer2 Audio (*.mp2)",
     {{"AudioBitrate", "320 Kbps"}, {"SamplingRate", "22050 Hz"}},
     &kSmallClip,
     AV_CODEC_ID_NONE,
     {},
     AV_CODEC_ID_MP2,
     2,
     22050,
     160000,
     nullptr,
     "Adjusted for the installed libraries: AudioBitrate 320000 -> 160000"},
};

// ---- Rows the installed libraries cannot produce ----

struct TExpectedFailure {
  const char* entry;
  const char* row;      // nullptr: every row
  const char* message;  // in the task's termination message, or in the row's result when its set-up fails
};
constexpr const char* kSetUpFail = "set-up ended with \"Fail\"";
const TExpectedFailure kExpectedFailures[] = {
    // "Original" is no number of bits: the apply refuses it and the row fails.
    {"AVI - DivX Video (*.avi)", "AudioBitrate=Original", kSetUpFail},
    {"AVI - XviD Video (*.avi)", "AudioBitrate=Original", kSetUpFail},
    {"AVI - Uncompress (*.avi)", "AudioBitrate=Original", kSetUpFail},
};

const TExpectedFailure* ExpectedFailure(const std::string& entry, const std::string& row) {
  for (const TExpectedFailure& failure : kExpectedFailures)
    if (entry == failure.entry && (!failure.row || row == failure.row)) return &failure;
  return nullptr;
}

// The demuxer that reads what each container key's extension writes.
const std::map<std::string, std::string> kDemuxerOfKey = {
    {"3GP", "mov,mp4,m4a,3gp,3g2,mj2"},
    {"3G2", "mov,mp4,m4a,3gp,3g2,mj2"},
    {"MP4", "mov,mp4,m4a,3gp,3g2,mj2"},
    {"MOV", "mov,mp4,m4a,3gp,3g2,mj2"},
    {"M4A", "mov,mp4,m4a,3gp,3g2,mj2"},
    {"AVI", "avi"},
    {"MPG", "mpeg"},
    {"RM", "rm"},
    {"RA", "rm"},
    {"WMV", "asf"},
    {"ASF", "asf"},
    {"WMA", "asf"},
    {"SWF", "swf"},
    {"FLV", "flv"},
    {"AAC", "aac"},
    {"AU", "au"},
    {"MP3", "mp3"},
    {"MP2", "mp3"},
    {"OGG", "ogg"},
    {"WAV", "wav"},
    {"AMR", "amr"},
};

// The group whose case converts a row: that of its first choice's list.
const TListGroup* GroupOf(const std::vector<TChoice>& choices) {
  int list = 0;
  while (!choices.empty() && list < int(std::size(kSettingsLists)) && choices.front().list != kSettingsLists[list].name)
    ++list;
  for (const TListGroup& group : kListGroups)
    if (list >= group.first && list <= group.last) return &group;
  return &kListGroups[0];
}

std::vector<TRowChoice> RowChoices(const TCatalogueEntry& entry) {
  std::vector<TRowChoice> rows;
  if (entry.group == &kListGroups[0]) rows.push_back({{}, "defaults"});
  TWindowRecord window;
  if (!window.ChooseCatalogueRow(entry.text)) throw std::runtime_error("cannot choose " + entry.text);
  for (int list = entry.group->first; list <= entry.group->last; ++list) {
    QComboBox* combo = window.Form().*kSettingsLists[list].combo;
    for (int item = 0; item < combo->count(); ++item) {
      std::vector<TChoice> choices = {{kSettingsLists[list].name, combo->itemText(item).toStdString()}};
      rows.push_back({choices, RowLabel(choices)});
    }
  }
  for (const THandWritten& hand : kHandWritten)
    if (entry.text == hand.entry && !hand.choices.empty() && GroupOf(hand.choices) == entry.group)
      rows.push_back({hand.choices, RowLabel(hand.choices)});
  return rows;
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
  const TExpectedFailure* failure = nullptr;
  std::string output;
};

// ---- What the written file holds ----

struct TProbed {
  std::string demuxer;
  int videoStreams = 0, audioStreams = 0;
  AVCodecID videoId = AV_CODEC_ID_NONE, audioId = AV_CODEC_ID_NONE;
  uint32_t videoTag = 0;
  int width = 0, height = 0, channels = 0, sampleRate = 0;
  AVRational frameRate{0, 1};
  double displayAspect = 0;  // 0: none stored
  int64_t audioBitrate = 0;  // AMR-NB: the mode of its first frame
  std::vector<std::string> decodeErrors;
  // Per stream: the span its decoded frames cover, and what an encoder may add
  // or drop at either end (a frame or two).
  struct TSpan {
    std::string what;
    double seconds = 0;
    double tolerance = 0;
  };
  std::vector<TSpan> spans;
};

std::string ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  ff::avutil.av_strerror(code, text, sizeof(text));
  return text;
}

// Decodes every packet of every stream; each decoder must take all of them.
class TStreamDecoder {
 public:
  TStreamDecoder(AVStream* stream, std::vector<std::string>& errors) : stream_(stream), errors_(errors) {
    const AVCodec* codec = ff::avcodec.avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) {
      errors_.push_back(std::string("no decoder for ") + CodecName());
      return;
    }
    context_.reset(ff::avcodec.avcodec_alloc_context3(codec));
    int error = ff::avcodec.avcodec_parameters_to_context(context_.get(), stream->codecpar);
    if (error >= 0) error = ff::avcodec.avcodec_open2(context_.get(), codec, nullptr);
    if (error < 0) {
      errors_.push_back(std::string("cannot open the decoder of ") + CodecName() + ": " + ErrorText(error));
      context_.reset();
    }
  }

  void Send(const AVPacket* packet) {
    if (!context_) return;
    const int error = ff::avcodec.avcodec_send_packet(context_.get(), packet);
    if (error < 0 && error != AVERROR_EOF)
      errors_.push_back(std::string(CodecName()) + " refuses a packet: " + ErrorText(error));
    Receive();
  }

  TProbed::TSpan Span() const {
    const bool audio = stream_->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    TProbed::TSpan span;
    span.what = std::string(audio ? "audio " : "video ") + CodecName();
    if (audio) {
      if (sampleRate_ <= 0) return span;
      span.seconds = double(samples_) / sampleRate_;
      span.tolerance = 0.05 + 2.0 * largestFrame_ / sampleRate_;
      return span;
    }
    // Counted, not timed: a muxer that shifts the other streams past an audio
    // encoder's priming may leave the first picture standing longer.
    const AVRational rate = stream_->avg_frame_rate.num > 0 ? stream_->avg_frame_rate : stream_->r_frame_rate;
    if (pictures_ == 0 || rate.num <= 0 || rate.den <= 0) return span;
    const double frame = double(rate.den) / rate.num;
    span.seconds = double(pictures_) * frame;
    span.tolerance = 0.05 + 2.0 * frame;
    return span;
  }

  bool Open() const { return bool(context_); }

 private:
  const char* CodecName() const { return ff::avcodec.avcodec_get_name(stream_->codecpar->codec_id); }

  void Receive() {
    for (;;) {
      const int error = ff::avcodec.avcodec_receive_frame(context_.get(), frame_.get());
      if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return;
      if (error < 0) {
        errors_.push_back(std::string(CodecName()) + " fails to decode: " + ErrorText(error));
        return;
      }
      if (context_->codec_type == AVMEDIA_TYPE_AUDIO) {
        samples_ += frame_->nb_samples;
        sampleRate_ = frame_->sample_rate;
        largestFrame_ = std::max(largestFrame_, frame_->nb_samples);
      } else {
        ++pictures_;
      }
      ff::avutil.av_frame_unref(frame_.get());
    }
  }

  AVStream* stream_;
  std::vector<std::string>& errors_;
  CodecContextPtr context_;
  FramePtr frame_{ff::avutil.av_frame_alloc()};
  int64_t samples_ = 0;
  int sampleRate_ = 0;
  int largestFrame_ = 0;
  int pictures_ = 0;
};

// An AMR-NB frame's header names its mode, which the containers' bit rate
// does not tell.
int64_t AmrNbModeBitrate(uint8_t header) {
  constexpr int64_t kModes[] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};
  const int mode = (header >> 3) & 0x0f;
  return mode < int(std::size(kModes)) ? kModes[mode] : 0;
}

bool ProbeOutput(const std::string& file, TProbed& probed, std::string& why) {
  AVFormatContext* raw = nullptr;
  int error = ff::avformat.avformat_open_input(&raw, file.c_str(), nullptr, nullptr);
  if (error < 0) {
    why = "the output does not open: " + ErrorText(error);
    return false;
  }
  InputPtr input(raw);
  error = ff::avformat.avformat_find_stream_info(input.get(), nullptr);
  if (error < 0) {
    why = "no stream information: " + ErrorText(error);
    return false;
  }
  probed.demuxer = input->iformat->name;
  std::vector<std::unique_ptr<TStreamDecoder>> decoders(input->nb_streams);
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVCodecParameters* par = input->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && ++probed.videoStreams == 1) {
      probed.videoId = par->codec_id;
      probed.videoTag = par->codec_tag;
      probed.width = par->width;
      probed.height = par->height;
      const AVStream* st = input->streams[i];
      probed.frameRate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
      if (par->sample_aspect_ratio.num > 0 && par->height > 0)
        probed.displayAspect = av_q2d(par->sample_aspect_ratio) * par->width / par->height;
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && ++probed.audioStreams == 1) {
      probed.audioId = par->codec_id;
      probed.channels = par->ch_layout.nb_channels;
      probed.sampleRate = par->sample_rate;
      probed.audioBitrate = par->bit_rate;
    }
    if (par->codec_type == AVMEDIA_TYPE_VIDEO || par->codec_type == AVMEDIA_TYPE_AUDIO)
      decoders[i] = std::make_unique<TStreamDecoder>(input->streams[i], probed.decodeErrors);
  }
  PacketPtr packet(ff::avcodec.av_packet_alloc());
  bool amrModeRead = false;
  while ((error = ff::avformat.av_read_frame(input.get(), packet.get())) >= 0) {
    const AVCodecParameters* par = input->streams[packet->stream_index]->codecpar;
    if (par->codec_id == AV_CODEC_ID_AMR_NB && packet->size > 0 && !amrModeRead) {
      probed.audioBitrate = AmrNbModeBitrate(packet->data[0]);
      amrModeRead = true;
    }
    if (packet->stream_index >= 0 && unsigned(packet->stream_index) < decoders.size() &&
        decoders[size_t(packet->stream_index)])
      decoders[size_t(packet->stream_index)]->Send(packet.get());
    ff::avcodec.av_packet_unref(packet.get());
  }
  if (error != AVERROR_EOF) probed.decodeErrors.push_back("reading ends with " + ErrorText(error));
  for (const auto& decoder : decoders) {
    if (!decoder || !decoder->Open()) continue;
    decoder->Send(nullptr);
    probed.spans.push_back(decoder->Span());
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

std::string FourCC(uint32_t tag) {
  std::string text;
  for (int i = 0; i < 4; ++i) text += char((tag >> (8 * i)) & 0xff);
  return text;
}

// What the record, the container and the source promise about the written file.
void ExpectAsRecorded(const TCatalogueEntry& entry, const TTask& task, const TProbed& p) {
  const TOutputOptions& r = task.record;
  EXPECT_EQ(p.demuxer, kDemuxerOfKey.at(entry.key));
  const TDiscOutput* disc = nullptr;
  for (const TDiscOutput& output : kDiscOutputs)
    if (r.TargetType == output.type) disc = &output;
  EXPECT_EQ(disc != nullptr, IsDiscEntry(entry.text));
  if (disc) {
    // The frame-rate list always names the norm; the clip's 25 fps would tell PAL too.
    const bool ntsc = r.NormType == ntNTSC;
    const TSize size = ntsc ? disc->ntsc : disc->pal;
    EXPECT_EQ(p.videoStreams, 1);
    EXPECT_EQ(CodecIdName(p.videoId), CodecIdName(disc->video));
    EXPECT_EQ(std::to_string(p.width) + "x" + std::to_string(p.height),
              std::to_string(size.width) + "x" + std::to_string(size.height));
    const AVRational rate = ntsc ? AVRational{30000, 1001} : AVRational{25, 1};
    EXPECT_EQ(av_cmp_q(p.frameRate, rate), 0) << p.frameRate.num << "/" << p.frameRate.den;
    const double aspect = r.FrameAspectRatio == "4:3"    ? 4.0 / 3
                          : r.FrameAspectRatio == "16:9" ? 16.0 / 9
                                                         : disc->aspect;
    // MPEG-1 stores the pixel shape from a table of its own, close enough.
    EXPECT_NEAR(p.displayAspect, aspect, 0.03 * aspect);
    EXPECT_EQ(CodecIdName(p.audioId), CodecIdName(disc->audio));
    EXPECT_EQ(p.sampleRate, disc->sampleRate);
  } else if (r.DisableVideo) {
    EXPECT_EQ(p.videoStreams, 0);
  } else {
    EXPECT_EQ(p.videoStreams, 1);
    EXPECT_EQ(CodecIdName(p.videoId), CodecIdName(EncoderCodecId(r.VideoCodec)));
    const TSize size = ParseSize(r.FrameSize).value_or(task.clip->size);
    EXPECT_EQ(std::to_string(p.width) + "x" + std::to_string(p.height),
              std::to_string(size.width) + "x" + std::to_string(size.height));
  }
  EXPECT_EQ(p.audioStreams, 1);
  if (!disc) {
    EXPECT_EQ(CodecIdName(p.audioId), CodecIdName(EncoderCodecId(r.AudioCodec)));
    EXPECT_EQ(p.sampleRate, r.AudioSampleRate > 0 ? r.AudioSampleRate : kClipSampleRate);
  }
  EXPECT_EQ(p.channels, r.AudioChannels > 0 ? r.AudioChannels : kClipChannels);
  for (const std::string& error : p.decodeErrors) ADD_FAILURE() << error;
  EXPECT_EQ(p.spans.size(), size_t(p.videoStreams + p.audioStreams));
  for (const TProbed::TSpan& span : p.spans) EXPECT_NEAR(span.seconds, kClipSeconds, span.tolerance) << span.what;
}

void ExpectHandWritten(const TCatalogueEntry& entry, const TTask& task, const TProbed& p,
                       const std::map<std::string, std::vector<std::string>>& rowNotes) {
  for (const THandWritten& e : kHandWritten) {
    if (entry.text != e.entry || task.clip != e.clip) continue;
    const std::string label = RowLabel(e.choices) + " (" + e.clip->name + ")";
    if (std::find(task.rows.begin(), task.rows.end(), label) == task.rows.end()) continue;
    SCOPED_TRACE("hand-written: " + label);
    if (e.video == AV_CODEC_ID_NONE) {
      EXPECT_EQ(p.videoStreams, 0);
    } else {
      EXPECT_EQ(CodecIdName(p.videoId), CodecIdName(e.video));
      EXPECT_EQ(p.width, e.size.width);
      EXPECT_EQ(p.height, e.size.height);
    }
    if (e.videoTag) {
      EXPECT_EQ(FourCC(p.videoTag), e.videoTag);
    }
    if (e.audio != AV_CODEC_ID_NONE) {
      EXPECT_EQ(CodecIdName(p.audioId), CodecIdName(e.audio));
      EXPECT_EQ(p.channels, e.channels);
      EXPECT_EQ(p.sampleRate, e.sampleRate);
    }
    if (e.audioBitrate > 0) {
      EXPECT_EQ(p.audioBitrate, e.audioBitrate);
    }
    if (e.note) {
      const auto found = rowNotes.find(label);
      const std::vector<std::string> notes = found == rowNotes.end() ? std::vector<std::string>() : found->second;
      const bool logged =
          std::any_of(notes.begin(), notes.end(), [&](const std::string& note) { return note.rfind(e.note, 0) == 0; });
      EXPECT_TRUE(logged) << "no log line starting \"" << e.note << "\"";
    }
  }
}

class CatalogueConversion : public ::testing::TestWithParam<TCatalogueEntry> {
 protected:
  void SetUp() override {
    LoadMediaLibrariesForTest();
    folder_ = fs::temp_directory_path() / ("vq-catalogue-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    FFLogger().SetOnLog(nullptr);
    std::error_code error;
    fs::remove_all(folder_, error);
  }

  // The final records of every row on the clip, equal ones merged, with the
  // fit's notes.
  void BuildTasks(const TCatalogueEntry& entry, const std::vector<TRowChoice>& rows, const TClip& clip) {
    const std::string input = ClipPath(clip);
    std::vector<std::string> notes;
    FFLogger().SetOnLog([&notes](TObject*, uint32_t, TLogLevel, const std::string& msg) {
      if (msg.rfind("Adjusted for the installed libraries", 0) == 0) notes.push_back(msg);
    });
    for (const TRowChoice& row : rows) {
      TWindowRecord window;
      window.AddInput(input);
      ASSERT_TRUE(window.ChooseCatalogueRow(entry.text));
      for (const TChoice& choice : row.choices)
        ASSERT_TRUE(TWindowRecord::Choose(SettingsList(window.Form(), choice.list), choice.item)) << row.label;
      TOutputOptions record;
      std::string why;
      const std::string label = row.label + " (" + clip.name + ")";
      notes.clear();
      const TExpectedFailure* failure = ExpectedFailure(entry.text, row.label);
      if (!window.Convert(record, why)) {
        if (!failure || why.find(failure->message) == std::string::npos) ADD_FAILURE() << label << ": " << why;
        continue;
      }
      const std::string key = RecordKey(record) + '|' + clip.name;
      const auto [it, added] = index_.emplace(key, tasks_.size());
      if (added) tasks_.push_back({record, &clip, input, {}, false, failure, {}});
      notes_[label] = notes;
      tasks_[it->second].rows.push_back(label);
      tasks_[it->second].defaults |= row.choices.empty();
    }
    FFLogger().SetOnLog(nullptr);
  }

  // Runs every task side by side; the terminations by task index.
  std::map<int, TEncoderTermination> RunAll(const std::string& extension) {
    FFLogger().SetOnLog([this](TObject*, uint32_t, TLogLevel, const std::string& msg) {
      if (msg.find("VBV buffer size not set") != std::string::npos) ++noBufferSize_;
    });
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
    FFLogger().SetOnLog(nullptr);
    return ends;
  }

  TQtMainThreadHost host_;
  fs::path folder_;
  std::vector<TTask> tasks_;
  std::map<std::string, size_t> index_;
  std::map<std::string, std::vector<std::string>> notes_;  // what the fit logged, by row
  std::atomic<int> noBufferSize_{0};                       // program streams muxed without the encoder's buffer size
};

TEST_P(CatalogueConversion, EveryChoiceConvertsAsItsRecordSays) {
  const TCatalogueEntry& entry = GetParam();
  const std::vector<TRowChoice> rows = RowChoices(entry);
  BuildTasks(entry, rows, kSmallClip);
  // RealMedia caps the size of large sources.
  if (entry.key == "RM") BuildTasks(entry, rows, kHdClip);
  ASSERT_FALSE(tasks_.empty());

  std::string extension = "." + entry.key;
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  const std::map<int, TEncoderTermination> ends = RunAll(extension);
  // A disc player needs the buffer size in the stream; plain MPEG files may do without.
  if (IsDiscEntry(entry.text)) {
    EXPECT_EQ(noBufferSize_.load(), 0) << "a disc muxed without the encoder's buffer size";
  }

  for (size_t i = 0; i < tasks_.size(); ++i) {
    const TTask& task = tasks_[i];
    std::string rowList;
    for (const std::string& row : task.rows) rowList += "\n  " + row;
    SCOPED_TRACE(Describe(task.record) + rowList);
    const auto end = ends.find(int(i));
    ASSERT_NE(end, ends.end()) << "no termination report";
    if (const TExpectedFailure* failure = task.failure) {
      EXPECT_TRUE(end->second.Exception);
      EXPECT_NE(end->second.ExceptionMsg.find(failure->message), std::string::npos) << end->second.ExceptionMsg;
      std::error_code error;
      EXPECT_FALSE(fs::exists(task.output, error)) << "a failed task leaves its file";
      continue;
    }
    EXPECT_FALSE(end->second.Exception) << end->second.ExceptionMsg;
    EXPECT_TRUE(end->second.Finished);
    TProbed probed;
    std::string why;
    if (!ProbeOutput(task.output, probed, why)) {
      ADD_FAILURE() << why;
      continue;
    }
    ExpectAsRecorded(entry, task, probed);
    ExpectHandWritten(entry, task, probed, notes_);
  }
  // A hand-written row that no task carries would check nothing.
  for (const THandWritten& e : kHandWritten) {
    if (entry.text != e.entry || GroupOf(e.choices) != entry.group) continue;
    const std::string label = RowLabel(e.choices) + " (" + e.clip->name + ")";
    EXPECT_TRUE(std::any_of(
        tasks_.begin(), tasks_.end(),
        [&](const TTask& task) { return std::find(task.rows.begin(), task.rows.end(), label) != task.rows.end(); }))
        << "no conversion for the hand-written " << label;
  }
  RecordProperty("rows", int(rows.size()));
  RecordProperty("conversions", int(tasks_.size()));
}

INSTANTIATE_TEST_SUITE_P(Slow, CatalogueConversion, ::testing::ValuesIn(CatalogueEntries()), CaseName);

}  // namespace
