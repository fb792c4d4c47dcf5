#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <string>
#include <vector>

#include "engine/services/ffbasecomponent.h"
#include "engine/ui/aboutbox.h"

namespace {

class TFFDecoderStandIn : public TFFBaseComponent {
 public:
  std::string ComponentName() const override { return "FFDecoder"; }
};

class AboutBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAboutUrlOpener([this](const QString& url) {
      opened_.push_back(url);
      return true;
    });
  }
  void TearDown() override {
    SetAboutUrlOpener({});
    SetAboutPresenter({});
  }
  std::vector<QString> opened_;
};

TEST_F(AboutBoxTest, CaptionLabelsAndLayout) {
  auto box = CreateAboutBox("FFDecoder", "4.1c");
  const TAboutTexts& texts = AboutTextsForSystem();
  EXPECT_EQ(box->windowTitle(), "About FFDecoder");
  EXPECT_EQ(box->Label1->text(), "FFDecoder - Version 4.1c");
  EXPECT_EQ(box->Label2->text(), texts.productName);
  EXPECT_EQ(box->Label3->text(), texts.notice);
  EXPECT_EQ(box->Label4->text(), texts.webAddress);
  EXPECT_EQ(box->btnOK->text(), "&Close");
  EXPECT_EQ(box->btnOK->geometry(), QRect(198, 120, 75, 25));
  EXPECT_EQ(box->height(), 160);
  EXPECT_GE(box->width(), 291);
  for (QLabel* label : {box->Label1, box->Label3}) EXPECT_GE(box->width(), label->x() + label->width() + 10);

  EXPECT_EQ(CreateAboutBox("FFEncoder", "")->Label1->text(), "FFEncoder");
}

TEST_F(AboutBoxTest, LongVersionWidensTheBox) {
  const std::string longVersion(200, '9');
  auto box = CreateAboutBox("FFDecoder", longVersion);
  EXPECT_GT(box->width(), 291);
  EXPECT_EQ(box->width(),
            std::max(box->Label1->x() + box->Label1->width(), box->Label3->x() + box->Label3->width()) + 10);
}

TEST_F(AboutBoxTest, LinkIsBuiltFromTagAndCaption) {
  EXPECT_EQ(BuildLinkURL("https://Vidquill.example", "About FFDecoder"),
            "https://vidquill.example/?from=vqengine_about_ffdecoder");
  EXPECT_EQ(BuildLinkURL("https://cn.vidquill.example", "About My Player"),
            "https://cn.vidquill.example/?from=vqengine_about_my_player");
  // Each language has its own address.
  EXPECT_NE(AboutTexts(false).webAddress, AboutTexts(true).webAddress);
  EXPECT_NE(AboutTexts(false).notice, AboutTexts(true).notice);
}

TEST_F(AboutBoxTest, ClickOpensTheLinkThroughTheOpener) {
  auto box = CreateAboutBox("FFDecoder", "4.1c");
  const QPointF at(2, 2);
  QMouseEvent press(QEvent::MouseButtonPress, at, box->Label4->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, box->Label4->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(box->Label4, &press);
  QApplication::sendEvent(box->Label4, &release);
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], BuildLinkURL(AboutTextsForSystem().webAddress, "About FFDecoder"));
}

TEST_F(AboutBoxTest, LinkTurnsRedUnderTheMouse) {
  auto box = CreateAboutBox("FFDecoder", "4.1c");
  auto color = [&] { return box->Label4->palette().color(QPalette::WindowText); };
  EXPECT_EQ(color(), QColor(0, 0, 255));
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QApplication::sendEvent(box->Label4, &enter);
  EXPECT_EQ(color(), QColor(255, 0, 0));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(box->Label4, &leave);
  EXPECT_EQ(color(), QColor(0, 0, 255));
  EXPECT_EQ(box->Label4->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(AboutBoxTest, ShowAboutOpensTheBoxModally) {
  InstallAboutPresenter();
  QString caption, firstLabel;
  int attempts = 0;
  // Closes the box from inside its modal loop; gives up after a while.
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<TfrmAbout*>(QApplication::activeModalWidget())) {
      caption = box->windowTitle();
      firstLabel = box->Label1->text();
      box->btnOK->click();
    } else if (++attempts > 200) {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<TfrmAbout*>(w)) box->reject();
    }
  });
  closer.start(10);
  TFFDecoderStandIn decoder;
  decoder.ShowAbout();
  closer.stop();
  EXPECT_EQ(caption, "About FFDecoder");
  EXPECT_EQ(firstLabel, "FFDecoder - Version 4.1c");
}

}  // namespace
