#include "frontend/settingsfile.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <random>

namespace {

QSettings::SettingsMap Read(const QByteArray& data) {
  QBuffer buffer;
  buffer.setData(data);
  buffer.open(QIODevice::ReadOnly);
  QSettings::SettingsMap map;
  EXPECT_TRUE(ReadSettingsFile(buffer, map));
  return map;
}

QByteArray Write(const QSettings::SettingsMap& map) {
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(WriteSettingsFile(buffer, map));
  return buffer.data();
}

bool IsText(const QVariant& v) {
  return v.metaType().id() == QMetaType::QString;
}
bool IsInteger(const QVariant& v) {
  return v.metaType().id() == QMetaType::Int;
}
bool IsUntyped(const QVariant& v) {
  return v.metaType() == QMetaType::fromType<TUntypedSettingValue>();
}

TEST(SettingsFile, WritesTypedLinesAndReadsThemBack) {
  QSettings::SettingsMap map;
  map["Output Folder"] = QStringLiteral("/a \"quoted\" \\ folder\nwith a break and ü");
  map["Overwrite"] = 1;
  map["ComboOutputFormat"] = -1;
  map["Empty"] = QString();
  map["Other"] = QVariant::fromValue(TUntypedSettingValue{"hex:01,02"});
  const QByteArray file = Write(map);
  EXPECT_TRUE(file.contains("\"Overwrite\"=dword:00000001\n"));
  EXPECT_TRUE(file.contains("\"ComboOutputFormat\"=dword:ffffffff\n"));
  EXPECT_TRUE(file.contains("\"Output Folder\"=\"/a \\\"quoted\\\" \\\\ folder\\nwith a break and \xc3\xbc\"\n"));
  EXPECT_TRUE(file.contains("\"Other\"=hex:01,02\n"));

  const QSettings::SettingsMap back = Read(file);
  ASSERT_EQ(back.size(), map.size());
  EXPECT_EQ(back["Output Folder"], map["Output Folder"]);
  EXPECT_TRUE(IsText(back["Empty"]));
  EXPECT_TRUE(IsInteger(back["Overwrite"]));
  EXPECT_EQ(back["ComboOutputFormat"].toInt(), -1);
  ASSERT_TRUE(IsUntyped(back["Other"]));
  EXPECT_EQ(Write(back), file) << "an unknown kind of value survives a save";
}

TEST(SettingsFile, ReadsWellFormedLinesAndSkipsTheRest) {
  struct Case {
    const char* line;
    enum { Text, Integer, Untyped, Skipped } kind;
    QVariant value = {};
  };
  const std::vector<Case> cases = {
      {"\"A\"=\"x\"", Case::Text, QStringLiteral("x")},
      {"\"A\"=\"x\"\r", Case::Text, QStringLiteral("x")},
      {"\"A\"=expand:\"%HOME%\"", Case::Text, QStringLiteral("%HOME%")},
      {"\"A\"=dword:0000001f", Case::Integer, 31},
      {"\"A\"=dword:FFFFFFFE", Case::Integer, -2},
      {"\"A\"=hex(7):61,00", Case::Untyped},
      {"\"A\"=dword:1f", Case::Skipped},
      {"\"A\"=dword:+000001f", Case::Skipped},
      {"\"A\"=dword:0000001g", Case::Skipped},
      {"\"A\"=\"x", Case::Skipped},
      {"\"A\"=\"x\"y", Case::Skipped},
      {"\"A\"=\"a\\qb\"", Case::Skipped},
      {"\"A\"=\"x\\", Case::Skipped},
      {"\"A\" = \"x\"", Case::Skipped},
      {"A=\"x\"", Case::Skipped},
      {"\"\"=\"x\"", Case::Skipped},
      {"\"A\"=x", Case::Skipped},
      {"\"A\"=:x", Case::Skipped},
      {"[Vidquill]", Case::Skipped},
      {"", Case::Skipped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const QSettings::SettingsMap map = Read(QByteArray(c.line) + "\n\"Next\"=dword:00000002\n");
    EXPECT_EQ(map.value("Next").toInt(), 2) << "a bad line spoils no other";
    if (c.kind == Case::Skipped) {
      EXPECT_FALSE(map.contains("A"));
      continue;
    }
    ASSERT_TRUE(map.contains("A"));
    const QVariant& value = map["A"];
    EXPECT_EQ(IsText(value), c.kind == Case::Text);
    EXPECT_EQ(IsInteger(value), c.kind == Case::Integer);
    EXPECT_EQ(IsUntyped(value), c.kind == Case::Untyped);
    if (c.value.isValid()) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(SettingsFile, GarbageAndHugeLinesAreSkipped) {
  std::mt19937 random(7);
  QByteArray garbage;
  for (int i = 0; i < 1 << 16; ++i) garbage += char(random());
  garbage += '\n';
  garbage += QByteArray(8 << 20, '"');
  garbage += "\n\"Overwrite\"=dword:00000001";
  const QSettings::SettingsMap map = Read(garbage);
  EXPECT_EQ(map.value("Overwrite").toInt(), 1);
}

}  // namespace
