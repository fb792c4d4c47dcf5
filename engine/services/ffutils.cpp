#include "engine/services/ffutils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>

namespace {

std::string Trim(const char* text) {
  if (!text) return "";
  std::string result(text);
  const auto first = result.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const auto last = result.find_last_not_of(" \t\r\n");
  return result.substr(first, last - first + 1);
}

template <size_t N>
std::string TextAt(const char* const (&table)[N], int index, const char* fallback) {
  return index >= 0 && size_t(index) < N ? table[index] : fallback;
}

}  // namespace

std::string DurationToStr(int64_t time) {
  if (time == AV_NOPTS_VALUE) return "N/A";
  const int64_t seconds = time / 1000000;
  char text[64];
  std::snprintf(text, sizeof(text), "%.2" PRId64 ":%.2" PRId64 ":%.2" PRId64 ".%.3" PRId64, seconds / 60 / 60,
                seconds / 60 % 60, seconds % 60, time % 1000000 * 1000 / 1000000);
  return text;
}

int64_t FrameDuration(AVRational frameRate) {
  if (frameRate.num == 0 || frameRate.den == 0) return 1000000 / 25;
  return int64_t(1000000) * frameRate.den / frameRate.num;
}

std::string CodecDescription(AVCodecID codecId, uint32_t codecTag, bool encoding) {
  const AVCodec* codec = encoding ? ff::avcodec.avcodec_find_encoder(codecId) : ff::avcodec.avcodec_find_decoder(codecId);
  if (codec) {
    const std::string name = codec->name ? codec->name : "";
    const std::string longName = Trim(codec->long_name);
    return longName.empty() ? name : name + "(" + longName + ")";
  }
  if (codecId == AV_CODEC_ID_MPEG2TS) return "mpeg2ts";
  char text[64];
  const unsigned char bytes[4] = {uint8_t(codecTag), uint8_t(codecTag >> 8), uint8_t(codecTag >> 16),
                                  uint8_t(codecTag >> 24)};
  bool printable = true;
  for (unsigned char byte : bytes) printable = printable && byte >= 32 && byte <= 126;
  if (printable)
    std::snprintf(text, sizeof(text), "%c%c%c%c / 0x%04X", bytes[0], bytes[1], bytes[2], bytes[3], codecTag);
  else
    std::snprintf(text, sizeof(text), "0x%04x", codecTag);
  return text;
}

std::string CodecDescription(const AVCodecContext* context, bool encoding) {
  return context ? CodecDescription(context->codec_id, context->codec_tag, encoding) : "";
}

std::string CodecDescription(const AVCodecParameters* parameters, bool encoding) {
  return parameters ? CodecDescription(parameters->codec_id, parameters->codec_tag, encoding) : "";
}

std::string MediaTypeToStr(int mediaType) {
  static const char* const kNames[] = {"Video", "Audio", "Data", "Subtitle", "Attachment"};
  return TextAt(kNames, mediaType, "Unknown");
}

std::string PictureTypeToStr(int pictureType) {
  static const char* const kNames[] = {"Unknown",          "Intra",           "Predicted",           "Bi-dir predicted",
                                       "S(GMC)-VOP MPEG4", "Switching Intra", "Switching Predicted", "BI type"};
  return TextAt(kNames, pictureType, "Unknown");
}

std::string DictGetValue(const AVDictionary* dictionary, const std::string& key, const std::string& defaultValue) {
  if (!dictionary) return defaultValue;
  const AVDictionaryEntry* entry = ff::avutil.av_dict_get(dictionary, key.c_str(), nullptr, 0);
  return entry && entry->value ? std::string(entry->value) : defaultValue;
}

int32_t ReadFile(const char* fileName, uint8_t*& buffer, int32_t& size) {
  buffer = nullptr;
  size = 0;
  if (!fileName) return -1;
  // Non-blocking, so a FIFO cannot stall the open; only regular files are read,
  // since any other kind has no trustworthy length.
  const int fd = ::open(fileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 || info.st_size >= INT_MAX) {
    ::close(fd);
    return -1;
  }
  const size_t length = size_t(info.st_size);
  auto* data = static_cast<uint8_t*>(ff::avutil.av_malloc(length + 1));
  if (!data) {
    ::close(fd);
    return AVERROR(ENOMEM);
  }
  // At most the length found: a file that grows meanwhile cannot overflow the buffer.
  size_t done = 0;
  while (done < length) {
    const ssize_t got = ::read(fd, data + done, length - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += size_t(got);
  }
  ::close(fd);
  data[done] = 0;
  buffer = data;
  size = int32_t(done + 1);
  return 0;
}
