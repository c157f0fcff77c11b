#include "FreshPages.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

void FreshPages::map(const void *data, qint64 bytes)
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    constexpr quintptr kPage = 4096;
    const quintptr begin = (quintptr(data) + kPage - 1) & ~(kPage - 1);
    const quintptr end = (quintptr(data) + quintptr(qMax<qint64>(bytes, 0))) & ~(kPage - 1);
    // An older kernel refuses the request: the pages then come with their first writes, as before.
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    Q_UNUSED(data);
    Q_UNUSED(bytes);
#endif
}
