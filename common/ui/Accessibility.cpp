#include "Accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QRegularExpression>

namespace a11y {

namespace {

constexpr char kDecorative[] = "decorative";

// A decorative picture: present for layout, invisible to assistive technology.
class DecorativeAccessible : public QAccessibleWidget
{
public:
    explicit DecorativeAccessible(QWidget *widget) : QAccessibleWidget(widget, QAccessible::Graphic) {}
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        s.focusable = false;
        return s;
    }
    QString text(QAccessible::Text) const override { return {}; }
};

QAccessibleInterface *DecorativeFactory(const QString &, QObject *object)
{
    if (object && object->isWidgetType() && object->property(kDecorative).toBool())
        return new DecorativeAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

void InstallFactoryOnce()
{
    static const bool installed = [] {
        QAccessible::installFactory(DecorativeFactory);
        return true;
    }();
    (void)installed;
}

} // namespace

QString SpokenText(const QString &text)
{
    // A bracket group that only carries the mnemonic ("是(&Y)", "否（&N）") is a keyboard hint, not
    // part of what the control says.
    static const QRegularExpression mnemonicGroup(QStringLiteral("\\s*[(\uFF08]&[^&\\s][)\uFF09]"));
    QString out;
    QString source = text;
    source.remove(mnemonicGroup);
    out.reserve(source.size());
    for (qsizetype i = 0; i < source.size(); ++i) {
        const QChar c = source.at(i);
        if (c == QLatin1Char('&')) {
            // "&&" is one ampersand; a single one marks the next letter.
            if (i + 1 < source.size() && source.at(i + 1) == QLatin1Char('&')) {
                out += c;
                ++i;
            }
            continue;
        }
        out += c;
    }
    return out.trimmed();
}

void MarkDecorative(QWidget *widget)
{
    InstallFactoryOnce();
    widget->setProperty(kDecorative, true);
    widget->setFocusPolicy(Qt::NoFocus);
}

bool IsDecorative(const QWidget *widget)
{
    return widget && widget->property(kDecorative).toBool();
}

void NameByLabel(QWidget *widget, QLabel *label)
{
    label->setBuddy(widget);
}

void SetStatusText(QLabel *label, const QString &text)
{
    const bool changed = label->text() != text;
    label->setText(text);
    // A label without a name of its own announces a new text itself; one named otherwise
    // announces here, so a status line is never silent.
    if (changed && !label->accessibleName().isEmpty() && QAccessible::isActive()) {
        QAccessibleEvent named(label, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&named);
    }
}

} // namespace a11y
