// The dialog's parts that need no window: option rules, help-button places,
// display names, special folders and the new-folder names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <filesystem>
#include <set>

#include "shellfolders/browseitem.h"
#include "shellfolders/browseoptions.h"
#include "shellfolders/newfolder.h"
#include "shellfolders/specialfolders.h"

namespace vq::shellfolders {
namespace {

namespace fs = std::filesystem;

TEST(BrowseOptions, DefaultSetAndBits) {
  const TBrowseDlgOptions options{boContextHelp, boDirsOnly};
  EXPECT_EQ(options.Bits(), 0b1010u);
  EXPECT_TRUE(options.Contains(boDirsOnly));
  EXPECT_FALSE(options.Contains(boShowHelp));
  TBrowseDlgOptions all{boShowHelp,    boContextHelp,       boStatusText, boDirsOnly,
                        boNewDlgStyle, boHideMakeFolderBtn, boEditBox,    boHint};
  EXPECT_EQ(all.Bits(), 0xFFu);
  all.Exclude(boHint);
  EXPECT_EQ(all.Bits(), 0x7Fu);
}

TEST(BrowseOptions, RulesDecideWhatTheDialogShows) {
  struct Case {
    TBrowseDlgOptions options;
    TBrowseFeatures features;
  };
  auto features = [](bool dirsOnly, bool newStyle, bool editBox, bool hint, bool status, bool help, bool makeFolder,
                     bool f1) {
    return TBrowseFeatures{dirsOnly, newStyle, editBox, hint, status, help, makeFolder, f1};
  };
  const Case cases[] = {
      // The main window's set.
      {{boContextHelp, boDirsOnly, boNewDlgStyle}, features(true, true, false, false, false, false, true, false)},
      {{boContextHelp, boDirsOnly}, features(true, false, false, false, false, false, false, false)},
      {{boShowHelp, boNewDlgStyle}, features(false, true, false, false, false, false, true, true)},
      {{boShowHelp}, features(false, false, false, false, false, true, false, true)},
      {{boStatusText, boNewDlgStyle}, features(false, true, false, false, false, false, true, true)},
      {{boStatusText}, features(false, false, false, false, true, false, false, true)},
      {{boEditBox, boHint, boNewDlgStyle}, features(false, true, true, false, false, false, true, true)},
      {{boHint, boNewDlgStyle}, features(false, true, false, true, false, false, true, true)},
      {{boHint}, features(false, false, false, false, false, false, false, true)},
      {{boHideMakeFolderBtn, boNewDlgStyle}, features(false, true, false, false, false, false, false, true)},
      {{boHideMakeFolderBtn}, features(false, false, false, false, false, false, false, true)},
      {{boEditBox}, features(false, false, true, false, false, false, false, true)},
  };
  for (const Case& c : cases) EXPECT_EQ(BrowseFeatures(c.options), c.features) << "options " << c.options.Bits();
}

TEST(BrowseOptions, HelpButtonTakesCancelsPlace) {
  EXPECT_EQ(HelpButtonLefts(100, 180), (THelpButtonLefts{180, 100, 20}));
  EXPECT_EQ(HelpButtonLefts(-162, -81), (THelpButtonLefts{-81, -162, -243}));
}

TEST(BrowseItem, DisplayNameFallsBackToThePathsLastComponent) {
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"/home/u/Videos", "Videos"}, "Videos"},
      {{"/home/u/Videos", "My Videos"}, "My Videos"},
      {{"/home/u/Videos", ""}, "Videos"},
      {{"/home/u/Videos", "/home/u/Videos"}, "Videos"},
      {{"/", "/"}, "/"},
      {{"/", ""}, "/"},
      {{"", ""}, ""},
  };
  for (const auto& [in, expected] : cases)
    EXPECT_EQ(BrowseDisplayName(QString::fromUtf8(in.first), QString::fromUtf8(in.second)), QString::fromUtf8(expected))
        << in.first << " | " << in.second;
}

