// The dialog run modally, driven from inside its event loop.
#include "shellfolders/browsedialog.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QFile>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QTest>
#include <QTreeView>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "shellfolders/applicationhelp.h"
#include "tests/shellfolders/browsedriver.h"

namespace vq::shellfolders {
namespace {

namespace fs = std::filesystem;
using testing::PumpUntil;
using testing::TBrowseDriver;
using testing::TModalDriver;
using testing::WaitListed;

constexpr int32_t kPersonal = 0x05;
constexpr int32_t kPrinters = 0x04;
constexpr int32_t kLocalAppData = 0x1C;
constexpr int32_t kProfile = 0x28;

// Gives a new folder its name between the folder model's reading of the
// folder and the listing reaching the model: the model's lister reads in a
// thread of its own and hands the listing over as queued calls, so the name
// is given at the first queued call that arrives once the folder has been
// read (inotify tells when it is), before that call and every later one.
class TNameBeforeListing : public QObject {
 public:
  TNameBeforeListing(QObject& model, const QString& folder, std::function<void()> name)
      : model_(model), name_(std::move(name)) {
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    watching_ = inotify_ >= 0 && ::inotify_add_watch(inotify_, QFile::encodeName(folder).constData(), IN_ACCESS) >= 0;
    model_.installEventFilter(this);
  }
  ~TNameBeforeListing() override {
    model_.removeEventFilter(this);
    if (inotify_ >= 0) ::close(inotify_);
  }
  bool Watching() const { return watching_; }
  bool Acted() const { return acted_; }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (!acted_ && watching_ && object == &model_ && event->type() == QEvent::MetaCall && FolderRead()) {
      acted_ = true;
      name_();
    }
    return false;
  }

 private:
  bool FolderRead() {
    alignas(inotify_event) char events[4096];
    for (ssize_t size; (size = ::read(inotify_, events, sizeof events)) > 0;)
      for (ssize_t at = 0; at < size;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->mask & IN_ACCESS) read_ = true;
        at += ssize_t(sizeof(inotify_event) + event->len);
      }
    return read_;
  }

  QObject& model_;
  std::function<void()> name_;
  int inotify_ = -1;
  bool watching_ = false, read_ = false, acted_ = false;
};

class BrowseDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vq-browse-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "a" / "b");
    fs::create_directories(root_ / "home" / "sub");
    fs::create_directories(root_ / "é x");
    std::ofstream(root_ / "a" / "f.txt") << "not a folder";
    oldHome_ = qgetenv("HOME");
    oldData_ = qgetenv("XDG_DATA_HOME");
    qputenv("HOME", QFile::encodeName(P("home")));
  }
  void TearDown() override {
    qputenv("HOME", oldHome_);
    if (oldData_.isNull())
      qunsetenv("XDG_DATA_HOME");
    else
      qputenv("XDG_DATA_HOME", oldData_);
    SetApplicationHelp({});
    fs::remove_all(root_);
  }
  QString P(const std::string& relative) const { return QString::fromStdString((root_ / relative).string()); }
  // Counts the dialog's events.
  void Count() {
    dialog_.OnInitialise = [this](QObject* sender) {
      EXPECT_EQ(sender, &dialog_);
      EXPECT_NE(dialog_.Handle(), nullptr);
      ++initialised_;
    };
    dialog_.OnClose = [this](QObject*) {
      EXPECT_NE(dialog_.Handle(), nullptr) << "the window still stands while it closes";
      ++closed_;
    };
  }

  fs::path root_;
  QByteArray oldHome_, oldData_;
  TBrowseDialog dialog_;
  int initialised_ = 0, closed_ = 0;
};

