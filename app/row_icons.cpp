// Drawn by the windows rather than taken from a style: a style's icons are
// black on some themes and vanish on a dark palette, and "already
// converted" needs one of its own.
#include "row_icons.h"

#include <array>
#include <cmath>
#include <iterator>
#include <numbers>

namespace {

// The right half of a circle, from its top down to its bottom.
std::vector<IconPoint> HalfTurn(IconPoint centre, float radius)
{
    constexpr int Steps = 12;
    std::vector<IconPoint> points;
    for (int step = 0; step <= Steps; ++step) {
        const double angle = std::numbers::pi * (double(step) / Steps - 0.5);
        points.push_back({centre.x + radius * float(std::cos(angle)),
                          centre.y + radius * float(std::sin(angle))});
    }
    return points;
}

std::array<RowIconShape, std::size(AllRowStates)> MakeShapes()
{
    std::vector<IconPoint> turn{{2.5f, 5.5f}, {9.5f, 5.5f}};
    for (const IconPoint point : HalfTurn({10, 9}, 3.5f))
        turn.push_back(point);
    turn.push_back({5, 12.5f});
    std::array<RowIconShape, std::size(AllRowStates)> shapes{};
    shapes[std::size_t(RowState::Converted)] // a tick
        = {0x2e, 0x8b, 0x3e, {{{2, 8.5f}, {5.5f, 12}, {14, 3.5f}}}};
    shapes[std::size_t(RowState::AlreadyConverted)] // an equals sign: nothing had to change
        = {0x3b, 0x78, 0xd8, {{{3, 5.5f}, {13, 5.5f}}, {{3, 10.5f}, {13, 10.5f}}}};
    shapes[std::size_t(RowState::Failed)] // a cross
        = {0xd3, 0x2f, 0x2f, {{{3.5f, 3.5f}, {12.5f, 12.5f}}, {{12.5f, 3.5f}, {3.5f, 12.5f}}}};
    shapes[std::size_t(RowState::NotReached)] // an arrow past the row
        = {0xc7, 0x78, 0x00, {{{2.5f, 8}, {13, 8}}, {{9, 4}, {13, 8}, {9, 12}}}};
    shapes[std::size_t(RowState::PutBack)] // a turn back
        = {0x8e, 0x5b, 0xd6, {{{5.5f, 2.5f}, {2.5f, 5.5f}, {5.5f, 8.5f}}, turn}};
    return shapes;
}

} // namespace

const RowIconShape &ShapeOf(RowState state)
{
    static const std::array<RowIconShape, std::size(AllRowStates)> shapes = MakeShapes();
    return shapes.at(std::size_t(state));
}
