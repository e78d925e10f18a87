#ifndef NYRA_VISIBILITY_H
#define NYRA_VISIBILITY_H

// Everything is hidden by default; the names a library exports carry this mark and are listed in its
// version script.
#define NYRA_EXPORT __attribute__((visibility("default")))

#endif
