// Dialog templates give positions and sizes in dialog units, which follow
// the dialog's font: a quarter of its average character width across and an
// eighth of its character height down. A layout in dialog units therefore
// keeps its proportions with any font.
#pragma once

#include <QFont>
#include <QRect>

class QWidget;

namespace tachyra::ui {

// Name of the dynamic property, set in the .ui files, that holds a
// control's rectangle (or the dialog's size) in dialog units.
inline constexpr char kDialogUnitsProperty[] = "dialogUnits";

struct DialogBaseUnits {
  int x = 0;  // average character width, in pixels
  int y = 0;  // character height, in pixels
};

// The base units of a font, reckoned as the classic dialog manager does: the
// width of "A".."Z" "a".."z" over 26, rounded; the font's line height.
DialogBaseUnits BaseUnitsOf(const QFont& font);

// Dialog units to pixels; each edge is converted on its own and rounded, so
// adjacent controls stay adjacent.
QRect MapDialogRect(const QRect& dialogUnits, DialogBaseUnits units);

// Places every direct child that carries the property at its converted
// rectangle and fixes the dialog's size to its own converted size. A combo
// box's rectangle includes its dropped-down list: it keeps its natural
// height and shows as many items at once as that list has room for.
void ApplyDialogUnits(QWidget& dialog);

}  // namespace tachyra::ui
