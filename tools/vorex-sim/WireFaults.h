#ifndef WIREFAULTS_H
#define WIREFAULTS_H

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

// Faults of a detector server as its clients see them on the wire: replies that never come (one
// word, every n-th reply of a word, or a hung server that answers nothing), and images whose
// framing is wrong (text before the header, a header length that does not fit, stray bytes after).
// A plain class: the server asks it what to send, the control port and the start-up options set it.
class WireFaults
{
public:
    // Ways of misframing an image on the data port.
    enum class Misframe {
        TextBefore,  // N bytes of text, ending in a line feed, before the image
        HeaderBytes, // the header says HEADER_BYTES=N, whatever its real length
        ClaimExtra,  // the header claims N bytes more than the image has
        StrayAfter,  // N bytes that belong to no image after it
    };

    // A command word's reply is not sent: the command is carried out all the same.
    void setMuted(const QString &word, bool on);
    // Every n-th reply to the word is not sent (counted from now; 0: every reply is sent).
    void setDropEvery(const QString &word, int n);
    // A hung server: command lines are read and neither carried out nor answered.
    void setHung(bool on) { hung = on; }
    bool isHung() const { return hung; }

    // Whether the reply to this command word goes out; counts it for the every-n-th rule.
    bool passReply(const QString &word);

    // value 0 switches the kind off; once: only the next image is misframed so.
    void setMisframe(Misframe kind, int value, bool once);
    void clearMisframes() { misframes.clear(); }
    // The bytes to send for one image, with the misframing in force; used-up "once" settings go.
    QByteArray frame(const QByteArray &image);

    // Settings in the form of the start-up options and the status line.
    static bool misframeFromName(const QString &name, Misframe *kind);
    // " mute=... drop-reply=... hang=... misframe=..." for the control port's status line.
    QString status() const;

private:
    struct Setting
    {
        int value = 0;
        bool once = false;
    };
    struct DropRule
    {
        int every = 0;
        int seen = 0;
    };

    static QByteArray withHeaderBytes(const QByteArray &image, qint64 headerBytes);

    QSet<QString> muted;
    QHash<QString, DropRule> drops;
    bool hung = false;
    QHash<int, Setting> misframes;
};

#endif
