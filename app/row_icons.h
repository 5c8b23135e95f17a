#pragma once
// The icon a row shows for its result, as shapes that any painter draws:
// lines through points on a 16 by 16 grid, with a round pen of one colour.
// Mid-tone colours show on light and dark lists alike.

#include "session.h"

#include <cstdint>
#include <vector>

struct IconPoint {
    float x, y;
};

struct RowIconShape {
    std::uint8_t red = 0, green = 0, blue = 0;
    // Each an open line through its points; none for a row without a result.
    std::vector<std::vector<IconPoint>> strokes;
};

inline constexpr float RowIconGrid = 16;
inline constexpr float RowIconPenWidth = 2.2f;

const RowIconShape &ShapeOf(RowState state);
