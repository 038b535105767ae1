/*
 * LOADER_EXPORT marks the loader's named entry points: they stay whole functions under their
 * own names in the linked program, whatever link-time optimisation inlines or specialises. The
 * tests, a debugger and the start-up code find them there. Usable from C and C++.
 */
#ifndef LOADER_EXPORT_H
#define LOADER_EXPORT_H

#define LOADER_EXPORT __attribute__((externally_visible))

#endif
