// The Japanese catalogue: every text of the .ts is finished, keeps its placeholders and markup,
// and the catalogue embedded in the program returns exactly what the .ts says.

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

struct TsMessage
{
    QString context;
    QString source;
    QString translation;
    QString type; // the translation's type attribute: empty when finished
};

// Reads every message of the catalogue's source file; an XML error is reported through `error`.
QVector<TsMessage> readTs(const QString &path, QString *error)
{
    QVector<TsMessage> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open ") + path;
        return out;
    }
    QXmlStreamReader xml(&f);
    QString context;
    TsMessage msg;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const auto name = xml.name();
        if (name == QLatin1String("context")) {
            context.clear();
        } else if (name == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (name == QLatin1String("message")) {
            msg = TsMessage{context, QString(), QString(), QString()};
        } else if (name == QLatin1String("source")) {
            msg.source = xml.readElementText();
        } else if (name == QLatin1String("translation")) {
            msg.type = xml.attributes().value(QLatin1String("type")).toString();
            msg.translation = xml.readElementText();
            out.append(msg);
        }
    }
    if (xml.hasError())
        *error = xml.errorString();
    return out;
}

QStringList placeholders(const QString &s)
{
    QStringList out;
    auto it = QRegularExpression(QStringLiteral("%L?\\d+")).globalMatch(s);
    while (it.hasNext())
        out << it.next().captured();
    out.sort();
    return out;
}

QStringList tags(const QString &s)
{
    QStringList out;
    auto it = QRegularExpression(QStringLiteral("<[^<>]*>")).globalMatch(s);
    while (it.hasNext())
        out << it.next().captured();
    return out;
}

// The letter or digit a text underlines (after a single "&"), upper case; empty when it has none.
QString mnemonicOf(const QString &s)
{
    for (int i = 0; i + 1 < s.size(); ++i) {
        if (s[i] != QLatin1Char('&'))
            continue;
        if (s[i + 1] == QLatin1Char('&')) {
            ++i;
            continue;
        }
        // "& " is an ampersand in a caption, not a mnemonic.
        if (s[i + 1].isLetterOrNumber())
            return QString(s[i + 1]).toUpper();
    }
    return QString();
}

bool hasJapanese(const QString &s)
{
    for (const QChar c : s) {
        const ushort u = c.unicode();
        if ((u >= 0x3040 && u <= 0x30ff) || (u >= 0x4e00 && u <= 0x9fff))
            return true;
    }
    return false;
}

QString msgId(const TsMessage &m)
{
    return m.context + QStringLiteral(" / \"") + m.source + QLatin1Char('"');
}

} // namespace

class TestCatalogue : public QObject
{
    Q_OBJECT

private:
    QTranslator translator;
    QVector<TsMessage> messages;

private slots:
    void initTestCase();
    void translated_data();
    void translated();
    void keptAsWritten_data();
    void keptAsWritten();
    void tsComplete();
    void embeddedMatchesTs();
};

void TestCatalogue::initTestCase()
{
    QVERIFY2(translator.load(QStringLiteral(":qVorex_ja_JP")), "the embedded catalogue does not load");
    QString error;
    messages = readTs(QStringLiteral(QVOREX_TS_PATH), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(!messages.isEmpty());
}

// Representative texts of every window and of the code: each comes back in Japanese.
void TestCatalogue::translated_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::newRow("main window title") << "Body" << "qVorex (Corva driver for Vorex)";
    QTest::newRow("main window button") << "Body" << "Show &Que";
    QTest::newRow("bus key file") << "Corva" << "Cannot open [%1.key]";
    QTest::newRow("panel group") << "aVorex" << "Server Connection";
    QTest::newRow("panel button") << "aVorex" << "&Single";
    QTest::newRow("panel tool tip") << "aVorex" << "<html><head/><body><p>Take 1 image.</p></body></html>";
    QTest::newRow("panel combo entry") << "aVorex" << "Cont. Exp. w. Trig.";
    QTest::newRow("panel port label") << "aVorex" << "Server Command Port Connected";
    QTest::newRow("panel question title") << "aVorex" << "Making Sure";
    QTest::newRow("panel question")
        << "aVorex" << "Go On Monitoring while the exposuretime (%1) is less than %2 msec.";
    QTest::newRow("panel question button") << "aVorex" << "&Yes";
    QTest::newRow("panel log") << "aVorex" << "Error: the image could not be saved to %1: %2";
    QTest::newRow("viewer title") << "GVBase" << "Vorex Image";
    QTest::newRow("viewer output choice") << "GVBase" << "&Processed";
    QTest::newRow("viewer file filter") << "GVBase" << "Image File (*.img)";
    QTest::newRow("viewer log") << "GVBase" << "Data Size %1 is less than expected %2 (%3x%4) : DataType = %5";
    QTest::newRow("colour bar") << "cBarCtrl" << "Color Type";
}

