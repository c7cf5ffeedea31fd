#pragma once

// The pidfd calls of the C library. Its header of glibc 2.36 declares them
// without C linkage, so a C++ program would look for names that do not
// exist; declared inside extern "C" they link with any version.
#include <fcntl.h>
#include <signal.h>

extern "C" {
#include <sys/pidfd.h>
}
