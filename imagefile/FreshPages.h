#ifndef QVOREX_FRESHPAGES_H
#define QVOREX_FRESHPAGES_H

#include <QtGlobal>

// Memory touched for the first time costs one page fault per 4 KiB page, tens of microseconds each on
// a virtual machine: filling a fresh 128 MiB buffer that way takes hundreds of milliseconds. A buffer
// made ahead of its use is mapped here in one go instead, in huge pages where the system has them,
// on whatever thread makes it, so that the thread that writes into it later does not pay.
namespace FreshPages {

// Asks for huge pages under [data, data + bytes) (large ranges only) and has every page of it mapped
// writable now; the contents are left as they are. Does nothing where the system cannot.
void map(const void *data, qint64 bytes);

} // namespace FreshPages

#endif
