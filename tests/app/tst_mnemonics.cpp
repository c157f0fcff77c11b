// The mnemonics of the buttons of the viewer, of its 1D pattern window and of the main window ("More"
// open), in English and in Japanese: each button named has one, the same key in both languages, the texts read as the system's
// own with the letter underlined (in Japanese after the text, as "(&S)"), no key is taken twice within a
// window, and Alt with the key presses the button.
#include "../common/VisibleText.h"
#include "Body.h"
#include "Catalogues.h"
#include "GVBase.h"
#include "OfflineConfig.h"
#include "PatternWindow.h"
#include "HistogramWindow.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>

namespace {

// Buttons of each window with their English texts, the mnemonic marked.
const std::map<QString, QString> &viewerTexts()
{
    // Keys are object names, values the English source texts. The map is static, so it is built
    // once and the returned reference stays valid.
    static const std::map<QString, QString> t{
        {"Load", "Load &New"},         {"Add", "Load &Add"},          {"Sweep", "S&weep"},
        {"StopSweep", "S&top"},        {"ResetZB", "&Un Zoom"},       {"FitScreen", "&Fit Screen"},
        {"InvV", "Inv. &V"},           {"InvH", "Inv. &H"},           {"KeepALine", "&Keep Line"},
        {"RemoveALine", "&Remove"},    {"ProcessData", "&Processed"}, {"ShowProcOps", "Show Proc &Ops."},
        {"RectRegion", "Rect. Re&gion"}, {"DispArea", "&Disp Area"},  {"SavePicture", "&Save Picture"},
        {"SaveData", "Sav&e Data As…"}, {"ShowHistogram", "H&istogram"}, {"ShowPattern", "&1D Pattern"}};
    return t;
}

const std::map<QString, QString> &patternTexts()
{
    static const std::map<QString, QString> t{
        {"LoadGeometry", "Load &geometry…"}, {"LoadMask", "&Mask…"},          {"LoadDark", "&Dark…"},
        {"LoadFlat", "&Flat…"},              {"ClearCorrections", "&Clear"},  {"SavePatterns", "&Save patterns"},
        {"SolidAngle", "Solid &angle"},      {"Polarization", "&Polarization"}, {"LogScale", "&Log scale"},
        {"ShowMask", "Mask in &viewer"}};
    return t;
}

const std::map<QString, QString> &mainTexts()
{
    // "Co&nnect" and "&Connect" read the same on screen but belong to two buttons; their letters N
    // and C tell them apart.
    static const std::map<QString, QString> t{
        {"ReConnectCorva", "Co&nnect"}, {"ShowQue", "Show &Que"},        {"ReConnect", "&Connect"},
        {"Monitor", "&Monitor"},        {"Snap", "&Single"},             {"StartAcq", "M&ulti"},
        {"SelBaseNameB", "S&el."},      {"GetImage", "&Get Image"},      {"ShowViewer", "Show &Viewer"},
        {"LoadImage", "&Load Image"},   {"More", "M&ore"},               {"StopAcq", "Sto&p Acq"},
        {"GetState", "Get St&ate"},     {"ClearError", "Clr. E&rr."},    {"Restart", "Rese&t"},
        {"Hdf5Stack", "&HDF5 Stack"},   {"SaveMonitorFile", "Save Monitored &Image"},
        {"ShowImage", "Show &while get"}};
    return t;
}

// Gives the text in which Qt would look for a mnemonic. A label counts only with a buddy, since
// without one its "&" is plain text and no shortcut. Other widgets give an empty text, which has
// no mnemonic, so callers skip them.
QString textOf(const QWidget *w)
{
    if (const auto *b = qobject_cast<const QAbstractButton *>(w))
        return b->text();
    if (const auto *g = qobject_cast<const QGroupBox *>(w))
        return g->title();
    if (const auto *l = qobject_cast<const QLabel *>(w))
        return l->buddy() ? l->text() : QString();
    return QString();
}

} // namespace

// windows_data picks a window and a language; windows() builds that window afresh and checks it in
// three passes: the listed texts, then keys taken twice, then real key presses.
class TstMnemonics : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void windows_data();
    void windows();

private:
    // Goes through the data table as a plain int, the type of the "kind" column.
    enum Kind { Viewer, Pattern, Main };
    QTemporaryDir dir;
};

void TstMnemonics::windows_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("japanese");
    QTest::newRow("viewer, English") << int(Viewer) << false;
    QTest::newRow("viewer, Japanese") << int(Viewer) << true;
    QTest::newRow("1D pattern window, English") << int(Pattern) << false;
    QTest::newRow("1D pattern window, Japanese") << int(Pattern) << true;
    QTest::newRow("main window, English") << int(Main) << false;
    QTest::newRow("main window, Japanese") << int(Main) << true;
}

