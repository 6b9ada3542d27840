// What assistive technology (a screen reader over AT-SPI) reads of the programs' widgets: every
// control's accessible name is what a sighted user reads, pictures without meaning are left out,
// and status lines announce their changes.
#pragma once

#include <QString>

class QAbstractItemView;
class QLabel;
class QModelIndex;
class QWidget;

namespace a11y {

// A button's or label's text as read aloud: the mnemonic marks removed ("&Yes" -> "Yes",
// "&&" -> "&"), a bracket group that only holds the mnemonic dropped ("是(&Y)" -> "是") and the
// blanks around it trimmed.
QString SpokenText(const QString &text);

// Leaves a picture that carries no meaning (a banner, a background) out of what assistive
// technology reads: its accessible object is reported invisible.
void MarkDecorative(QWidget *widget);
bool IsDecorative(const QWidget *widget);
// A container that only lays its children out (a message box's row of buttons): assistive
// technology reads it as nothing of its own, so focusing a button in it says the button alone.
void MarkLayoutOnly(QWidget *widget);
// Leaves a window that is never shown (the tray monitor's) out of what assistive technology reads.
void HideFromAssistiveTechnology(QWidget *window);

// A list or tree that says where it stands: when it takes the focus from the keyboard its current
// row is announced after its own name (the first row becomes current when none is), so the first
// arrow key moves on from a row the user has heard.
void AnnounceCurrentItem(QAbstractItemView *view);
// The accessible child index of a view's item (what QAccessibleEvent::setChild takes), -1 when
// the item is not shown.
int AccessibleChildIndex(QAbstractItemView *view, const QModelIndex &index);

// Names a widget from its label: the label becomes the widget's buddy (its mnemonic moves the
// focus there) and the widget's name follows the label's text from then on.
void NameByLabel(QWidget *widget, QLabel *label);

// Sets a status line's text and announces it: the events for a changed name and a changed
// value reach assistive technology even when the line is not focused.
void SetStatusText(QLabel *label, const QString &text);

} // namespace a11y
