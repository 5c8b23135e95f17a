#pragma once
// What the rewriter asks about the text it has not been given yet.

class ClosingMarkOracle
{
public:
    virtual ~ClosingMarkOracle() = default;
    // Whether a closing mark comes in the text after the piece being rewritten.
    virtual bool closingMarkAhead() = 0;
};
