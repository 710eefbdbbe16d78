// The fixed station catalogue: display names and station numbers. Loaded into the
// station list at start-up; the list is the only store at run time.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

namespace tunivox {

struct CatalogueEntry {
    QString name;
    int32_t stationNumber;
};

const std::vector<CatalogueEntry>& catalogue();

} // namespace tunivox
