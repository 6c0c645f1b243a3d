/*
 * Converts layouts given in dialog units into pixel geometry for a dialog's direct children and
 * for the dialog itself. BaseUnitsOf measures the dialog font, and MapDialogRect scales each edge
 * of a rectangle by those units. ApplyDialogUnits reads each rectangle from the dynamic property
 * and applies the result.
 */
#include "ui/dialog_units.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QVariant>
#include <QWidget>

#include <algorithm>

namespace tachyra::ui {

namespace {

// Rounds a * b / c to the nearest integer for the small non-negative values
// of a dialog layout (halves round up).
int MulDiv(int a, int b, int c) { return (a * b * 2 + c) / (c * 2); }

}  // namespace

DialogBaseUnits BaseUnitsOf(const QFont& font) {
  const QFontMetrics metrics(font);
  const int alphabet =
      metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // Metrics that measure the alphabet at 312 pixels give 312 / 26 = 12 and (12 + 1) / 2 = 6. The
  // max(1, ...) keeps a degenerate font from yielding zero units.
  return DialogBaseUnits{std::max(1, (alphabet / 26 + 1) / 2), std::max(1, metrics.height())};
}

QRect MapDialogRect(const QRect& dialogUnits, DialogBaseUnits units) {
  // Across, a unit is a quarter of units.x. With units.x = 6, an x of 10 becomes 10 * 6 / 4 = 15
  // pixels.
  const int left = MulDiv(dialogUnits.x(), units.x, 4);
  const int top = MulDiv(dialogUnits.y(), units.y, 8);
  const int right = MulDiv(dialogUnits.x() + dialogUnits.width(), units.x, 4);
  const int bottom = MulDiv(dialogUnits.y() + dialogUnits.height(), units.y, 8);
  return QRect(left, top, right - left, bottom - top);
}

void ApplyDialogUnits(QWidget& dialog) {
  const DialogBaseUnits units = BaseUnitsOf(dialog.font());
  // Only direct children are placed, so controls parented to a group box keep whatever geometry
  // they already have.
  for (QWidget* child : dialog.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    const QVariant property = child->property(kDialogUnitsProperty);
    if (!property.canConvert<QRect>()) {
      continue;
    }
    QRect rect = MapDialogRect(property.toRect(), units);
    if (auto* combo = qobject_cast<QComboBox*>(child)) {
      const int fieldHeight = combo->sizeHint().height();
      const int itemHeight = std::max(1, QFontMetrics(combo->font()).height());
      // With a 100-pixel rectangle, a 24-pixel field and 16-pixel items, (100 - 24) / 16 = 4 items
      // show, and never fewer than 1.
      combo->setMaxVisibleItems(std::max(1, (rect.height() - fieldHeight) / itemHeight));
      rect.setHeight(fieldHeight);
    }
    child->setGeometry(rect);
  }
  // Only the size is used from the dialog's own rectangle. Its position is left to the window
  // system.
  const QVariant own = dialog.property(kDialogUnitsProperty);
  if (own.canConvert<QRect>()) {
    dialog.setFixedSize(MapDialogRect(own.toRect(), units).size());
  }
}

}  // namespace tachyra::ui
