#include "frontend/guardedslot.h"

#include <QGuiApplication>
#include <QString>
#include <exception>

#include "frontend/dialogservice.h"

void RunGuarded(QWidget* parent, const std::function<void()>& body) {
  QString text;
  try {
    body();
    return;
  } catch (const std::exception& e) {
    text = QString::fromStdString(e.what());
  } catch (...) {
    text = QStringLiteral("Unknown error");
  }
  try {
    DialogService().MessageBox(parent, text, QGuiApplication::applicationDisplayName(), TMsgButtons::Plain);
  } catch (...) {
    // Nothing more can be done for the user from inside a slot.
  }
}
