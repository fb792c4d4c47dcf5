#include "engine/filters/equalizer.h"

#include <algorithm>
#include <cstring>

#include "engine/filters/hostvalues.h"
#include "engine/job/optionparsers.h"

namespace {

const std::vector<AVPixelFormat> kEqualizerFormats = {
    AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P,  AV_PIX_FMT_YUV444P,  AV_PIX_FMT_YUV410P,  AV_PIX_FMT_YUV411P,
    AV_PIX_FMT_YUV440P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUVJ440P};

std::string Trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  const auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// Up to four fields; the last takes the rest of the text, colons included.
std::vector<std::string> Fields(const std::string& args) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (fields.size() < 3) {
    const size_t colon = args.find(':', start);
    if (colon == std::string::npos) break;
    fields.push_back(Trim(args.substr(start, colon - start)));
    start = colon + 1;
  }
  fields.push_back(Trim(args.substr(start)));
  return fields;
}

}  // namespace

TEqualizerStage::TEqualizerStage(const char* name, const char* firstName, const char* secondName)
    : TFrameStage(name), firstName_(firstName), secondName_(secondName) {}

const std::vector<AVPixelFormat>& TEqualizerStage::Formats() const {
  return kEqualizerFormats;
}

int TEqualizerStage::Init(const std::string& args) {
  ownFirst_ = ownSecond_ = 0;
  first_ = &ownFirst_;
  second_ = &ownSecond_;
  if (!Trim(args).empty()) {
    const std::vector<std::string> fields = Fields(args);
    std::string failure;
    const auto integer = [&failure](const std::string& text) {
      const std::optional<int32_t> value = ParseInt32(text);
      if (!value && failure.empty()) failure = "'" + text + "' is not a valid integer value";
      return value.value_or(0);
    };
    const auto hostValue = [&](const std::string& text, std::atomic<int>* own) {
      if (text.empty()) return own;
      const int id = integer(text);
      if (id == 0) return own;
      std::atomic<int>* value = FindFilterHostValue(id);
      if (!value && failure.empty()) failure = "'" + text + "' is not the id of a host value";
      return value ? value : own;
    };
    if (!fields[0].empty()) ownFirst_ = integer(fields[0]);
    if (fields.size() > 1 && !fields[1].empty()) ownSecond_ = integer(fields[1]);
    if (fields.size() > 2) first_ = hostValue(fields[2], &ownFirst_);
    if (fields.size() > 3) second_ = hostValue(fields[3], &ownSecond_);
    if (!failure.empty()) {
      Log(AV_LOG_ERROR, "failed to parsing parameters: %s\n", failure.c_str());
      return -1;
    }
  }
  lastFirst_ = ReadClamped(first_, firstName_);
  lastSecond_ = ReadClamped(second_, secondName_);
  Log(AV_LOG_DEBUG, "%s:%d, %s:%d\n", firstName_, lastFirst_, secondName_, lastSecond_);
  return 0;
}

int TEqualizerStage::ReadClamped(std::atomic<int>* source, const char* valueName) {
  int value = source->load();
  const int clamped = std::clamp(value, -100, 100);
  if (clamped != value) {
    Log(AV_LOG_ERROR, "Invalid %s value %d, force to %d\n", valueName, value, clamped);
    source->compare_exchange_strong(value, clamped);
  }
  return clamped;
}

void TEqualizerStage::Refresh() {
  const int first = ReadClamped(first_, firstName_);
  const int second = ReadClamped(second_, secondName_);
  if (first == lastFirst_ && second == lastSecond_) return;
  Log(AV_LOG_DEBUG, "%s:%d, %s:%d\n", firstName_, first, secondName_, second);
  lastFirst_ = first;
  lastSecond_ = second;
}

int TEqualizerStage::ConfigureProps(const TStageProps& in, TStageProps&) {
  ChromaShifts(in.format, &hsub_, &vsub_);
  return 0;
}

int TEqualizerStage::FilterFrame(AVFrame* in, AVFrame* out) {
  Refresh();
  ff::avutil.av_frame_unref(out);
  if ((lastFirst_ == 0 && lastSecond_ == 0) || ff::avutil.av_frame_is_writable(in)) {
    ff::avutil.av_frame_move_ref(out, in);
    if (lastFirst_ != 0 || lastSecond_ != 0) Adjust(out, out, lastFirst_, lastSecond_);
    return 0;
  }
  // Another holder still reads the picture: the result goes to new buffers,
  // written once, rather than to a copy adjusted afterwards.
  const int ret = NewOutputBuffer(out, in);
  if (ret < 0) return ret;
  Adjust(in, out, lastFirst_, lastSecond_);
  return 0;
}

void TEqualizerStage::CopyPlane(const AVFrame* in, AVFrame* out, int plane, int bytesPerLine, int rows) {
  if (in == out) return;
  for (int y = 0; y < rows; ++y)
    std::memcpy(out->data[plane] + ptrdiff_t(y) * out->linesize[plane],
                in->data[plane] + ptrdiff_t(y) * in->linesize[plane], size_t(bytesPerLine));
}
