// The lenient XML reader takes any text, and matches every start() with one end().
#include "FuzzInput.h"
#include "player/core/LenientXml.h"

#include <QString>

namespace {
class BalanceCheck : public tunivox::xml::Handler {
public:
    void start(const tunivox::xml::Element& element, int depth) override {
        TUNIVOX_FUZZ_CHECK(depth == m_depth);
        element.attribute(u"href");
        ++m_depth;
    }
    void end(const tunivox::xml::Element&, int depth) override {
        // Lowered before the comparison, so an end() must carry the depth its start() had: in
        // <a><b/></a>, b opens and closes at 1, a at 0.
        --m_depth;
        TUNIVOX_FUZZ_CHECK(depth == m_depth);
    }
    void text(const QString&) override {}
    int m_depth = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tunivox;
    const QString document = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    BalanceCheck handler;
    xml::read(document, handler);
    // Catches a start() whose end() never came, which the per-call depth checks cannot notice.
    TUNIVOX_FUZZ_CHECK(handler.m_depth == 0);
    // Both results are dropped: these calls only have to survive the same text.
    xml::rootElement(document);
    xml::decodeEntities(document);
    return 0;
}
