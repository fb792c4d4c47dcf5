#include "frontend/settingsfile.h"

#include <QIODevice>
#include <QString>
#include <cctype>
#include <cstdint>
#include <optional>

namespace {

const QByteArray kDwordPrefix = QByteArrayLiteral("dword:");
const QByteArray kExpandPrefix = QByteArrayLiteral("expand:");
constexpr int kDwordDigits = 8;

struct TEscape {
  char raw;
  char coded;
};
const TEscape kEscapes[] = {{'"', '"'}, {'\\', '\\'}, {'\n', 'n'}, {'\r', 'r'}};

QByteArray Quoted(const QString& text) {
  QByteArray out = "\"";
  for (const char c : text.toUtf8()) {
    bool escaped = false;
    for (const TEscape& e : kEscapes) {
      if (c != e.raw) continue;
      out += '\\';
      out += e.coded;
      escaped = true;
      break;
    }
    if (!escaped) out += c;
  }
  return out + '"';
}

// Reads a quoted text starting at pos (on the opening quote); pos ends after
// the closing quote. Nothing when the quoting is broken.
std::optional<QString> Unquote(const QByteArray& line, qsizetype& pos) {
  if (pos >= line.size() || line[pos] != '"') return std::nullopt;
  QByteArray text;
  for (++pos; pos < line.size(); ++pos) {
    const char c = line[pos];
    if (c == '"') {
      ++pos;
      return QString::fromUtf8(text);
    }
    if (c != '\\') {
      text += c;
      continue;
    }
    if (++pos >= line.size()) return std::nullopt;
    const TEscape* match = nullptr;
    for (const TEscape& e : kEscapes)
      if (line[pos] == e.coded) match = &e;
    if (!match) return std::nullopt;
    text += match->raw;
  }
  return std::nullopt;
}

std::optional<int32_t> Dword(const QByteArray& digits) {
  if (digits.size() != kDwordDigits) return std::nullopt;
  // toUInt would accept a sign and blanks; the format does not.
  for (const char c : digits)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  return static_cast<int32_t>(digits.toUInt(nullptr, 16));
}

bool IsKind(const QByteArray& kind) {
  if (kind.isEmpty()) return false;
  for (const char c : kind)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '(' && c != ')') return false;
  return true;
}

std::optional<QVariant> Value(const QByteArray& data) {
  if (data.startsWith('"')) {
    qsizetype pos = 0;
    const std::optional<QString> text = Unquote(data, pos);
    if (!text || pos != data.size()) return std::nullopt;
    return QVariant(*text);
  }
  if (data.startsWith(kExpandPrefix)) {
    const QByteArray quoted = data.mid(kExpandPrefix.size());
    qsizetype pos = 0;
    const std::optional<QString> text = Unquote(quoted, pos);
    if (!text || pos != quoted.size()) return std::nullopt;
    return QVariant(*text);
  }
  if (data.startsWith(kDwordPrefix)) {
    const std::optional<int32_t> number = Dword(data.mid(kDwordPrefix.size()));
    if (!number) return std::nullopt;
    return QVariant(int(*number));
  }
  const qsizetype colon = data.indexOf(':');
  if (colon < 0 || !IsKind(data.left(colon))) return std::nullopt;
  return QVariant::fromValue(TUntypedSettingValue{data});
}

}  // namespace

QSettings::Format SettingsFileFormat() {
  static const QSettings::Format format =
      QSettings::registerFormat(QStringLiteral("settings"), ReadSettingsFile, WriteSettingsFile);
  return format;
}

bool ReadSettingsFile(QIODevice& device, QSettings::SettingsMap& map) {
  const QByteArray all = device.readAll();
  for (QByteArray line : all.split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    qsizetype pos = 0;
    const std::optional<QString> name = Unquote(line, pos);
    if (!name || name->isEmpty() || pos >= line.size() || line[pos] != '=') continue;
    if (const std::optional<QVariant> value = Value(line.mid(pos + 1))) map.insert(*name, *value);
  }
  return true;
}

bool WriteSettingsFile(QIODevice& device, const QSettings::SettingsMap& map) {
  QByteArray out;
  for (auto it = map.cbegin(); it != map.cend(); ++it) {
    const QVariant& value = it.value();
    QByteArray data;
    switch (value.metaType().id()) {
      case QMetaType::QString:
        data = Quoted(value.toString());
        break;
      case QMetaType::Int:
        data = kDwordPrefix +
               QByteArray::number(static_cast<uint32_t>(value.toInt()), 16).rightJustified(kDwordDigits, '0');
        break;
      default:
        if (value.metaType() != QMetaType::fromType<TUntypedSettingValue>()) continue;
        data = value.value<TUntypedSettingValue>().data;
        break;
    }
    out += Quoted(it.key()) + '=' + data + '\n';
  }
  return device.write(out) == out.size();
}