void TstMnemonics::windows()
{
    QFETCH(int, kind);
    QFETCH(bool, japanese);
    const bool viewer = kind == Viewer;
    // Comes before the windows below, so that they are destroyed while the translations are still
    // installed.
    Catalogues catalogues;
    if (japanese)
        catalogues.installJapanese(*qApp);

    // One of the two owners is filled in each row, and window only points to the one under test.
    // For the 1D pattern window the viewer is built too, because that window is reached through
    // it.
    std::unique_ptr<GVBase> v;
    std::unique_ptr<Body> body;
    QWidget *window = nullptr;
    if (kind != Main) {
        v = std::make_unique<GVBase>();
        // Opens the processing panel, so that its buttons take part in the search for keys taken
        // twice.
        v->findChild<QAbstractButton *>(QStringLiteral("ShowProcOps"))->setChecked(true);
        window = viewer ? static_cast<QWidget *>(v.get()) : v->patterns();
    } else {
        const QString cfg = writeOfflineConfig(dir);
        QVERIFY(!cfg.isEmpty());
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral(".*\\.key.*")));
        body = std::make_unique<Body>(cfg);
        body->findChild<QGroupBox *>(QStringLiteral("More"))->setChecked(true);
        window = body.get();
    }
    window->show();
    window->activateWindow();
    // Shortcuts work only in the active window; without this wait the Alt presses at the end could
    // go nowhere.
    QVERIFY(QTest::qWaitForWindowActive(window));

    const std::map<QString, QString> &texts = viewer ? viewerTexts() : kind == Pattern ? patternTexts() : mainTexts();
    for (const auto &[name, english] : texts) {
        QWidget *w = window->findChild<QWidget *>(name);
        QVERIFY2(w, qPrintable(name));
        const QString text = textOf(w);
        // "S&weep" gives Alt+W; a text without a marker gives an empty sequence.
        const QKeySequence key = QKeySequence::mnemonic(text);
        QVERIFY2(!key.isEmpty(), qPrintable(name + QStringLiteral(": no mnemonic in \"") + text + QLatin1Char('"')));
        QCOMPARE(key, QKeySequence::mnemonic(english));
        if (japanese) {
            // Japanese style: the Latin letter in brackets after the text (before a closing "…").
            const QString marker = QStringLiteral("(&") + english[english.indexOf(QLatin1Char('&')) + 1].toUpper()
                                   + QLatin1Char(')');
            // From "Sav&e Data As…" the marker is "(&E)", in upper case whatever the English
            // letter is. It must close the text or stand right before the "…".
            QVERIFY2(text.endsWith(marker) || text.endsWith(marker + QChar(0x2026)), qPrintable(text));
        } else {
            QCOMPARE(text, english);
            // Taking out the one "&" gives what the user reads: "S&weep" becomes "Sweep".
            QCOMPARE(visibleText(text), QString(english).remove(english.indexOf(QLatin1Char('&')), 1));
        }
    }

    // No key twice among the controls shown together (the processing panel and "More" open).
    std::map<int, QString> taken;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        // The search also finds children that are windows of their own, whose keys do not clash
        // with this one's. Controls in closed parts are left out as well, as they cannot be
        // pressed.
        if (w->window() != window || !w->isVisibleTo(window))
            continue;
        const QKeySequence key = QKeySequence::mnemonic(textOf(w));
        if (key.isEmpty())
            continue;
        // emplace keeps the first owner of a key. If the key is there already, fresh is false and
        // it->second names that owner for the message. Qt does not press a button whose key is
        // ambiguous, so a double would make both useless.
        const auto [it, fresh] = taken.emplace(key[0], w->objectName());
        QVERIFY2(fresh, qPrintable(QStringLiteral("%1 for both %2 and %3")
                                       .arg(key.toString(), it->second, w->objectName())));
    }

    // Alt and the key press the button: ones whose press opens no dialog.
    const QStringList pressed = viewer            ? QStringList{"InvH", "KeepALine", "ShowHistogram", "ShowPattern", "ResetZB"}
                                : kind == Pattern ? QStringList{"SolidAngle", "LogScale", "ShowMask"}
                                                  : QStringList{"ShowQue", "Hdf5Stack", "ShowImage", "More"};
    for (const QString &name : pressed) {
        QWidget *w = window->findChild<QWidget *>(name);
        const QKeySequence key = QKeySequence::mnemonic(textOf(w));
        // A group box is no QAbstractButton, so the change of its check mark shows that the key
        // worked. The old state is put back, which leaves "More" open as before.
        if (auto *g = qobject_cast<QGroupBox *>(w)) {
            const bool was = g->isChecked();
            // key[0] holds the key together with Alt; Alt is taken out here because keyClick gets
            // it as a separate argument.
            QTest::keyClick(window, Qt::Key(key[0] & ~Qt::ALT), Qt::AltModifier);
            QVERIFY2(g->isChecked() != was, qPrintable(name));
            g->setChecked(was);
            continue;
        }
        auto *b = qobject_cast<QAbstractButton *>(w);
        QSignalSpy clicked(b, &QAbstractButton::clicked);
        QTest::keyClick(window, Qt::Key(key[0] & ~Qt::ALT), Qt::AltModifier);
        // A button pressed by its shortcut is animated and sends clicked a moment later, hence the
        // wait of up to a second. wait() sees only new signals, so one that came during keyClick
        // is found by the second condition.
        QVERIFY2(clicked.wait(1000) || !clicked.isEmpty(), qPrintable(name));
    }
    // Two of the keys pressed above open windows of their own. They must be on the screen by now,
    // and are closed so that they do not stay open beyond this row.
    if (viewer) {
        QVERIFY(v->histogram()->isVisible());
        QVERIFY(v->patterns()->isVisible());
        v->histogram()->close();
        v->patterns()->close();
    }
    window->hide();
}

QTEST_MAIN(TstMnemonics)
#include "tst_mnemonics.moc"
