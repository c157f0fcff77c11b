#ifndef SMALLDISK_H
#define SMALLDISK_H

// A real, small file system for tests of full and read-only disks: a tmpfs of a given size mounted on
// a fresh folder, where the machine allows mounting (as root, or in a user namespace that may).
// Tests skip when it cannot be had.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#if defined(__linux__)
#include <sys/mount.h>
#endif

class SmallDisk
{
public:
    explicit SmallDisk(qint64 bytes)
    {
#if defined(__linux__)
        if (!m_dir.isValid())
            return;
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0777";
        m_mounted = ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0, options.constData()) == 0;
#else
        Q_UNUSED(bytes);
#endif
    }
    ~SmallDisk()
    {
#if defined(__linux__)
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
#endif
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const { return m_mounted; }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

    // The whole file system read-only, or writable again.
    bool setReadOnly(bool on)
    {
#if defined(__linux__)
        const unsigned long flags = (unsigned long)MS_REMOUNT | (on ? (unsigned long)MS_RDONLY : 0UL);
        return m_mounted && ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", flags, nullptr) == 0;
#else
        Q_UNUSED(on);
        return false;
#endif
    }

    // Takes all but `leave` bytes of the free space with one file, which remove() frees again.
    bool fill(qint64 leave)
    {
        QFile f(filePath(QStringLiteral("filler")));
        if (!f.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(64 * 1024, 'f');
        while (f.write(block) == block.size()) {
        }
        f.close();
        // Leave the asked-for room by shortening the filler.
        const qint64 size = QFile(f.fileName()).size();
        return QFile::resize(f.fileName(), std::max<qint64>(0, size - leave));
    }
    bool unfill() { return QFile::remove(filePath(QStringLiteral("filler"))); }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

#endif
