#ifndef QVOREX_FRESHPAGES_H
#define QVOREX_FRESHPAGES_H

#include <QtGlobal>

// Memory touched for the first time costs one page fault per 4 KiB page, several microseconds each on
// a virtual machine and more under load: filling a fresh 128 MiB buffer that way took hundreds of
// milliseconds. A buffer made ahead of its use is mapped here in one request instead, on whatever
// thread makes it, so that the thread that writes into it later does not pay. Huge pages are not
// asked for: the first write into such a range may wait for the kernel to compact memory, which took
// 100 to 400 ms here.
namespace FreshPages {

// Has every page of [data, data + bytes) mapped writable now; the contents are left as they are.
// Does nothing where the system cannot.
void map(const void *data, qint64 bytes);

} // namespace FreshPages

#endif
