// The playback record: one per opened file, made by the engine's StreamOpen
// and freed by its CloseVideoState. The player reads the fields below; the
// engine adds its queues, pictures, clocks and threads as it grows.
//
// Fields other threads change are atomic. The record itself lives until
// CloseVideoState, which runs on the play thread under the player's data
// lock, so any other thread reads it only while it holds that lock (or is an
// engine thread that CloseVideoState joins first).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/picture/displayturn.h"
#include "player/audio/audiodecoder.h"
#include "player/audio/audiosync.h"
#include "player/playback/clocks.h"
#include "player/playertypes.h"
#include "player/read/packetqueue.h"
#include "player/read/readpolicy.h"
#include "player/video/picturequeue.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVInputFormat;
struct AVStream;

namespace vq::player {

class TCustomPlayer;

struct TVideoState {
  TCustomPlayer* Owner = nullptr;
  std::string filename;
  const AVInputFormat* iformat = nullptr;  // forced; null lets the library probe
  Tav_sync_type av_sync_type = AV_SYNC_AUDIO_MASTER;

  AVFormatContext* ic = nullptr;
  int video_stream = -1;
  // The streams of the open components, null while closed. The read thread
  // closes them at the end while the other threads still look at which
  // streams play, so they are atomic; the streams themselves live with ic.
  std::atomic<AVStream*> video_st{nullptr};
  int audio_stream = -1;
  std::atomic<AVStream*> audio_st{nullptr};
  int subtitle_stream = -1;
  std::atomic<AVStream*> subtitle_st{nullptr};
  // The opened decoder of each component, null while it is closed.
  AVCodecContext* video_ctx = nullptr;
  AVCodecContext* audio_ctx = nullptr;
  AVCodecContext* subtitle_ctx = nullptr;

  TPacketQueue videoq;
  TPacketQueue audioq;
  TPacketQueue subtitleq;
  // Held by the read thread while it picks a queue and puts, and around
  // flushes; a stream switch holds it while it closes and opens a component,
  // so no packet goes into a queue being ended or initialised again.
  std::recursive_mutex switchLock;

  // What the audio device granted: every byte-to-time conversion uses it.
  int audio_freq = 0;
  int audio_channels = 0;
  int audio_hw_buf_size = 0;
  // Written by the audio callback; the audio clock is read on other threads
  // from audio_clock less what of the current block the device has not had
  // yet (audio_buf_size - audio_buf_index bytes).
  std::atomic<double> audio_clock{0};  // seconds: the end of the block decoded last
  std::atomic<int> audio_buf_size{0};
  std::atomic<int> audio_buf_index{0};
  std::atomic<int64_t> audio_callback_time{0};  // av_gettime_relative() when the last callback began
  // The audio callback's own: the block being played, its decoder, the
  // drift correction's average.
  uint8_t* audio_buf = nullptr;
  TAudioDecoder audio_decoder;
  TAudioDiff audio_diff;
  // The samples played last, interleaved as the device takes them, for the
  // audio display; the callback writes them only while show_mode is not 0.
  static constexpr int kSampleArraySize = 131072;
  std::mutex sample_array_mutex;
  int16_t sample_array[kSampleArraySize] = {};
  int sample_array_index = 0;

  std::thread read_tid;
  std::thread video_tid;
  std::thread subtitle_tid;
  std::atomic<bool> video_tid_done{false};  // the consumer returned: a join will not wait
  std::atomic<bool> subtitle_tid_done{false};

  // 0 opening, 1 open, -1 failed, -2 failed and the read thread is done with
  // the record.
  std::atomic<int> Opened{0};

  // Microseconds: the file's start (0 when it gives none); the durations, -1
  // when unknown.
  int64_t StartTime = 0;
  int64_t Duration = -1;
  int64_t AudioDuration = -1;
  bool IsImage2 = false;  // an image sequence: no positions
  bool IsDevice = false;  // a capture device: no end

  std::atomic<int> abort_request{0};  // the playback is being closed
  std::atomic<int> paused{0};
  int last_paused = 0;  // the read thread's own
  std::atomic<int> read_pause_return{0};
  std::atomic<int> open_paused{0};

