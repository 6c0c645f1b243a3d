// The program's resources (res/tachyra.qrc): the icon, the hand cursor and
// the string table, by the ids the dialogs know them by.
#pragma once

#include <QCursor>
#include <QIcon>
#include <QString>

namespace tachyra::ui {

inline constexpr int kIconProgram = 128;
inline constexpr int kCursorHand = 129;
inline constexpr int kStringAbout = 101;

// Registers the resources compiled into the library; safe to call often.
void InitResources();

// Icon 128 at 16, 32 and 48 pixels.
QIcon LoadProgramIcon();

// Cursor 129: a pointing hand whose hot spot is the fingertip.
QCursor LoadHandCursor();

// A string of the string table; empty when the table has no such string.
QString LoadResourceString(int id);

// The program's name as its message boxes show it: the executable's file
// name without its extension ("tachyra").
QString ApplicationName();

}  // namespace tachyra::ui