TEST_F(BrowseDialogTest, OpensAtFolderNameAndTheKeyboardChoosesASubfolder) {
  Count();
  dialog_.SetFolderName(P("a"));
  dialog_.SetHeadline(QStringLiteral("Choose the required output folder below :"));
  TBrowseDriver driver([&](TBrowseWindow& w) {
    EXPECT_EQ(dialog_.Handle(), &w);
    EXPECT_EQ(w.windowTitle(), "Browse For Folder");
    EXPECT_EQ(w.HeadlineLabel()->text(), "Choose the required output folder below :");
    EXPECT_EQ(w.CurrentPath(), P("a"));
    EXPECT_TRUE(w.OKButton()->isEnabled());
    // Right opens the folder, Right again steps into it, Return is OK.
    QTest::keyClick(w.Tree(), Qt::Key_Right);
    ASSERT_TRUE(WaitListed(w, P("a")));
    EXPECT_EQ(w.Tree()->model()->rowCount(w.Tree()->currentIndex()), 1) << "folders only";
    QTest::keyClick(w.Tree(), Qt::Key_Right);
    EXPECT_EQ(w.CurrentPath(), P("a/b"));
    QTest::keyClick(w.Tree(), Qt::Key_Return);
    EXPECT_FALSE(w.isVisible());
  });
  EXPECT_TRUE(dialog_.Execute());
  EXPECT_EQ(driver.Acted(), 1);
  EXPECT_EQ(dialog_.FolderName(), P("a/b"));
  EXPECT_EQ(dialog_.DisplayName(), "b");
  EXPECT_EQ(initialised_, 1);
  EXPECT_EQ(closed_, 1);
  EXPECT_EQ(dialog_.Handle(), nullptr);
}

TEST_F(BrowseDialogTest, CancelAndTheCloseBoxKeepBothProperties) {
  dialog_.SetFolderName(P("a/b"));
  {
    TBrowseDriver driver([&](TBrowseWindow& w) { w.OKButton()->click(); });
    ASSERT_TRUE(dialog_.Execute());
  }
  Count();
  {
    TBrowseDriver driver([&](TBrowseWindow& w) {
      EXPECT_EQ(w.CurrentPath(), P("a/b")) << "the next run opens at the last choice";
      w.Select(P("a"));
      w.CancelButton()->click();
    });
    EXPECT_FALSE(dialog_.Execute());
  }
  {
    TBrowseDriver driver([&](TBrowseWindow& w) {
      w.Select(P("a"));
      w.close();
    });
    EXPECT_FALSE(dialog_.Execute());
  }
  {
    TBrowseDriver driver([&](TBrowseWindow& w) {
      w.Select(P("a"));
      QTest::keyClick(w.Tree(), Qt::Key_Escape);
    });
    EXPECT_FALSE(dialog_.Execute());
  }
  EXPECT_EQ(dialog_.FolderName(), P("a/b"));
  EXPECT_EQ(dialog_.DisplayName(), "b");
  EXPECT_EQ(initialised_, 3);
  EXPECT_EQ(closed_, 3);
}

TEST_F(BrowseDialogTest, ANameThatIsNoFolderOpensAtHome) {
  for (const QString& name : {QStringLiteral("Select Output Directory"), P("missing"), P("a/f.txt"), QString()}) {
    dialog_.SetFolderName(name);
    QString opened;
    TBrowseDriver driver([&](TBrowseWindow& w) { opened = w.CurrentPath(); });
    EXPECT_FALSE(dialog_.Execute());
    EXPECT_EQ(opened, P("home")) << name.toStdString();
    EXPECT_EQ(dialog_.FolderName(), name);
  }
}

