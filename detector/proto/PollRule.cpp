/*
 * Turns exposure times into poll intervals and maps the inputs of one poll to a Step. Nothing is
 * remembered between calls, so the mode in the returned Step has to be the input of the next poll.
 * A snap that wants its image moves on to ModeFetch, which decide() itself never leaves.
 */
#include "PollRule.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace PollRule {

int timerMsec(double msec)
{
    if (!(msec > 0)) // also NaN
        return 0;
    // Converting a double outside the range of int is undefined, so large values are caught before
    // the cast.
    if (msec >= double(INT_MAX))
        return INT_MAX;
    return int(msec);
}

int firstInterval(OpMode op, double expMsec)
{
    return timerMsec(op == ModeMonitor ? expMsec * 0.5 : expMsec);
}

double laterInterval(OpMode op, double expMsec)
{
    // An exposure of 5000 gives 500 for a snap, but 2500 cut to 1000 when monitoring.
    const double t = (op == ModeMonitor) ? expMsec * 0.5 : expMsec / 10.0;
    return std::min(1000.0, t);
}

Step decide(OpMode mode, int acqStatus, bool getAfterSnap, bool startRefused)
{
    Step s;
    s.mode = mode;
    const bool starting = mode == ModeSnap || mode == ModeMulti || mode == ModeMonitor;
    s.fetchImage = (mode == ModeMonitor) && !startRefused;
    // Tested before the refusal, so a refused start also keeps polling until the exposure in
    // progress is over.
    if (acqStatus == AcqInProgress) {
        s.again = true;
        return s;
    }
    if (startRefused && starting) {
        s.fetchImage = false;
        s.mode = ModeIdle;
        s.idle = true;
        s.end = End::Refused;
        return s;
    }
    switch (mode) {
    case ModeSnap:
        if (acqStatus != AcqNormalEnd) {
            // Terminated, or no image at all: whatever the server holds belongs to an earlier exposure.
            s.mode = ModeIdle;
            s.idle = true;
            s.end = End::NotNormal;
        } else if (getAfterSnap) {
            s.fetchImage = true;
            s.mode = ModeFetch;
            s.again = true;
        } else {
            s.mode = ModeIdle;
            s.idle = true;
        }
        break;
    case ModeFetch:
        s.again = true;
        break;
    case ModeMulti:
        s.mode = ModeIdle;
        s.idle = true;
        break;
    case ModeIdle:
        s.idle = true;
        break;
    case ModeMonitor:
        break;
    }
    return s;
}

} // namespace PollRule
