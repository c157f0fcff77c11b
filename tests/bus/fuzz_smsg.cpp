// libFuzzer target: the bus line parser and the node's receive path (challenge, acknowledgement,
// then request lines cut at the read limit, decoded and dispatched) on arbitrary bytes.
#include "Corva.h"
#include "KeyFile.h"
#include "SMsg.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Field relations every parse must keep, whatever the line.
void checkFields(const SMsg &msg)
{
    check(msg.kind >= SMsg::Request && msg.kind <= SMsg::NotMsg);
    check(msg.cmdId >= 0 && msg.cmdId <= 39);
    check(msg.prmList.join(QLatin1Char(' ')) == msg.prm || msg.kind == SMsg::NotMsg);
    check(msg.from.contains(QLatin1Char('.')) ? msg.from == msg.fromNode + QLatin1Char('.') + msg.fromSub
                                              : msg.from == msg.fromNode && msg.fromSub.isEmpty());
    if (msg.kind != SMsg::NotMsg) {
        check(!msg.cmd.isEmpty());
        check(msg.to.contains(QLatin1Char('.')) ? msg.to == msg.toNode + QLatin1Char('.') + msg.toSub
                                                : msg.to == msg.toNode && msg.toSub.isEmpty());
        check(!msg.to.contains(QLatin1Char(' ')) && !msg.cmd.contains(QLatin1Char(' ')));
        check((msg.kind == SMsg::Reply) == msg.cmd.startsWith(QLatin1Char('@')));
        check((msg.kind == SMsg::Event) == msg.cmd.startsWith(QLatin1Char('_')));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));

    SMsg whole;
    whole.parse(SMsg::decode(bytes));
    checkFields(whole);
    const QByteArray answer = SMsg::answerLine(whole, whole.prm);
    check(answer.endsWith('\n'));

    // The node without a connection: answers are dropped, signals go nowhere.
    static Corva node(QStringLiteral("127.0.0.1"), QStringLiteral("1"), QStringLiteral("/nonexistent/fuzz"),
                      QStringLiteral("qVorex"));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    const QByteArray challengeLine = Corva::takeLine(buffer);
    KeyFile::select({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, KeyFile::challengeOf(challengeLine));
    int lines = 0;
    while (Corva::lineWaiting(buffer)) {
        const QByteArray line = Corva::takeLine(buffer);
        check(line.size() <= Corva::MaxLineBytes);
        if (lines++ == 0)
            continue; // the acknowledgement
        SMsg msg;
        msg.parse(SMsg::decode(line));
        checkFields(msg);
        node.handleLine(line);
    }
    return 0;
}
