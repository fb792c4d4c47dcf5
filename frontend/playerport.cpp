#include "frontend/playerport.h"

#include "player/customplayer.h"

namespace {

class TSdlPlayer : public TPlayerPort {
 public:
  bool LoadAVLib(const std::string& folder, bool autoLoadSDL) override {
    return player_.LoadAVLib(folder, autoLoadSDL);
  }
  bool Open(const std::string& fileName, vq::player::HWND window, bool paused) override {
    return player_.Open(fileName, window, paused);
  }
  void TogglePause() override { player_.TogglePause(); }
  void Stop(bool wait) override { player_.Stop(wait); }
  std::string LastErrMsg() const override { return player_.LastErrMsg(); }
  void SetOnState(TPlayerStateHandler handler) override {
    if (!handler) {
      player_.SetOnState(nullptr);
      return;
    }
    player_.SetOnState([handler = std::move(handler)](TObject*, vq::player::TPlayState state) { handler(state); });
  }

 private:
  vq::player::TFFPlayer player_;
};

}  // namespace

std::unique_ptr<TPlayerPort> MakeSdlPlayer() {
  return std::make_unique<TSdlPlayer>();
}
