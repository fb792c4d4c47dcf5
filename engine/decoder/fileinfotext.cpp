#include "engine/decoder/fileinfotext.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <iterator>

#include "engine/binding/ffapi.h"
#include "engine/decoder/customdecoder.h"
#include "engine/services/datetime.h"
#include "engine/services/ffutils.h"
#include "engine/services/strutils.h"

namespace {

struct KeyTranslation {
  const char* tag;
  const char* key;
};
// Searched in order, first match wins; "Author" stands twice and means the same.
constexpr KeyTranslation kMetadataKeys[] = {
    {"LEAD_PERFORMER", "performer"},
    {"PART_NUMBER", "track"},
    {"ALBUMARTIST", "album_artist"},
    {"TRACKNUMBER", "track"},
    {"DISCNUMBER", "disc"},
    {"Author", "artist"},
    {"X-CreationTime", "date"},
    {"CreationTime", "date"},
    {"SourceFilename", "filename"},
    {"X-Language", "language"},
    {"X-Disposition", "disposition"},
    {"X-Replaces", "replaces"},
    {"X-Depends", "depends"},
    {"X-Uses", "uses"},
    {"X-UsesFont", "usesfont"},
    {"WM/AlbumArtist", "album_artist"},
    {"WM/AlbumTitle", "album"},
    {"Author", "artist"},
    {"Description", "comment"},
    {"WM/Composer", "composer"},
    {"WM/EncodedBy", "encoded_by"},
    {"WM/EncodingSettings", "encoder"},
    {"WM/Genre", "genre"},
    {"WM/Language", "language"},
    {"WM/OriginalFilename", "filename"},
    {"WM/PartOfSet", "disc"},
    {"WM/Publisher", "publisher"},
    {"WM/Tool", "encoder"},
    {"WM/TrackNumber", "track"},
    {"WM/Track", "track"},
    {"WM/MediaStationCallSign", "service_provider"},
    {"WM/MediaStationName", "service_name"},
    {"IART", "artist"},
    {"ICMT", "comment"},
    {"ICOP", "copyright"},
    {"ICRD", "date"},
    {"IGNR", "genre"},
    {"ILNG", "language"},
    {"INAM", "title"},
    {"IPRD", "album"},
    {"IPRT", "track"},
    {"ISFT", "encoder"},
    {"ITCH", "encoded_by"},
    {"strn", "title"},
    {"TALB", "album"},
    {"TCOM", "composer"},
    {"TCON", "genre"},
    {"TCOP", "copyright"},
    {"TENC", "encoded_by"},
    {"TIT2", "title"},
    {"TLAN", "language"},
    {"TPE1", "artist"},
    {"TPE2", "album_artist"},
    {"TPE3", "performer"},
    {"TPOS", "disc"},
    {"TPUB", "publisher"},
    {"TRCK", "track"},
    {"TSSE", "encoder"},
    {"TDRL", "date"},
    {"TDRC", "date"},
    {"TDEN", "creation_time"},
    {"TSOA", "album-sort"},
    {"TSOP", "artist-sort"},
    {"TSOT", "title-sort"},
    {"TAL", "album"},
    {"TCO", "genre"},
    {"TT2", "title"},
    {"TEN", "encoded_by"},
    {"TP1", "artist"},
    {"TP2", "album_artist"},
    {"TP3", "performer"},
    {"TRK", "track"},
};
static_assert(std::size(kMetadataKeys) == 72);

constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

// A stream time in microseconds; no time for none or for a time base that
// cannot be used.
int64_t Microseconds(int64_t time, AVRational timeBase) {
  if (time == AV_NOPTS_VALUE || timeBase.num <= 0 || timeBase.den <= 0) return AV_NOPTS_VALUE;
  return ff::avutil.av_rescale_q(time, timeBase, kMicroseconds);
}

// The library's own one-line account of the stream's codec.
std::string CodecText(const AVCodecParameters* parameters) {
  AVCodecContext* context = ff::avcodec.avcodec_alloc_context3(nullptr);
  if (!context) return "";
  char text[256] = {};
  if (ff::avcodec.avcodec_parameters_to_context(context, parameters) >= 0)
    ff::avcodec.avcodec_string(text, sizeof text, context, 0);
  ff::avcodec.avcodec_free_context(&context);
  return text;
}

void AddRate(std::string& line, AVRational rate, const char* unit) {
  if (rate.num != 0 && rate.den != 0) line += PrintFps(double(rate.num) / rate.den, unit);
}

void DumpStreamFormat(std::vector<std::string>& lines, const AVFormatContext* ic, int index) {
  const AVStream* st = ic->streams[index];
  const AVCodecParameters* par = st->codecpar;
  std::string line = FormatStr("Stream #%d", index);
  if (ic->iformat && (ic->iformat->flags & AVFMT_SHOW_IDS)) line += FormatStr("[0x%x]", st->id);
  const std::string language = DictGetValue(st->metadata, "language");
  if (!language.empty()) line += "(" + language + ")";
  const AVRational tb = st->time_base;
  int64_t g = ff::avutil.av_gcd(tb.num, tb.den);
  if (g == 0) g = 1;
  line += FormatStr(", %" PRId64 "/%" PRId64, tb.num / g, tb.den / g);
  line += ": " + CodecText(par);

  const AVRational sar = st->sample_aspect_ratio;
  if (sar.num != 0 && av_cmp_q(sar, par->sample_aspect_ratio) != 0) {
    int darNum = 0, darDen = 0;
    ff::avutil.av_reduce(&darNum, &darDen, int64_t(par->width) * sar.num, int64_t(par->height) * sar.den, 1024 * 1024);
    line += FormatStr(", PAR %d:%d DAR %d:%d", sar.num, sar.den, darNum, darDen);
  }
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    AddRate(line, st->avg_frame_rate, "fps");
    AddRate(line, st->r_frame_rate, "tbr");
    AddRate(line, AVRational{tb.den, tb.num}, "tbn");
    const AVRational codecTb = ff::avformat.av_stream_get_codec_timebase(st);
    AddRate(line, AVRational{codecTb.den, codecTb.num}, "tbc");
  }
  const int64_t start = Microseconds(st->start_time, tb);
  if (start != AV_NOPTS_VALUE) line += ", StartTime: " + StartTimeText(start);
  line += ", Duration: " + DurationToStr(Microseconds(st->duration, tb));
  lines.push_back(line);
  DumpMetadata(lines, st->metadata, "  ");
}

}  // namespace

