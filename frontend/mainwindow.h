// The main window of Vidquill.
#pragma once

#include <QMainWindow>

class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // False when the media libraries could not be loaded: the user was told and
  // the application was told to end, so the window must not be shown.
  bool Created() const { return created_; }

 private:
  bool FormCreate();

  bool created_ = false;
};
