#pragma once

#include "Box.h"

namespace corvane {

// Puts a box straight into a phase, so that each key can be tried in each phase.
struct BoxProbe {
    static void setPhase(Box& box, Box::Phase phase) { box.setPhase(std::move(phase)); }
    static void setAnswer(Box& box, const QString& answer) { box.setAnswer(answer); }
};

} // namespace corvane
