#ifndef QVOREX_POLLRULE_H
#define QVOREX_POLLRULE_H

#include "DetState.h"

// When the panel asks the detector for its state again, and what one poll decides.
namespace PollRule {

// A time in msec as a timer interval: truncated toward zero, never negative, never beyond int.
int timerMsec(double msec);

// The first poll after a start: the whole exposure (snap, multi) or half of it (monitor).
int firstInterval(OpMode op, double expMsec);
// Every later poll: a tenth of the exposure (snap, multi) or half of it (monitor), at most 1000.
double laterInterval(OpMode op, double expMsec);

// Why a step ended the operation, for the log line that says so.
enum class End {
    None,      // still running, or ended as expected
    NotNormal, // the exposure ended with another status than "Normal End": no image is fetched
    Refused,   // the detector refused the start with an "E" reply
};

struct Step
{
    bool fetchImage = false; // request the newest image
    bool again = false;      // send GetState and re-arm the timer
    bool idle = false;       // the operation ended: clear getAfterSnap and busy
    OpMode mode = ModeIdle;  // mode after the step
    End end = End::None;
};

// One poll: the panel's mode, the last reported acquisition status of the running start, whether
// the running snap wants its image and whether the detector refused the start. Only an exposure
// that ended with "Normal End" has an image of its own to fetch; a refused start fetches nothing
// and ends as soon as the detector reports it is not exposing.
Step decide(OpMode mode, int acqStatus, bool getAfterSnap, bool startRefused = false);

} // namespace PollRule

#endif
