// Gives the heap's freed pages back to the system once the program has settled.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace tunivox {

// Hands the pages of freed heap blocks back to the system (glibc's malloc_trim); nothing
// where the C library has no such call. Returns whether any were handed back.
bool trimFreedHeap();

// A start-up or a tune frees far more than it keeps (the start-up's layouts, texts and
// pictures; the last station's pipeline), and the allocator keeps those pages for reuse. After the
// program has been quiet for a while following such a step, they are handed back once.
class HeapTrimmer : public QObject {
    Q_OBJECT
public:
    using Trim = std::function<void()>;
    explicit HeapTrimmer(
        std::chrono::milliseconds quiet, Trim trim = [] { trimFreedHeap(); }, QObject* parent = nullptr);

    // A step that frees memory has just happened: trim once the program has been quiet for
    // the whole wait after the last such step.
    void settleSoon();
    int trims() const { return m_trims; }

private:
    void trimNow();
    QTimer m_quiet;
    Trim m_trim;
    int m_trims = 0;
};

} // namespace tunivox
