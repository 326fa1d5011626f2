// What a correction that the user made after an insertion teaches personal learning: the
// classification of the correction watch, handed unchanged to the runtime-learning commit.
#pragma once

#include "zuv/context/post_insertion_correction.hpp"

namespace zuv::app {

using CorrectionLearning = zuv::CorrectionLearning;

// What the correction watch hands to the dictation.
using ClassifiedCorrection = CorrectionLearning;

}  // namespace zuv::app
