/*
 * Maps an encoding result to a fixed message; the strings are literals, so the caller must not
 * free them.
 */
#include "codec/Codec.h"

namespace qvx {

const char* EncodeOutcomeText(EncodeOutcome outcome) {
    switch (outcome) {
    case EncodeOutcome::Done:
        return "Encoding complete.";
    case EncodeOutcome::NoPicture:
        return "No picture is open.";
    case EncodeOutcome::NotEightBit:
        return "Sorry, image must be an 8bpp bitmap";
    case EncodeOutcome::WidthNotMultipleOf4:
        return "Sorry, image width must be factor of 4";
    case EncodeOutcome::HeightNotMultipleOf4:
        return "Sorry, image height must be factor of 4";
    case EncodeOutcome::OutOfMemory:
        return "Out of memory.";
    }
    // A value no case names gives an empty string, never null.
    return "";
}

}  // namespace qvx
