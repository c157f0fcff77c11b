// Writes the simulator's frames as the benchmarks' .img files (512-byte header, unsigned 32-bit
// pixels), so that ours and the peers work on the same realistic frames:
//   bench_frames DIR [N ...]      DIR/sim_N.img, frame 0 at the default exposure (default N: 2048 4096)
#include "ImageMaker.h"
#include "SimImage.h"

#include <QByteArray>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_frames DIR [N ...]\n");
        return 2;
    }
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {2048, 4096};
    for (int n : sizes) {
        if (n <= 0)
            return 2;
        ImageMaker::Params p;
        p.width = p.height = n;
        const SimImage frame = ImageMaker(p).frame(0);
        QByteArray out(512, ' ');
        const QByteArray head = QByteArray("HEADER_BYTES=  512;\nSIZE1=") + QByteArray::number(n) + ";\nSIZE2=" +
                                QByteArray::number(n) + ";\nData_type=unsigned long int;\n";
        out.replace(0, head.size(), head);
        out.resize(512 + 4 * n * n);
        char *px = out.data() + 512;
        for (int i = 0; i < n * n; ++i) {
            const uint32_t v = uint32_t(SimImg::pixelValue(frame, i));
            const unsigned char b[4] = {uchar(v), uchar(v >> 8), uchar(v >> 16), uchar(v >> 24)};
            std::memcpy(px + 4 * size_t(i), b, 4);
        }
        QFile f(QString("%1/sim_%2.img").arg(QString::fromLocal8Bit(argv[1])).arg(n));
        if (!f.open(QIODevice::WriteOnly) || f.write(out) != out.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(f.fileName()));
            return 1;
        }
    }
    return 0;
}
