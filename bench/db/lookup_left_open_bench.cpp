// The screen's dish check while the dish lookup over 1,000,000 dishes (SQLite) is still open,
// its list showing the first rows and the rest unread, against the same check with no lookup
// open, alternating round by round in one run. Before, the database module read the rest of the
// lookup before it served the check. Prints the medians, their ratio and the process's resident
// memory from before the lookup opened to after the check.
//
//   bench_lookup_left_open [rounds]      (default 51)

#include "dish_database.h"

#include "host/data/dataset.h"
#include "host/widgets/controls/datasetmodel.h"
#include "screen/dish_queries.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace {

using bench::kBranches;
using bench::kDishes;

// Resident memory of the process now, in kB.
long residentKilobytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc >= 2 ? qMax(1, QString::fromLocal8Bit(argv[1]).toInt()) : 51;
    bench::DishDatabase dishes;
    bench::createDishDatabase(dishes);
    QObject owner;
    const DishQueries queries = createDishQueries(&owner, dishes.module.get());

    // The screen's check of a typed code (Vd_Prato), over the branch list.
    const auto check = [&](const QString& code) {
        TADOIBQuery* q = queries.qryPrato;
        q->Close();
        q->ParamByName(QStringLiteral("P_CDFILIAL"))->setAsString(kBranches);
        q->ParamByName(QStringLiteral("P_CDPRATO"))->setAsString(code);
        q->ParamByName(QStringLiteral("P_TODOS"))->Clear();
        q->Open();
        if (q->IsEmpty() ||
            q->Query()->FieldByName(QStringLiteral("NMPRATO"))->AsString().isEmpty()) {
            throw std::runtime_error("the check found no dish");
        }
    };
    // The lower-bound lookup as its list shows it: the statement open, the first screenful read.
    TADOIBQuery* lookup = queries.qryPesqPrato;
    const auto openLookup = [&] {
        lookup->Close();
        lookup->ParamByName(QStringLiteral("P_CDFILIAL"))->setAsString(kBranches);
        lookup->Open();
        host::DataSetModel model(lookup->Query(),
                                 host::shownColumns(lookup->Query(), /*skipMark=*/true));
        while (model.rowCount() < 20 && model.canFetchMore()) {
            model.fetchMore();
        }
        if (!lookup->Query()->canFetchMore()) {
            throw std::runtime_error("the lookup was read to its end");
        }
    };

    std::vector<double> alone;
    std::vector<double> leftOpen;
    std::vector<double> growth;
    int readIn = 0;  // rounds in which serving the check read the rest of the lookup
    QElapsedTimer clock;
    for (int round = 0; round < rounds; ++round) {
        lookup->Close();
        clock.start();
        check(QStringLiteral("0000005"));
        alone.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);

        const long before = residentKilobytes();
        openLookup();
        clock.start();
        check(QStringLiteral("0000005"));
        leftOpen.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        growth.push_back(static_cast<double>(residentKilobytes() - before));
        readIn += lookup->Query()->canFetchMore() ? 0 : 1;
    }
    lookup->Close();
    const double a = median(alone);
    const double b = median(leftOpen);
    std::printf(
        "dishes: %d, rounds: %d\ncheck with no lookup open: median %.3f ms\ncheck with the "
        "lookup left open: median %.3f ms\nratio left open / alone: %.2f\nresident memory, "
        "lookup and check: median %+.0f kB (max %+.0f kB)\nrounds whose check read the rest of "
        "the lookup: %d\n",
        kDishes, rounds, a, b, b / a, median(growth),
        *std::max_element(growth.begin(), growth.end()), readIn);
    return 0;
}
