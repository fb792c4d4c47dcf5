// The open dialog's file types.
#pragma once

#include <QString>

// Descriptions and pattern lists alternating, separated by "|", with a
// final "|".
QString GetOpenDialogFilter();
// The same entries in the form Qt's file dialogs read ("name (*.a *.b);;...").
QString QtOpenDialogFilter();
