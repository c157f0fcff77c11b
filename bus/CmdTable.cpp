/*
 * Turns a command word into a command id and builds the answers to help requests, all from one
 * constant table that pairs each name with its id and help text. A word is first resolved to its
 * row by a linear search, and that row then gives either the id or the help text. A word that is
 * not found travels as row -1, which becomes UndefinedCmd on the id path and an empty string on
 * the help path. The table is never written to, so the lookups need no setup call and may come in
 * any order.
 */
#include "CmdTable.h"

#include <QLatin1String>

// The extra last row, with its empty name and UndefinedCmd, lies at index CmdRows, outside the
// range that the searches and the help bounds check accept. A new command therefore needs CmdRows
// raised along with its row, and the closing row must stay last.
const CmdEntry cmdTable[CmdRows + 1] = {
    {"Help", CmdHelp, "Help : Show list of commands or show help message of each command."},
    {"IsBusy", CmdIsBusy, "IsBusy : Answer if is busy or not by 1 or 0."},
    {"GetState", CmdGetState, "GetState : Get Status of Vorex."},
    {"ClearError", CmdClearError, "ClearError : Clear Error."},
    {"Restart", CmdRestart, "Restart : Restart."},
    {"Raw", CmdRaw, "Raw [cmd] [prm] : Send Command and Paramenter to server."},
    {"SetExpTime", CmdSetExpTime, "SetExpTime [time(msec)] : Set Exposure time."},
    {"GetExpTime", CmdGetExpTime, "GetExpTime : Return Exposure time im msec."},
    {"SetExpInterval", CmdSetExpInterval, "SetExpInterval [time(msec)] : Set Interval time."},
    {"GetExpInterval", CmdGetExpInterval, "GetExpInterval : Return Interval time im msec."},
    {"SetNumFrame", CmdSetNumFrame, "SetNumFrame : Set Number of Frames."},
    {"GetNumFrame", CmdGetNumFrame, "GetNumFrame : Return Number of Frames."},
    {"SetTempImgPath", CmdSetTempImgPath, "SetTempImgPath [path] : Set path where image files saved on server"},
    {"GetTempImgPath", CmdGetTempImgPath, "GetTempImgPath : Get path where image files saved on server"},
    {"SetBaseName", CmdSetBaseName, "SetBaseName [path] : Set base file name to save the image got from server"},
    {"GetBaseName", CmdGetBaseName, "GetBaseName : Get base file name to save the image got from server"},
    {"SetCoreName", CmdSetCoreName,
     "SetCoreName [path] : Set core file name (without path) to save the image got from server"},
    {"GetCoreName", CmdGetCoreName,
     "GetCoreName : Get core file name (without path) to save the image got from server"},
    {"SetExt", CmdSetExt, "SetExt [num] : Set extention of file name to save the image got from server"},
    {"GetExt", CmdGetExt, "GetExt : Get extention of file name to save the image got from server"},
    {"SetStorageMode", CmdSetStorageMode, "SetStorageMode [mode No.] : Set Storage Mode. 0:HDD, 1:MEM"},
    {"GetStorageMode", CmdGetStorageMode, "GetStorageMode : Get Storage Mode. 0:HDD, 1:MEM"},
    {"SetAcqMode", CmdSetAcqMode,
     "SetAcqMode [mode No.] : Set Acq Mode. 0:Fix Time, 1:Start w Trig., 2:Cont. w. Trig, 3:Gated Trig. "
     "4:Fix Time 2, 5:Cont. w. Trig 2"},
    {"GetAcqMode", CmdGetAcqMode,
     "GetAcqMode : Get Acq Mode. 0:Fix Time, 1:Start w Trig., 2:Cont. w. Trig, 3:Gated Trig. "
     "4:Fix Time 2, 5:Cont. w. Trig 2"},
    {"SetImageMode", CmdSetImageMode,
     "SetImageMode [mode No.] : Set Image Mode. 0:Zero D.T. 16bit, 1:31bit, 2:Defferential, 3:2 set of 16bit"},
    {"GetImageMode", CmdGetImageMode,
     "GetImageMode : Get Image Mode. 0:Zero D.T. 16bit, 1:31bit, 2:Defferential, 3:2 set of 16bit"},
    {"SetBinMode", CmdSetBinMode, "SetBinMode [mode No.] : Set Bin Mode. 0:1x1, 2:2x2, 3:3x3"},
    {"GetBinMode", CmdGetBinMode, "GetBinMode : Get Bin Mode. 0:1x1, 2:2x2, 3:3x3"},
    {"SetOutMode", CmdSetOutMode, "SetOutMode [mode No.] : Set Out Mode. 0:Integer, 1:Float"},
    {"GetOutMode", CmdGetOutMode, "GetOutMode : Get Out Mode. 0:Integer, 1:Float"},
    {"Snap", CmdSnap,
     "Snap [exp time(msec)] [get Image After Snap (1/0)] : Get a snap shot image.\n"
     " [exp time] and [get image after snap] can be omitted. After snap, the number of frames are set to 1."},
    {"GetImage", CmdGetImage, "GetImage : Get a image from server"},
    {"StartAcq", CmdStartAcq, "StartAcq : Start acquisition"},
    {"StopAcq", CmdStopAcq, "StopAcq : Stop acquisition"},
    {"Monitor", CmdMonitor, "Monitor : Start monitor"},
    {"SetThSetup", CmdSetThSetup, "SetThSetup [num] : Set Bin Threshold"},
    {"GetThSetup", CmdGetThSetup, "GetThSetup : Get Bin Threshold"},
    {"SetTime", CmdSetTime, "SetTime [time(msec)] : Set exposure time."},
    {"GetValue", CmdGetValue, "GetValue : Return a value calculated from a latest image."},
    {"", UndefinedCmd, ""},
};

// The match is exact and case-sensitive: "GetState" gives row 2, "getstate" gives -1. Were a name
// entered twice, the first row would win.
int cmdIndex(const QString &name)
{
    // Stopping before the closing row keeps an empty name from matching it, so that too gives -1.
    for (int row = 0; row < CmdRows; ++row) {
        if (name == QLatin1String(cmdTable[row].name))
            return row;
    }
    return -1;
}

// Accepts the -1 of a failed search directly, so callers need not test for it first.
QString cmdHelp(int row)
{
    if (row < 0 || row >= CmdRows)
        return QString();
    // Read as Latin-1, so UTF-8 text beyond ASCII would come out garbled. The text may hold a line
    // break, as the one for Snap does.
    return QString::fromLatin1(cmdTable[row].help);
}

int cmdIdOf(const QString &word)
{
    const int row = cmdIndex(word);
    // The id comes from the row's own field, so the table's order need not follow the numbering of
    // the ids.
    return row < 0 ? UndefinedCmd : cmdTable[row].id;
}

QString cmdList()
{
    // Built once: the table never changes.
    static const QString list = [] {
        QStringList names;
        for (int row = 0; row < CmdRows; ++row)
            names << QLatin1String(cmdTable[row].name);
        // No name contains a space, so the list can be split back into names.
        return names.join(QLatin1Char(' '));
    }();
    return list;
}

QString helpAnswer(const QStringList &prmList)
{
    if (prmList.isEmpty())
        return cmdList();
    // Only the first parameter counts: "GetState IsBusy" gives the help of GetState alone, and an
    // unknown word gives an empty answer, not the list.
    return cmdHelp(cmdIndex(prmList.first()));
}
