// The engine over real files: opening, seeking, the end of input, time-outs
// and read errors, with a video consumer that records what reaches it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/services/fferrors.h"
#include "engine/services/fflog.h"
#include "player/playback/ffplayengine.h"
#include "tests/player/playertestsupport.h"
#include "tests/support/packettakers.h"

namespace vq::player::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What the video consumer took, in order.
struct TTaken {
  bool flush;
  bool empty;
  int64_t pts;
};

struct TVideoRecord {
  std::mutex mutex;
  std::vector<TTaken> taken;
  std::vector<TTaken> Get() {
    std::lock_guard lock(mutex);
    return taken;
  }
};

// Every video packet the takers take, recorded.
TStreamConsumers RecordingConsumers(std::shared_ptr<TVideoRecord> record) {
  return PacketTakers([record](const AVPacket& packet, bool flush, bool) {
    std::lock_guard lock(record->mutex);
    record->taken.push_back({flush, !packet.data, packet.pts});
  });
}

class PlayerReading : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadMediaLibrariesForTest();
    player = std::make_unique<TFFPlayer>(
        [record = record](TCustomPlayer& p) { return std::make_unique<TFFPlayEngine>(p, RecordingConsumers(record)); });
    ASSERT_TRUE(player->LoadAVLib("", true)) << player->LastErrMsg();
  }
  void TearDown() override { player.reset(); }

  TVideoState* Record() { return player->Engine().VideoState(); }
  TFFPlayEngine& Engine() { return static_cast<TFFPlayEngine&>(player->Engine()); }

  std::shared_ptr<TVideoRecord> record = std::make_shared<TVideoRecord>();
  std::unique_ptr<TFFPlayer> player;
};

TEST_F(PlayerReading, OpensTheStreamsAFileOffersOrSaysWhyNot) {
  const std::string missing = (fs::temp_directory_path() / "vq-no-such-file.mkv").string();
  // A name with a colon and a very long path reach the right file.
  const fs::path folder = fs::temp_directory_path() / ("vq-names-" + std::to_string(getpid()));
  fs::path deep = folder;
  while (deep.string().size() < 2000) deep /= std::string(100, 'd');
  fs::create_directories(deep);
  const std::string colon = (folder / "a:b.mkv").string();
  const std::string longName = (deep / "av.mkv").string();
  fs::copy_file(TestMedia("av.mkv"), colon);
  fs::copy_file(TestMedia("av.mkv"), longName);

  struct Case {
    std::string file;
    bool disableVideo;
    bool opens;
    std::string error;  // when it does not
    bool video = false;
    bool audio = false;
    int showMode = -1;
    int channels = 0;
  };
  const Case cases[] = {
      {TestMedia("av.mkv"), false, true, "", true, true, 0, 2},
      {TestMedia("av.mkv"), true, true, "", false, true, 2, 2},
      {TestMedia("mono.wav"), false, true, "", false, true, 2, 1},
      // More channels than two play on a stereo device.
      {TestMedia("ac3-51.mkv"), false, true, "", false, true, 2, 2},
      {TestMedia("pcm6.wav"), false, true, "", false, true, 2, 2},
      {TestMedia("pcm5s.avi"), false, true, "", true, true, 0, 2},
      {TestMedia("video.avi"), false, true, "", true, false, 0, 0},
      {colon, false, true, "", true, true, 0, 2},
      {longName, false, true, "", true, true, 0, 2},
      {missing, false, false, PrintError(missing, AVERROR(ENOENT))},
      {TestMedia("notmedia.avi"), false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.substr(0, 80) + (c.disableVideo ? " without video" : ""));
    player->SetDisableVideo(c.disableVideo);
    const bool opened = player->Open(c.file, 0, false);
    ASSERT_EQ(opened, c.opens) << player->LastErrMsg();
    if (!opened) {
      if (!c.error.empty()) {
        EXPECT_EQ(player->LastErrMsg(), c.error);
      } else {
        EXPECT_NE(player->LastErrMsg(), "");
      }
      continue;
    }
    {
      std::lock_guard lock(player->DataLock());
      TVideoState* vs = Record();
      ASSERT_NE(vs, nullptr);
      EXPECT_EQ(vs->video_stream >= 0, c.video);
      EXPECT_EQ(vs->audio_stream >= 0, c.audio);
      EXPECT_EQ(vs->subtitle_stream, -1);
      EXPECT_EQ(vs->show_mode, c.showMode);
      if (c.audio) {
        EXPECT_EQ(vs->audio_channels, c.channels);
      }
      if (c.video) {
        EXPECT_GT(vs->frame_delay, 0.0);
      }
      EXPECT_NE(vs->ic, nullptr);
    }
    player->Stop(true);
    EXPECT_EQ(Record(), nullptr);
  }
  fs::remove_all(folder);
}

