// Untrusted stream text: bounded where it enters, fenced off where it meets the program's own
// words. One table of hostile pieces through both functions, and the real text layout proving
// that the words around an isolated piece keep their left-to-right order.
#include "platform/StreamText.h"

#include <QGuiApplication>
#include <QTextLayout>
#include <gtest/gtest.h>

using namespace tunivox;

namespace {

const QString FSI = QStringLiteral("\u2068");
const QString PDI = QStringLiteral("\u2069");
const QString PDF = QStringLiteral("\u202C");
const QString RLO = QStringLiteral("\u202E");
const QString RLI = QStringLiteral("\u2067");
const QString RLE = QStringLiteral("\u202B");

struct PieceCase {
    const char* name;
    QString raw;   // as the stream sent it (after decoding)
    QString shown; // what the program joins with its own words
};

void PrintTo(const PieceCase& c, std::ostream* os) {
    *os << c.name;
}

// The text in the middle of `raw`, as the display path gets it.
QString forDisplay(const QString& raw) {
    return isolatedStreamText(boundedStreamText(raw));
}

const QString Megabyte = QString(1 << 20, QLatin1Char('x'));
const QString Emoji = QStringLiteral("\U0001F600");

class StreamTextTest : public ::testing::TestWithParam<PieceCase> {};

TEST_P(StreamTextTest, IsBoundedAndFenced) {
    EXPECT_EQ(forDisplay(GetParam().raw), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamTextTest,
    ::testing::Values(
        // Left-to-right text of any kind comes through as it is: markup and entities are
        // characters like any other, and the widgets are told to show plain text.
        PieceCase{"plain", "Song & Dance", "Song & Dance"}, PieceCase{"empty", "", ""},
        PieceCase{"markup", "<b>Hits</b> &amp; <img src=http://127.0.0.1/x.png>",
                  "<b>Hits</b> &amp; <img src=http://127.0.0.1/x.png>"},
        PieceCase{"controls",
                  QStringLiteral("A\tB\x01"
                                 "C\x7f"),
                  QStringLiteral("A\tB\x01"
                                 "C\x7f")},
        PieceCase{"invalidUtf8", QString::fromUtf8("\xff\xfeok"), QStringLiteral("\uFFFD\uFFFDok")},
        // Overrides and embeddings are closed inside the fence.
        PieceCase{"override", RLO + "evil", FSI + RLO + "evil" + PDF + PDI},
        PieceCase{"closedOverride", RLO + "evil" + PDF, FSI + RLO + "evil" + PDF + PDI},
        PieceCase{"nested", RLI + RLO + "ab", FSI + RLI + RLO + "ab" + PDF + PDI + PDI},
        PieceCase{"isolateClosesItsEmbeddings", RLI + RLE + "a" + PDI + "b",
                  FSI + RLI + RLE + "a" + PDI + "b" + PDI},
        // Closers with nothing of the piece's own to close would end the fence early.
        PieceCase{"strayCloser", "x" + PDI + PDF + RLO + "y", FSI + "x" + RLO + "y" + PDF + PDI},
        PieceCase{"paragraphEndClosesAll", RLO + "a\r\nb", FSI + RLO + "a\r\nb" + PDI},
        PieceCase{"rightToLeft", QStringLiteral("שלום"), FSI + QStringLiteral("שלום") + PDI},
        PieceCase{"rightToLeftBeyondFirstPlane", QStringLiteral("\U00010900"),
                  FSI + QStringLiteral("\U00010900") + PDI},
        // A megabyte is cut to a few KB, never between the halves of a surrogate pair.
        PieceCase{"megabyte", Megabyte, Megabyte.left(MaxStreamTextLength - 1) + QStringLiteral("…")},
        PieceCase{"exactlyAtTheBound", Megabyte.left(MaxStreamTextLength),
                  Megabyte.left(MaxStreamTextLength)},
        PieceCase{"surrogateAtTheCut", Megabyte.left(MaxStreamTextLength - 2) + Emoji + "tail",
                  Megabyte.left(MaxStreamTextLength - 2) + QStringLiteral("…")}),
    [](const auto& info) { return std::string(info.param.name); });

// The program's words on both sides of a piece, as the text layout orders them on screen.
struct Layout {
    QString text;
    QTextLayout layout;
    QTextLine line;
    explicit Layout(const QString& t) : text(t), layout(t) {
        layout.beginLayout();
        line = layout.createLine();
        line.setLineWidth(1e6);
        layout.endLayout();
    }
    // True when the characters of `word`, found from `from`, run left to right.
    bool leftToRight(const QString& word, qsizetype from = 0) const {
        const qsizetype start = text.indexOf(word, from);
        if (start < 0)
            return false;
        for (qsizetype i = start; i + 1 < start + word.size(); ++i)
            if (!(line.cursorToX(int(i)) < line.cursorToX(int(i + 1))))
                return false;
        return true;
    }
};

class IsolatedLayoutTest : public ::testing::TestWithParam<PieceCase> {
protected:
    static void SetUpTestSuite() {
        if (QGuiApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "stream_text_test";
            static char* argv[] = {name, nullptr};
            new QGuiApplication(argc, argv);
        }
    }
};

TEST_P(IsolatedLayoutTest, TheProgramsWordsKeepTheirOrder) {
    const QString shown = isolatedStreamText(GetParam().raw);
    // Like the caption line, which begins with the title, and the label's lines.
    const Layout line(shown + QStringLiteral(" ; Artist = ") + shown +
                      QStringLiteral("; Album = x\nAlbum: ") + shown + QStringLiteral(" Author:"));
    EXPECT_TRUE(line.leftToRight(QStringLiteral("; Artist =")));
    EXPECT_TRUE(line.leftToRight(QStringLiteral("; Album =")));
    EXPECT_TRUE(line.leftToRight(QStringLiteral("Album:")));
    EXPECT_TRUE(line.leftToRight(QStringLiteral(" Author:")));
}

INSTANTIATE_TEST_SUITE_P(Cases, IsolatedLayoutTest,
                         ::testing::Values(PieceCase{"override", RLO + "evil", {}},
                                           PieceCase{"strayCloser", "x" + PDI + PDF + RLO + "y", {}},
                                           PieceCase{"nested", RLI + RLO + "ab", {}},
                                           PieceCase{"rightToLeft", QStringLiteral("שלום עולם"), {}}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
