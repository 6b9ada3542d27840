// Where the ten finger buttons (32 x 32) go on res/Finger/FingerHand.png (400 x 190): the
// centre of each finger place (the dashed circle at the end of each finger) in picture
// coordinates, for tags 1..10 from left to right (1..5 on the left hand, 6..10 on the right
// hand). The button's top-left corner is the centre minus (16, 16): tag 1 (16, 68), 2 (50, 36),
// 3 (85, 24), 4 (120, 38), 5 (162, 100), 6 (206, 100), 7 (248, 38), 8 (283, 24), 9 (318, 36),
// 10 (352, 68).
#pragma once

#include <QPoint>
#include <QSize>
#include <array>

namespace art {

constexpr QSize kFingerHandSize{400, 190};
constexpr int kFingerButtonSize = 32;

constexpr std::array<QPoint, 10> kFingerTips{{
    {32, 84},   // 1 left little
    {66, 52},   // 2 left ring
    {101, 40},  // 3 left middle
    {136, 54},  // 4 left index
    {178, 116}, // 5 left thumb
    {222, 116}, // 6 right thumb
    {264, 54},  // 7 right index
    {299, 40},  // 8 right middle
    {334, 52},  // 9 right ring
    {368, 84},  // 10 right little
}};

// Top-left corner of the button for a finger tag 1..10.
constexpr QPoint fingerButtonPos(int tag)
{
    const QPoint c = kFingerTips[static_cast<size_t>(tag - 1)];
    return {c.x() - kFingerButtonSize / 2, c.y() - kFingerButtonSize / 2};
}

} // namespace art
