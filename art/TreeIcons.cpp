/*
 * Builds icons from PNG files in the Qt resources, one file per pixel size. The icon functions end
 * in iconFromSizes, which registers the resources and then adds the sizes it finds; treeIcon first
 * turns an index into a picture name through kTreeNames, and treeImageList calls it for each index
 * in order, so list positions match TreeImage. The only state kept is that registration has run.
 */
#include "TreeIcons.h"

#include <QFile>

// Q_INIT_RESOURCE must run outside any namespace.
static void initTokenResources()
{
    // The macro declares an external function where it is used; inside a namespace that
    // declaration would name a different symbol and the link would fail.
    Q_INIT_RESOURCE(resources);
}

namespace art {

namespace {

// Picture name of each tree image index.
constexpr const char *kTreeNames[TreeImageCount] = {"usbkey",
                                                    "container",
                                                    "container-open",
                                                    "certificate",
                                                    "key",
                                                    "private-key",
                                                    "root-certificate",
                                                    "intermediate-certificate",
                                                    "sysinfo",
                                                    "fingerprint-key",
                                                    "lock",
                                                    "rename",
                                                    "unlock",
                                                    "keylist",
                                                    "error",
                                                    "information",
                                                    "valid",
                                                    "warning",
                                                    "fingerprint",
                                                    "usbkey",
                                                    "usbkey",
                                                    "usbkey",
                                                    "remote-unlock",
                                                    "fingervein"};

QIcon iconFromSizes(const char *name, std::initializer_list<int> sizes)
{
    // Has to come before the exists test, which finds only registered resources.
    initResources();
    QIcon icon;
    for (int s : sizes) {
        const QString path = QStringLiteral(":/tokendesk/icons/%1_%2.png").arg(QLatin1String(name)).arg(s);
        // A size without a picture is left out; if none is found the icon stays null.
        if (QFile::exists(path))
            icon.addFile(path, QSize(s, s));
    }
    return icon;
}

} // namespace

void initResources()
{
    // A local static is initialized once, even with several threads calling. The comma gives the
    // void call a value to store.
    static const bool done = (initTokenResources(), true);
    (void)done;
}

QList<QIcon> treeImageList()
{
    QList<QIcon> list;
    for (int i = 0; i < TreeImageCount; ++i)
        list << treeIcon(i);
    return list;
}

QIcon treeIcon(int index)
{
    // Guards the array access: -1 and 24 both give a null icon.
    if (index < 0 || index >= TreeImageCount)
        return {};
    return iconFromSizes(kTreeNames[index], {16, 24, 32, 48});
}

QIcon applicationIcon()
{
    return iconFromSizes("app-icon", {16, 24, 32, 48, 64, 128, 256});
}

QIcon trayIcon()
{
    return iconFromSizes("tray-icon", {16, 22, 24, 32, 48, 64});
}

} // namespace art
