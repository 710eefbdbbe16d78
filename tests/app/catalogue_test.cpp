// The station list after start-up: 95 sorted rows, each with its own station number.
#include "MemorySettings.h"
#include "StartedApp.h"
#include "app/TunivoxApp.h"
#include "ui/frmTunivox.h"

#include <QApplication>
#include <QLocale>
#include <gtest/gtest.h>

using namespace tunivox;

namespace {
// Checks the station list as the main window holds it after it is shown. Loaded keeps the settings
// and the program together, in that order because the program is built from the settings, and its
// constructor shows the window so that a test starts with the list filled. Stations are looked up
// by their visible text, and their numbers are read from the item's user data. The tests compare
// row order, station numbers, and the order under two default locales.
struct Loaded {
    MemorySettings settings;
    TunivoxApp tunivox{settings};
    Loaded() {
        testApplication();
        tunivox.showMainWindow();
    }
    QListWidget* list() { return tunivox.form()->List1; }
    // Gives -2 unless exactly one row has this text, so a duplicated name fails a test just as a
    // missing one does; numberOf turns both into -1.
    int rowOf(const QString& name) {
        const auto found = list()->findItems(name, Qt::MatchExactly);
        return found.size() == 1 ? list()->row(found.first()) : -2;
    }
    int numberOf(const QString& name) {
        const int row = rowOf(name);
        return row < 0 ? -1 : list()->item(row)->data(Qt::UserRole).toInt();
    }
};
} // namespace

TEST(Catalogue, NinetyFiveSortedRows) {
    Loaded loaded;
    QListWidget* list = loaded.list();
    ASSERT_EQ(list->count(), 95);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Baglung FM 96.4 MHz (Baglung)"));
    EXPECT_EQ(list->item(94)->text(), QStringLiteral("What's Latest"));
    for (int i = 1; i < list->count(); ++i)
        EXPECT_LE(list->item(i - 1)->text().compare(list->item(i)->text(), Qt::CaseInsensitive), 0)
            << list->item(i - 1)->text().toStdString() << " before " << list->item(i)->text().toStdString();
}

TEST(Catalogue, EveryRowCarriesItsOwnNumber) {
    Loaded loaded;
    const std::pair<const char*, int> expected[] = {
        {"Tivelo Playlist", 1},
        {"Hindi Radio Mera Sangeet", 3},
        {"Bollywood & Beyound", 101},
        {"Bombay Beasts", 102},
        {"What's Latest", 93},
        {"Radio Lumbini", 13},
        {"Radio Lumbini 96.8 MHz (Manigram)", 59},
        {"Pokhara Fm", 6},
        {"Pokhara FM 95.8 MHz (Pokhara)", 42},
        {"Radio Nepal", 17},
        {"Himchuli  FM 92.2 MHz (Pokhara)", 31},
        {"Machhapuchhre FM  91.0 MHz (Pokhara)", 38},
        {"Radio Dhading 106.0 MHZ (DhadingBensi)", 53},
        {"SuklafantaFM 99.4 MHz (Mahendranagar)", 89},
    };
    for (const auto& [name, number] : expected)
        EXPECT_EQ(loaded.numberOf(QString::fromUtf8(name)), number) << name;

    // Numbers 1..93, 101 and 102, each exactly once.
    QList<int> numbers;
    for (int i = 0; i < loaded.list()->count(); ++i)
        numbers << loaded.list()->item(i)->data(Qt::UserRole).toInt();
    // Rows are sorted by name, so their numbers come out mixed. Once sorted, one list comparison
    // catches a missing, repeated or extra number: 93 + 2 = 95 values.
    std::sort(numbers.begin(), numbers.end());
    QList<int> wanted;
    for (int n = 1; n <= 93; ++n)
        wanted << n;
    wanted << 101 << 102;
    EXPECT_EQ(numbers, wanted);
}

// Turkish treats dotted and dotless i as different letters, so a sort that followed the default
// locale could move names. The locale is set before each window is built, because the list is read
// from a fresh one each time.
TEST(Catalogue, OrderDoesNotDependOnTheLocale) {
    QStringList orders[2];
    const QLocale::Language languages[] = {QLocale::English, QLocale::Turkish};
    for (int i = 0; i < 2; ++i) {
        QLocale::setDefault(QLocale(languages[i]));
        Loaded loaded;
        for (int row = 0; row < loaded.list()->count(); ++row)
            orders[i] << loaded.list()->item(row)->text();
    }
    // The default locale is shared by the whole process, so it must not stay Turkish for later
    // tests.
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(orders[0], orders[1]);
}