TEST(SpecialFolders, FiftyEightIdentifiersInValueOrder) {
  const auto folders = SpecialFolders();
  ASSERT_EQ(folders.size(), 58u);
  std::set<std::string> names;
  for (size_t i = 0; i < folders.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(folders[i - 1].ID, folders[i].ID);
    }
    EXPECT_EQ(std::string(folders[i].Name).rfind("CSIDL_", 0), 0u) << folders[i].Name;
    names.insert(folders[i].Name);
  }
  EXPECT_EQ(names.size(), 58u);
  const std::pair<int, const char*> pinned[] = {
      {0x00, "CSIDL_DESKTOP"},         {0x05, "CSIDL_PERSONAL"},         {0x0C, "CSIDL_MYDOCUMENTS"},
      {0x0E, "CSIDL_MYVIDEO"},         {0x10, "CSIDL_DESKTOPDIRECTORY"}, {0x28, "CSIDL_PROFILE"},
      {0x31, "CSIDL_CONNECTIONS"},     {0x35, "CSIDL_COMMON_MUSIC"},     {0x3B, "CSIDL_CDBURN_AREA"},
      {0x3D, "CSIDL_COMPUTERSNEARME"}, {0x3E, "CSIDL_PROFILES"},
  };
  for (const auto& [id, name] : pinned) {
    const auto it = std::find_if(folders.begin(), folders.end(), [id = id](const auto& f) { return f.ID == id; });
    ASSERT_NE(it, folders.end()) << id;
    EXPECT_STREQ(it->Name, name);
  }
  for (int id : {0x0F, 0x32, 0x33, 0x34, 0x3C, 0x3F, 0x40, 0x8000, 0x8005, -1})
    EXPECT_FALSE(IsSpecialFolderID(id)) << id;
  EXPECT_TRUE(IsSpecialFolderID(0x05));
}

class SpecialFolderPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vq-special-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "home" / "me" / "Documents");
    oldHome_ = qgetenv("HOME");
    oldData_ = qgetenv("XDG_DATA_HOME");
    qputenv("HOME", QFile::encodeName(QString::fromStdString((root_ / "home" / "me").string())));
    qputenv("XDG_DATA_HOME", QFile::encodeName(QString::fromStdString((root_ / "nowhere").string())));
  }
  void TearDown() override {
    qputenv("HOME", oldHome_);
    if (oldData_.isNull())
      qunsetenv("XDG_DATA_HOME");
    else
      qputenv("XDG_DATA_HOME", oldData_);
    fs::remove_all(root_);
  }
  QString Path(const fs::path& p) const { return QString::fromStdString(p.string()); }
  fs::path root_;
  QByteArray oldHome_, oldData_;
};

TEST_F(SpecialFolderPaths, MappedFoldersFollowTheUserAndMissingOnesAreUnsupported) {
  EXPECT_EQ(SpecialFolderPath(0x00), "/");
  EXPECT_EQ(SpecialFolderPath(0x11), "/");
  EXPECT_EQ(SpecialFolderPath(0x28), Path(root_ / "home" / "me"));
  EXPECT_EQ(SpecialFolderPath(0x3E), Path(root_ / "home"));
  // Documents exists unless the user's folder settings say otherwise.
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  EXPECT_EQ(SpecialFolderPath(0x05), QDir(documents).exists() ? documents : QString());
  EXPECT_EQ(SpecialFolderPath(0x0C), SpecialFolderPath(0x05));
  // The data folder does not exist: no root.
  EXPECT_EQ(SpecialFolderPath(0x1C), QString());
  fs::create_directories(root_ / "nowhere");
  EXPECT_EQ(SpecialFolderPath(0x1C), Path(root_ / "nowhere"));
  // Valid identifiers with no folder here.
  for (int id : {0x01, 0x03, 0x04, 0x0A, 0x12, 0x24, 0x26, 0x3D}) EXPECT_EQ(SpecialFolderPath(id), QString()) << id;
}

TEST_F(SpecialFolderPaths, NewFolderNamesCountUpAndRefusalsCarryTheError) {
  const QString parent = Path(root_ / "home");
  EXPECT_EQ(MakeNewFolder(parent).Path, parent + "/New Folder");
  EXPECT_EQ(MakeNewFolder(parent + "/").Path, parent + "/New Folder (2)");
  fs::create_directories(root_ / "home" / "New Folder (3)");
  const TNewFolder fourth = MakeNewFolder(parent);
  EXPECT_EQ(fourth.Path, parent + "/New Folder (4)");
  EXPECT_EQ(fourth.Error, 0);
  EXPECT_TRUE(fs::is_directory(root_ / "home" / "New Folder (4)"));

  const TNewFolder refused = MakeNewFolder(Path(root_ / "gone"));
  EXPECT_TRUE(refused.Path.isEmpty());
  EXPECT_EQ(refused.Error, ENOENT);
  // A file where the parent should be.
  fs::path file = root_ / "file";
  QFile(Path(file)).open(QIODevice::WriteOnly);
  EXPECT_EQ(MakeNewFolder(Path(file)).Error, ENOTDIR);
}

}  // namespace
}  // namespace vq::shellfolders
