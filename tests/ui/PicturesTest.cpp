// The pictures under res/ on a screen with two device pixels per point (QT_SCALE_FACTOR=2, set
// for this program): the 2x variant beside each picture is loaded and drawn at the 1x size, the
// animated invitation included; a picture without variants keeps its own file.
#include "common/ui/Pictures.h"

#include <QApplication>
#include <QLabel>
#include <QMovie>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QString kRes = QStringLiteral(TOKEN_SOURCE_DIR "/data/res/");

TEST(SharpPictures, TwiceTheScreenLoadsTheTwoTimesVariants)
{
    ASSERT_EQ(qApp->devicePixelRatio(), 2.0) << "run with QT_SCALE_FACTOR=2";
    struct Case
    {
        const char *file;
        QSize size; // in points
    };
    const Case cases[] = {{"top_img.jpg", {674, 85}},          {"Finger/FingerHand.png", {400, 190}},
                          {"Finger/FingerOK.png", {100, 100}}, {"FingerVein/FingerError.png", {100, 100}},
                          {"Finger/F1.bmp", {32, 32}},         {"FingerVein/F2.bmp", {32, 32}}};
    for (const Case &c : cases) {
        const QString path = kRes + QLatin1String(c.file);
        EXPECT_TRUE(SharpPictureFile(path).contains(QLatin1String("@2x."))) << c.file;
        const QPixmap picture = LoadSharpPicture(path);
        ASSERT_FALSE(picture.isNull()) << c.file;
        EXPECT_EQ(picture.devicePixelRatio(), 2.0) << c.file;
        EXPECT_EQ(picture.size(), c.size * 2) << c.file;
        EXPECT_EQ(picture.deviceIndependentSize().toSize(), c.size) << c.file;
    }
    // The marks keep their white ground transparent at 2x too.
    const QImage mark = LoadSharpPicture(kRes + QStringLiteral("Finger/F1.bmp")).toImage();
    EXPECT_EQ(mark.pixelColor(0, 0).alpha(), 0);
}

TEST(SharpPictures, AnimationRunsAtTwiceTheSizeInTheSameRoom)
{
    for (const char *kind : {"Finger", "FingerVein"}) {
        const QString file = SharpPictureFile(kRes + QLatin1String(kind) + QStringLiteral("/FingerDemo.gif"));
        ASSERT_TRUE(file.endsWith(QLatin1String("FingerDemo@2x.gif"))) << file.toStdString();
        QMovie movie(file);
        ASSERT_TRUE(movie.jumpToFrame(0));
        EXPECT_EQ(movie.currentPixmap().size(), QSize(200, 200)) << kind;
        EXPECT_EQ(movie.currentPixmap().devicePixelRatio(), 2.0) << kind;
        QLabel label;
        label.setMovie(&movie);
        movie.start();
        EXPECT_EQ(label.sizeHint(), QSize(100, 100)) << kind;
    }
}

TEST(SharpPictures, PictureWithoutVariantsKeepsItsFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("plain.png"));
    QImage image(10, 10, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(path));
    EXPECT_EQ(SharpPictureFile(path), path);
    const QPixmap picture = LoadSharpPicture(path);
    EXPECT_EQ(picture.devicePixelRatio(), 1.0);
    EXPECT_EQ(picture.size(), QSize(10, 10));
    EXPECT_TRUE(LoadSharpPicture(dir.filePath(QStringLiteral("missing.png"))).isNull());
}

} // namespace
