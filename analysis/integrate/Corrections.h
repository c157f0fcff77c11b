#ifndef QVOREX_CORRECTIONS_H
#define QVOREX_CORRECTIONS_H

#include "PixelArrayFile.h"

#include <QString>

#include <memory>

// The detector correction images, each optional: a mask (non-zero = left out), a dark image
// subtracted from every image and a flat image every image is divided by. They are shared, never
// changed once loaded, so that plans on other threads can hold them while new ones are loaded.
class Corrections
{
public:
    enum Kind { Mask, Dark, Flat };

    // Loads the image of `kind` from `path`; an empty path removes it. On failure `error` says why
    // and the previous image stays.
    bool load(Kind kind, const QString &path, QString *error);
    void clear(Kind kind);
    // Uses an image already in memory (the tests, and masks drawn by hand).
    void set(Kind kind, std::shared_ptr<const PixelArrayFile> image, const QString &path = QString());

    const std::shared_ptr<const PixelArrayFile> &image(Kind kind) const { return m_image[kind]; }
    const QString &path(Kind kind) const { return m_path[kind]; }
    bool has(Kind kind) const { return bool(m_image[kind]); }

    // Whether every loaded image has the size of a `width` x `height` image; otherwise why not.
    bool fits(int width, int height, QString *error) const;
    // The pixel at `index` is masked (only when a mask is loaded).
    bool masked(qint64 index) const { return m_image[Mask] && m_image[Mask]->values[size_t(index)] != 0; }

    static QString kindName(Kind kind);

    bool operator==(const Corrections &o) const;
    bool operator!=(const Corrections &o) const { return !(*this == o); }

private:
    std::shared_ptr<const PixelArrayFile> m_image[3];
    QString m_path[3];
};

#endif