TEST_F(BrowseDialogTest, OKFollowsEachItemNotTheButtonsLastState) {
  dialog_.SetFolderName(P("a"));
  std::vector<QString> seen;
  dialog_.OnSelChange = [&](QObject*, const QString& folder, const QString& name, QString&, bool& ok) {
    seen.push_back(folder + "|" + name);
    if (folder == P("a")) ok = false;
  };
  TBrowseDriver driver([&](TBrowseWindow& w) {
    EXPECT_FALSE(w.OKButton()->isEnabled());
    QTest::keyClick(w.Tree(), Qt::Key_Return);
    EXPECT_TRUE(w.isVisible()) << "a disabled OK chooses nothing";
    w.Select(P("a/b"));
    EXPECT_TRUE(w.OKButton()->isEnabled());
    w.Select(P("a"));
    EXPECT_FALSE(w.OKButton()->isEnabled());
    w.Select(P("é x"));
    EXPECT_TRUE(w.OKButton()->isEnabled());
    w.OKButton()->click();
  });
  EXPECT_TRUE(dialog_.Execute());
  EXPECT_EQ(dialog_.FolderName(), P("é x"));
  EXPECT_EQ(seen, (std::vector<QString>{P("a") + "|a", P("a/b") + "|b", P("a") + "|a", P("é x") + "|é x"}));
}

TEST_F(BrowseDialogTest, NamesWithBlanksAndNonAsciiComeBackByteForByte) {
  dialog_.SetFolderName(P("é x"));
  TBrowseItem item;
  dialog_.OnSelChangeEx = [&](QObject*, const TBrowseItem& changed, QString&, bool&) { item = changed; };
  TBrowseDriver driver([&](TBrowseWindow& w) { w.OKButton()->click(); });
  ASSERT_TRUE(dialog_.Execute());
  EXPECT_EQ(QFile::encodeName(dialog_.FolderName()).toStdString(), (root_ / "é x").string());
  EXPECT_EQ(dialog_.DisplayName(), QString::fromUtf8("é x"));
  EXPECT_EQ(item.Path, P("é x"));
  EXPECT_EQ(item.DisplayName, QString::fromUtf8("é x"));
}

TEST_F(BrowseDialogTest, TypedFolderIsValidatedBeforeItIsChosen) {
  dialog_.SetOptions({boDirsOnly, boNewDlgStyle, boEditBox});
  dialog_.SetFolderName(P("a"));
  bool canClose = false;
  std::vector<QString> failed;
  dialog_.OnValidationFailed = [&](QObject*, const QString& text, bool& close) {
    EXPECT_TRUE(close);
    failed.push_back(text);
    close = canClose;
  };
  {
    TBrowseDriver driver([&](TBrowseWindow& w) {
      ASSERT_NE(w.EditBox(), nullptr);
      EXPECT_EQ(w.EditBox()->text(), "a");
      w.EditBox()->setText("nope");
      w.OKButton()->click();
      EXPECT_TRUE(w.isVisible());
      w.EditBox()->setText("b");  // relative to the selected folder
      w.OKButton()->click();
      EXPECT_FALSE(w.isVisible());
    });
    EXPECT_TRUE(dialog_.Execute());
    EXPECT_EQ(dialog_.FolderName(), P("a/b"));
    EXPECT_EQ(dialog_.DisplayName(), "b");
  }
  {
    TBrowseDriver driver([&](TBrowseWindow& w) {
      w.EditBox()->setText(P("é x") + "/");
      w.OKButton()->click();
    });
    EXPECT_TRUE(dialog_.Execute());
    EXPECT_EQ(dialog_.FolderName(), P("é x"));
  }
  canClose = true;
  for (const QString& typed : {QStringLiteral("nope"), P("a/f.txt")}) {
    TBrowseDriver driver([&](TBrowseWindow& w) {
      w.EditBox()->setText(typed);
      w.OKButton()->click();
      EXPECT_FALSE(w.isVisible());
    });
    EXPECT_FALSE(dialog_.Execute());
    EXPECT_EQ(dialog_.FolderName(), P("é x"));
  }
  EXPECT_EQ(failed, (std::vector<QString>{"nope", "nope", P("a/f.txt")}));
}

