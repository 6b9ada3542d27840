// The shipped pictures: every tree image index has an icon, and the files under res/ load with
// the sizes and frame counts the pages expect.
#include "FingerLayout.h"
#include "TreeIcons.h"

#include <QImageReader>
#include <QRect>
#include <gtest/gtest.h>

// An icon's position in the list is its image index, so the count must match TreeImageCount
// exactly; a missing entry would shift every later icon.
TEST(TreeImageList, EveryIndexHasAnIconAtTreeSizes)
{
    const QList<QIcon> list = art::treeImageList();
    ASSERT_EQ(list.size(), art::TreeImageCount);
    for (int i = 0; i < list.size(); ++i) {
        EXPECT_FALSE(list[i].isNull()) << i;
        // QIcon may return a smaller pixmap than requested but does not enlarge one, so the exact
        // size shows that the picture is big enough.
        EXPECT_EQ(list[i].pixmap(16, 16).size(), QSize(16, 16)) << i;
        EXPECT_EQ(list[i].pixmap(32, 32).size(), QSize(32, 32)) << i;
    }
    // Valid indexes run from 0 to TreeImageCount - 1. The nearest values outside that range must
    // give a null icon.
    EXPECT_TRUE(art::treeIcon(-1).isNull());
    EXPECT_TRUE(art::treeIcon(art::TreeImageCount).isNull());
    EXPECT_FALSE(art::applicationIcon().pixmap(256, 256).isNull());
    EXPECT_FALSE(art::trayIcon().pixmap(22, 22).isNull());
}

struct PictureCase
{
    const char *file;
    QSize size;
    int frames;
};

class ShippedPicture : public ::testing::TestWithParam<PictureCase>
{
};

TEST_P(ShippedPicture, LoadsWithItsSize)
{
    // The directory is a compile-time string literal joined to the path, so the pictures are read
    // from the source tree and not from an installed copy.
    QImageReader reader(QStringLiteral(TOKEN_SOURCE_DIR "/data/res/") + QString::fromLatin1(GetParam().file));
    EXPECT_EQ(reader.size(), GetParam().size);
    int frames = 0;
    QImage frame;
    // Each read moves on to the next frame and fails after the last one. A still picture therefore
    // counts 1, an animation its full number, and a file that cannot be read 0, with the reader's
    // error text printed on a mismatch.
    while (reader.read(&frame))
        ++frames;
    EXPECT_EQ(frames, GetParam().frames) << reader.errorString().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Res, ShippedPicture,
                         ::testing::Values(PictureCase{"top_img.jpg", {674, 85}, 1},
                                           PictureCase{"Finger/FingerOK.png", {100, 100}, 1},
                                           PictureCase{"Finger/FingerError.png", {100, 100}, 1},
                                           PictureCase{"Finger/FingerDemo.gif", {100, 100}, 20},
                                           PictureCase{"Finger/FingerHand.png", {400, 190}, 1},
                                           PictureCase{"Finger/F1.bmp", {32, 32}, 1},
                                           PictureCase{"Finger/F2.bmp", {32, 32}, 1},
                                           PictureCase{"FingerVein/FingerOK.png", {100, 100}, 1},
                                           PictureCase{"FingerVein/FingerError.png", {100, 100}, 1},
                                           PictureCase{"FingerVein/FingerDemo.gif", {100, 100}, 20},
                                           PictureCase{"FingerVein/F1.bmp", {32, 32}, 1},
                                           PictureCase{"FingerVein/F2.bmp", {32, 32}, 1}));

TEST(FingerLayout, ButtonsLieInsideTheHandPictureWithoutOverlapping)
{
    const QRect picture(QPoint(0, 0), art::kFingerHandSize);
    for (int tag = 1; tag <= 10; ++tag) {
        const QRect button(art::fingerButtonPos(tag), QSize(art::kFingerButtonSize, art::kFingerButtonSize));
        EXPECT_TRUE(picture.contains(button)) << tag;
        // Tag 1 has no predecessor. Each later button is compared with its direct neighbour only,
        // and must start further right without touching it.
        if (tag > 1) {
            const QRect previous(art::fingerButtonPos(tag - 1),
                                 QSize(art::kFingerButtonSize, art::kFingerButtonSize));
            EXPECT_FALSE(button.intersects(previous)) << tag;
            EXPECT_GT(button.left(), previous.left()) << "left to right at " << tag;
        }
    }
}
