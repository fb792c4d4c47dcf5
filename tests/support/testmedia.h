// Test media: the clips the tests read, made once per test run by the
// make_test_media fixture into $VQ_TEST_MEDIA (or, for a test executable run by
// hand, made on first use into a temporary folder).
#pragma once

#include <string>

// Full path of a generated clip ("av.avi", "audio.wav", "video.avi",
// "lateaudio.mp4" and "latevideo.mp4" (the named stream starts 0.5 s after the
// other), "truncated.avi", "notmedia.avi"; for the player "av.mkv" (MPEG-4 with B-frames, AAC),
// "long.ts" (10 s MPEG-2 and MP2, a key frame every 12 pictures), "two-audio.mkv"
// (MPEG-4 and two MP2 streams, at 44.1 and 22.05 kHz), "mono.wav", "pcm5s.avi"
// (5 s of MPEG-4 and PCM); sound alone, 2 s of 440 Hz left and 1 kHz right:
// "f32.wav" (float samples), "s16-22k.wav" (22.05 kHz), "stereo.flac",
// "mono-mp2.mkv" (440 Hz only), "ac3-51.mkv" and "pcm6.wav" (six channels,
// the other four silent)), "red.nut" (1 s of 320x240 uniform red, Y 81, U 90, V 240,
// lossless, no sound). av.mkv's sound is 440 Hz left and 1 kHz right too.
std::string TestMedia(const std::string& name);

// Makes every standard clip in the folder; returns false with a reason.
bool MakeAllTestMedia(const std::string& folder, std::string& error);

// Loads every media library for the test process unless all are loaded; on
// failure throws with the loader's message, which ends (and fails) the test.
void LoadMediaLibrariesForTest();