TEST_F(PlayerReading, ASeekRestartsTheQueuesNearItsTarget) {
  ASSERT_TRUE(player->Open(TestMedia("long.ts"), 0, false)) << player->LastErrMsg();
  double startTime;
  AVRational timeBase;
  {
    std::lock_guard lock(player->DataLock());
    ASSERT_GE(Record()->video_stream, 0);
    startTime = double(Record()->StartTime) / AV_TIME_BASE;
    timeBase = Record()->video_st.load()->time_base;
  }
  const size_t before = record->Get().size();
  player->Seek(int64_t(5000000), {}, true);
  // The wait also ends when the reading meets the end of the input, which the
  // reader can do before the consumer thread has taken the first packet.
  auto firstAfterFlush = [&]() -> std::optional<double> {
    const std::vector<TTaken> taken = record->Get();
    for (size_t i = taken.size(); i-- > before;)
      if (taken[i].flush && i + 1 < taken.size())
        return double(taken[i + 1].pts) * timeBase.num / timeBase.den - startTime;
    return std::nullopt;
  };
  ASSERT_TRUE(PumpUntil([&] { return firstAfterFlush() && !player->Seeking(); }, 5000)) << "no packet after the flush";
  // The first packet after the seek's flush is a key frame near the target:
  // within one key-frame distance (12 pictures at 25 a second).
  EXPECT_NEAR(*firstAfterFlush(), 5.0, 0.5);
  // Whether the end was met again since is up to the reader's pace; that a
  // seek clears it shows in the end-of-input test.
  std::lock_guard lock(player->DataLock());
  EXPECT_EQ(Record()->seek_req, 0);
}

TEST_F(PlayerReading, TheEndOfInputDrainsTheVideoAndIsToldOnce) {
  TLogLines log;
  ASSERT_TRUE(player->Open(TestMedia("av.mkv"), 0, false)) << player->LastErrMsg();
  auto reached = [&] {
    std::lock_guard lock(player->DataLock());
    return Record() && Record()->ReachEOF == 1;
  };
  ASSERT_TRUE(PumpUntil(reached, 10000));
  // One empty packet per end, however long the reader stays there.
  auto ends = [&] {
    const std::vector<TTaken> taken = record->Get();
    return std::count_if(taken.begin(), taken.end(), [](const TTaken& t) { return t.empty && !t.flush; });
  };
  const std::string line = "reach end of file: " + TestMedia("av.mkv");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ends(), 1);
  EXPECT_EQ(log.Count(line), 1);
  // A seek to the start reads again, and the end is told again.
  player->Seek(int64_t(0), {}, true);
  ASSERT_TRUE(PumpUntil([&] { return log.Count(line) == 2; }, 10000));
  EXPECT_TRUE(PumpUntil([&] { return ends() == 2; }, 5000));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ends(), 2);
}

// A listener that accepts and then does what the test asks of each connection.
class TLocalServer {
 public:
  explicit TLocalServer(std::function<void(int)> serve) : serve_(std::move(serve)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen(fd_, 4);
    thread_ = std::thread([this] {
      const int client = accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      serve_(client);
      close(client);
    });
  }
  ~TLocalServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

