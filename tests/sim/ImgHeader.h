#ifndef IMGHEADER_H
#define IMGHEADER_H

// A small, independent reader of .img headers for the tests, so that what the simulator writes is
// checked against the file layout itself and not against the simulator's own code.

#include <QByteArray>
#include <QList>
#include <QString>

struct ImgHeader
{
    int headerBytes = -1;
    int width = -1;
    int height = -1;
    QString dataType;
    QString fileName;
    QString createTime;
    bool hasFileName = false;
    bool hasCreateTime = false;

    int pixelBytes() const
    {
        if (dataType == QLatin1String("unsigned short int"))
            return 2;
        if (dataType == QLatin1String("unsigned long int") || dataType == QLatin1String("float")
            || dataType == QLatin1String("float IEEE"))
            return 4;
        return -1;
    }
    qint64 totalBytes() const { return qint64(headerBytes) + qint64(width) * height * pixelBytes(); }

    // Reads the keys from the lines of the first headerBytes bytes. False until the whole header is there.
    static bool parse(const QByteArray &bytes, ImgHeader *h)
    {
        const int firstLf = bytes.indexOf('\n');
        if (firstLf < 0)
            return false;
        QByteArray first = bytes.left(firstLf);
        first.replace(";", "");
        if (!first.startsWith("HEADER_BYTES="))
            return false;
        bool ok = false;
        h->headerBytes = first.mid(13).trimmed().toInt(&ok);
        if (!ok || h->headerBytes < 1 || bytes.size() < h->headerBytes)
            return false;
        const QList<QByteArray> lines = bytes.left(h->headerBytes).split('\n');
        for (QByteArray line : lines) {
            line.replace(";", "");
            auto value = [&line](const char *key, QString *out) {
                if (!line.startsWith(key))
                    return false;
                *out = QString::fromLatin1(line.mid(int(qstrlen(key))));
                return true;
            };
            QString v;
            if (value("SIZE1=", &v))
                h->width = v.trimmed().toInt();
            else if (value("SIZE2=", &v))
                h->height = v.trimmed().toInt();
            else if (value("Data_type=", &v))
                h->dataType = v.simplified();
            else if (value("FILENAME=", &v)) {
                h->fileName = v;
                h->hasFileName = true;
            } else if (value("PXD_CREATE_DATETIME=", &v)) {
                h->createTime = v;
                h->hasCreateTime = true;
            }
        }
        return true;
    }
};

#endif
