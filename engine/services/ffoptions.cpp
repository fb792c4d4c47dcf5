#include "engine/services/ffoptions.h"

#include <cstring>

#include "engine/services/engineerror.h"
#include "engine/services/fflog.h"

thread_local std::string LastOptionError;

namespace {

constexpr const char* kUnit = "FFUtils";

// The media-type flag each default codec context takes options with; data and
// attachment have none, so every codec option matches them.
constexpr int kTypeFlags[AVMEDIA_TYPE_NB] = {AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, 0,
                                             AV_OPT_FLAG_SUBTITLE_PARAM, 0};

bool IsBlank(const char* text) {
  for (; *text; ++text)
    if (*text != ' ' && *text != '\t') return false;
  return true;
}

void Refuse(const std::string& message) {
  LastOptionError = message;
  ff::avutil.av_log(nullptr, AV_LOG_ERROR, "%s\n", message.c_str());
}

std::string InvalidValue(const char* name, const char* value) {
  return std::string("Invalid value \"") + value + "\" for option \"" + name + "\"";
}

std::string Unrecognized(const char* name) { return std::string("Unrecognized option \"") + name + "\""; }

// Finds an option in a class without an object, optionally in its child classes.
const AVOption* FindInClass(const AVClass* cls, const char* name, bool children) {
  if (!cls) return nullptr;
  const int search = AV_OPT_SEARCH_FAKE_OBJ | (children ? AV_OPT_SEARCH_CHILDREN : 0);
  return ff::avutil.av_opt_find(const_cast<const AVClass**>(&cls), name, nullptr, 0, search);
}

// Sets an option that the object itself defines; `found` reports whether it does,
// since only that (not the result) tells an unknown name from a refused value.
int SetString(void* object, const char* name, const char* value, const AVOption** found) {
  const AVOption* option = ff::avutil.av_opt_find(object, name, nullptr, 0, 0);
  if (found) *found = option;
  if (!option) return AVERROR_OPTION_NOT_FOUND;
  return ff::avutil.av_opt_set(object, name, value, 0);
}

// Whether a codec, muxer or demuxer has a private option of that name.
bool IsPrivateOption(const char* name) {
  void* it = nullptr;
  while (const AVCodec* codec = ff::avcodec.av_codec_iterate(&it))
    if (FindInClass(codec->priv_class, name, false)) return true;
  it = nullptr;
  while (const AVOutputFormat* format = ff::avformat.av_muxer_iterate(&it))
    if (FindInClass(format->priv_class, name, false)) return true;
  it = nullptr;
  while (const AVInputFormat* format = ff::avformat.av_demuxer_iterate(&it))
    if (FindInClass(format->priv_class, name, false)) return true;
  return false;
}

// Flags accumulate ("+a" then "+b"); any other type takes the last value.
int DictFlags(const AVOption* option) { return option->type == AV_OPT_TYPE_FLAGS ? AV_DICT_APPEND : 0; }

bool Append(char**& array, int32_t count, char* text) {
  void* grown = ff::avutil.av_realloc(array, sizeof(char*) * (count + 1));
  if (!grown) return false;
  array = static_cast<char**>(grown);
  array[count] = text;
  return true;
}

bool StorePair(TFFOptions& options, const char* name, const char* value) {
  char* nameCopy = ff::avutil.av_strdup(name);
  char* valueCopy = ff::avutil.av_strdup(value);
  if (nameCopy && valueCopy && Append(options.opt_values, options.opt_name_count, valueCopy)) {
    // The value array may now be one longer than the name array until the
    // name lands; the count only grows once both have.
    if (Append(options.opt_names, options.opt_name_count, nameCopy)) {
      ++options.opt_name_count;
      return true;
    }
  }
  ff::avutil.av_free(nameCopy);
  ff::avutil.av_free(valueCopy);
  return false;
}

// The object holding a context's private options, when the context has one
// that belongs to the codec or format in use.
void* PrivateObject(void* context, const char* className, const AVCodec* codec) {
  const AVClass* expected = nullptr;
  void* priv = nullptr;
  if (std::strcmp(className, "AVCodecContext") == 0) {
    expected = codec ? codec->priv_class : nullptr;
    priv = static_cast<AVCodecContext*>(context)->priv_data;
  } else if (std::strcmp(className, "AVFormatContext") == 0) {
    auto* format = static_cast<AVFormatContext*>(context);
    expected = format->oformat ? format->oformat->priv_class : format->iformat ? format->iformat->priv_class : nullptr;
    priv = format->priv_data;
  }
  // A private block of another codec, or one without a class, must not be read as options.
  if (!expected || !priv || *static_cast<const AVClass**>(priv) != expected) return nullptr;
  return priv;
}

}  // namespace