 private:
  std::function<void(int)> serve_;
  int fd_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(PlayerReading, AStalledOpeningTimesOutOrIsCancelled) {
  TManualResetEvent release;
  auto silent = [&](int) { release.WaitFor(10s); };
  TLogLines log;
  {
    SCOPED_TRACE("time-out");
    TLocalServer server(silent);
    player->SetReadTimeout(300);
    player->SetForceFormat("mpegts");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(player->Open(server.Url(), 0, false));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(log.Count("connecting/reading timeout"), 1);
    release.Set();
  }
  release.Reset();
  {
    SCOPED_TRACE("Stop while opening, no time-out");
    TLocalServer server(silent);
    player->SetReadTimeout(0);
    player->SetForceFormat("mpegts");
    std::atomic<bool> done{false};
    std::thread stopper([&] {
      std::this_thread::sleep_for(900ms);
      EXPECT_FALSE(done) << "the opening ended without a time-out";
      player->Stop(false);
    });
    EXPECT_FALSE(player->Open(server.Url(), 0, false));
    done = true;
    stopper.join();
    EXPECT_EQ(log.Count("connecting/reading canceled"), 1);
    release.Set();
  }
}

TEST_F(PlayerReading, AReadErrorEndsThePlaybackAndSeeksStillReturn) {
  std::ifstream in(TestMedia("long.ts"), std::ios::binary);
  std::vector<char> bytes(200 * 1024);
  in.read(bytes.data(), std::streamsize(bytes.size()));
  TManualResetEvent sent;
  TLocalServer server([&](int client) {
    send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    sent.WaitFor(2s);
    // A reset, not an orderly end.
    linger hard{1, 0};
    setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  });
  TLogLines log;
  player->SetForceFormat("mpegts");
  ASSERT_TRUE(player->Open(server.Url(), 0, false)) << player->LastErrMsg();
  sent.Set();
  auto reached = [&] {
    std::lock_guard lock(player->DataLock());
    return Record() && Record()->ReachEOF == 1;
  };
  ASSERT_TRUE(PumpUntil(reached, 10000));
  player->Seek(int64_t(1000000), {}, true);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(log.Count("while reading file") + log.Count("reach end of file"), 1);
}

using PlayerComponents = PlayerReading;

TEST_F(PlayerComponents, LowresIsHeldToWhatTheDecoderCan) {
  TLogLines log;
  player->EngineOptions().lowres = 5;
  ASSERT_TRUE(player->Open(TestMedia("av.mkv"), 0, true)) << player->LastErrMsg();
  std::lock_guard lock(player->DataLock());
  ASSERT_NE(Record()->video_ctx, nullptr);
  EXPECT_EQ(Record()->video_ctx->lowres, 3);
  EXPECT_EQ(log.Count("The maximum value for lowres supported by the decoder is 3"), 1);
}

TEST_F(PlayerComponents, SwitchesAreCheckedAndCarriedOut) {
  ASSERT_TRUE(player->Open(TestMedia("two-audio.mkv"), 0, false)) << player->LastErrMsg();
  int video, audio, other;
  {
    std::lock_guard lock(player->DataLock());
    video = Record()->video_stream;
    audio = Record()->audio_stream;
    other = audio == 1 ? 2 : 1;
    ASSERT_EQ(Record()->ic->nb_streams, 3u);
  }
  struct Case {
    const char* name;
    int type, index;
    bool accepted;
    const char* error;  // empty: LastErrMsg untouched
  };
  const Case cases[] = {
      {"the open one", AVMEDIA_TYPE_AUDIO, audio, true, ""},
      {"-1 for video", AVMEDIA_TYPE_VIDEO, -1, false, "the stream index is not valid."},
      {"-1 for audio", AVMEDIA_TYPE_AUDIO, -1, false, "the stream index is not valid."},
      {"past the streams", AVMEDIA_TYPE_AUDIO, 3, false, "the stream index is not valid."},
      {"the wrong type", AVMEDIA_TYPE_AUDIO, video, false, "the stream type is not matched."},
      {"-1 for subtitles, none open", AVMEDIA_TYPE_SUBTITLE, -1, true, ""},
      {"a subtitle stream that is audio", AVMEDIA_TYPE_SUBTITLE, other, false, "the stream type is not matched."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    player->SetLastErrMsg("");
    EXPECT_EQ(Engine().SelectStream(c.type, c.index), c.accepted);
    EXPECT_EQ(player->LastErrMsg(), c.error);
    EXPECT_EQ(player->VideoStreamIndex(), video);
    EXPECT_EQ(player->AudioStreamIndex(), audio);
  }
  // Back and forth while the file plays: each switch reopens the device at
  // the stream's rate.
  for (int i = 0; i < 30; ++i) {
    const int to = i % 2 ? audio : other;
    player->SetAudioStreamIndex(to);
    ASSERT_EQ(player->AudioStreamIndex(), to) << player->LastErrMsg();
    std::lock_guard lock(player->DataLock());
    EXPECT_EQ(Record()->audio_freq, Record()->ic->streams[to]->codecpar->sample_rate);
  }
  {
    std::lock_guard lock(player->DataLock());
    EXPECT_EQ(Record()->ic->streams[other]->codecpar->sample_rate, 22050);
  }
  EXPECT_EQ(player->VideoStreamIndex(), video);

  // A device that cannot open: the switch says so, the video plays on.
  player->SDL().SDL_OpenAudio = [](SDL_AudioSpec*, SDL_AudioSpec*) { return -1; };
  EXPECT_FALSE(Engine().SelectStream(AVMEDIA_TYPE_AUDIO, other));
  EXPECT_EQ(player->LastErrMsg().rfind("SDL_OpenAudio() failed: ", 0), 0u) << player->LastErrMsg();
  std::lock_guard lock(player->DataLock());
  EXPECT_EQ(Record()->audio_stream, -1);
  EXPECT_EQ(Record()->audio_ctx, nullptr);
  EXPECT_EQ(Record()->video_stream, video);
}

}  // namespace
}  // namespace vq::player::testing