  // A seek request: the fields are written before seek_req is published
  // (release) and read after it is seen (acquire).
  std::atomic<int> seek_req{0};
  int seek_flags = 0;
  int64_t seek_pos = 0;
  int64_t seek_rel = 0;
  // Set by the seek, cleared by the video thread, read by the subtitle thread.
  std::atomic<int> seek_paused{0};
  std::atomic<int> seek_done{0};          // a seek or flush was carried out; the video side clears it
  std::atomic<int> seek_flushed{0};       // the video decoder took the flush packet
  std::atomic<int> IOEOFLog{0};           // the end of input was logged since the last seek
  std::atomic<int> IOERRLog{0};           // a read error was reported since the last seek
  std::atomic<int> flush_req{0};          // the read thread is asked to flush the queues
  std::atomic<int> refresh{0};            // a refresh event is pending
  std::atomic<int> Reading{0};            // the read thread is inside a read
  std::atomic<int> ReachEOF{0};           // the input is at its end and the queues are empty
  std::atomic<int> EventEOF{0};           // the end was announced for a file with video
  std::atomic<int> show_mode{-1};         // 0 picture, 1 waveform, 2 spectrum
  std::atomic<double> frame_delay{0.04};  // seconds per video frame

  // A seek or flush is carried out: the refresh drops what is queued until
  // the video side's first picture after it. The refresh looks at seek_done
  // and draws and reports a picture under showLock, so a picture it chose
  // before the seek is reported shown before the seek counts as carried out
  // (a waiting seek can end without its picture: at the end of the input).
  void MarkSeekDone() {
    std::lock_guard lock(showLock);
    seek_done = 1;
  }
  std::mutex showLock;

  // Ends the read thread's waits early: a request, or a packet taken that
  // it waits for, needs it now.
  void WakeReader() {
    {
      std::lock_guard lock(wakeMutex);
      ++readerWakes;
    }
    wakeCond.notify_all();
  }
  uint64_t ReaderWakes() {
    std::lock_guard lock(wakeMutex);
    return readerWakes;
  }
  // Waits up to the time, or until a seek, flush or abort is asked for.
  void WaitForRequest(std::chrono::milliseconds timeout) {
    std::unique_lock lock(wakeMutex);
    wakeCond.wait_for(lock, timeout, [this] { return seek_req || flush_req || abort_request; });
  }
  // The same, and also ends when woken since ReaderWakes() said seen.
  void WaitForWake(uint64_t seen, std::chrono::milliseconds timeout) {
    std::unique_lock lock(wakeMutex);
    wakeCond.wait_for(lock, timeout,
                      [&] { return readerWakes != seen || seek_req || flush_req || abort_request; });
  }
  std::mutex wakeMutex;
  std::condition_variable wakeCond;
  uint64_t readerWakes = 0;  // under wakeMutex

  // What the read thread sleeps for while it does not read. The decoders
  // wake it when a packet they take brings that about, so it need not look
  // at the queues every few milliseconds.
  enum : int { kReaderReads, kReaderAwaitsRoom, kReaderAwaitsEmpty };
  std::atomic<int> readerAwaits{kReaderReads};
  bool QueuesEmpty() const { return audioq.Size() == 0 && videoq.Size() == 0 && subtitleq.Size() == 0; }
  // A decoder took a packet from its queue.
  void PacketTaken() {
    // Pairs with the read thread's fence: either it sees this take, or this
    // sees what it awaits.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const int awaits = readerAwaits.load(std::memory_order_relaxed);
    if (awaits == kReaderReads) return;
    const bool wanted =
        awaits == kReaderAwaitsEmpty
            ? QueuesEmpty()
            : !QueuesHoldEnough({audio_st != nullptr, audioq.Size(), audioq.NbPackets()},
                                {video_st != nullptr, videoq.Size(), videoq.NbPackets()},
                                {subtitle_st != nullptr, subtitleq.Size(), subtitleq.NbPackets()});
    if (wanted) WakeReader();
  }

  // Pictures and subtitles on their way to the display, and their timing.
  TPictureQueue pictq;
  TSubtitleQueue subpq;
  std::atomic<int> subtitle_stream_changed{0};  // the queued subtitles belong to a stream closed since
  TFrameTimer timer;                            // under pictq.mutex
  TShownClock shown;
  std::atomic<double> video_clock{0};    // the expected time of the next picture
  std::atomic<double> skip_frames{1.0};  // about one decoded picture in this many is queued
  double skip_frames_index = 0;          // the video thread's
  // The video thread ended without being asked to: no picture will come.
  std::atomic<bool> video_dead{false};
  std::atomic<bool> audio_open{false};  // what the refresh thread reads of the audio component
  TDisplayTurn video_turn;  // how the video stream asks its pictures to be shown
  std::thread refresh_tid;

  // The audio display's own, on the play thread: where the last frame began
  // (kept while paused), the spectrum's transform and its column.
  int last_i_start = 0;
  RDFTContext* rdft = nullptr;
  int rdft_bits = 0;
  float* rdft_data = nullptr;  // av_malloc'd: the transform wants its alignment
  std::vector<int16_t> sample_copy;
  int xpos = 0;

  // The drawing area on the SDL surface.
  int width = 0;
  int height = 0;
  int xleft = 0;
  int ytop = 0;
};

}  // namespace vq::player
