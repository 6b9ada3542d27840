#include "MonitorShell.h"

#include <QMenu>

namespace monitor {

MonitorShell::MonitorShell() = default;

// A derived shell has already let go of the menu's place on the icon; the menu goes last.
MonitorShell::~MonitorShell() = default;

QMenu *MonitorShell::Menu()
{
    if (!menu_) {
        menu_ = std::make_unique<QMenu>();
        menu_->setObjectName(QStringLiteral("PopupMenu"));
        SetMenu(menu_.get());
    }
    return menu_.get();
}

void MonitorShell::ClearMenu()
{
    if (menu_)
        menu_->clear();
}

} // namespace monitor