TEST_F(BrowseDialogTest, MakeNewFolderAddsNumberedFoldersAndReportsARefusal) {
  dialog_.SetOptions({boContextHelp, boDirsOnly, boNewDlgStyle});
  dialog_.SetFolderName(P("a"));
  QString refusal;
  TBrowseDriver driver([&](TBrowseWindow& w) {
    ASSERT_NE(w.MakeFolderButton(), nullptr);
    w.MakeFolderButton()->click();
    EXPECT_EQ(w.CurrentPath(), P("a/New Folder"));
    auto* editor = w.Tree()->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr) << "the new name is open for editing";
    EXPECT_EQ(editor->text(), "New Folder");
    w.Select(P("a"));
    w.MakeFolderButton()->click();
    EXPECT_EQ(w.CurrentPath(), P("a/New Folder (2)"));

    // The selected folder is gone before the tree noticed.
    w.Select(P("a/b"));
    fs::remove_all(root_ / "a" / "b");
    TModalDriver<QMessageBox> box([&](QMessageBox& message) { refusal = message.text(); });
    w.MakeFolderButton()->click();
    EXPECT_EQ(box.Acted(), 1);
    w.CancelButton()->click();
  });
  EXPECT_FALSE(dialog_.Execute());
  EXPECT_TRUE(fs::is_directory(root_ / "a" / "New Folder"));
  EXPECT_TRUE(fs::is_directory(root_ / "a" / "New Folder (2)"));
  EXPECT_FALSE(fs::exists(root_ / "a" / "b"));
  EXPECT_EQ(refusal, QString::fromLocal8Bit(std::strerror(ENOENT)));
}

// A new folder renamed before OK is chosen by its new name: Return in the
// name box takes the name and leaves the dialog open; OK while the name is
// still being typed takes it too. The folder model lists in a thread of its
// own, so a listing read before the name can reach it after and drop the
// folder's row: the folder stays the choice until the model lists it again or
// the user picks another, even the item the tree fell back to.
TEST_F(BrowseDialogTest, ANewFolderRenamedBeforeOKIsChosenByItsNewName) {
  // The main window's options.
  dialog_.SetOptions({boContextHelp, boDirsOnly, boNewDlgStyle});
  enum class THow { OKWhileTyping, OKAsTheRowDrops, OKOnceListedAgain, FallBackClicked };
  const std::pair<const char*, THow> cases[] = {{"typed", THow::OKWhileTyping},
                                                {"made", THow::OKAsTheRowDrops},
                                                {"listed", THow::OKOnceListedAgain},
                                                {"passed over", THow::FallBackClicked}};
  for (const auto& [folderName, how] : cases) {
    SCOPED_TRACE(folderName);
    const QString name = QString::fromLatin1(folderName);
    const QString made = P(std::string("a/") + folderName);
    QString chosen = made;
    dialog_.SetFolderName(P("a"));
    TBrowseDriver driver([&](TBrowseWindow& w) {
      ASSERT_NE(w.MakeFolderButton(), nullptr);
      // Listed once, so the model watches the folder and lists it again when it changes.
      w.Tree()->expand(w.Tree()->currentIndex());
      ASSERT_TRUE(WaitListed(w, P("a")));
      auto* tree = qobject_cast<QSortFilterProxyModel*>(w.Tree()->model());
      ASSERT_NE(tree, nullptr);
      bool dropping = false, dropped = false;
      QObject::connect(tree, &QAbstractItemModel::rowsAboutToBeRemoved, &w,
                       [&](const QModelIndex& parent, int first, int last) {
                         for (int row = first; row <= last; ++row)
                           dropping = dropping || tree->index(row, 0, parent).data().toString() == name;
                       });
      // Acts while the model has not listed the folder again (after Return:
      // an OK while typing has closed the window already).
      QObject::connect(tree, &QAbstractItemModel::rowsRemoved, &w, [&] {
        if (!dropping || dropped || how == THow::OKWhileTyping) return;
        dropped = true;
        EXPECT_EQ(w.CurrentPath().toStdString(), made.toStdString());
        EXPECT_TRUE(w.OKButton()->isEnabled());
        if (how == THow::FallBackClicked) {
          const QModelIndex fallBack = w.Tree()->currentIndex();
          ASSERT_TRUE(fallBack.isValid());
          chosen = w.Model()->filePath(tree->mapToSource(fallBack));
          QTest::mouseClick(w.Tree()->viewport(), Qt::LeftButton, {}, w.Tree()->visualRect(fallBack).center());
          EXPECT_EQ(w.CurrentPath().toStdString(), chosen.toStdString());
        }
        if (how != THow::OKOnceListedAgain) w.OKButton()->click();
      });
      QLineEdit* editor = nullptr;
      TNameBeforeListing hold(*w.Model(), P("a"), [&] {
        if (how == THow::OKWhileTyping) {
          w.OKButton()->click();
          return;
        }
        QTest::keyClick(editor, Qt::Key_Return);
        EXPECT_TRUE(w.isVisible()) << "Return only names the folder";
        EXPECT_EQ(w.CurrentPath().toStdString(), made.toStdString());
      });
      ASSERT_TRUE(hold.Watching());
      w.MakeFolderButton()->click();
      editor = w.Tree()->viewport()->findChild<QLineEdit*>();
      ASSERT_NE(editor, nullptr);
      editor->setFocus();
      editor->selectAll();
      QTest::keyClicks(editor, name);
      ASSERT_TRUE(PumpUntil([&] { return hold.Acted(); }));
      if (how == THow::OKWhileTyping) return;
      ASSERT_TRUE(PumpUntil([&] { return dropped; })) << "the listing read before the name reaches the model after it";
      if (how != THow::OKOnceListedAgain) return;
      EXPECT_TRUE(PumpUntil([&] { return w.Tree()->currentIndex().data().toString() == name; }))
          << "the tree shows the folder again once it is listed";
      EXPECT_EQ(w.CurrentPath().toStdString(), made.toStdString());
      w.OKButton()->click();
    });
    ASSERT_TRUE(dialog_.Execute());
    EXPECT_EQ(driver.Acted(), 1);
    EXPECT_EQ(dialog_.FolderName().toStdString(), chosen.toStdString());
    EXPECT_TRUE(fs::is_directory(root_ / "a" / folderName));
    EXPECT_FALSE(fs::exists(root_ / "a" / "New Folder"));
  }
}

