// The record a batch hands the encoder, made the way a user makes it: a fresh
// window, an input added, the output format and list items chosen through the
// window's own handlers, then Convert. The encoder only records; the probe is
// the caller's (the engine's decoder when none is given).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QComboBox>
#include <QLineEdit>
#include <QToolButton>
#include <filesystem>
#include <memory>
#include <string>

#include "frontend/dropdowncombo.h"
#include "frontend/joblist.h"
#include "frontend/mainwindow.h"
#include "tests/frontend/frontendfakes.h"

// The lists of the advanced view, which the user sees and changes.
struct TSettingsList {
  const char* name;
  QComboBox* TForm1::*combo;
};
inline constexpr TSettingsList kSettingsLists[] = {
    {"VideoCodec", &TForm1::ComboVideoCodec},     {"VideoSize", &TForm1::ComboVideoSize},
    {"VideoBitrate", &TForm1::ComboVideoBitrate}, {"VideoFramerate", &TForm1::ComboVideoFramerate},
    {"AudioCodec", &TForm1::ComboAudioCodec},     {"AudioBitrate", &TForm1::ComboAudioBitrate},
    {"SamplingRate", &TForm1::ComboSamplingRate}, {"AudioChannels", &TForm1::ComboAudioChannels},
    {"AspectRatio", &TForm1::ComboAspectRatio},
};

class TWindowRecord {
 public:
  explicit TWindowRecord(std::unique_ptr<TProbePort> probe = nullptr) {
    static int serial = 0;
    folder_ = std::filesystem::temp_directory_path() /
              ("vq-record-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    std::filesystem::create_directories(folder_);
    auto encoder = std::make_unique<TFakeEncoder>();
    encoder_ = encoder.get();
    TFormParts parts;
    parts.encoder = std::move(encoder);
    parts.probe = std::move(probe);
    form_ = std::make_unique<TForm1>(std::move(parts));
    form_->show();
  }
  ~TWindowRecord() {
    form_.reset();
    std::error_code error;
    std::filesystem::remove_all(folder_, error);
  }

  TForm1& Form() { return *form_; }

  void AddInput(const std::string& fileName) {
    dialogs_.filesToOpen = QStringList{QString::fromStdString(fileName)};
    form_->ButtonAddFile->click();
  }
  // A user's choice: the item is selected and `activated` fires.
  static bool Choose(QComboBox* combo, int index) {
    if (index < 0 || index >= combo->count()) return false;
    combo->setCurrentIndex(index);
    emit combo->activated(index);
    return true;
  }
  static bool Choose(QComboBox* combo, const std::string& text) {
    return Choose(combo, combo->findText(QString::fromStdString(text)));
  }
  bool ChooseFormat(const std::string& text) { return Choose(form_->ComboOutputFormat, text); }
  // Any catalogue row, also one the list does not offer: its text is added to
  // the list first (the handlers dispatch by text).
  bool ChooseCatalogueRow(const std::string& text) {
    if (form_->ComboOutputFormat->findText(QString::fromStdString(text)) < 0)
      form_->ComboOutputFormat->addItem(QString::fromStdString(text));
    return ChooseFormat(text);
  }

  // Clicks Convert; true with the record the first row handed the encoder,
  // false with the row's Progress cell in `why`.
  bool Convert(TOutputOptions& record, std::string& why) {
    form_->EditOutputFolder->setText(QString::fromStdString(folder_.string()));
    form_->ButtonConvert->click();
    if (encoder_->outputs.empty()) {
      why = "set-up ended with \"" + JobCell(*form_->ListModel, 0, jcProgress).toStdString() + "\"";
      for (const TScriptedDialogs::Message& message : dialogs_.messages) why += "; " + message.text.toStdString();
      return false;
    }
    record = encoder_->outputs.front().options;
    return true;
  }

 private:
  TScriptedDialogs dialogs_;
  TScopedDialogService scoped_{dialogs_};
  std::filesystem::path folder_;
  TFakeEncoder* encoder_ = nullptr;
  std::unique_ptr<TForm1> form_;
};
