// Base of the engine's components, the seek flags and the shared event types.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "engine/services/object.h"

struct AVFormatContext;

// File and folder names: UTF-8, handed to the libraries as they are.
using TPathFileName = std::string;

enum TSeekFlag : uint8_t { sfBackward, sfByte, sfAny, sfFrame };

class TSeekFlags {
 public:
  constexpr TSeekFlags() = default;
  constexpr TSeekFlags(std::initializer_list<TSeekFlag> flags) {
    for (TSeekFlag f : flags) bits_ |= uint8_t(1u << f);
  }
  constexpr bool Contains(TSeekFlag f) const { return bits_ & (1u << f); }

 private:
  uint8_t bits_ = 0;
};

// AVSEEK_FLAG_BACKWARD 1, _BYTE 2, _ANY 4, _FRAME 8.
int SeekFlagsToAVFlags(TSeekFlags flags);

using TBeforeFindStreamInfoEvent = std::function<void(TObject* sender, AVFormatContext* formatContext)>;

class TFFBaseComponent : public TObject {
 public:
  TFFBaseComponent();
  ~TFFBaseComponent() override;

  const std::string& About() const { return about_; }
  void SetAbout(const std::string& about) { about_ = about; }
  const std::string& Version() const { return version_; }

  // Class name less its leading "T" (TFFDecoder gives "FFDecoder").
  virtual std::string ComponentName() const { return "FFBaseComponent"; }
  void ShowAbout() const;

 private:
  std::string about_;
  std::string version_;
};

// The About box lives in the GUI layer, which installs its presenter here.
using TAboutPresenter = std::function<void(const std::string& componentName, const std::string& version)>;
void SetAboutPresenter(TAboutPresenter presenter);
