#include "frontend/optionsform.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include "frontend/dropdowncombo.h"
#include "frontend/guardedslot.h"
#include "frontend/mainwindow.h"
#include "frontend/settingsstore.h"

namespace {

constexpr int kClientWidth = 375;
constexpr int kClientHeight = 235;

}  // namespace

TForm4::TForm4(TForm1& form1) : QDialog(&form1), form1_(form1) {
  setObjectName(QStringLiteral("Form4"));
  setWindowTitle(QStringLiteral("Additional Options"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(kClientWidth, kClientHeight);
  // The fixed layout is measured for the main window's 11-pixel font; a
  // dialog does not inherit its owner's font.
  QFont layoutFont = font();
  layoutFont.setPixelSize(11);
  setFont(layoutFont);

  GroupBox1 = new QGroupBox(QStringLiteral(" Additional Options "), this);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  GroupBox1->setGeometry(8, 8, 359, 176);
  CheckBoxOverWrite = new QCheckBox(QStringLiteral("Overwrite Existing File With The Same Name"), GroupBox1);
  CheckBoxOverWrite->setObjectName(QStringLiteral("CheckBoxOverWrite"));
  CheckBoxOverWrite->setGeometry(16, 28, 330, 36);
  CheckBoxOverWrite->setChecked(false);
  SpinEdit1 = new QSpinBox(GroupBox1);
  SpinEdit1->setObjectName(QStringLiteral("SpinEdit1"));
  SpinEdit1->setRange(26, 47);
  SpinEdit1->setValue(29);
  SpinEdit1->setGeometry(16, 84, 56, 22);
  Label1 = new QLabel(QStringLiteral("Drop Down Items in Output Format List"), GroupBox1);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(80, 86, 270, 18);
  Button1 = new QPushButton(QStringLiteral("Done"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(284, 198, 83, 27);

  RadioGroup1 = new QGroupBox(QStringLiteral(" Audio and Video Settings "), this);
  RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
  RadioGroup1->setGeometry(403, 8, 185, 105);
  RadioGroup1Items[0] = new QRadioButton(QStringLiteral("Show Simple Audio and Video Settings"), RadioGroup1);
  RadioGroup1Items[1] = new QRadioButton(QStringLiteral("Show Advance Audio and Video Settings"), RadioGroup1);
  for (int i = 0; i < 2; ++i) RadioGroup1Items[i]->setGeometry(8, 24 + 32 * i, 170, 24);
  RadioGroup1Items[0]->setChecked(true);
  RadioGroup1->hide();

  connect(Button1, &QPushButton::clicked, this, Guarded(this, [this] { Button1Click(); }));
  connect(SpinEdit1, &QSpinBox::valueChanged, this, Guarded(this, [this] { SpinEdit1Change(); }));
  for (QRadioButton* item : RadioGroup1Items)
    connect(item, &QRadioButton::clicked, this, Guarded(this, [this] { RadioGroup1Click(); }));
}

void TForm4::FormCreate() {
  LoadSettings(form1_, {CheckBoxOverWrite, SpinEdit1});
  RadioGroup1Click();
}

void TForm4::Button1Click() {
  hide();
}

void TForm4::SpinEdit1Change() {
  form1_.ComboOutputFormat->setMaxVisibleItems(SpinEdit1->value());
}

void TForm4::RadioGroup1Click() {
  form1_.SwitchSettingsView(RadioGroup1Items[0]->isChecked());
}

void TForm4::setVisible(bool visible) {
  // Centred on the main window at every show, wherever it was left before.
  if (visible) {
    QRect place(QPoint(), size());
    place.moveCenter(form1_.geometry().center());
    setGeometry(place);
  }
  QDialog::setVisible(visible);
}

bool TForm4Options::OverwriteOutput() {
  return form4_.CheckBoxOverWrite->isChecked();
}
int TForm4Options::DropDownCount() {
  return form4_.SpinEdit1->value();
}
void TForm4Options::SaveSettings() {
  ::SaveSettings(form1_, {form4_.CheckBoxOverWrite, form4_.SpinEdit1});
}
