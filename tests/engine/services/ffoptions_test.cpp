#include "engine/services/ffoptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/binding/ffapi.h"
#include "engine/binding/ffload.h"
#include "engine/services/fflog.h"

namespace {

// Lines the library log receives at error level or worse while a capture is alive.
class ErrorLogCapture {
 public:
  ErrorLogCapture() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
    ff::avutil.av_log_set_callback(&Callback);
  }
  ~ErrorLogCapture() {
    if (FFLoader().InstallLogger())
      FFLogger().InstallAVLogCallback();
    else
      ff::avutil.av_log_set_callback(ff::avutil.av_log_default_callback);
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  static void Callback(void*, int level, const char* format, va_list args) {
    if (level > AV_LOG_ERROR) return;
    char text[1024];
    std::vsnprintf(text, sizeof(text), format, args);
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(text);
  }
  static inline std::mutex mutex_;
  static inline std::vector<std::string> lines_;
};

// The option's value as the library prints it, or "<unknown>".
std::string OptText(void* object, const char* name) {
  uint8_t* text = nullptr;
  if (!object || ff::avutil.av_opt_get(object, name, 0, &text) < 0 || !text) return "<unknown>";
  std::string result(reinterpret_cast<char*>(text));
  ff::avutil.av_free(text);
  return result;
}

std::string DictText(const AVDictionary* dictionary, const char* key) {
  const AVDictionaryEntry* entry = ff::avutil.av_dict_get(dictionary, key, nullptr, 0);
  return entry ? entry->value : "<none>";
}

int Count(const std::vector<std::string>& lines, const std::string& line) {
  return int(std::count(lines.begin(), lines.end(), line));
}

bool AnyCodecHasPrivateOption(const char* name) {
  void* it = nullptr;
  while (const AVCodec* codec = ff::avcodec.av_codec_iterate(&it)) {
    const AVClass* cls = codec->priv_class;
    if (cls && ff::avutil.av_opt_find(&cls, name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ)) return true;
  }
  return false;
}

class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FFLoader().Load(TLibraries::All())) << FFLoader().LastErrMsg();
    InitOptions(options_, SWS_BICUBIC);
    savedLevel_ = FFLogger().LogLevel();
    LastOptionError.clear();
  }
  void TearDown() override {
    UninitOptions(options_);
    FFLogger().SetLogLevel(savedLevel_);
  }
  std::vector<std::pair<std::string, std::string>> Stored() const {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < options_.opt_name_count; ++i) pairs.emplace_back(options_.opt_names[i], options_.opt_values[i]);
    return pairs;
  }

  TFFOptions options_;
  TLogLevel savedLevel_ = llInfo;
};

// Which of the option record's places hold a taken option.
enum : unsigned { kVideo = 1, kAudio = 2, kData = 4, kSub = 8, kAttach = 16 };
enum : unsigned { kVideoOpts = 1, kAudioOpts = 2, kSubOpts = 4, kFormatOpts = 8 };

struct OptRow {
  const char* name;
  const char* value;
  bool ok;
  const char* error;       // LastOptionError after the call
  const char* storedName;  // the name of the stored pair, null when nothing is stored
  const char* contextKey;  // option looked up on the five codec contexts
  unsigned contexts;       // contexts that hold `contextText`; the others keep their default
  const char* contextText;
  unsigned dictionaries;  // dictionaries holding storedName=value
  const char* scalerText;  // sws_flags of the scaler context, null: unchanged
  const char* skipUnlessPrivate;
};

