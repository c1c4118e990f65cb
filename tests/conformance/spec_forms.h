// The instruction forms in which this CPU deliberately behaves unlike the real
// 8086 that recorded the vectors. Each form either rewrites the expectation to
// what this CPU must do, or declares the test not checkable (skipped).
#pragma once

#include "expectation.h"

struct SpecForm {
    const char* form;       // the opcode or form
    const char* behaviour;  // what differs from the chip
    bool (*matches)(const RuleContext& c);
    // Rewrites e; returns false when the outcome cannot be computed from the vector.
    bool (*expect)(const RuleContext& c, Expectation& e);
};

extern const SpecForm SPEC_FORMS[];
extern const int SPEC_FORM_COUNT;

enum class RuleVerdict { CHECK, SKIP };

// Applies every matching form in table order. On SKIP, *skipping_form is the
// form that gave up; touched[i] counts the tests each form applied to.
RuleVerdict apply_spec_forms(const RuleContext& c, Expectation& e, int* skipping_form, long* touched);