void TestCatalogue::translated()
{
    QFETCH(QString, context);
    QFETCH(QString, source);
    const QString t = translator.translate(context.toUtf8().constData(), source.toUtf8().constData());
    QVERIFY2(hasJapanese(t), qPrintable(QStringLiteral("not Japanese: ") + t));
    QCOMPARE(placeholders(t), placeholders(source));
}

// Texts that are values, style sheets or protocol rather than words: translating them would change
// what the program does (the default file base name, a field's colour, the bus login line).
void TestCatalogue::keptAsWritten_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::newRow("bus login line") << "Corva" << "%1 %2\n";
    QTest::newRow("default base name") << "aVorex" << "testImage";
    QTest::newRow("default extension") << "aVorex" << "0000";
    QTest::newRow("default exposure") << "aVorex" << "100";
    QTest::newRow("frame number style") << "aVorex" << "background-color: rgb(225, 237, 237);";
    QTest::newRow("plane letter") << "GVBase" << ":A";
}

void TestCatalogue::keptAsWritten()
{
    QFETCH(QString, context);
    QFETCH(QString, source);
    const auto found = std::find_if(messages.cbegin(), messages.cend(), [&](const TsMessage &m) {
        return m.context == context && m.source == source;
    });
    if (found == messages.cend())
        QSKIP("no longer a translatable text");
    const QString t = translator.translate(context.toUtf8().constData(), source.toUtf8().constData());
    QVERIFY(t.isEmpty() || t == source);
}

// Every message is finished and not empty, and keeps the placeholders, the rich-text markup and the
// mnemonic of its source; all faults are listed at once.
void TestCatalogue::tsComplete()
{
    QStringList faults;
    QSet<QString> seen;
    for (const TsMessage &m : qAsConst(messages)) {
        const QString id = msgId(m);
        if (seen.contains(id))
            faults << QStringLiteral("twice: ") + id;
        seen.insert(id);
        if (!m.type.isEmpty())
            faults << m.type + QStringLiteral(": ") + id;
        else if (m.translation.isEmpty())
            faults << QStringLiteral("empty: ") + id;
        else if (placeholders(m.translation) != placeholders(m.source))
            faults << QStringLiteral("placeholders differ: ") + id;
        else if (tags(m.translation) != tags(m.source))
            faults << QStringLiteral("markup differs: ") + id;
        // The same key in both languages, so that the keyboard table holds for both.
        else if (mnemonicOf(m.translation) != mnemonicOf(m.source))
            faults << QStringLiteral("mnemonic differs: ") + id;
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

// The embedded catalogue was compiled from this .ts: each message translates to its .ts text.
void TestCatalogue::embeddedMatchesTs()
{
    QStringList faults;
    for (const TsMessage &m : qAsConst(messages)) {
        const QString t = translator.translate(m.context.toUtf8().constData(), m.source.toUtf8().constData());
        // Texts kept as written may be left out of the compiled catalogue; the source then shows.
        if (t != m.translation && !(t.isEmpty() && m.translation == m.source))
            faults << msgId(m) + QStringLiteral(" gives \"") + t + QLatin1Char('"');
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