TEST_F(OptionsTest, OptDefaultTakesEachKindOfOption) {
  const OptRow rows[] = {
      {"g", "30", true, "", "g", "g", kVideo | kData | kAttach, "30", kVideoOpts, nullptr, nullptr},
      {"acutoff", "18000", true, "", "cutoff", "cutoff", kAudio, "18000", kAudioOpts, nullptr, nullptr},
      // Today's codec options know "ab" itself (audio, encoding).
      {"ab", "128k", true, "", "ab", "ab", kAudio | kData | kAttach, "128000", kAudioOpts, nullptr, nullptr},
      {"crf", "20", true, "", "crf", nullptr, 0, nullptr, kVideoOpts, nullptr, "crf"},
      {"movflags", "faststart", true, "", "movflags", nullptr, 0, nullptr, kFormatOpts, nullptr, nullptr},
      {"sws_flags", "bilinear", true, "", "sws_flags", nullptr, 0, nullptr, 0, "0x00000002", nullptr},
      {"b", "abc", false, "Invalid value \"abc\" for option \"b\"", nullptr, "b", 0, nullptr, 0, nullptr, nullptr},
      {"nosuchopt", "1", false, "Unrecognized option \"nosuchopt\"", nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr},
      {"   ", "1", false, "", nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr},
  };
  AVCodecContext* pristine = ff::avcodec.avcodec_alloc_context3(nullptr);
  ASSERT_NE(pristine, nullptr);
  for (const OptRow& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.skipUnlessPrivate && !AnyCodecHasPrivateOption(row.skipUnlessPrivate)) continue;
    InitOptions(options_, SWS_BICUBIC);
    LastOptionError.clear();
    const std::string scalerBefore = OptText(options_.sws_opts, "sws_flags");
    std::vector<std::string> logged;
    {
      ErrorLogCapture capture;
      EXPECT_EQ(OptDefault(options_, row.name, row.value), row.ok);
      logged = capture.Lines();
    }
    EXPECT_EQ(LastOptionError, row.error);
    // The library may explain a refusal in lines of its own before ours.
    if (row.ok || !*row.error)
      EXPECT_TRUE(logged.empty());
    else
      EXPECT_EQ(Count(logged, std::string(row.error) + "\n"), 1);

    if (row.storedName)
      EXPECT_EQ(Stored(), (std::vector<std::pair<std::string, std::string>>{{row.storedName, row.value}}));
    else
      EXPECT_TRUE(Stored().empty());

    if (row.contextKey) {
      const std::string untouched = OptText(pristine, row.contextKey);
      for (int type = 0; type < AVMEDIA_TYPE_NB; ++type) {
        SCOPED_TRACE(type);
        const bool holds = row.contexts & (1u << type);
        EXPECT_EQ(OptText(options_.avcodec_opts[type], row.contextKey), holds ? row.contextText : untouched);
      }
    }
    const std::string key = row.storedName ? row.storedName : row.name;
    const struct {
      unsigned bit;
      AVDictionary* dictionary;
    } dictionaries[] = {{kVideoOpts, options_.video_opts},
                        {kAudioOpts, options_.audio_opts},
                        {kSubOpts, options_.sub_opts},
                        {kFormatOpts, options_.format_opts}};
    for (const auto& d : dictionaries) {
      SCOPED_TRACE(d.bit);
      EXPECT_EQ(DictText(d.dictionary, key.c_str()), (row.dictionaries & d.bit) ? row.value : "<none>");
    }
    EXPECT_EQ(OptText(options_.sws_opts, "sws_flags"), row.scalerText ? row.scalerText : scalerBefore);
  }
  ff::avcodec.avcodec_free_context(&pristine);
}

TEST_F(OptionsTest, DebugOptionRaisesTheLoggerToDebug) {
  FFLogger().SetLogLevel(llInfo);
  ASSERT_TRUE(OptDefault(options_, "debug", "pict"));
  EXPECT_NE(options_.avcodec_opts[AVMEDIA_TYPE_VIDEO]->debug, 0);
  EXPECT_EQ(FFLogger().LogLevel(), llDebug);
}

TEST_F(OptionsTest, ReleaseLeavesTheRecordEmptyAndMayBeRepeated) {
  ASSERT_TRUE(OptDefault(options_, "g", "30"));
  ASSERT_TRUE(OptDefault(options_, "movflags", "faststart"));
  UninitOptions(options_);
  UninitOptions(options_);
  EXPECT_EQ(options_.opt_name_count, 0);
  EXPECT_EQ(options_.opt_names, nullptr);
  EXPECT_EQ(options_.avformat_opts, nullptr);
  EXPECT_EQ(options_.sws_opts, nullptr);
  EXPECT_EQ(options_.video_opts, nullptr);
  EXPECT_EQ(options_.format_opts, nullptr);
  for (AVCodecContext* context : options_.avcodec_opts) EXPECT_EQ(context, nullptr);
}

