#ifndef QVOREX_DETSTATE_H
#define QVOREX_DETSTATE_H

#include <QString>

// What the panel is doing.
enum OpMode { ModeMulti = 0, ModeSnap = 1, ModeMonitor = 2, ModeFetch = 3, ModeIdle = 4 };

// The acquisition status the server reports as GetState value 9.
enum AcqStatus { AcqNoImage = 0, AcqInProgress = 1, AcqNormalEnd = 2, AcqTerminated = 3 };

// Display texts of the GetState values. The tables are fixed texts of the detector and are not
// translated; a value that is no number counts as 0, one outside its table shows "Err.".
namespace DetState {
int toCode(const QString &value);
QString oprText(int code);    // value 0, operation state
QString srvText(int code);    // value 1, server state
QString camText(int code);    // value 2, camera connection
QString acqText(int code);    // value 9, acquisition status
bool isAcqCode(int code);     // code has an entry in the acquisition table
} // namespace DetState

#endif