std::string PrintFps(double rate, const std::string& unit) {
  const double v = std::nearbyint(rate * 100);
  if (std::fmod(v, 100) != 0) return FormatStr(", %3.2f %s", rate, unit.c_str());
  if (std::fmod(v, 100000) == 0) return FormatStr(", %1.0fk %s", rate / 1000, unit.c_str());
  return FormatStr(", %1.0f %s", rate, unit.c_str());
}

std::string TranslateMetadataKey(const std::string& key) {
  const auto found = std::find_if(std::begin(kMetadataKeys), std::end(kMetadataKeys),
                                  [&](const KeyTranslation& t) { return key == t.tag; });
  return found == std::end(kMetadataKeys) ? key : found->key;
}

void DumpMetadata(std::vector<std::string>& lines, const AVDictionary* metadata, const std::string& indent) {
  if (!metadata) return;
  if (ff::avutil.av_dict_count(metadata) == 1 &&
      ff::avutil.av_dict_get(metadata, "language", nullptr, AV_DICT_MATCH_CASE))
    return;
  lines.push_back(indent + "Metadata:");
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = ff::avutil.av_dict_get(metadata, "", entry, AV_DICT_IGNORE_SUFFIX))) {
    const std::string key = entry->key ? entry->key : "";
    if (key == "language") continue;
    lines.push_back(FormatStr("%s  %-16s: %s", indent.c_str(), TranslateMetadataKey(key).c_str(),
                              entry->value ? entry->value : ""));
  }
}

std::string StartTimeText(int64_t microseconds) {
  // The magnitude in unsigned arithmetic, so the smallest value has one too.
  const uint64_t magnitude = microseconds < 0 ? 0 - uint64_t(microseconds) : uint64_t(microseconds);
  return FormatStr("%s%" PRIu64 ".%.6" PRIu64, microseconds < 0 ? "-" : "", magnitude / 1000000, magnitude % 1000000);
}

std::string TCustomDecoder::FileInfoText() {
  if (!RequireFile()) return "";
  const AVFormatContext* ic = handle_;
  std::vector<std::string> lines;
  lines.push_back("File Name: " + FileName());
  const AVInputFormat* format = ic->iformat;
  lines.push_back(std::string("Format Name: ") + (format && format->name ? format->name : ""));
  if (format && format->long_name && *format->long_name)
    lines.push_back(std::string("Format Long Name: ") + format->long_name);
  lines.push_back("File Size: " + FormatFileSize(FileSize()));
  const bool hasDuration = ic->duration != AV_NOPTS_VALUE && ic->duration >= 0;
  lines.push_back("Duration: " + (hasDuration ? DurationToStr(ic->duration) : std::string("N/A")));
  if (ic->start_time != AV_NOPTS_VALUE && ic->start_time >= 0)
    lines.push_back("StartTime: " + StartTimeText(ic->start_time));
  lines.push_back(ic->bit_rate > 0 ? FormatStr("Bit Rate: %" PRId64 " kb/s", ic->bit_rate / 1000)
                                   : std::string("Bit Rate: N/A"));
  const int64_t stamp = FileStreamInfo().TimeStamp;
  if (stamp > 0)
    lines.push_back("Time Stamp: " + FormatDateTimeStr("yyyy-mm-dd hh:nn:ss", UnixTimeToLocalDateTime(stamp)));
  DumpMetadata(lines, ic->metadata, "");

  for (unsigned i = 0; i < ic->nb_chapters; ++i) {
    const AVChapter* chapter = ic->chapters[i];
    const AVRational tb = chapter->time_base;
    const double unit = tb.den != 0 ? double(tb.num) / tb.den : 0.0;
    lines.push_back(
        FormatStr("Chapter #%u: start %.2f, end %.2f", i, double(chapter->start) * unit, double(chapter->end) * unit));
    DumpMetadata(lines, chapter->metadata, "  ");
  }

  std::vector<bool> shown(ic->nb_streams, false);
  for (unsigned p = 0; p < ic->nb_programs; ++p) {
    const AVProgram* program = ic->programs[p];
    lines.push_back(FormatStr("Program %d %s@%s", program->id,
                              DictGetValue(program->metadata, "service_provider", "N/A").c_str(),
                              DictGetValue(program->metadata, "name", "N/A").c_str()));
    DumpMetadata(lines, program->metadata, "  ");
    for (unsigned k = 0; k < program->nb_stream_indexes; ++k) {
      const unsigned index = program->stream_index[k];
      // A program may name a stream the file does not have.
      if (index >= ic->nb_streams) continue;
      DumpStreamFormat(lines, ic, int(index));
      shown[index] = true;
    }
  }
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    if (!shown[i]) DumpStreamFormat(lines, ic, int(i));

  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}