TEST_F(OptionsTest, SetContextOptsAppliesGenericAndPrivateOptions) {
  const AVCodec* mpeg4 = ff::avcodec.avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  ASSERT_NE(mpeg4, nullptr);
  // A refused private value is reported and the options after it still apply.
  ASSERT_TRUE(OptDefault(options_, "mpeg_quant", "maybe"));
  ASSERT_TRUE(OptDefault(options_, "g", "30"));
  ASSERT_TRUE(OptDefault(options_, "data_partitioning", "1"));
  ASSERT_TRUE(OptDefault(options_, "movflags", "faststart"));

  AVCodecContext* encoder = ff::avcodec.avcodec_alloc_context3(mpeg4);
  ASSERT_NE(encoder, nullptr);
  std::vector<std::string> logged;
  {
    ErrorLogCapture capture;
    SetContextOpts(options_, encoder, options_.avcodec_opts[AVMEDIA_TYPE_VIDEO], mpeg4,
                   AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    logged = capture.Lines();
  }
  EXPECT_EQ(encoder->gop_size, 30);
  EXPECT_EQ(OptText(encoder->priv_data, "data_partitioning"), "true");
  EXPECT_EQ(Count(logged, "Invalid value \"maybe\" for option \"mpeg_quant\"\n"), 1);
  ff::avcodec.avcodec_free_context(&encoder);

  AVFormatContext* muxer = nullptr;
  ASSERT_GE(ff::avformat.avformat_alloc_output_context2(&muxer, nullptr, "mp4", nullptr), 0);
  SetContextOpts(options_, muxer, options_.avformat_opts, nullptr, AV_OPT_FLAG_ENCODING_PARAM);
  // faststart is bit 7 of the mp4 muxer's flags.
  EXPECT_EQ(OptText(muxer->priv_data, "movflags"), "0x00000080");
  ff::avformat.avformat_free_context(muxer);
}

TEST_F(OptionsTest, SetContextOptsSkipsOptionsWithoutTheRequiredFlags) {
  ASSERT_TRUE(OptDefault(options_, "g", "30"));
  const AVCodec* mpeg4 = ff::avcodec.avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  ASSERT_NE(mpeg4, nullptr);
  for (int flags : {AV_OPT_FLAG_AUDIO_PARAM, AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_DECODING_PARAM}) {
    SCOPED_TRACE(flags);
    AVCodecContext* encoder = ff::avcodec.avcodec_alloc_context3(mpeg4);
    ASSERT_NE(encoder, nullptr);
    const int defaultGop = encoder->gop_size;
    SetContextOpts(options_, encoder, options_.avcodec_opts[AVMEDIA_TYPE_VIDEO], mpeg4, flags);
    EXPECT_EQ(encoder->gop_size, defaultGop);
    ff::avcodec.avcodec_free_context(&encoder);
  }
}

TEST_F(OptionsTest, EachThreadReadsItsOwnLastOptionError) {
  auto refuseInALoop = [](const std::string& name, int* mismatches) {
    TFFOptions options;
    InitOptions(options, SWS_BICUBIC);
    const std::string expected = "Unrecognized option \"" + name + "\"";
    for (int i = 0; i < 50; ++i) {
      OptDefault(options, name.c_str(), "1");
      std::this_thread::yield();
      if (LastOptionError != expected) ++*mismatches;
    }
    UninitOptions(options);
  };
  int mismatchesA = 0;
  int mismatchesB = 0;
  std::thread a(refuseInALoop, "nosuch_first", &mismatchesA);
  std::thread b(refuseInALoop, "nosuch_second", &mismatchesB);
  a.join();
  b.join();
  EXPECT_EQ(mismatchesA, 0);
  EXPECT_EQ(mismatchesB, 0);
  EXPECT_EQ(LastOptionError, "");
}

}  // namespace
