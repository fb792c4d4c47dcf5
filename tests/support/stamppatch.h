// One sound packet's time stamp rewritten in a file already written, as
// damage leaves it: a muxer refuses to write a stamp that goes back, keeps
// no presentation stamp of its own for sound in MP4, and in a transport
// stream the stamp belongs to a PES that several frames share.
#pragma once

#include <string>

// In a transport stream: the first audio PES stamped at or after `at`
// (seconds, the file's own clock) is stamped `shift` seconds later (earlier
// when negative), its decode stamp too. Answers how many bytes of sound that
// PES carries (every frame in them shares the stamp), 0 when none was found.
int ShiftTransportStreamSoundStamp(const std::string& path, double at, double shift, std::string& error);

// In Matroska: the first block of the first audio track stamped at or after
// `at` is stamped `shift` seconds later (earlier when negative), to the
// millisecond, within the reach of a block's stamp in its cluster (about
// 32 s). False with a reason when there is no such block.
bool ShiftMatroskaSoundStamp(const std::string& path, double at, double shift, std::string& error);

// In MP4 whose index follows its samples (as the muxer writes it unless asked
// to move it): the first sample of the first sound track at or after `at`
// (seconds after the start its edit list gives) is presented `shift` seconds
// later, through a composition offset table for the track (shift > 0 only:
// a negative offset would move every decoding stamp). False with a reason
// when the file is laid out otherwise or has no such sample.
bool ShiftMp4SoundStamp(const std::string& path, double at, double shift, std::string& error);
