#pragma once
// What the rewriter asks about the text it has not been given yet.

// Whether a closing mark comes in the text that a source has not decoded yet.
enum class Ahead { No, Yes, Unknown };

class ClosingMarkOracle
{
public:
    virtual ~ClosingMarkOracle() = default;
    virtual Ahead closingMarkAhead() = 0;
};
