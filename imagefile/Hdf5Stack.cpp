/*
 * Writes detector images as frames of one growing HDF5 file laid out in NeXus groups, with source,
 * time and header texts stored beside the pixels. open() creates the file, the first append() lays
 * out the datasets from its frame, later ones extend them by one entry, and close() completes the
 * file. prepare() checks and, for gzip, compresses an image without touching the stack, so it can
 * run ahead of append(). A live stack is written under its final name; any other grows in a part
 * file that close() renames. Failures that may leave datasets uneven set m_failed, after which
 * append() refuses frames.
 */
#include "Hdf5Stack.h"

#include "ImgExport.h"
#include "RawImg.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <hdf5.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

static_assert(sizeof(hid_t) == sizeof(int64_t), "hid_t is kept as int64_t in the header");

// One text dataset with one entry per frame: entry i belongs to frame i of the pixel data. It has
// no destructor of its own, so both handles stay open until closeHandles() closes them and deletes
// the object.
struct Hdf5Stack::Text
{
    hid_t dataset = -1;
    hid_t type = -1;
    int width = 0;        // 0: variable length
};

namespace {

// The deflate level of the gzip stacks: most of the ratio of the slow levels at a fraction of their
// time, on the shuffled bytes of detector images.
constexpr int kGzipLevel = 1;

// Text widths of a live stack, whose strings cannot be of variable length.
constexpr int kLiveNameWidth = 4096;
constexpr int kLiveTimeWidth = 256;
constexpr int kLiveItemWidth = 1024;
// A chunk holds kTextChunk entries of the full width, so one chunk of header texts is 16384 x 64
// bytes = 1 MiB before deflate.
constexpr int kLiveHeaderWidth = 16384;
// Text datasets grow by chunks of this many frames.
constexpr hsize_t kTextChunk = 64;

// Stores the message and returns false, so that a caller can report and leave in one statement. A
// null error is allowed: the message is then dropped.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// Callback of H5Ewalk2 in h5Reason(), where data is the QString being built. The walk is upward,
// so n = 0 is the innermost message; the second is joined to it with ": ".
herr_t collectError(unsigned n, const H5E_error2_t *e, void *data)
{
    auto *out = static_cast<QString *>(data);
    // The innermost two messages say what went wrong; the outer ones only which call it was.
    if (n < 2 && e->desc && *e->desc) {
        if (!out->isEmpty())
            out->append(QStringLiteral(": "));
        out->append(QString::fromLocal8Bit(e->desc));
    }
    // Zero lets the walk go on; another value would end it early.
    return 0;
}

// The library's own reason for the last failure on this thread, after `what`.
QString h5Reason(const QString &what)
{
    QString reason;
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, collectError, &reason);
    H5Eclear2(H5E_DEFAULT);
    // With no message on the error stack the text is just `what`, without empty brackets.
    return reason.isEmpty() ? what : what + QStringLiteral(" (") + reason + QLatin1Char(')');
}

