// The file the settings live in. Qt's INI format reads every value back as
// text, but the store's rules depend on a value's type (text or a 32-bit
// integer), so the file has a typed format of its own, one value per line:
//
//   "Output Folder"="/home/me/Videos"
//   "Overwrite"=dword:00000001
//
// Texts escape \" and \\ (and line breaks as \n, \r); expand:"..." is text
// too. Any other well-formed value ("Name"=kind:data) is kept as it stands
// but has neither type; malformed lines are skipped, so a damaged file never
// stops the program.
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QSettings>

// A value of a kind the store does not read, kept so a save writes it back.
struct TUntypedSettingValue {
  QByteArray data;  // everything after the '='
};
Q_DECLARE_METATYPE(TUntypedSettingValue)

// The format, registered with QSettings on first use ("settings" files).
QSettings::Format SettingsFileFormat();

// The format's two halves: values are QString, int (32 bits) or
// TUntypedSettingValue. Reading never fails; writing skips other types.
bool ReadSettingsFile(QIODevice& device, QSettings::SettingsMap& map);
bool WriteSettingsFile(QIODevice& device, const QSettings::SettingsMap& map);
