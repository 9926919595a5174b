// The screen's dish check right after a pick from the dish lookup over 1,000,000 dishes (SQLite),
// against the same check with no lookup open, alternating round by round in one run. The lookup
// runs as on the screen: the lookup button opens the list query, the list shows its first rows
// (a model over the dataset, as the search dialog has), a row is picked and the handler copies
// code and name. Prints the medians, their ratio and the process's resident memory around each
// lookup.
//
//   bench_dish_check [rounds]      (default 51)

#include "dish_database.h"

#include "host/data/dataset.h"
#include "host/data/hostcontext.h"
#include "host/data/presenters.h"
#include "host/widgets/controls/btnpesquisa.h"
#include "host/widgets/controls/datasetmodel.h"
#include "screen/dish_queries.h"

#include <QApplication>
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

// Shows the first screenful as the search dialog's view would and picks its sixth row.
class FirstScreenPick final : public host::SearchListPresenter {
public:
    int pick(const host::SearchListRequest& request) override {
        host::DataSetModel model(request.dataSet, request.columns);
        while (model.rowCount() < 20 && model.canFetchMore()) {
            model.fetchMore();
        }
        return model.dataSetRow(5);
    }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const int rounds = argc >= 2 ? qMax(1, QString::fromLocal8Bit(argv[1]).toInt()) : 51;
    bench::DishDatabase dishes;
    bench::createDishDatabase(dishes);
    dtmDBGeral& module = *dishes.module;

    QObject owner;
    const DishQueries queries = createDishQueries(&owner, &module);
    TDataSource source;
    source.setDataSet(queries.qryPesqPrato->Query());
    TBtnPesquisa button;
    button.setDataSource(&source);
    QString pickedCode;
    QString pickedName;
    button.OnBeforePesq = [&](QObject*, bool&) {
        queries.qryPesqPrato->Close();
        queries.qryPesqPrato->ParamByName(QStringLiteral("P_CDFILIAL"))->setAsString(kBranches);
        queries.qryPesqPrato->Open();
    };
    button.OnAfterPesq = [&](QObject*) {
        pickedCode = source.DataSet()->FieldByName(QStringLiteral("CDPRATO"))->AsString();
        pickedName = source.DataSet()->FieldByName(QStringLiteral("NMPRATO"))->AsString();
    };
    FirstScreenPick presenter;
    const host::ScopedPresenter<host::SearchListPresenter> install(presenter);

    // The screen's check of a typed code (Vd_Prato): the code picked, over the branch list.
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

    std::vector<double> alone;
    std::vector<double> afterPick;
    std::vector<long> growth;
    QElapsedTimer clock;
    for (int round = 0; round < rounds; ++round) {
        queries.qryPesqPrato->Close();
        clock.start();
        check(QStringLiteral("0000005"));
        alone.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);

        const long before = residentKilobytes();
        button.execute();
        if (pickedCode != QStringLiteral("0000005")) {
            std::fprintf(stderr, "picked %s\n", qPrintable(pickedCode));
            return 1;
        }
        clock.start();
        check(pickedCode);
        afterPick.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        growth.push_back(residentKilobytes() - before);
    }
    const double a = median(alone);
    const double b = median(afterPick);
    std::printf(
        "dishes: %d, rounds: %d\ncheck with no lookup open: median %.3f ms\ncheck after a pick: "
        "median %.3f ms\nratio after pick / alone: %.2f\nresident memory, lookup and check: "
        "median %+ld kB (max %+ld kB)\n",
        kDishes, rounds, a, b, b / a,
        static_cast<long>(median(std::vector<double>(growth.begin(), growth.end()))),
        *std::max_element(growth.begin(), growth.end()));
    return 0;
}
