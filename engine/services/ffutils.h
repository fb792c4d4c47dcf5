// Text helpers for messages and reports: durations, codecs, media types, metadata.
#pragma once

#include <cstdint>
#include <string>

#include "engine/binding/ffapi.h"

// "%.2d:%.2d:%.2d.%.3d" of a time in microseconds; "N/A" for AV_NOPTS_VALUE.
std::string DurationToStr(int64_t time);
// Microseconds per frame; 40000 when the rate has a zero part.
int64_t FrameDuration(AVRational frameRate);
// "name(long name)", or for unknown codecs "mpeg2ts", the printable tag "XVID / 0x44495658", else "0x%04x".
std::string CodecDescription(AVCodecID codecId, uint32_t codecTag, bool encoding);
std::string CodecDescription(const AVCodecContext* context, bool encoding);
std::string CodecDescription(const AVCodecParameters* parameters, bool encoding);
std::string MediaTypeToStr(int mediaType);
std::string PictureTypeToStr(int pictureType);
// The value of the first entry with the key (UTF-8, as the library holds it), else the default.
std::string DictGetValue(const AVDictionary* dictionary, const std::string& key, const std::string& defaultValue = "");
// Reads a whole regular file into a buffer from av_malloc with a zero byte
// after the data (the caller frees it with av_free); size counts that byte.
// 0; -1 for a missing, unreadable, non-regular or too large (>= 2 GiB) file;
// AVERROR(ENOMEM) (-12) when the buffer cannot be allocated.
int32_t ReadFile(const char* fileName, uint8_t*& buffer, int32_t& size);
