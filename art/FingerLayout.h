// Where the ten finger buttons (32 x 32) go on res/Finger/FingerHand.png (400 x 190): the
// centre of each finger tip in picture coordinates, for tags 1..10 from left to right
// (1..5 on the left hand, 6..10 on the right hand).
#pragma once

#include <QPoint>
#include <QSize>
#include <array>

namespace art {

constexpr QSize kFingerHandSize{400, 190};
constexpr int kFingerButtonSize = 32;

constexpr std::array<QPoint, 10> kFingerTips{{
    {34, 82},
    {68, 54},
    {102, 42},
    {136, 56},
    {180, 120}, // left hand: little .. thumb
    {220, 120},
    {264, 56},
    {298, 42},
    {332, 54},
    {366, 82}, // right hand: thumb .. little
}};

// Top-left corner of the button for a finger tag 1..10.
constexpr QPoint fingerButtonPos(int tag)
{
    const QPoint c = kFingerTips[static_cast<size_t>(tag - 1)];
    return {c.x() - kFingerButtonSize / 2, c.y() - kFingerButtonSize / 2};
}

} // namespace art
