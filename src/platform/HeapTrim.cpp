/*
 * Returns freed heap memory to the system, at once or after a quiet wait.
 */
#include "platform/HeapTrim.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tunivox {

bool trimFreedHeap() {
#if defined(__GLIBC__)
    return malloc_trim(0) != 0;
#else
    return false;
#endif
}

HeapTrimmer::HeapTrimmer(std::chrono::milliseconds quiet, Trim trim, QObject* parent)
    : QObject(parent), m_trim(std::move(trim)) {
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(quiet);
    connect(&m_quiet, &QTimer::timeout, this, &HeapTrimmer::trimNow);
}

void HeapTrimmer::settleSoon() {
    // Starting a running timer begins its wait again, so several steps close together end in one
    // trim.
    m_quiet.start();
}

void HeapTrimmer::trimNow() {
    m_trim();
    ++m_trims;
}

} // namespace tunivox