void InitOptions(TFFOptions& options, int swsFlags) {
  UninitOptions(options);
  EngineAssert(ff::avcodec.avcodec_alloc_context3 && ff::avformat.avformat_alloc_context && ff::swscale.sws_getContext,
               kUnit, "InitOptions needs the media libraries loaded");
  for (int type = 0; type < AVMEDIA_TYPE_NB; ++type) {
    AVCodecContext* context = ff::avcodec.avcodec_alloc_context3(nullptr);
    if (context) context->codec_type = AVMediaType(type);
    options.avcodec_opts[type] = context;
  }
  options.avformat_opts = ff::avformat.avformat_alloc_context();
  // A picture only to carry the scaler's options.
  options.sws_opts = ff::swscale.sws_getContext(16, 16, AV_PIX_FMT_YUV420P, 16, 16, AV_PIX_FMT_YUV420P, swsFlags,
                                                nullptr, nullptr, nullptr);
}

void UninitOptions(TFFOptions& options) {
  for (AVCodecContext*& context : options.avcodec_opts)
    if (context) ff::avcodec.avcodec_free_context(&context);
  if (options.avformat_opts) ff::avformat.avformat_free_context(options.avformat_opts);
  options.avformat_opts = nullptr;
  if (options.sws_opts) ff::swscale.sws_freeContext(options.sws_opts);
  options.sws_opts = nullptr;
  for (int32_t i = 0; i < options.opt_name_count; ++i) {
    ff::avutil.av_free(options.opt_names[i]);
    ff::avutil.av_free(options.opt_values[i]);
  }
  if (options.opt_names) ff::avutil.av_free(options.opt_names);
  if (options.opt_values) ff::avutil.av_free(options.opt_values);
  options.opt_names = nullptr;
  options.opt_values = nullptr;
  options.opt_name_count = 0;
  for (AVDictionary** dictionary : {&options.format_opts, &options.video_opts, &options.audio_opts, &options.sub_opts})
    if (*dictionary) ff::avutil.av_dict_free(dictionary);
}

bool OptDefault(TFFOptions& options, const char* name, const char* value) {
  if (!name || IsBlank(name)) return false;
  if (!value) value = "";
  const char* stored = name;

  // Private options of a codec or format only go to the dictionaries; the
  // contexts that know them exist only once the job opens its codecs and files.
  if (!IsPrivateOption(name)) {
    const AVOption* found = nullptr;
    int result = 0;
    if (AVCodecContext* video = options.avcodec_opts[0]) {
      for (int type = 0; type < AVMEDIA_TYPE_NB && result >= 0; ++type)
        if (options.avcodec_opts[type] && ff::avutil.av_opt_find(video, name, nullptr, kTypeFlags[type], 0))
          result = SetString(options.avcodec_opts[type], name, value, &found);
    }
    if (!found && options.avformat_opts) result = SetString(options.avformat_opts, name, value, &found);
    if (!found && options.sws_opts) result = SetString(options.sws_opts, name, value, &found);
    if (!found) {
      // "ab" style: a media-type letter before a codec option.
      struct Prefix {
        char letter;
        int type;
      };
      static constexpr Prefix kPrefixes[] = {{'a', AVMEDIA_TYPE_AUDIO}, {'v', AVMEDIA_TYPE_VIDEO}, {'s', AVMEDIA_TYPE_SUBTITLE}};
      for (const Prefix& prefix : kPrefixes) {
        if (name[0] != prefix.letter || !options.avcodec_opts[prefix.type]) continue;
        result = SetString(options.avcodec_opts[prefix.type], name + 1, value, &found);
        if (result >= 0) stored = name + 1;
        break;
      }
    }
    if (found && result < 0) {
      Refuse(InvalidValue(name, value));
      return false;
    }
    if (!found) {
      Refuse(Unrecognized(name));
      return false;
    }
  }

  if (!OptDefaultDict(options, stored, value)) return false;
  if (!StorePair(options, stored, value)) {
    Refuse(std::string("Cannot store option \"") + stored + "\"");
    return false;
  }
  if ((options.avcodec_opts[0] && options.avcodec_opts[0]->debug) || (options.avformat_opts && options.avformat_opts->debug))
    FFLogger().SetLogLevel(llDebug);
  return true;
}