// A new folder never takes the name of another item of its folder, however
// the name is handed in: the rename is refused with a message naming what
// exists, the editor stays open with the typed name, and OK chooses nothing
// until the name is free.
TEST_F(BrowseDialogTest, ANewFolderIsNeverRenamedToATakenName) {
  dialog_.SetOptions({boContextHelp, boDirsOnly, boNewDlgStyle});
  enum class THow { Return, OK, OKByMouse, AnotherFolderClicked };
  const std::pair<const char*, THow> cases[] = {{"Return", THow::Return},
                                                {"OK while typing", THow::OK},
                                                {"OK clicked with the mouse", THow::OKByMouse},
                                                {"another folder clicked", THow::AnotherFolderClicked}};
  auto nameEditor = [](TBrowseWindow& w) {
    return qobject_cast<QLineEdit*>(w.Tree()->indexWidget(w.Tree()->currentIndex()));
  };
  for (const auto& [caption, how] : cases) {
    SCOPED_TRACE(caption);
    const QString freeName = QStringLiteral("free ") + caption;
    dialog_.SetFolderName(P("a"));
    QStringList refusals;
    TBrowseDriver driver([&](TBrowseWindow& w) {
      w.MakeFolderButton()->click();
      QLineEdit* editor = nameEditor(w);
      ASSERT_NE(editor, nullptr);
      editor->setFocus();
      editor->selectAll();
      QTest::keyClicks(editor, "b");
      {
        TModalDriver<QMessageBox> box([&](QMessageBox& message) { refusals << message.text(); });
        switch (how) {
          case THow::Return:
            QTest::keyClick(editor, Qt::Key_Return);
            break;
          case THow::OK:
            w.OKButton()->click();
            break;
          case THow::OKByMouse:
            QTest::mouseClick(w.OKButton(), Qt::LeftButton);
            break;
          case THow::AnotherFolderClicked: {
            auto* proxy = qobject_cast<QSortFilterProxyModel*>(w.Tree()->model());
            const QRect b = w.Tree()->visualRect(proxy->mapFromSource(w.Model()->index(P("a/b"))));
            QTest::mouseClick(w.Tree()->viewport(), Qt::LeftButton, {}, b.center());
            break;
          }
        }
        ASSERT_TRUE(PumpUntil([&] { return box.Acted() == 1 && nameEditor(w); }));
      }
      EXPECT_TRUE(w.isVisible());
      EXPECT_TRUE(fs::is_directory(root_ / "a" / "New Folder"));
      EXPECT_EQ(w.CurrentPath(), P("a/New Folder"));
      editor = nameEditor(w);
      ASSERT_NE(editor, nullptr);
      EXPECT_EQ(editor->text(), "b");
      // A free name goes through, and OK chooses the folder by it.
      editor->selectAll();
      QTest::keyClicks(editor, freeName);
      // A refusal here would be recorded rather than left waiting.
      TModalDriver<QMessageBox> late([&](QMessageBox& message) { refusals << message.text(); });
      w.OKButton()->click();
    });
    EXPECT_TRUE(dialog_.Execute());
    EXPECT_EQ(dialog_.FolderName(), P("a/") + freeName);
    EXPECT_EQ(refusals, QStringList{"Cannot rename \"New Folder\": \"" + P("a/b") + "\" already exists."});
    EXPECT_TRUE(fs::is_directory(root_ / "a" / "b"));
    EXPECT_FALSE(fs::exists(root_ / "a" / "New Folder"));
  }
}

