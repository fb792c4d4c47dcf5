// The job list's model: one row per input file. Column 0 holds the path and
// the check box; the others are the row's cells.
#pragma once

#include <QString>

class QStandardItemModel;

enum TJobColumn {
  jcFileName = 0,
  jcVideoSize,
  jcFrameRate,
  jcDuration,
  jcOutput,
  jcProgress,
  jcFrames,
  jcColumnCount
};

// Sets the header captions on an empty model.
void InitJobModel(QStandardItemModel& model);
// Appends a checked row with the path as caption and empty cells; returns its index.
int AppendJobRow(QStandardItemModel& model, const QString& path);
QString JobCell(const QStandardItemModel& model, int row, TJobColumn column);
void SetJobCell(QStandardItemModel& model, int row, TJobColumn column, const QString& text);
bool JobChecked(const QStandardItemModel& model, int row);
void SetJobChecked(QStandardItemModel& model, int row, bool checked);
// Writes text into the column of every row.
void SetJobColumn(QStandardItemModel& model, TJobColumn column, const QString& text);