bool OptDefaultDict(TFFOptions& options, const char* name, const char* value) {
  if (!name) name = "";
  if (!value) value = "";
  const AVOption* option = nullptr;
  if (options.avcodec_opts[0] && (option = FindInClass(ff::avcodec.avcodec_get_class(), name, true))) {
    const struct {
      int flag;
      AVDictionary** dictionary;
    } targets[] = {{AV_OPT_FLAG_VIDEO_PARAM, &options.video_opts},
                   {AV_OPT_FLAG_AUDIO_PARAM, &options.audio_opts},
                   {AV_OPT_FLAG_SUBTITLE_PARAM, &options.sub_opts}};
    for (const auto& target : targets)
      if (option->flags & target.flag) ff::avutil.av_dict_set(target.dictionary, name, value, DictFlags(option));
  } else if (options.avformat_opts && (option = FindInClass(ff::avformat.avformat_get_class(), name, true))) {
    ff::avutil.av_dict_set(&options.format_opts, name, value, DictFlags(option));
  } else if (options.sws_opts && (option = FindInClass(ff::swscale.sws_get_class(), name, true))) {
    if (SetString(options.sws_opts, name, value, nullptr) < 0) {
      Refuse(std::string("Error setting option \"") + name + "\"");
      return false;
    }
  }

  if (!option && options.avcodec_opts[0]) {
    const struct {
      char letter;
      int flag;
      AVDictionary** dictionary;
    } prefixes[] = {{'v', AV_OPT_FLAG_VIDEO_PARAM, &options.video_opts},
                    {'a', AV_OPT_FLAG_AUDIO_PARAM, &options.audio_opts},
                    {'s', AV_OPT_FLAG_SUBTITLE_PARAM, &options.sub_opts}};
    for (const auto& prefix : prefixes) {
      if (name[0] != prefix.letter) continue;
      option = ff::avutil.av_opt_find(options.avcodec_opts[0], name + 1, nullptr, prefix.flag, 0);
      if (option) ff::avutil.av_dict_set(prefix.dictionary, name + 1, value, DictFlags(option));
      break;
    }
  }

  if (!option) {
    Refuse(Unrecognized(name));
    return false;
  }
  return true;
}

void SetContextOpts(TFFOptions& options, void* context, void* defaults, const AVCodec* codec, int flags) {
  if (!context || !defaults) return;
  const AVClass* contextClass = *static_cast<const AVClass**>(context);
  if (!contextClass) return;
  void* priv = PrivateObject(context, contextClass->class_name, codec);

  for (int32_t i = 0; i < options.opt_name_count; ++i) {
    const char* name = options.opt_names[i];
    const char* value = options.opt_values[i] ? options.opt_values[i] : "";
    // The defaults hold the value already checked and converted when it was taken.
    const AVOption* generic = ff::avutil.av_opt_find(defaults, name, nullptr, 0, 0);
    if (generic && (generic->flags & flags) == flags) {
      uint8_t* text = nullptr;
      if (ff::avutil.av_opt_get(defaults, name, 0, &text) >= 0 && text)
        ff::avutil.av_opt_set(context, name, reinterpret_cast<const char*>(text), 0);
      ff::avutil.av_free(text);
    }
    if (!priv) continue;
    if (ff::avutil.av_opt_find(priv, name, nullptr, flags, 0)) {
      if (ff::avutil.av_opt_set(priv, name, value, 0) < 0)
        ff::avutil.av_log(nullptr, AV_LOG_ERROR, "%s\n", InvalidValue(name, value).c_str());
    } else if (!generic && ff::avutil.av_opt_find(priv, name, nullptr, 0, 0)) {
      ff::avutil.av_opt_set(priv, name, value, 0);
    }
  }
}
