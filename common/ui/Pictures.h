// Pictures the programs load by file name from res/ beside them, sharp on screens with more
// than one device pixel per point: beside each picture, `name@2x.ext` and `name@3x.ext` hold the
// same picture at two and three times its size (Qt's high-DPI naming), and the variant for the
// screen is loaded instead, drawn at the 1x size.
#pragma once

#include <QPixmap>
#include <QString>

// The file to load for `path` at the application's device pixel ratio: the largest @Nx variant
// that exists and is not larger than the screens need, else `path` itself.
QString SharpPictureFile(const QString &path);

// The picture at `path` (see SharpPictureFile), with its device pixel ratio set so that it is drawn
// at its 1x size. A BMP has no transparency: its white is its mask colour and drawn transparent,
// so the picture sits on any background. Null when the file is missing or unreadable.
QPixmap LoadSharpPicture(const QString &path);
