#ifndef QVOREX_DETSETTINGS_H
#define QVOREX_DETSETTINGS_H

#include <QObject>
#include <QString>

#include <array>

// The settings of a session with the detector, as the panel's fields show them: exposure, interval,
// frames, the server's modes and thresholds, the bin index, the names the images are saved under
// and the monitor saving. The session reads and writes them here; whoever shows them mirrors every
// change (changed) and writes the user's edits back.
class DetSettings : public QObject
{
    Q_OBJECT

public:
    enum Field {
        ExpTime,      // text, msec
        ExpInterval,  // text, msec
        NumFrame,     // number, kept within its range
        TempImgPath,  // text
        StorageMode,  // selection: index into its entries, or -1 for none
        AcqMode,      // selection
        ImageMode,    // selection
        OutMode,      // selection
        ThLower,      // text
        ThUpper,      // text
        ThReference,  // text
        BinMode,      // selection
        BaseName,     // text: directory and core of the saved images
        Ext,          // text: the number of the next saved image
        SaveMonitor,  // 0 or 1: monitor images are saved
        MonitorEvery, // number, kept within its range: every n-th new monitor image is saved
        FieldCount
    };
    Q_ENUM(Field)

    explicit DetSettings(QObject *parent = nullptr);

    // The number of entries of a selection, 0 for every other field.
    static int entries(Field f);
    static bool isText(Field f);

    QString text(Field f) const;   // a number as decimal text
    int value(Field f) const;      // a text as int (0 when it is none)

    // Each setter stores the value as the field would hold it and emits changed when it differs
    // from what was there.
    void setText(Field f, const QString &v);
    void setValue(Field f, int v);
    // A value as the detector reports it: a text stored as it is, a number or an index read as int.
    void setFromText(Field f, const QString &v);
    // The range of a number field (NumFrame, MonitorEvery); the value is moved into it.
    void setRange(Field f, int min, int max);
    int maximum(Field f) const;

signals:
    void changed(DetSettings::Field f);

private:
    std::array<QString, FieldCount> texts;
    std::array<int, FieldCount> values{};
    std::array<int, FieldCount> mins{};
    std::array<int, FieldCount> maxs{};
};

#endif
