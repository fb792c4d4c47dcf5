// The open dialog's file types.
#pragma once

#include <QString>

// Descriptions and pattern lists alternating, separated by "|", with a
// final "|".
QString GetOpenDialogFilter();
// A filter text of that form as Qt's file dialogs read it: "description (p1 p2 ...)"
// per entry, joined by ";;". Each pattern is also matched in upper case, since
// file names here are case-sensitive; the dialog hides the pattern part, so the
// user sees the descriptions as they stand.
QString QtOpenDialogFilter(const QString& filter);