TEST_F(BrowseDialogTest, AFolderRemovedWhileShownIsNeverReported) {
  dialog_.SetFolderName(P("a/b"));
  TBrowseDriver driver([&](TBrowseWindow& w) {
    fs::remove_all(root_ / "a" / "b");
    w.OKButton()->click();
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.OKButton()->isEnabled());
    // The tree lets it go too.
    EXPECT_TRUE(PumpUntil([&] { return w.CurrentPath() != P("a/b"); }));
    w.CancelButton()->click();
  });
  EXPECT_FALSE(dialog_.Execute());
  EXPECT_EQ(dialog_.FolderName(), P("a/b"));
}

TEST_F(BrowseDialogTest, TheSelectionStaysInViewWhileAFolderOfManyLoads) {
  for (int i = 0; i < 400; ++i) fs::create_directories(root_ / "many" / ("d" + std::to_string(1000 + i)));
  dialog_.SetFolderName(P("many/d1399"));
  TBrowseDriver driver([&](TBrowseWindow& w) {
    ASSERT_TRUE(WaitListed(w, P("many")));
    QTreeView* tree = w.Tree();
    EXPECT_TRUE(PumpUntil([&] {
      return tree->model()->rowCount(tree->currentIndex().parent()) == 400 &&
             tree->viewport()->rect().contains(tree->visualRect(tree->currentIndex()));
    }));
    EXPECT_EQ(w.CurrentPath(), P("many/d1399"));
    QTest::keyClick(tree, Qt::Key_Home);
    EXPECT_EQ(w.CurrentPath(), "/");
    EXPECT_TRUE(tree->viewport()->rect().contains(tree->visualRect(tree->currentIndex())));
  });
  EXPECT_FALSE(dialog_.Execute());
}

