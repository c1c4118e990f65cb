// The instruction forms in which this CPU deliberately behaves unlike the real
// 8086 that recorded the vectors. Each form either rewrites the expectation to
// what this CPU must do, or declares the test not checkable (skipped).
#pragma once

#include "expectation.h"

struct ChipDifference {
    const char* form;       // the opcode or form
    const char* behaviour;  // what differs from the chip
    bool (*matches)(const RuleContext& c);
    // Rewrites e; returns false when the outcome cannot be computed from the vector.
    bool (*expect)(const RuleContext& c, Expectation& e);
};

extern const ChipDifference CHIP_DIFFERENCES[];
extern const int CHIP_DIFFERENCE_COUNT;

enum class RuleVerdict { CHECK, SKIP };

// Applies every matching form in table order. On SKIP, *skipping_form is the
// form that gave up; touched[i] counts the tests each form applied to.
RuleVerdict apply_chip_differences(const RuleContext& c, Expectation& e, int* skipping_form, long* touched);
