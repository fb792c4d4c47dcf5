#include "frontend/settingskey.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSettings>
#include <QVariant>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "frontend/settingsfile.h"

namespace {

std::string SystemText(int error) {
  return std::generic_category().message(error);
}

// A block written and flushed in a new file of the folder, then removed: a
// full disk or a folder that takes no new file answers here.
std::string NewFileFailure(const std::filesystem::path& folder) {
  std::string pattern = (folder / "settings-trial-XXXXXX").string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return SystemText(errno);
  const std::vector<char> block(4096, '\n');
  int error = 0;
  const ssize_t written = ::write(fd, block.data(), block.size());
  if (written != ssize_t(block.size()))
    error = written < 0 ? errno : ENOSPC;  // a short write is a full disk
  else if (::fsync(fd) != 0)
    error = errno;
  ::close(fd);
  ::unlink(pattern.c_str());
  return error ? SystemText(error) : std::string();
}

}  // namespace

TSettingsKey::TSettingsKey() = default;
TSettingsKey::~TSettingsKey() {
  Close();
}

bool TSettingsKey::Open() {
  settings_ = std::make_unique<QSettings>(SettingsFileFormat(), QSettings::UserScope, QStringLiteral("Tolvane"),
                                          QStringLiteral("Vidquill"));
  // The organisation-wide and system files are no part of the user's settings.
  settings_->setFallbacksEnabled(false);
  fileName_ = settings_->fileName();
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

// The save's own steps, in its order: the folder made, the file opened for
// reading and writing, a new file written beside it.
std::string TSettingsKey::UnwritableReason() const {
  const std::filesystem::path file(fileName_.toStdString());
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return error.message();
  if (std::filesystem::exists(file, error)) {
    const int fd = ::open(file.c_str(), O_RDWR);
    if (fd < 0) return SystemText(errno);
    ::close(fd);
  }
  const std::string failure = NewFileFailure(file.parent_path());
  return failure.empty() ? "the file could not be replaced" : failure;
}
