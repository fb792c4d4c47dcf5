#include "frontend/probeport.h"

#include "engine/decoder/ffdecoder.h"

namespace {

class TDecoderProbe : public TProbePort {
 public:
  bool LoadAVLib(const std::string& folder) override { return decoder_.LoadAVLib(folder); }
  bool LoadFile(const std::string& fileName) override { return decoder_.LoadFile(fileName); }
  int FirstVideoStreamIndex() override {
    // A song's cover is a video stream too; the window wants the film.
    for (int i = 0; i < decoder_.StreamCount(); ++i)
      if (decoder_.IsVideoStream(i) && !decoder_.GetVideoStreamInfo(i).AttachedPicture) return i;
    return -1;
  }
  int FirstAudioStreamIndex() override { return decoder_.FirstAudioStreamIndex(); }
  TVideoStreamInfo GetVideoStreamInfo(int streamIndex) override { return decoder_.GetVideoStreamInfo(streamIndex); }
  int64_t FileDuration() override { return decoder_.FileStreamInfo().Duration; }

 private:
  TFFDecoder decoder_;
};

}  // namespace

std::unique_ptr<TProbePort> MakeDecoderProbe() {
  return std::make_unique<TDecoderProbe>();
}
