#include "frontend/settingskey.h"

#include <QSettings>
#include <QVariant>

#include "frontend/settingsfile.h"

TSettingsKey::TSettingsKey() = default;
TSettingsKey::~TSettingsKey() {
  Close();
}

bool TSettingsKey::Open() {
  settings_ = std::make_unique<QSettings>(SettingsFileFormat(), QSettings::UserScope, QStringLiteral("Tolvane"),
                                          QStringLiteral("Vidquill"));
  // The organisation-wide and system files are no part of the user's settings.
  settings_->setFallbacksEnabled(false);
  if (settings_->status() == QSettings::NoError) return true;
  settings_.reset();
  return false;
}

std::optional<QString> TSettingsKey::ReadString(const QString& name) const {
  if (!settings_) return std::nullopt;
  const QVariant value = settings_->value(name);
  if (!value.isValid()) return QString();
  if (value.metaType().id() != QMetaType::QString) return std::nullopt;
  return value.toString();
}

std::optional<int32_t> TSettingsKey::ReadInteger(const QString& name) const {
  if (!settings_) return std::nullopt;
  const QVariant value = settings_->value(name);
  if (value.metaType().id() != QMetaType::Int) return std::nullopt;
  return int32_t(value.toInt());
}

void TSettingsKey::WriteString(const QString& name, const QString& value) {
  if (settings_) settings_->setValue(name, value);
}

void TSettingsKey::WriteInteger(const QString& name, int32_t value) {
  if (settings_) settings_->setValue(name, int(value));
}

bool TSettingsKey::Close() {
  if (!settings_) return false;
  settings_->sync();
  const bool saved = settings_->status() == QSettings::NoError;
  settings_.reset();
  return saved;
}