// The library prints its error stack to stderr unless told not to; the reasons go into our messages.
void quietLibrary()
{
    // A thread-safe library keeps this setting per thread, so each entry point that reaches the
    // library calls this again instead of relying on one call at start.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

// Closes an HDF5 handle of any kind at the end of a scope.
class Handle
{
public:
    explicit Handle(hid_t id = -1) : m_id(id) {}
    ~Handle() { reset(); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    hid_t get() const { return m_id; }
    // Lets a Handle be passed straight to the C calls. An invalid one passes a negative id, which
    // the library refuses, so a chain of creations can be checked at its last step.
    operator hid_t() const { return m_id; }
    bool valid() const { return m_id >= 0; }
    void reset(hid_t id = -1)
    {
        if (m_id >= 0)
            H5Idec_ref(m_id);
        m_id = id;
    }
    // Hands the id to the caller, who must close it; the destructor then has nothing left to do.
    hid_t release()
    {
        const hid_t id = m_id;
        m_id = -1;
        return id;
    }

private:
    hid_t m_id;
};

// The ids returned are predefined types of the library, not copies, so nobody closes them.
// "unsigned long int" means 32 bits here, whatever the size of long on the platform.
hid_t fileTypeOf(const QString &dataType)
{
    if (dataType == QLatin1String("unsigned short int"))
        return H5T_STD_U16LE;
    if (dataType == QLatin1String("unsigned long int"))
        return H5T_STD_U32LE;
    return H5T_IEEE_F32LE;   // "float" and "float IEEE": ImgExport::check allows nothing else
}

// A scalar UTF-8 string attribute.
bool setAttr(hid_t object, const char *name, const QString &value)
{
    // The size is counted in UTF-8 bytes, not characters. HDF5 has no string type of size 0, so an
    // empty value is stored as a single NUL byte. With NULLPAD the text may fill the whole size
    // without a terminator.
    const QByteArray bytes = value.toUtf8();
    Handle type(H5Tcopy(H5T_C_S1));
    if (!type.valid() || H5Tset_size(type, size_t(qMax(1, bytes.size()))) < 0 || H5Tset_cset(type, H5T_CSET_UTF8) < 0
        || H5Tset_strpad(type, H5T_STR_NULLPAD) < 0)
        return false;
    Handle space(H5Screate(H5S_SCALAR));
    Handle attr(H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT));
    QByteArray padded = bytes;
    if (padded.isEmpty())
        padded.append('\0');
    return attr.valid() && H5Awrite(attr, type, padded.constData()) >= 0;
}

// Returns an open group that the caller owns, or -1. If the NX_class attribute cannot be written,
// the handle is closed on return, though the group itself stays in the file.
hid_t makeGroup(hid_t parent, const char *name, const char *nxClass)
{
    Handle group(H5Gcreate2(parent, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    if (!group.valid() || !setAttr(group, "NX_class", QString::fromLatin1(nxClass)))
        return -1;
    return group.release();
}

bool scalarString(hid_t parent, const char *name, const QString &value)
{
    const QByteArray bytes = value.toUtf8();
    Handle type(H5Tcopy(H5T_C_S1));
    H5Tset_size(type, size_t(qMax(1, bytes.size())));
    H5Tset_cset(type, H5T_CSET_UTF8);
    Handle space(H5Screate(H5S_SCALAR));
    Handle set(H5Dcreate2(parent, name, type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    QByteArray padded = bytes;
    if (padded.isEmpty())
        padded.append('\0');
    return set.valid() && H5Dwrite(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, padded.constData()) >= 0;
}

// Stored as 32-bit little-endian; the library converts from the native int. A space that could not
// be made shows up as a failing H5Dcreate2.
bool scalarInt(hid_t parent, const char *name, int value)
{
    Handle space(H5Screate(H5S_SCALAR));
    Handle set(H5Dcreate2(parent, name, H5T_STD_I32LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    return set.valid() && H5Dwrite(set, H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, &value) >= 0;
}

// The name of a header key as a dataset: a '/' would make it a path and "." names the group itself.
QString datasetName(const QString &key)
{
    QString name = key;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    if (name.isEmpty() || name == QLatin1String("."))
        name.prepend(QLatin1Char('_'));
    return name;
}

// The value cut to `width` bytes without splitting a UTF-8 sequence.
QByteArray fitted(const QByteArray &value, int width, bool *cut)
{
    if (width <= 0 || value.size() <= width)
        return value;
    // value.at(n) is the first byte left out. While it is a continuation byte (10xxxxxx), the cut
    // would split a character, so it moves back. For "abcé" (61 62 63 C3 A9) and width 4, byte 4
    // is A9, so n becomes 3, where C3 starts a character, and "abc" is kept. `cut` is only ever
    // set, never cleared, so one flag can gather several calls.
    int n = width;
    while (n > 0 && (uchar(value.at(n)) & 0xC0) == 0x80)
        --n;
    *cut = true;
    return value.left(n);
}

// The local time with its offset from UTC, as NeXus times are written.
QString localTimeWithOffset()
{
    QDateTime now = QDateTime::currentDateTime();
    // Giving the time its own offset keeps the clock reading but makes toString() append the
    // offset, such as +02:00; a plain local time is written without one.
    now.setOffsetFromUtc(now.offsetFromUtc());
    return now.toString(Qt::ISODateWithMs);
}

// The part file stands in the target's own folder, so the rename in close() stays within one
// directory. Process id and random number keep writers apart: for a.h5, process 1234 and number
// 0x1f the name is a.h5.1234-0000001f.part.
QString partName(const QString &target)
{
    return QStringLiteral("%1.%2-%3.part")
        .arg(target)
        .arg(QCoreApplication::applicationPid())
        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

} // namespace

Hdf5Stack::Hdf5Stack() = default;

// A live stack is completed and keeps its frames, as readers may be following it. Any other stack
// that was not closed explicitly is thrown away with its part file, so only close() makes the
// target appear.
Hdf5Stack::~Hdf5Stack()
{
    if (m_options.live) {
        QString ignored;
        close(&ignored);
    } else {
        abandon();
    }
}

// Upper and lower case are alike. For an unknown name the result is false and *compression is left
// as it was.
bool Hdf5Stack::compressionFromName(const QString &name, Compression *compression)
{
    const QString n = name.toLower();
    if (n == QLatin1String("none"))
        *compression = Compression::None;
    else if (n == QLatin1String("gzip"))
        *compression = Compression::Gzip;
    else if (n == QLatin1String("lz4"))
        *compression = Compression::Lz4;
    else
        return false;
    return true;
}

QString Hdf5Stack::compressionName(Compression compression)
{
    switch (compression) {
    case Compression::Gzip:
        return QStringLiteral("gzip");
    case Compression::Lz4:
        return QStringLiteral("lz4");
    case Compression::None:
        break;
    }
    return QStringLiteral("none");
}

// True only if data can be written with this compression, not merely read. None needs no filter
// and is always available. open() calls this first, so a missing filter is reported before any
// file is created.
bool Hdf5Stack::compressionAvailable(Compression compression, QString *error)
{
    quietLibrary();
    const H5Z_filter_t id = compression == Compression::Gzip  ? H5Z_FILTER_DEFLATE
                            : compression == Compression::Lz4 ? H5Z_filter_t(lz4FilterId)
                                                              : H5Z_FILTER_NONE;
    if (id == H5Z_FILTER_NONE)
        return true;
    // For a plugin this also looks for it in the plugin folders (HDF5_PLUGIN_PATH or the library's).
    if (H5Zfilter_avail(id) > 0) {
        // A filter can be present for decoding only, as deflate may be in some builds of the
        // library, so the encoder is asked about separately.
        unsigned config = 0;
        if (H5Zget_filter_info(id, &config) >= 0 && (config & H5Z_FILTER_CONFIG_ENCODE_ENABLED))
            return true;
    }
    H5Eclear2(H5E_DEFAULT);
    if (compression == Compression::Lz4) {
        // Index 0 is the first plugin folder the library searches; the message names only that
        // one. Without any folder the name is left empty.
        char folder[1024] = "";
        if (H5PLget(0, folder, sizeof folder) < 0)
            folder[0] = '\0';
        return fail(error, QStringLiteral("the HDF5 LZ4 filter (%1) is not installed here: no plugin for it in %2 "
                                          "(Debian package hdf5-filter-plugin; HDF5_PLUGIN_PATH names other folders)")
                               .arg(lz4FilterId)
                               .arg(QString::fromLocal8Bit(folder)));
    }
    return fail(error, QStringLiteral("this HDF5 library cannot write gzip (deflate) data"));
}

// Turns an image into what append() stores: raw pixels, or for gzip the finished chunk. It uses no
// member of the stack, as the compression comes in as an argument. *frame is assigned only at the
// end, so a failure leaves it unchanged.
bool Hdf5Stack::prepare(const RawImg &img, const QString &source, Compression compression, Frame *frame,
                        QString *error)
{
    if (!ImgExport::check(img, error))
        return false;
    Frame f;
    f.width = img.width;
    f.height = img.height;
    f.pixelBytes = img.pixelBytes;
    f.dataType = img.dataType;
    f.source = source;
    f.items = ImgExport::headerLines(img);
    for (const QString &item : qAsConst(f.items)) {
        if (item.startsWith(QLatin1String("PXD_CREATE_DATETIME="))) {
            // 20 is the length of "PXD_CREATE_DATETIME=", so the value after the '=' remains.
            // Without such a line the time stays empty.
            f.createTime = item.mid(20);
            break;   // the first line of a key counts, as for the reader
        }
    }
    const qint64 size = img.totalBytes - img.headerBytes;
    if (compression != Compression::Gzip) {
        f.bytes = img.buffer;   // shared, not copied
        // The shared buffer still starts with the image's header; the offset steps over it to the
        // pixels.
        f.offset = img.headerBytes;
        f.size = size;
    } else {
        // The library's shuffle filter (each byte of a pixel into its own plane, so that the high bytes
        // of the counts, mostly alike, stand together), then its deflate filter (a zlib stream), done
        // here so that many frames compress at once on the caller's threads.
        const int s = img.pixelBytes;
        const qint64 n = size / s;
        const auto *in = reinterpret_cast<const uchar *>(img.buffer.constData() + img.headerBytes);
        QByteArray shuffled(int(size), Qt::Uninitialized);
        auto *out = reinterpret_cast<uchar *>(shuffled.data());
        // Plane b collects byte b of every pixel. With 2-byte pixels 0x0102 and 0x0304, the input
        // 02 01 04 03 becomes 02 04 for plane 0, then 01 03 for plane 1, which starts at out + n =
        // out + 2. This must match the library's shuffle exactly, since readers undo it with the
        // library's own filter.
        for (int b = 0; b < s; ++b) {
            uchar *plane = out + qint64(b) * n;
            for (qint64 i = 0; i < n; ++i)
                plane[i] = in[i * s + b];
        }
        // The worst case of a near-2 GiB image is beyond what a byte array holds; such an image is
        // refused only if it does not compress into that.
        uLongf packedSize = std::min<uLongf>(compressBound(uLong(size)), uLongf(std::numeric_limits<int>::max() - 64));
        QByteArray packed(int(packedSize), Qt::Uninitialized);
        // packedSize goes in as the room available and comes back as the length used, which is why
        // the array is shortened afterwards.
        const int z = compress2(reinterpret_cast<Bytef *>(packed.data()), &packedSize,
                                reinterpret_cast<const Bytef *>(shuffled.constData()), uLong(size), kGzipLevel);
        if (z == Z_BUF_ERROR)
            return fail(error, QStringLiteral("the image does not compress into 2 GiB"));
        if (z != Z_OK)
            return fail(error, QStringLiteral("gzip compression failed"));
        packed.resize(int(packedSize));
        f.bytes = packed;
        f.offset = 0;
        f.size = qint64(packedSize);
        // append() compares this flag with the stack's compression, so that shuffled and deflated
        // bytes are never stored as raw pixels or the other way round.
        f.encoded = true;
    }
    *frame = std::move(f);
    return true;
}

// Only creates the file; groups and datasets wait for the first frame, whose size and pixel type
// they need. m_started is false until then, so an m_first left from an earlier stack is not
// consulted.
bool Hdf5Stack::open(const QString &path, const Options &options, QString *error)
{
    quietLibrary();
    if (isOpen())
        return fail(error, QStringLiteral("a stack is open already"));
    QString reason;
    if (!compressionAvailable(options.compression, &reason))
        return fail(error, reason);
    m_options = options;
    m_path = path;
    m_frames = 0;
    m_started = false;
    m_failed = false;

    Handle fapl(H5Pcreate(H5P_FILE_ACCESS));
    if (options.live) {
        // Readers following a growing file need the newest file format.
        H5Pset_libver_bounds(fapl, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
        m_writePath = path;
    } else {
        m_writePath = partName(path);
    }
    // Never into a file that exists: a live stack is new for every run, a part file new for each write.
    m_file = H5Fcreate(QFile::encodeName(m_writePath).constData(), H5F_ACC_EXCL, H5P_DEFAULT, fapl);
    if (m_file < 0)
        return fail(error, h5Reason(QStringLiteral("cannot create %1").arg(m_writePath)));
    return true;
}

// A name for a key's dataset that no other key has taken ("A/B" and "A_B" would both be "A_B").
QString Hdf5Stack::itemDatasetName(const QString &key)
{
    // The second key to arrive gets a number: after "A/B" has taken "A_B", the key "A_B" becomes
    // "A_B_2". Counting goes on while a name is taken, and m_items, not the dataset name, leads
    // from key to dataset.
    const QString base = datasetName(key);
    QString name = base;
    for (int n = 2; m_itemNames.contains(name); ++n)
        name = base + QStringLiteral("_%1").arg(n);
    m_itemNames.insert(name);
    return name;
}

// Makes a one-dimensional text dataset that already has `frames` entries: 0 while the stack is
// laid out, n + 1 for a key that first turns up in frame n. Width 0 gives strings of variable
// length, any other a fixed size in bytes.
bool Hdf5Stack::addText(int64_t group, const QString &name, int width, int64_t frames, Text **out, QString *error)
{
    auto text = std::make_unique<Text>();
    text->width = width;
    text->type = H5Tcopy(H5T_C_S1);
    H5Tset_size(text->type, width > 0 ? size_t(width) : H5T_VARIABLE);
    H5Tset_cset(text->type, H5T_CSET_UTF8);
    if (width > 0)
        H5Tset_strpad(text->type, H5T_STR_NULLPAD);
    const hsize_t dims[1] = {hsize_t(frames)};
    const hsize_t maxDims[1] = {H5S_UNLIMITED};
    Handle space(H5Screate_simple(1, dims, maxDims));
    Handle dcpl(H5Pcreate(H5P_DATASET_CREATE));
    const hsize_t chunk[1] = {kTextChunk};
    H5Pset_chunk(dcpl, 1, chunk);
    if (width > 0)
        H5Pset_deflate(dcpl, 1);   // mostly padding
    text->dataset = H5Dcreate2(group, name.toUtf8().constData(), text->type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    if (text->dataset < 0) {
        H5Tclose(text->type);
        return fail(error, h5Reason(QStringLiteral("cannot create the dataset %1").arg(name)));
    }
    // From here m_texts owns the object, and closeHandles() deletes it. *out and the entries of
    // m_items only point to it, and extendAll() and flushAll() reach it through this list.
    m_texts.push_back(text.get());
    *out = text.release();
    return true;
}

// Writes one entry. The dataset must already reach past index, which extendAll() or addText() has
// seen to before this is called.
bool Hdf5Stack::writeText(Text &text, int64_t index, const QByteArray &value, QString *error)
{
    Handle fileSpace(H5Dget_space(text.dataset));
    const hsize_t start[1] = {hsize_t(index)};
    const hsize_t count[1] = {1};
    H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, start, nullptr, count, nullptr);
    Handle memSpace(H5Screate_simple(1, count, nullptr));
    herr_t status;
    if (text.width == 0) {
        // For variable-length strings the library expects an array of char pointers, here an array
        // of one, hence &p. Each string is read up to its NUL.
        const char *p = value.constData();
        status = H5Dwrite(text.dataset, text.type, memSpace, fileSpace, H5P_DEFAULT, &p);
    } else {
        // A fixed-width type makes the library read exactly `width` bytes, so a shorter value must
        // be padded or it would read past the end.
        QByteArray padded = value.left(text.width);
        padded.append(QByteArray(text.width - padded.size(), '\0'));
        status = H5Dwrite(text.dataset, text.type, memSpace, fileSpace, H5P_DEFAULT, padded.constData());
    }
    if (status < 0)
        return fail(error, h5Reason(QStringLiteral("cannot write the frame's texts")));
    return true;
}

// Lays out the file from the first frame, with all datasets at 0 entries; append() then extends
// them for this frame as for any later one. m_started is set last. When a step fails, append()
// marks the stack as failed, and the handles made so far stay in the members for closeHandles().
bool Hdf5Stack::createStack(const Frame &first, QString *error)
{
    const QString fileName = QFileInfo(m_path).fileName();
    if (!setAttr(m_file, "NX_class", QStringLiteral("NXroot")) || !setAttr(m_file, "default", QStringLiteral("entry"))
        || !setAttr(m_file, "file_name", fileName)
        || !setAttr(m_file, "file_time", localTimeWithOffset())
        || (!m_options.creator.isEmpty() && !setAttr(m_file, "creator", m_options.creator)))
        return fail(error, h5Reason(QStringLiteral("cannot write the file's attributes")));
    unsigned major = 0, minor = 0, release = 0;
    H5get_libversion(&major, &minor, &release);
    // Unlike the attributes above, this one is not checked: a stack without it is still written.
    setAttr(m_file, "HDF5_Version", QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(release));

    Handle entry(makeGroup(m_file, "entry", "NXentry"));
    if (!entry.valid() || !setAttr(entry, "default", QStringLiteral("data")))
        return fail(error, h5Reason(QStringLiteral("cannot create /entry")));
    Handle instrument(makeGroup(entry, "instrument", "NXinstrument"));
    m_detector = instrument.valid() ? makeGroup(instrument, "detector", "NXdetector") : -1;
    Handle data(makeGroup(entry, "data", "NXdata"));
    if (m_detector < 0 || !data.valid() || !setAttr(data, "signal", QStringLiteral("data")))
        return fail(error, h5Reason(QStringLiteral("cannot create the NeXus groups")));

    m_fileType = fileTypeOf(first.dataType);
    // The first dimension counts frames and may grow; height and width are fixed for good. One
    // chunk is exactly one frame, which lets append() store a prepared frame as a whole chunk at
    // offset (n, 0, 0).
    const hsize_t dims[3] = {0, hsize_t(first.height), hsize_t(first.width)};
    const hsize_t maxDims[3] = {H5S_UNLIMITED, hsize_t(first.height), hsize_t(first.width)};
    const hsize_t chunk[3] = {1, hsize_t(first.height), hsize_t(first.width)};
    Handle space(H5Screate_simple(3, dims, maxDims));
    Handle dcpl(H5Pcreate(H5P_DATASET_CREATE));
    H5Pset_chunk(dcpl, 3, chunk);
    // Every chunk is written whole: filling it first would only cost time.
    H5Pset_fill_time(dcpl, H5D_FILL_TIME_NEVER);
    if (m_options.compression == Compression::Gzip) {
        // Shuffle before deflate, in the order prepare() applies them. For gzip this list only
        // tells readers how to decode, because append() hands over chunks that are already
        // encoded.
        H5Pset_shuffle(dcpl);
        H5Pset_deflate(dcpl, kGzipLevel);
    } else if (m_options.compression == Compression::Lz4) {
        H5Pset_shuffle(dcpl);
        // Mandatory: if the filter fails on a chunk, the write fails instead of storing that chunk
        // unfiltered.
        if (H5Pset_filter(dcpl, H5Z_filter_t(lz4FilterId), H5Z_FLAG_MANDATORY, 0, nullptr) < 0)
            return fail(error, h5Reason(QStringLiteral("cannot use the LZ4 filter")));
    }
    // No chunk cache: a frame goes to the file (through the filters) as soon as it is written.
    Handle dapl(H5Pcreate(H5P_DATASET_ACCESS));
    H5Pset_chunk_cache(dapl, 0, 0, 1.0);
    m_data = H5Dcreate2(data, "data", m_fileType, space, H5P_DEFAULT, dcpl, dapl);
    if (m_data < 0)
        return fail(error, h5Reason(QStringLiteral("cannot create /entry/data/data")));
    // A hard link gives the same dataset a second path under the detector group, so the pixels are
    // stored once.
    if (!setAttr(m_data, "interpretation", QStringLiteral("image"))
        || H5Lcreate_hard(data, "data", m_detector, "data", H5P_DEFAULT, H5P_DEFAULT) < 0)
        return fail(error, h5Reason(QStringLiteral("cannot describe /entry/data/data")));

    if (!scalarInt(m_detector, "x_pixels_in_detector", first.width)
        || !scalarInt(m_detector, "y_pixels_in_detector", first.height)
        || !scalarString(m_detector, "data_type", first.dataType))
        return fail(error, h5Reason(QStringLiteral("cannot write the detector's fields")));

    const bool live = m_options.live;
    if (!addText(m_detector, QStringLiteral("source_file"), live ? kLiveNameWidth : 0, 0, &m_sourceText, error)
        || !addText(m_detector, QStringLiteral("create_time"), live ? kLiveTimeWidth : 0, 0, &m_timeText, error)
        || !addText(m_detector, QStringLiteral("header"), live ? kLiveHeaderWidth : 0, 0, &m_headerText, error))
        return false;
    m_headerGroup = makeGroup(m_detector, "header_items", "NXcollection");
    if (m_headerGroup < 0)
        return fail(error, h5Reason(QStringLiteral("cannot create the header items group")));
    // A live stack can make no dataset once readers follow it: the first frame's keys are all it has.
    for (const QString &item : first.items) {
        const QString key = item.left(item.indexOf(QLatin1Char('=')));
        if (m_items.contains(key))
            continue;
        Text *text = nullptr;
        if (!addText(m_headerGroup, itemDatasetName(key), live ? kLiveItemWidth : 0, 0, &text, error))
            return false;
        m_items.insert(key, text);
    }

    // Has to follow the creation of every group and dataset above, since none can be added
    // afterwards.
    if (live && H5Fstart_swmr_write(m_file) < 0)
        return fail(error, h5Reason(QStringLiteral("cannot start writing for readers that follow the file")));
    // Only size and pixel type are needed later, by fits() and extendAll(). Dropping bytes and
    // items lets go of the image buffer, which would otherwise be held as long as the stack.
    m_first = first;
    m_first.bytes.clear();
    m_first.items.clear();
    m_started = true;
    return true;
}

// Sets the length of the pixel and all text datasets, and also shrinks them when append() takes a
// frame back. The text datasets have one dimension, so the library reads only dims[0], the frame
// count, from the same array.
bool Hdf5Stack::extendAll(int64_t frames, QString *error)
{
    const hsize_t dims[3] = {hsize_t(frames), hsize_t(m_first.height), hsize_t(m_first.width)};
    if (H5Dset_extent(m_data, dims) < 0)
        return fail(error, h5Reason(QStringLiteral("cannot extend the stack")));
    for (Text *t : m_texts) {
        if (H5Dset_extent(t->dataset, dims) < 0)
            return fail(error, h5Reason(QStringLiteral("cannot extend the stack's texts")));
    }
    return true;
}

bool Hdf5Stack::flushAll(QString *error)
{
    // The texts first: a reader that sees the new frame finds its texts too.
    for (Text *t : m_texts) {
        if (H5Dflush(t->dataset) < 0)
            return fail(error, h5Reason(QStringLiteral("cannot flush the stack")));
    }
    if (H5Dflush(m_data) < 0)
        return fail(error, h5Reason(QStringLiteral("cannot flush the stack")));
    return true;
}

// Before the stack is laid out any frame fits, since the first one decides size and pixel type.
bool Hdf5Stack::fits(const Frame &frame) const
{
    return !m_started
           || (frame.width == m_first.width && frame.height == m_first.height && frame.dataType == m_first.dataType);
}

bool Hdf5Stack::append(const RawImg &img, const QString &source, QString *error, QString *warning)
{
    Frame frame;
    return prepare(img, source, m_options.compression, &frame, error) && append(frame, error, warning);
}

// Adds one frame in the order: extend all datasets, write the pixels, write the texts, then count
// the frame. m_frames moves only after all writes succeeded, so a failed write can be undone by
// shrinking back to n. A frame that does not fit is refused without marking the stack as failed.
bool Hdf5Stack::append(const Frame &frame, QString *error, QString *warning)
{
    quietLibrary();
    if (!isOpen())
        return fail(error, QStringLiteral("no stack is open"));
    if (m_failed)
        return fail(error, QStringLiteral("the stack %1 failed before and takes no more frames").arg(m_path));
    if (!m_started) {
        if (!createStack(frame, error)) {
            m_failed = true;
            return false;
        }
    } else if (!fits(frame)) {
        return fail(error, QStringLiteral("%1 x %2 pixels of \"%3\", the stack holds %4 x %5 of \"%6\": not added")
                               .arg(frame.width)
                               .arg(frame.height)
                               .arg(frame.dataType)
                               .arg(m_first.width)
                               .arg(m_first.height)
                               .arg(m_first.dataType));
    }
    // Only gzip frames are encoded in advance. Frames prepared for None and for LZ4 both hold raw
    // pixels, so either passes for a stack of the other kind.
    const bool encodedAsNeeded = frame.encoded == (m_options.compression == Compression::Gzip);
    if (!encodedAsNeeded)
        return fail(error, QStringLiteral("frame prepared for another compression"));

    const int64_t n = m_frames;
    if (!extendAll(n + 1, error)) {
        // Some datasets may already be longer than others, so the stack takes no further frames.
        m_failed = true;
        return false;
    }
    const char *pixels = frame.bytes.constData() + frame.offset;
    bool ok;
    if (m_options.compression == Compression::Lz4) {
        // LZ4 frames go through H5Dwrite, so the library's filters run here on the calling thread.
        // Memory and file type are the same, so pixels are not converted.
        Handle fileSpace(H5Dget_space(m_data));
        const hsize_t start[3] = {hsize_t(n), 0, 0};
        const hsize_t count[3] = {1, hsize_t(frame.height), hsize_t(frame.width)};
        H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, start, nullptr, count, nullptr);
        Handle memSpace(H5Screate_simple(3, count, nullptr));
        ok = H5Dwrite(m_data, m_fileType, memSpace, fileSpace, H5P_DEFAULT, pixels) >= 0;
    } else {
        // The chunk as stored (raw little-endian pixels, or shuffled and deflated by prepare()).
        const hsize_t offset[3] = {hsize_t(n), 0, 0};
        // Bypasses the filters. The mask 0 declares that every filter in the dataset's list has
        // been applied, which holds for gzip frames from prepare() and trivially for a stack
        // without filters.
        ok = H5Dwrite_chunk(m_data, H5P_DEFAULT, 0, offset, size_t(frame.size), pixels) >= 0;
    }

    bool cut = false;
    QStringList itemsLeft;
    if (ok) {
        QString reason;
        QByteArray header = frame.items.join(QLatin1Char('\n')).toUtf8();
        ok = writeText(*m_sourceText, n, fitted(frame.source.toUtf8(), m_sourceText->width, &cut), &reason)
             && writeText(*m_timeText, n, fitted(frame.createTime.toUtf8(), m_timeText->width, &cut), &reason)
             && writeText(*m_headerText, n, fitted(header, m_headerText->width, &cut), &reason);
        QSet<QString> done;
        for (const QString &item : frame.items) {
            if (!ok)
                break;
            // Splits at the first '=': "Name=a=b" gives the key "Name" and the value "a=b". A line
            // without '=' gives -1, and left(-1) and mid(0) both return the whole line, so it
            // serves as key and value.
            const int eq = item.indexOf(QLatin1Char('='));
            const QString key = item.left(eq);
            if (done.contains(key))
                continue;   // the first line of a key counts
            done.insert(key);
            Text *text = m_items.value(key);
            if (!text && !m_options.live) {
                // A key the frames before lacked: their entries stay empty.
                ok = addText(m_headerGroup, itemDatasetName(key), 0, n + 1, &text, &reason);
                if (ok)
                    m_items.insert(key, text);
            }
            // In a live stack the key has no dataset and cannot get one; it is reported in the
            // warning, and the frame is still added.
            if (!text) {
                itemsLeft << key;
                continue;
            }
            ok = ok && writeText(*text, n, fitted(item.mid(eq + 1).toUtf8(), text->width, &cut), &reason);
        }
        if (!ok && error)
            *error = reason;
    } else if (error) {
        *error = h5Reason(QStringLiteral("cannot write frame %1").arg(n));
    }
    if (!ok) {
        // The frame is taken back; the stack keeps the frames before it.
        QString ignored;
        // A text dataset added for this frame is in m_texts too and shrinks with the others. If
        // shrinking fails, the lengths no longer match m_frames, so the stack stops here.
        if (!extendAll(n, &ignored))
            m_failed = true;
        return false;
    }
    m_frames = int(n + 1);
    if (m_options.live && !flushAll(error)) {
        m_failed = true;
        return false;
    }
    // Set only when the frame was added, and cleared first, so an empty warning means that nothing
    // was cut or left out.
    if (warning) {
        warning->clear();
        if (cut)
            *warning = QStringLiteral("texts longer than the stack's fields were cut");
        if (!itemsLeft.isEmpty())
            warning->append((warning->isEmpty() ? QString() : QStringLiteral("; "))
                            + QStringLiteral("header items not in the first frame kept only in \"header\": %1")
                                  .arg(itemsLeft.join(QStringLiteral(", "))));
    }
    return true;
}

// Releases everything below the file handle and resets the members, so another stack can be opened
// with the same object. m_fileType is a predefined type and is not closed.
void Hdf5Stack::closeHandles()
{
    for (Text *t : m_texts) {
        H5Dclose(t->dataset);
        H5Tclose(t->type);
        delete t;
    }
    m_texts.clear();
    m_items.clear();
    m_itemNames.clear();
    m_sourceText = m_timeText = m_headerText = nullptr;
    if (m_headerGroup >= 0)
        H5Gclose(m_headerGroup);
    if (m_detector >= 0)
        H5Gclose(m_detector);
    if (m_data >= 0)
        H5Dclose(m_data);
    m_headerGroup = m_detector = m_data = -1;
}

// Completes the stack. If none is open it returns true, so a second call does no harm.
bool Hdf5Stack::close(QString *error)
{
    quietLibrary();
    if (!isOpen())
        return true;
    // Objects first: by default HDF5 keeps a file open behind H5Fclose while any object in it is
    // open, and the rename or removal below would then meet an unfinished file.
    closeHandles();
    const bool closed = H5Fclose(m_file) >= 0;
    m_file = -1;
    const QByteArray written = QFile::encodeName(m_writePath);
    if (!closed) {
        const QString reason = h5Reason(QStringLiteral("cannot complete %1").arg(m_writePath));
        // A live file already stands under its final name and may have readers, so it is kept even
        // when closing it fails.
        if (!m_options.live)
            std::remove(written.constData());
        return fail(error, reason);
    }
    // Without a single frame there is no stack to keep: the file is removed, live or not, and this
    // counts as success. It also covers a first frame that failed.
    if (m_frames == 0) {
        std::remove(written.constData());
        return true;
    }
    if (!m_options.live && std::rename(written.constData(), QFile::encodeName(m_path).constData()) != 0) {
        // Taken before std::remove, which may change errno.
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        std::remove(written.constData());
        return fail(error, QStringLiteral("cannot rename %1 to %2: %3").arg(m_writePath, m_path, reason));
    }
    return true;
}

// Drops an unfinished stack without reporting errors. The target path is not touched, because only
// the part file was written; a live file stays with the frames it has.
void Hdf5Stack::abandon()
{
    quietLibrary();
    if (!isOpen())
        return;
    closeHandles();
    H5Fclose(m_file);
    m_file = -1;
    if (!m_options.live)
        std::remove(QFile::encodeName(m_writePath).constData());
}
