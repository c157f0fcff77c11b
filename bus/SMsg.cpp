#include "SMsg.h"

#include "CmdTable.h"

namespace {

// Splits "node.sub" at its first "."; no "." leaves the sub-name empty.
void splitName(const QString &name, QString &node, QString &sub)
{
    const int dot = name.indexOf(QLatin1Char('.'));
    if (dot < 0) {
        node = name;
    } else {
        node = name.left(dot);
        sub = name.mid(dot + 1);
    }
}

// True when simplifying would change nothing: no white space at the ends, none but single blanks inside.
bool isSimplified(const QString &text)
{
    const int n = text.size();
    const QChar *c = text.constData();
    for (int i = 0; i < n; ++i) {
        if (c[i].isSpace() && (c[i] != QLatin1Char(' ') || i == 0 || i == n - 1 || c[i - 1] == QLatin1Char(' ')))
            return false;
    }
    return true;
}

} // namespace

int SMsg::parse(const QString &line)
{
    from.clear();
    fromNode.clear();
    fromSub.clear();
    to.clear();
    toNode.clear();
    toSub.clear();
    cmd.clear();
    prm.clear();
    prmList.clear();
    cmdId = UndefinedCmd;

    // Lines from the node's socket come simplified already; copying is then only a reference.
    const QString text = isSimplified(line) ? line : line.simplified();
    const int gt = text.indexOf(QLatin1Char('>'));
    if (gt < 0) {
        kind = NotMsg;
        prm = text;
        return kind;
    }
    const int blank = text.indexOf(QLatin1Char(' '));
    if (blank >= 0 && blank < gt) {
        // A sender with white space in it is outside the line format: the line is not a
        // message, so it is never acted on (and never answered to a misread sender).
        kind = NotMsg;
        prm = text;
        return kind;
    }
    from = text.left(gt);
    splitName(from, fromNode, fromSub);
    if (blank < 0) {
        kind = NotMsg;
        prm = text.mid(gt + 1);
        return kind;
    }
    to = text.mid(gt + 1, blank - gt - 1);
    splitName(to, toNode, toSub);

    const int cmdStart = blank + 1;
    const int next = text.indexOf(QLatin1Char(' '), cmdStart);
    if (next < 0) {
        cmd = text.mid(cmdStart);
    } else {
        cmd = text.mid(cmdStart, next - cmdStart);
        prm = text.mid(next + 1);
        prmList = prm.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    const QChar first = cmd.isEmpty() ? QChar() : cmd.at(0);
    if (first == QLatin1Char('_'))
        kind = Event;
    else if (first == QLatin1Char('@'))
        kind = Reply;
    else
        kind = Request;
    findCmd();
    return kind;
}

void SMsg::findCmd()
{
    cmdId = cmdIdOf(cmd);
}

QByteArray SMsg::answerLine(const SMsg &request, const QString &text)
{
    QString line;
    line.reserve(request.to.size() + request.from.size() + request.cmd.size() + text.size() + 5);
    line += request.to;
    line += QLatin1Char('>');
    line += request.from;
    line += QLatin1String(" @");
    line += request.cmd;
    if (!text.isEmpty()) {
        line += QLatin1Char(' ');
        line += text;
    }
    line += QLatin1Char('\n');
    return line.toLatin1();
}

QByteArray SMsg::eventLine(const QString &nodeName, const QString &text)
{
    const QString body = text.startsWith(QLatin1Char('_')) ? text.mid(1) : text;
    return (nodeName + QLatin1String(">System _") + body + QLatin1Char('\n')).toLatin1();
}

QString SMsg::decode(const QByteArray &bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(bytes.constData(), nul < 0 ? bytes.size() : nul);
}