TEST_F(BrowseDialogTest, RootFolderIdAcceptsOnlySpecialFolders) {
  dialog_.SetRootFolderID(kPersonal);
  for (int32_t bad : {0x8005, 0x0F, 0x40}) {
    try {
      dialog_.SetRootFolderID(bad);
      ADD_FAILURE() << bad;
    } catch (const EShellFolders& e) {
      EXPECT_STREQ(e.what(), "Invalid special folder ID");
    }
    EXPECT_EQ(dialog_.RootFolderID(), kPersonal);
  }
  Count();
  dialog_.SetRootFolderID(kPrinters);
  TBrowseDriver driver([&](TBrowseWindow&) { ADD_FAILURE() << "a window was shown"; });
  try {
    dialog_.Execute();
    ADD_FAILURE() << "no exception";
  } catch (const EShellFolders& e) {
    EXPECT_STREQ(e.what(), "Root folder not supported on this system");
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(driver.Acted(), 0);
  EXPECT_EQ(initialised_, 0);
  EXPECT_EQ(dialog_.findChildren<QObject*>().size(), 0);
  EXPECT_EQ(dialog_.Handle(), nullptr);

  // A mapped folder that does not exist is no root either.
  qputenv("XDG_DATA_HOME", QFile::encodeName(P("no-data")));
  dialog_.SetRootFolderID(kLocalAppData);
  EXPECT_THROW(dialog_.Execute(), EShellFolders);
}

TEST_F(BrowseDialogTest, ASpecialRootIsTheTreesTopItem) {
  dialog_.SetRootFolderID(kProfile);
  dialog_.SetFolderName(P("a"));  // outside the root
  std::vector<QString> changed;
  dialog_.OnSelChange = [&](QObject*, const QString& folder, const QString&, QString&, bool&) {
    changed.push_back(folder);
  };
  TBrowseDriver driver([&](TBrowseWindow& w) {
    QTreeView* tree = w.Tree();
    ASSERT_EQ(tree->model()->rowCount(tree->rootIndex()), 1);
    EXPECT_EQ(tree->model()->index(0, 0, tree->rootIndex()).data().toString(), "home");
    EXPECT_EQ(w.CurrentPath(), P("home"));
    w.Select(P("home/sub"));
    w.OKButton()->click();
  });
  ASSERT_TRUE(dialog_.Execute());
  EXPECT_EQ(dialog_.FolderName(), P("home/sub"));
  // The root's own selection change follows the first selection.
  EXPECT_EQ(changed, (std::vector<QString>{P("home"), P("home"), P("home/sub")}));

  // Home lies outside this root: the root itself is selected.
  fs::create_directories(root_ / "data");
  qputenv("XDG_DATA_HOME", QFile::encodeName(P("data")));
  dialog_.SetRootFolderID(kLocalAppData);
  dialog_.SetFolderName(QString());
  QString opened;
  TBrowseDriver again([&](TBrowseWindow& w) { opened = w.CurrentPath(); });
  EXPECT_FALSE(dialog_.Execute());
  EXPECT_EQ(opened, P("data"));
}

TEST_F(BrowseDialogTest, OldStyleHasStatusLineAndHelpButton) {
  dialog_.SetOptions({boShowHelp, boStatusText, boDirsOnly});
  dialog_.SetFolderName(P("a"));
  dialog_.SetTitle(QStringLiteral("Output"));
  dialog_.SetHelpContext(7);
  dialog_.OnSelChange = [](QObject*, const QString&, const QString& name, QString& status, bool&) {
    status = "in " + name;
  };
  std::vector<int> contexts;
  SetApplicationHelp({{}, [&](int context) { contexts.push_back(context); }});
  int asked = 0;
  bool cancel = false;
  dialog_.OnHelp = [&](QObject*, bool& c) {
    ++asked;
    c = cancel;
  };
  TBrowseDriver driver([&](TBrowseWindow& w) {
    EXPECT_EQ(w.windowTitle(), "Output");
    ASSERT_NE(w.StatusLabel(), nullptr);
    EXPECT_EQ(w.StatusLabel()->text(), "in a");
    w.Select(P("a/b"));
    EXPECT_EQ(w.StatusLabel()->text(), "in b");
    EXPECT_EQ(w.MakeFolderButton(), nullptr);
    EXPECT_EQ(w.HintLabel(), nullptr);
    EXPECT_EQ(w.EditBox(), nullptr);
    EXPECT_EQ(w.minimumSize(), w.maximumSize()) << "the old style has a fixed size";

    ASSERT_NE(w.HelpButton(), nullptr);
    EXPECT_EQ(w.HelpButton()->text(), "&Help");
    EXPECT_TRUE(w.HelpButton()->isEnabled());
    const int help = w.ButtonLeft(w.HelpButton()), cancelLeft = w.ButtonLeft(w.CancelButton()),
              ok = w.ButtonLeft(w.OKButton());
    EXPECT_GT(help, cancelLeft);
    EXPECT_EQ(help - cancelLeft, cancelLeft - ok);
    EXPECT_LT(w.OKButton()->geometry().right(), w.CancelButton()->geometry().left());
    EXPECT_LT(w.CancelButton()->geometry().right(), w.HelpButton()->geometry().left());

    w.HelpButton()->click();
    cancel = true;
    QTest::keyClick(w.Tree(), Qt::Key_F1);  // without boContextHelp F1 asks for help
  });
  EXPECT_FALSE(dialog_.Execute());
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(contexts, std::vector<int>{7});

  // Without a help topic the button is there but disabled.
  dialog_.SetHelpContext(0);
  TBrowseDriver again([&](TBrowseWindow& w) {
    ASSERT_NE(w.HelpButton(), nullptr);
    EXPECT_FALSE(w.HelpButton()->isEnabled());
    QTest::keyClick(w.Tree(), Qt::Key_F1);
  });
  EXPECT_FALSE(dialog_.Execute());
  EXPECT_EQ(asked, 2);
}

TEST_F(BrowseDialogTest, NewStyleHasHintAndMakeFolderButNoHelp) {
  dialog_.SetOptions({boShowHelp, boContextHelp, boStatusText, boNewDlgStyle, boHint});
  dialog_.SetHelpType(htKeyword);
  dialog_.SetHelpKeyword(QStringLiteral("folders"));
  std::vector<QString> keywords;
  SetApplicationHelp({[&](const QString& keyword) { keywords.push_back(keyword); }, {}});
  TBrowseDriver driver([&](TBrowseWindow& w) {
    EXPECT_EQ(w.HelpButton(), nullptr);
    EXPECT_EQ(w.StatusLabel(), nullptr);
    ASSERT_NE(w.HintLabel(), nullptr);
    EXPECT_FALSE(w.HintLabel()->text().isEmpty());
    ASSERT_NE(w.MakeFolderButton(), nullptr);
    EXPECT_EQ(w.MakeFolderButton()->text(), "Make New Folder");
    EXPECT_LT(w.minimumSize().width(), w.maximumSize().width()) << "the new style can be resized";
    QTest::keyClick(w.Tree(), Qt::Key_F1);  // boContextHelp: F1 does nothing
    // Growing keeps the buttons at the right edge.
    const int right = w.width() - w.CancelButton()->mapTo(&w, QPoint(w.CancelButton()->width(), 0)).x();
    w.resize(w.width() + 100, w.height());
    EXPECT_EQ(w.width() - w.CancelButton()->mapTo(&w, QPoint(w.CancelButton()->width(), 0)).x(), right);
  });
  EXPECT_FALSE(dialog_.Execute());
  EXPECT_TRUE(keywords.empty());

  dialog_.SetOptions({boNewDlgStyle, boHideMakeFolderBtn, boContextHelp});
  TBrowseDriver again([&](TBrowseWindow& w) {
    EXPECT_EQ(w.MakeFolderButton(), nullptr);
    EXPECT_EQ(w.HintLabel(), nullptr);
  });
  EXPECT_FALSE(dialog_.Execute());
}

}  // namespace
}  // namespace vq::shellfolders
