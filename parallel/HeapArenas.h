#ifndef QVOREX_HEAPARENAS_H
#define QVOREX_HEAPARENAS_H

// The C library's allocator gives each thread that allocates a heap arena of its own, up to eight per
// core, and each arena keeps up to 64 MiB that was freed at its top instead of giving it back. The pool
// threads that analyse images each take one, so that a processing program held 300-400 MiB it no longer
// used (4096² images, 15 cores). Called once at the start of a program, before its threads start: the
// threads then share one arena beside the main thread's. Their large buffers (planes, images) are
// mapped on their own anyway, and the few smaller allocations made in parallel parts wait
// microseconds at most for one another.
namespace HeapArenas {

void limit();

} // namespace HeapArenas

#endif
