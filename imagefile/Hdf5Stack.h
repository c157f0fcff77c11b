#ifndef QVOREX_HDF5STACK_H
#define QVOREX_HDF5STACK_H

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class RawImg;

// Writes .img images as one HDF5 stack that the station's data-reduction programs open directly:
// /entry/data/data of shape (frames, height, width) in the images' own pixel type, one frame per
// chunk, with NeXus groups and attributes, and per frame its source file, its creation time and
// every header item. All frames have the size and type of the first; another image is refused.
//
// In live mode the file is written for readers that follow it while it grows (single writer,
// multiple readers): it is under its final name from the start and every frame is flushed. Otherwise
// it is written beside its name and renamed over it by close(), so a file under the final name is
// always a whole stack.
//
// prepare() needs no HDF5 call and may run on any thread (it compresses where the library need not);
// open(), append() and close() belong to one thread at a time.
class Hdf5Stack
{
public:
    enum class Compression { None, Gzip, Lz4 };

    struct Options
    {
        Compression compression = Compression::None;
        bool live = false;
        QString creator;       // the writing program and its version, a root attribute
    };

    // One image ready to be appended: its pixels as the chunk to store, and its text items.
    struct Frame
    {
        int width = 0;
        int height = 0;
        int pixelBytes = 0;
        QString dataType;
        QByteArray bytes;      // the image's buffer (shared) or the encoded chunk
        qint64 offset = 0;     // where the chunk starts in bytes
        qint64 size = 0;
        bool encoded = false;  // bytes hold the chunk as stored, filters applied
        QString source;
        QString createTime;
        QStringList items;     // "KEY=value"
    };

    // Filter ids of the plugins: LZ4 as Debian's hdf5-filter-plugin registers it.
    static constexpr int lz4FilterId = 32004;

    Hdf5Stack();
    ~Hdf5Stack();
    Hdf5Stack(const Hdf5Stack &) = delete;
    Hdf5Stack &operator=(const Hdf5Stack &) = delete;

    // "none", "gzip" or "lz4", in any case.
    static bool compressionFromName(const QString &name, Compression *compression);
    static QString compressionName(Compression compression);
    // Whether this machine's HDF5 can write the compression (the LZ4 filter is a plugin); otherwise
    // why not.
    static bool compressionAvailable(Compression compression, QString *error);

    static bool prepare(const RawImg &img, const QString &source, Compression compression, Frame *frame,
                        QString *error);

    // Creates the file (nothing is written under `path` before close() unless live). The stack's
    // datasets are made by the first append.
    bool open(const QString &path, const Options &options, QString *error);
    bool isOpen() const { return m_file >= 0; }
    QString path() const { return m_path; }
    // Adds one frame. A frame of another size or pixel type than the first is refused and the stack
    // stays as it was. `warning` (may be null) tells of items cut to the width of a live stack.
    bool append(const Frame &frame, QString *error, QString *warning = nullptr);
    bool append(const RawImg &img, const QString &source, QString *error, QString *warning = nullptr);
    // Ends the file. Without a frame no stack file is left behind. Returns false when the file could
    // not be completed; it is then removed unless live.
    bool close(QString *error);
    // Drops a file that is not live without completing it.
    void abandon();
    int frames() const { return m_frames; }
    // Whether the frame has the stack's size and pixel type (any frame fits an empty stack).
    bool fits(const Frame &frame) const;
    // A write failed in a way that leaves the file unusable for further frames.
    bool hasFailed() const { return m_failed; }

private:
    struct Text;
    bool createStack(const Frame &first, QString *error);
    // A text dataset of `frames` entries (empty texts) that grows with the stack.
    bool addText(int64_t group, const QString &name, int width, int64_t frames, Text **out, QString *error);
    bool writeText(Text &text, int64_t index, const QByteArray &value, QString *error);
    QString itemDatasetName(const QString &key);
    bool extendAll(int64_t frames, QString *error);
    bool flushAll(QString *error);
    void closeHandles();

    QString m_path;
    QString m_writePath;
    Options m_options;
    int64_t m_file = -1;
    int64_t m_data = -1;
    int64_t m_detector = -1;
    int64_t m_headerGroup = -1;
    int64_t m_fileType = -1;    // the pixel type as stored
    int m_frames = 0;
    bool m_started = false;     // the stack's datasets exist
    bool m_failed = false;
    Frame m_first;              // size and type of the stack (no pixels kept)
    std::vector<Text *> m_texts;
    Text *m_sourceText = nullptr;
    Text *m_timeText = nullptr;
    Text *m_headerText = nullptr;
    QHash<QString, Text *> m_items;   // per header key
    QSet<QString> m_itemNames;        // the names of their datasets
};

#endif
