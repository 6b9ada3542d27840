// What a screen reader would read of a window, checked through Qt's accessibility interfaces (the
// same ones the AT-SPI bridge serves): the controls announced by a code name (their objectName)
// or by nothing, and the buttons whose text does not fit them.
#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

namespace a11ytest {

inline bool MustBeNamed(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::ProgressBar:
    case QAccessible::List:
    case QAccessible::Tree:
    case QAccessible::Table:
    case QAccessible::PageTab:
    case QAccessible::Graphic:
    case QAccessible::Dialog:
    case QAccessible::ButtonMenu:
        return true;
    default:
        return false;
    }
}

inline QString Describe(QAccessibleInterface *iface)
{
    const QObject *object = iface->object();
    return QStringLiteral("%1 '%2' (role %3, name '%4')")
        .arg(object ? QString::fromLatin1(object->metaObject()->className()) : QStringLiteral("item"),
             object ? object->objectName() : QString())
        .arg(static_cast<int>(iface->role()))
        .arg(iface->text(QAccessible::Name));
}

inline void Walk(QAccessibleInterface *iface, QStringList &faults, int depth)
{
    if (!iface || depth > 40)
        return;
    const QAccessible::State state = iface->state();
    if (state.invisible)
        return;
    auto *widget = qobject_cast<QWidget *>(iface->object());
    if (widget && !widget->isVisible())
        return;
    const QString name = iface->text(QAccessible::Name);
    const QString objectName = iface->object() ? iface->object()->objectName() : QString();
    const QAccessible::Role role = iface->role();
    // A label that shows a picture must say what it shows; a label with text reads its text.
    auto *label = qobject_cast<QLabel *>(widget);
    const bool picture = label && (!label->pixmap().isNull() || label->movie());
    if (!objectName.isEmpty() && name == objectName)
        faults << QStringLiteral("code name: ") + Describe(iface);
    else if (name.trimmed().isEmpty() && (MustBeNamed(role) || picture))
        faults << QStringLiteral("no name: ") + Describe(iface);
    else if (name.contains(QLatin1Char('&')) && qobject_cast<QAbstractButton *>(widget))
        faults << QStringLiteral("mnemonic mark read aloud: ") + Describe(iface);
    // The items of lists and trees read their own texts.
    if (role == QAccessible::List || role == QAccessible::Tree || role == QAccessible::Table)
        return;
    for (int i = 0; i < iface->childCount(); ++i)
        Walk(iface->child(i), faults, depth + 1);
}

// Every shown control of the window that would be announced by a code name or by nothing.
inline QStringList NamingFaults(QWidget *window)
{
    QStringList faults;
    Walk(QAccessible::queryAccessibleInterface(window), faults, 0);
    return faults;
}

// Every shown button of the window whose text (without its mnemonic mark) is wider or taller
// than the room the style gives it inside the button.
inline QStringList ClippedButtons(QWidget *window)
{
    QStringList clipped;
    for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
        if (!button->isVisible() || button->text().isEmpty())
            continue;
        QString text = button->text();
        text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
        const QFontMetrics metrics(button->font());
        const QSize textSize = metrics.size(Qt::TextShowMnemonic, text);
        QStyleOptionButton option;
        option.initFrom(button);
        QSize room;
        if (qobject_cast<QPushButton *>(button)) {
            // Where the style draws a push button's label.
            option.rect = button->rect();
            room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).size();
        } else if (qobject_cast<QCheckBox *>(button) || qobject_cast<QRadioButton *>(button)) {
            const QStyle::SubElement element = qobject_cast<QCheckBox *>(button)
                                                   ? QStyle::SE_CheckBoxContents
                                                   : QStyle::SE_RadioButtonContents;
            option.rect = button->rect();
            room = button->style()->subElementRect(element, &option, button).size();
        } else {
            continue;
        }
        if (textSize.width() > room.width() || textSize.height() > room.height())
            clipped << QStringLiteral("%1 '%2': text %3x%4 in %5x%6")
                           .arg(button->objectName(), text)
                           .arg(textSize.width())
                           .arg(textSize.height())
                           .arg(room.width())
                           .arg(room.height());
    }
    return clipped;
}

} // namespace a11ytest
