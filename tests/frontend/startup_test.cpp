#include <gtest/gtest.h>

#include <QApplication>
#include <vector>

#include "engine/binding/ffload.h"
#include "frontend/application.h"
#include "frontend/dialogservice.h"
#include "frontend/mainwindow.h"

namespace {

// Records message boxes instead of showing them.
class TFakeDialogService : public TDialogService {
 public:
  struct Message {
    QString text, caption;
  };
  TMsgResult MessageBox(QWidget*, const QString& text, const QString& caption, TMsgButtons) override {
    messages.push_back({text, caption});
    return TMsgResult::Ok;
  }
  QStringList GetOpenFileNames(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
  bool BrowseForFolder(vq::shellfolders::TBrowseDialog&) override { return false; }
  bool OpenUrl(const QString&) override { return false; }

  std::vector<Message> messages;
};

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetApplicationTerminated(); }
  void TearDown() override {
    FFLoader().SetLibraryName(avFormat, "");
    ResetApplicationTerminated();
  }
  TFakeDialogService dialogs_;
  TScopedDialogService scoped_{dialogs_};
};

TEST_F(StartupTest, CreationLoadsEveryLibraryFromTheProgramFolderFirst) {
  TForm1 form;
  EXPECT_TRUE(form.Created());
  EXPECT_TRUE(FFLoader().Loaded(TLibraries::All()));
  EXPECT_EQ(FFLoader().LibraryPath(), QCoreApplication::applicationDirPath().toStdString());
  EXPECT_EQ(form.windowTitle(), "Vidquill");
  EXPECT_EQ(form.size(), QSize(760, 513));
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  EXPECT_TRUE(dialogs_.messages.empty());
  EXPECT_FALSE(ApplicationTerminated());
}

TEST_F(StartupTest, MissingLibraryTellsTheUserAndEndsBeforeAnyWindowShows) {
  // Make the next load really open avformat again, under a name nobody has.
  ASSERT_TRUE(FFLoader().Load(TLibraries::All())) << FFLoader().LastErrMsg();
  FFLoader().Unload(avFormat);
  FFLoader().SetLibraryName(avFormat, "libvq-missing.so");
  {
    TForm1 form;
    EXPECT_FALSE(form.Created());
    EXPECT_FALSE(form.isVisible());
    ASSERT_EQ(dialogs_.messages.size(), 1u);
    EXPECT_EQ(dialogs_.messages[0].text, "Some files are missing. Please re-install this software");
    EXPECT_EQ(dialogs_.messages[0].caption, "Information");
    EXPECT_TRUE(ApplicationTerminated());
    EXPECT_FALSE(FFLoader().Loaded(avFormat));
  }
  for (QWidget* widget : QApplication::topLevelWidgets())
    EXPECT_FALSE(widget->isVisible()) << widget->objectName().toStdString();

  // Libraries loaded before this creation stay; the restored name loads again.
  EXPECT_TRUE(FFLoader().Loaded(avUtil));
  FFLoader().SetLibraryName(avFormat, "");
  EXPECT_TRUE(FFLoader().Load(TLibraries::All())) << FFLoader().LastErrMsg();
}

}  // namespace
