#include "Corrections.h"

bool Corrections::load(Kind kind, const QString &path, QString *error)
{
    if (path.isEmpty()) {
        clear(kind);
        return true;
    }
    auto image = std::make_shared<PixelArrayFile>();
    if (!image->read(path, error))
        return false;
    set(kind, std::move(image), path);
    return true;
}

void Corrections::clear(Kind kind)
{
    m_image[kind].reset();
    m_path[kind].clear();
}

void Corrections::set(Kind kind, std::shared_ptr<const PixelArrayFile> image, const QString &path)
{
    m_image[kind] = std::move(image);
    m_path[kind] = m_image[kind] ? path : QString();
}

bool Corrections::fits(int width, int height, QString *error) const
{
    for (int k = Mask; k <= Flat; ++k) {
        const auto &img = m_image[k];
        if (img && (img->width != width || img->height != height)) {
            *error = QStringLiteral("the %1 image is %2 x %3 pixels, the image %4 x %5")
                         .arg(kindName(Kind(k)))
                         .arg(img->width)
                         .arg(img->height)
                         .arg(width)
                         .arg(height);
            return false;
        }
    }
    return true;
}

QString Corrections::kindName(Kind kind)
{
    switch (kind) {
    case Dark:
        return QStringLiteral("dark");
    case Flat:
        return QStringLiteral("flat");
    case Mask:
        break;
    }
    return QStringLiteral("mask");
}

bool Corrections::operator==(const Corrections &o) const
{
    for (int k = Mask; k <= Flat; ++k)
        if (m_image[k] != o.m_image[k])
            return false;
    return true;
}
