// The program's settings key: the user's store (organisation "Tolvane",
// application "Vidquill", in the user's configuration folder), opened for
// typed reads and writes. Nothing here raises or shows anything; a failed
// read answers nothing and a failed open or save answers false.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QSettings;

class TSettingsKey {
 public:
  TSettingsKey();
  ~TSettingsKey();
  TSettingsKey(const TSettingsKey&) = delete;
  TSettingsKey& operator=(const TSettingsKey&) = delete;

  // False when the store cannot be read (the key is then not opened).
  bool Open();
  // Text values; an absent value reads as the empty text, a value of another
  // type as nothing.
  std::optional<QString> ReadString(const QString& name) const;
  // 32-bit integer values; an absent value or one of another type reads as nothing.
  std::optional<int32_t> ReadInteger(const QString& name) const;
  void WriteString(const QString& name, const QString& value);
  void WriteInteger(const QString& name, int32_t value);
  // Writes what was written, the whole file at once; false when it could
  // not be saved (the previous file then stays as it was).
  bool Close();

  // The store's file, once Open has run (whatever it answered).
  QString FileName() const { return fileName_; }
  // Why the file cannot be written, as the system tells it; asked after a
  // failed Open or Close. Tries the save's steps beside the file, never on it.
  std::string UnwritableReason() const;

 private:
  std::unique_ptr<QSettings> settings_;
  QString fileName_;
};
