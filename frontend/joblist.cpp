#include "frontend/joblist.h"

#include <QStandardItemModel>

namespace {

const char* const kCaptions[jcColumnCount] = {"Video File Name", "Video Size", "FrameRate", "Duration",
                                              "Output",          "Progress",   "Frames"};

QStandardItem* NewCell(TJobColumn column) {
  auto* item = new QStandardItem;
  item->setEditable(false);
  if (column != jcFileName) item->setTextAlignment(Qt::AlignCenter);
  return item;
}

}  // namespace

void InitJobModel(QStandardItemModel& model) {
  model.setColumnCount(jcColumnCount);
  for (int column = 0; column < jcColumnCount; ++column) {
    model.setHeaderData(column, Qt::Horizontal, QString::fromLatin1(kCaptions[column]));
    if (column != jcFileName) model.setHeaderData(column, Qt::Horizontal, int(Qt::AlignCenter), Qt::TextAlignmentRole);
  }
}

int AppendJobRow(QStandardItemModel& model, const QString& path) {
  QList<QStandardItem*> cells;
  for (int column = 0; column < jcColumnCount; ++column) cells.append(NewCell(TJobColumn(column)));
  cells[jcFileName]->setText(path);
  cells[jcFileName]->setCheckable(true);
  cells[jcFileName]->setCheckState(Qt::Checked);
  model.appendRow(cells);
  return model.rowCount() - 1;
}

QString JobCell(const QStandardItemModel& model, int row, TJobColumn column) {
  const QStandardItem* item = model.item(row, column);
  return item ? item->text() : QString();
}

void SetJobCell(QStandardItemModel& model, int row, TJobColumn column, const QString& text) {
  if (QStandardItem* item = model.item(row, column)) item->setText(text);
}

bool JobChecked(const QStandardItemModel& model, int row) {
  const QStandardItem* item = model.item(row, jcFileName);
  return item && item->checkState() == Qt::Checked;
}

void SetJobChecked(QStandardItemModel& model, int row, bool checked) {
  if (QStandardItem* item = model.item(row, jcFileName)) item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void SetJobColumn(QStandardItemModel& model, TJobColumn column, const QString& text) {
  for (int row = 0; row < model.rowCount(); ++row) SetJobCell(model, row, column, text);
}
