#ifndef QVOREX_CMDTABLE_H
#define QVOREX_CMDTABLE_H

#include <QString>
#include <QStringList>

// Command numbers of the node's bus commands. The numbers are fixed on the bus;
// they are not the order of the rows in cmdTable.
enum CmdId : int {
    CmdHelp = 0,
    CmdIsBusy = 1,
    CmdGetState = 2,
    CmdClearError = 3,
    CmdRestart = 4,
    CmdSetExpTime = 5,
    CmdGetExpTime = 6,
    CmdSetExpInterval = 7,
    CmdGetExpInterval = 8,
    CmdSetNumFrame = 9,
    CmdGetNumFrame = 10,
    CmdSetTempImgPath = 11,
    CmdGetTempImgPath = 12,
    CmdSetBaseName = 13,
    CmdGetBaseName = 14,
    CmdSetCoreName = 15,
    CmdGetCoreName = 16,
    CmdSetExt = 17,
    CmdGetExt = 18,
    CmdSnap = 19,
    CmdGetImage = 20,
    CmdSetStorageMode = 21,
    CmdGetStorageMode = 22,
    CmdSetAcqMode = 23,
    CmdGetAcqMode = 24,
    CmdSetImageMode = 25,
    CmdGetImageMode = 26,
    CmdSetBinMode = 27,
    CmdGetBinMode = 28,
    CmdSetOutMode = 29,
    CmdGetOutMode = 30,
    CmdMonitor = 31,
    CmdSetThSetup = 32,
    CmdGetThSetup = 33,
    CmdStartAcq = 34,
    CmdStopAcq = 35,
    CmdRaw = 36,
    CmdSetTime = 37,
    CmdGetValue = 38,
    UndefinedCmd = 39
};

// One row of the command table: the word on the bus, its number and its help text.
struct CmdEntry
{
    const char *name;
    int id;
    const char *help;
};

// Number of command rows; cmdTable holds one more, the end row (empty name, UndefinedCmd).
constexpr int CmdRows = 39;

// The rows in the order of the "Help" listing, then the end row. Constant-initialised,
// so it is complete before any code runs.
extern const CmdEntry cmdTable[CmdRows + 1];

// Zero-based row whose name equals the word exactly (case-sensitive), or -1.
int cmdIndex(const QString &name);

// Help text of a row, or the empty text for a row outside 0..CmdRows-1.
QString cmdHelp(int row);

// Number of the command named by the word, or UndefinedCmd.
int cmdIdOf(const QString &word);

// The names of all rows in row order, separated by single blanks.
QString cmdList();

// The answer text to "Help" with the given parameter words: the command list when there are
// none, otherwise the help text of the row named by the first word (empty when none is).
QString helpAnswer(const QStringList &prmList);

#endif
